#!/usr/bin/python3
# A one-shot read over the simulated Wi-Fi against the same read over the
# simulated USB, in one run: sim-phone is set up for Wi-Fi over its cable,
# then `plinkora --json read` is timed (median of 15) on the cable, over
# Wi-Fi with the addresses kept from the last connection, and over Wi-Fi
# with that file removed before each run (every command browses first).
# Goal: the Wi-Fi read of a recorded phone within 1.5 times the USB read.
#
# Needs root, a private avahi-daemon and a Secret Service, so it runs under
# the test wrappers:
#   sh tests/sim/avahi_netns.sh sh tests/device/wifi/secret_service_session.sh \
#     bench/sim_phone_wifi_read.py build/release
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 15
UDID = "00008110-000A1B2C3D4E5F60"
WIFI_GOAL = 1.5


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    sim = os.path.join(build, "tests/sim/sim-phone")
    plinkora = os.path.join(build, "app/plinkora")
    if not os.environ.get("PLINKORA_AVAHI_NETNS") or not os.environ.get("PLINKORA_SECRET_SERVICE_TEST"):
        print("sim_phone_wifi_read: needs tests/sim/avahi_netns.sh and secret_service_session.sh; skipped")
        return 0
    with tempfile.TemporaryDirectory() as folder:
        scenario = os.path.join(folder, "scenario.json")
        with open(scenario, "w") as f:
            f.write('{"udid": "%s", "values": {"DeviceName": "Kitchen iPhone"}}' % UDID)
        socket = os.path.join(folder, "usbmuxd")
        home = os.path.join(folder, "home")
        env = dict(os.environ, USBMUXD_SOCKET_ADDRESS=socket, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_CACHE_HOME", None)

        def phone(*extra):
            server = subprocess.Popen([sim, "--socket", socket, "--scenario", scenario, "--state",
                                       os.path.join(folder, "state.json"), *extra],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
            server.stdout.readline()
            drain = subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
            return server, drain

        def stop(started):
            server, drain = started
            server.send_signal(signal.SIGTERM)
            server.wait()
            drain.wait()

        def run(args):
            return subprocess.run([plinkora, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)

        def median(before_each=lambda: None):
            times = []
            for _ in range(RUNS):
                before_each()
                start = time.perf_counter()
                done = run(["--json", "read"])
                times.append(time.perf_counter() - start)
                if done.returncode != 0:
                    sys.exit(f"sim_phone_wifi_read: the read failed: {done.stderr}")
            return statistics.median(times) * 1000

        started = phone()
        setup = run(["wifi", "setup"])
        if setup.returncode != 0:
            stop(started)
            sys.exit(f"sim_phone_wifi_read: wifi setup failed: {setup.stderr}")
        usb_ms = median()
        stop(started)

        started = phone("--wifi", "--off-usb")
        try:
            run(["--json", "read"])  # the first connection keeps its addresses
            kept = [os.path.join(where, name) for where, _, names in os.walk(home) for name in names
                    if name == f"{UDID}.addresses.json"]
            if not kept:
                sys.exit("sim_phone_wifi_read: no addresses file after a Wi-Fi read")

            def forget():
                for path in kept:
                    if os.path.exists(path):
                        os.remove(path)

            browse_ms = median(forget)
            run(["--json", "read"])
            saved_ms = median()
        finally:
            stop(started)
    print(f"sim_phone_wifi_read: USB read {usb_ms:.1f} ms; Wi-Fi read with a browse {browse_ms:.1f} ms "
          f"({browse_ms / usb_ms:.2f} x USB); with the kept addresses {saved_ms:.1f} ms ({saved_ms / usb_ms:.2f} x USB, "
          f"goal {WIFI_GOAL}); medians of {RUNS}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
