"""Python's plistlib as an independent reader and writer of Wi-Fi records.

describe FILE        prints each top-level member as "name type" in file
                     order, after checking the XML is indented with tabs
                     and `created` (when not empty) has the date form.
write RECORD KEY UDID HOST_PUBLIC PHONE_PUBLIC SEED
                     writes a usable record (XML) and its key (binary)
                     the way set-up does; the keys are hex.
"""
import plistlib
import re
import sys


def describe(path):
    raw = open(path, "rb").read()
    if not raw.startswith(b"bplist00"):
        for line in raw.decode("utf-8").splitlines():
            if line.startswith(" "):
                sys.exit("indented with spaces: %r" % line)
    record = plistlib.loads(raw)
    created = record.get("created", "")
    if created and not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", created):
        sys.exit("created is not in the date form: %r" % created)
    for name, value in record.items():
        print(name, type(value).__name__)


def write(record_path, key_path, udid, host_public, phone_public, seed):
    record = {
        "format": 2,
        "udid": udid,
        "device_name": "Büro iPad",
        "created": "2024-12-31T23:59:59Z",
        "rsd_host_uuid": "0d7a8f7e-55a3-4b43-9d1c-2f3b5a6c7d8e",
        "host_identifier": "python-host",
        "host_public_key": bytes.fromhex(host_public),
        "phone_identifier": "python-phone",
        "phone_public_key": bytes.fromhex(phone_public),
    }
    key = {
        "udid": udid,
        "private_key": bytes.fromhex(seed),
        "alt_irk": bytes(range(16)),
        "phone_identifier": "python-phone",
        "phone_public_key": bytes.fromhex(phone_public),
    }
    with open(record_path, "wb") as f:
        plistlib.dump(record, f, fmt=plistlib.FMT_XML, sort_keys=False)
    with open(key_path, "wb") as f:
        plistlib.dump(key, f, fmt=plistlib.FMT_BINARY, sort_keys=False)


if __name__ == "__main__":
    if sys.argv[1] == "describe":
        describe(sys.argv[2])
    elif sys.argv[1] == "write":
        write(*sys.argv[2:8])
    else:
        sys.exit("unknown mode")
