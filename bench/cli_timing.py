#!/usr/bin/env python3
"""Start-up cost of the command line: the wall time and peak memory of
`plinkora --version`, a demo read and a demo apply of a one-move plan, each
run 21 times, beside `ideviceinfo --version` (libimobiledevice's C tool)
measured in the same run when it is installed; prints the medians. The figures depend on the machine, so this
is a benchmark (`make bench`), never a test.

Usage: bench/cli_timing.py [PROGRAM]   (default build/release/app/plinkora)
"""

import os
import statistics
import sys
import tempfile
import time

RUNS = 21
# What a command line should feel like: the demo read within 25 ms, within
# four times the bare start-up of --version, in under 20 MB.
READ_GOAL_MS = 25.0
READ_TO_VERSION = 4.0
MEMORY_GOAL_MB = 20.0
# Against the field's C tool: --version within twice `ideviceinfo
# --version`, in under 8 MB; the demo read within twice --version.
PEER = "/usr/bin/ideviceinfo"
VERSION_TO_PEER = 2.0
VERSION_MEMORY_GOAL_MB = 8.0
READ_TO_VERSION_TIGHT = 2.0

ONE_MOVE = '[{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}]'


GNU_TIME = "/usr/bin/time"


def timed_run(argv):
    """Wall milliseconds of one run."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter() - started) * 1000.0
    os.close(null)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(argv)} exited with {code}")
    return elapsed


def peak_megabytes(argv, folder):
    """Peak resident size of one run, or None without GNU time. A child of
    this interpreter would carry the interpreter's own peak in its figure,
    so the small `time` program starts it instead."""
    if not os.access(GNU_TIME, os.X_OK):
        return None
    report = os.path.join(folder, "peak")
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    pid = os.posix_spawn(GNU_TIME, [GNU_TIME, "-f", "%M", "-o", report] + argv, os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    os.close(null)
    with open(report) as f:
        return int(f.read().split()[-1]) / 1024.0


def measure(name, argv, folder):
    ms = statistics.median(timed_run(argv) for _ in range(RUNS))
    mb = peak_megabytes(argv, folder)
    shown = f"{mb:8.1f} MB" if mb is not None else "  (no GNU time for the peak)"
    print(f"{name:<24} {ms:8.1f} ms {shown}   (median of {RUNS})")
    return ms, mb or 0.0


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/app/plinkora")
    with tempfile.TemporaryDirectory() as folder:
        ops = os.path.join(folder, "ops.json")
        plan = os.path.join(folder, "plan.json")
        with open(ops, "w") as f:
            f.write(ONE_MOVE)
        timed_run([program, "--demo", "plan", ops, "--out", plan])

        peer_ms = peer_mb = None
        if os.access(PEER, os.X_OK):
            peer_ms, peer_mb = measure("ideviceinfo --version", [PEER, "--version"], folder)
        version_ms, version_mb = measure("--version", [program, "--version"], folder)
        read_ms, read_mb = measure("--demo --json read", [program, "--demo", "--json", "read"], folder)
        apply_ms, apply_mb = measure("--demo --json apply", [program, "--demo", "--json", "apply", plan, "--yes"],
                                     folder)

    ratio = read_ms / version_ms if version_ms > 0 else float("inf")
    peak = max(read_mb, apply_mb)
    print(f"demo read: {read_ms:.1f} ms (goal {READ_GOAL_MS:.0f}), {ratio:.1f} x --version "
          f"(goal {READ_TO_VERSION:.0f}), peak {peak:.1f} MB (goal {MEMORY_GOAL_MB:.0f})")
    met = read_ms <= READ_GOAL_MS and ratio <= READ_TO_VERSION and peak < MEMORY_GOAL_MB
    print("goals met" if met else "goals NOT met")
    if peer_ms:
        to_peer = version_ms / peer_ms
        print(f"--version: {to_peer:.2f} x ideviceinfo --version (goal {VERSION_TO_PEER:.0f}; it peaks at "
              f"{peer_mb:.1f} MB), peak {version_mb:.1f} MB (goal {VERSION_MEMORY_GOAL_MB:.0f}); demo read "
              f"{ratio:.2f} x --version (goal {READ_TO_VERSION_TIGHT:.0f})")
        met = (to_peer <= VERSION_TO_PEER and version_mb < VERSION_MEMORY_GOAL_MB
               and ratio <= READ_TO_VERSION_TIGHT)
        print("goals against the peer met" if met else "goals against the peer NOT met")
    else:
        print(f"(no {PEER}: the figures against the peer are left out)")


if __name__ == "__main__":
    main()
