#!/usr/bin/python3
# The whole read of a phone over the USB path, against sim-phone: median wall
# time of 21 `plinkora --json read` runs (TLS session, lock state, icon
# state, metrics, 140 apps), beside go-ios's `ios info` on the same phone (a
# smaller job: it reads no Home Screen). Goal: the read at least 3 times
# faster than go-ios's info, and within 40 ms. The read's median CPU time
# (user and system) is printed beside its wall time.
#
#   bench/sim_phone_read.py BUILD_FOLDER
import os
import plistlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 21
APPS = 140
UDID = "00008110-000A1B2C3D4E5F60"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sim = os.path.join(build, "tests/sim/sim-phone")
    plinkora = os.path.join(build, "app/plinkora")
    go_ios = os.path.join(root, "tests/device/go-ios/node_modules/go-ios/dist/go-ios-linux-amd64_linux_amd64/ios")
    for program in (sim, plinkora):
        if not os.access(program, os.X_OK):
            print(f"sim_phone_read: {program} is not built; skipped")
            return 0
    with tempfile.TemporaryDirectory() as folder:
        apps = [{"bundleIdentifier": f"com.example.app{i:03d}", "displayIdentifier": f"com.example.app{i:03d}",
                 "displayName": f"App {i}"} for i in range(APPS)]
        pages = [apps[i:i + 24] for i in range(4, APPS, 24)]
        with open(os.path.join(folder, "icon_state.plist"), "wb") as f:
            plistlib.dump([apps[:4]] + pages, f)
        with open(os.path.join(folder, "scenario.json"), "w") as f:
            f.write('{"udid": "%s", "icon_state": "icon_state.plist"}' % UDID)
        socket = os.path.join(folder, "usbmuxd")
        server = subprocess.Popen([sim, "--socket", socket, "--scenario", os.path.join(folder, "scenario.json")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            server.stdout.readline()
            # Its request lines are drained so the pipe never fills.
            drain = subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
            env = dict(os.environ, USBMUXD_SOCKET_ADDRESS=socket, HOME=os.path.join(folder, "home"))

            cpu_times = []

            def children_cpu():
                usage = resource.getrusage(resource.RUSAGE_CHILDREN)
                return usage.ru_utime + usage.ru_stime

            def median(args):
                times = []
                cpu_times.clear()
                for _ in range(RUNS):
                    cpu = children_cpu()
                    start = time.perf_counter()
                    done = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    times.append(time.perf_counter() - start)
                    cpu_times.append(children_cpu() - cpu)
                    if done.returncode != 0:
                        return None
                return statistics.median(times) * 1000

            read_ms = median([plinkora, "--json", "read"])
            if read_ms is None:
                print("sim_phone_read: plinkora read failed")
                return 1
            print(f"sim_phone_read: plinkora --json read, {APPS} apps: median {read_ms:.1f} ms of {RUNS} "
                  f"(goal: within 40 ms), CPU {statistics.median(cpu_times) * 1000:.1f} ms")
            if os.access(go_ios, os.X_OK):
                info_ms = median([go_ios, "info", f"--udid={UDID}"])
                if info_ms is None:
                    print("sim_phone_read: go-ios info failed")
                else:
                    print(f"sim_phone_read: go-ios info: median {info_ms:.1f} ms of {RUNS}; "
                          f"the read is {info_ms / read_ms:.1f} times faster (goal: at least 3)")
            else:
                print("sim_phone_read: go-ios is not installed (scripts/setup installs it); no comparison")
        finally:
            server.terminate()
            server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
