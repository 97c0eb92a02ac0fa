#!/usr/bin/python3
# The read of a phone over USB against libimobiledevice's own C calls, on
# the same simulated phone at 100, 400 and 2000 items: `plinkora --json read`
# (lockdown TLS session, lock state, icon state, metrics, apps, the layout as
# JSON) beside bench/peer_icon_state.c (lockdown TLS session, SpringBoard's
# icon state printed as XML). Compared on CPU time (user and system of the
# child, from wait4), since the peer's wall time includes its own waits and
# retries against the simulator. Goals: our CPU within 1.3x the peer's at
# each size; our CPU from 100 to 2000 items grows by at most 5 ms; the wall
# time of our read under 30 ms at 400 items.
#
#   bench/peer_read.py BUILD_FOLDER
import os
import plistlib
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 15
SIZES = (100, 400, 2000)
UDID = "00008110-000A1B2C3D4E5F61"
CPU_TO_PEER = 1.3
GROWTH_MS = 5.0
WALL_AT_400_MS = 30.0


def icon_state(items):
    apps = [{"bundleIdentifier": f"com.example.app{i:04d}", "displayIdentifier": f"com.example.app{i:04d}",
             "displayName": f"App {i}"} for i in range(items)]
    return [apps[:4]] + [apps[i:i + 24] for i in range(4, items, 24)]


def run(argv, env):
    """Wall and CPU milliseconds and the output's size of one run."""
    with tempfile.TemporaryFile() as out:
        started = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = (time.perf_counter() - started) * 1000
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            return None
        return wall, (usage.ru_utime + usage.ru_stime) * 1000, out.tell()


def measure(sim, plinkora, peer, items, folder):
    with open(os.path.join(folder, f"icon_state_{items}.plist"), "wb") as f:
        plistlib.dump(icon_state(items), f)
    scenario = os.path.join(folder, f"scenario_{items}.json")
    with open(scenario, "w") as f:
        f.write('{"udid": "%s", "icon_state": "icon_state_%d.plist"}' % (UDID, items))
    socket = os.path.join(folder, f"usbmuxd_{items}")
    server = subprocess.Popen([sim, "--socket", socket, "--scenario", scenario], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    drain = None
    try:
        server.stdout.readline()
        # Its request lines are drained so the pipe never fills.
        drain = subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
        ours_env = dict(os.environ, USBMUXD_SOCKET_ADDRESS=socket, HOME=os.path.join(folder, "home"))
        peer_env = dict(os.environ, USBMUXD_SOCKET_ADDRESS="UNIX:" + socket)
        ours, theirs = [], []
        # Alternating, so a busy machine slows both sides alike.
        for _ in range(RUNS):
            ours.append(run([plinkora, "--json", "read"], ours_env))
            if peer:
                theirs.append(run([peer, UDID], peer_env))
        if None in ours or None in theirs:
            return None

        def medians(runs):
            return tuple(statistics.median(r[k] for r in runs) for k in range(3)) if runs else None

        return medians(ours), medians(theirs)
    finally:
        server.terminate()
        server.wait()
        if drain:
            drain.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    sim = os.path.join(build, "tests/sim/sim-phone")
    plinkora = os.path.join(build, "app/plinkora")
    peer = os.path.join(build, "bench/peer_icon_state")
    for program in (sim, plinkora):
        if not os.access(program, os.X_OK):
            print(f"peer_read: {program} is not built; skipped")
            return 0
    if not os.access(peer, os.X_OK):
        print("peer_read: no libimobiledevice client (libimobiledevice-1.0 not found); ours alone")
        peer = None
    print(f"Read against libimobiledevice's C calls on the simulated phone (medians of {RUNS}; CPU is user+sys "
          "of the child: the peer's wall time includes its own retry waits against the simulator)")
    print(f"{'items':>6} {'ours wall':>10} {'ours CPU':>9} {'ours out':>9} {'peer wall':>10} {'peer CPU':>9} "
          f"{'peer out':>9} {'CPU ratio':>10}")
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        for items in SIZES:
            got = measure(sim, plinkora, peer, items, folder)
            if got is None:
                print(f"peer_read: a read of {items} items failed")
                return 1
            results[items] = got
            (wall, cpu, out), theirs = got
            line = f"{items:>6} {wall:>8.1f}ms {cpu:>7.1f}ms {out / 1024:>7.1f}KB"
            if theirs:
                line += (f" {theirs[0]:>8.1f}ms {theirs[1]:>7.1f}ms {theirs[2] / 1024:>7.1f}KB "
                         f"{cpu / theirs[1]:>9.2f}x")
            print(line)
    growth = results[SIZES[-1]][0][1] - results[SIZES[0]][0][1]
    wall_400 = results[400][0][0]
    met = growth <= GROWTH_MS and wall_400 < WALL_AT_400_MS
    summary = (f"peer_read: our CPU grows {growth:.1f} ms from {SIZES[0]} to {SIZES[-1]} items (goal {GROWTH_MS:.0f}), "
               f"wall {wall_400:.1f} ms at 400 (goal under {WALL_AT_400_MS:.0f})")
    if peer:
        worst = max(results[n][0][1] / results[n][1][1] for n in SIZES)
        summary += f", CPU at most {worst:.2f}x the peer's (goal {CPU_TO_PEER})"
        met = met and worst <= CPU_TO_PEER
    print(summary + ("; goals met" if met else "; goals NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
