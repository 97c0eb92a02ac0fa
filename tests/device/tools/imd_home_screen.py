#!/usr/bin/python3
# Reads and writes a phone's Home Screen and lists its apps through Debian's
# libimobiledevice C library (driven with ctypes), as an independent client.
#
#   imd_home_screen.py UDID read          prints the icon state as XML
#   imd_home_screen.py UDID write FILE    sends the XML icon state in FILE
#   imd_home_screen.py UDID apps          prints the bundle ids, one a line
#   imd_home_screen.py UDID lookup ID...  on one installation-proxy connection,
#                                         browses the User apps, then looks up
#                                         the ids with two attributes; prints
#                                         {"browse": [ids], "lookup": {id: record}}
#
# The usbmuxd socket comes from USBMUXD_SOCKET_ADDRESS ("UNIX:/path").
import ctypes
import ctypes.util
import json
import plistlib
import sys

imd = ctypes.CDLL("libimobiledevice-1.0.so.6")
plist = ctypes.CDLL("libplist-2.0.so.3")
vp = ctypes.c_void_p
LOOKUP_USBMUX = 1 << 1
LABEL = b"imd_home_screen"


def check(what, code):
    if code != 0:
        sys.stderr.write(f"{what} failed: {code}\n")
        sys.exit(1)


def to_xml(node):
    xml = ctypes.c_char_p()
    length = ctypes.c_uint32()
    plist.plist_to_xml(node, ctypes.byref(xml), ctypes.byref(length))
    return xml.value.decode()


def from_xml(text):
    node = vp()
    data = text.encode()
    plist.plist_from_xml(data, ctypes.c_uint32(len(data)), ctypes.byref(node))
    return node


def connect(udid):
    device = vp()
    check("idevice_new", imd.idevice_new_with_options(ctypes.byref(device), udid.encode(), LOOKUP_USBMUX))
    lockdown = vp()
    check("lockdownd_client_new_with_handshake",
          imd.lockdownd_client_new_with_handshake(device, ctypes.byref(lockdown), LABEL))
    return device, lockdown


def springboard(device, lockdown):
    service = vp()
    check("lockdownd_start_service",
          imd.lockdownd_start_service(lockdown, b"com.apple.springboardservices", ctypes.byref(service)))
    client = vp()
    check("sbservices_client_new", imd.sbservices_client_new(device, service, ctypes.byref(client)))
    return client


def main():
    udid, command = sys.argv[1], sys.argv[2]
    device, lockdown = connect(udid)
    if command == "read":
        client = springboard(device, lockdown)
        state = vp()
        check("sbservices_get_icon_state", imd.sbservices_get_icon_state(client, ctypes.byref(state), b"2"))
        sys.stdout.write(to_xml(state))
    elif command == "write":
        client = springboard(device, lockdown)
        with open(sys.argv[3]) as f:
            node = from_xml(f.read())
        check("sbservices_set_icon_state", imd.sbservices_set_icon_state(client, node))
        # Closes at once, with no read after the write: the phone must still
        # apply it.
        check("sbservices_client_free", imd.sbservices_client_free(client))
    elif command == "lookup":
        client = vp()
        check("instproxy_client_start_service",
              imd.instproxy_client_start_service(device, ctypes.byref(client), LABEL))
        imd.instproxy_client_options_new.restype = vp
        options = vp(imd.instproxy_client_options_new())
        imd.instproxy_client_options_add(options, b"ApplicationType", b"User", None)
        browsed = vp()
        check("instproxy_browse", imd.instproxy_browse(client, options, ctypes.byref(browsed)))
        ids = (ctypes.c_char_p * (len(sys.argv) - 2))(*[a.encode() for a in sys.argv[3:]], None)
        wanted = vp(imd.instproxy_client_options_new())
        imd.instproxy_client_options_set_return_attributes(wanted, b"CFBundleIdentifier", b"CFBundleDisplayName", None)
        found = vp()
        check("instproxy_lookup", imd.instproxy_lookup(client, ids, wanted, ctypes.byref(found)))
        print(json.dumps({"browse": [app["CFBundleIdentifier"] for app in plistlib.loads(to_xml(browsed).encode())],
                          "lookup": plistlib.loads(to_xml(found).encode())}))
    elif command == "apps":
        client = vp()
        check("instproxy_client_start_service",
              imd.instproxy_client_start_service(device, ctypes.byref(client), LABEL))
        imd.instproxy_client_options_new.restype = vp
        options = vp(imd.instproxy_client_options_new())
        imd.instproxy_client_options_add(options, b"ApplicationType", b"Any", None)
        result = vp()
        check("instproxy_browse", imd.instproxy_browse(client, options, ctypes.byref(result)))
        plist.plist_array_get_size.restype = ctypes.c_uint32
        plist.plist_array_get_item.restype = vp
        plist.plist_dict_get_item.restype = vp
        for i in range(plist.plist_array_get_size(result)):
            item = vp(plist.plist_array_get_item(result, i))
            bundle = vp(plist.plist_dict_get_item(item, b"CFBundleIdentifier"))
            text = ctypes.c_char_p()
            plist.plist_get_string_val(bundle, ctypes.byref(text))
            print(text.value.decode())
    else:
        sys.exit(2)


main()
