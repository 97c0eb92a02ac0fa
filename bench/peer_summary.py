#!/usr/bin/python3
# The end of `make bench`: every figure against its peer, measured in the
# same run, with its goal and whether it is met, gathered from what the
# benchmarks printed (FOLDER/NAME.txt) and wrote (FOLDER/NAME.json, Google
# Benchmark's JSON). A figure whose benchmark did not run is said to be
# missing, never guessed.
#
#   bench/peer_summary.py FOLDER
import json
import os
import re
import sys


def text(folder, name):
    try:
        with open(os.path.join(folder, name + ".txt")) as f:
            return f.read()
    except OSError:
        return ""


def benchmarks(folder, name):
    """Real time in ns and bytes per second per benchmark, the median where
    repetitions were run."""
    try:
        with open(os.path.join(folder, name + ".json")) as f:
            runs = json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return {}
    out = {}
    for run in runs:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
        name = re.sub(r"/repeats:\d+", "", run["run_name"])
        out[name] = (run["real_time"] * unit, run.get("bytes_per_second"))
    return out


def verdict(met):
    return "met" if met else "NOT met"


def main():
    folder = sys.argv[1]
    lines = []

    def add(what, figure, goal, met):
        lines.append(f"  {what:<34} {figure:<44} goal {goal:<18} {verdict(met) if met is not None else ''}")

    def missing(what, why):
        lines.append(f"  {what:<34} (missing: {why})")

    cli = text(folder, "cli_timing")
    m = re.search(r"--version: ([\d.]+) x ideviceinfo --version.*?peak ([\d.]+) MB.*?demo read ([\d.]+) x --version",
                  cli, re.S)
    if m:
        to_peer, peak, read_ratio = float(m[1]), float(m[2]), float(m[3])
        add("--version vs ideviceinfo --version", f"{to_peer:.2f}x its time, peak {peak:.1f} MB", "2x, under 8 MB",
            to_peer <= 2 and peak < 8)
        add("--demo --json read vs --version", f"{read_ratio:.2f}x", "2x", read_ratio <= 2)
    else:
        missing("--version vs ideviceinfo --version", "cli_timing printed no peer line")

    peer = text(folder, "peer_read")
    rows = re.findall(r"^\s*(\d+)\s+([\d.]+)ms\s+([\d.]+)ms\s+[\d.]+KB\s+([\d.]+)ms\s+([\d.]+)ms\s+[\d.]+KB\s+([\d.]+)x",
                      peer, re.M)
    if rows:
        for items, wall, cpu, _, peer_cpu, ratio in rows:
            add(f"read CPU vs libimobiledevice, {items}", f"{float(ratio):.2f}x ({cpu} vs {peer_cpu} ms CPU)", "1.3x",
                float(ratio) <= 1.3)
        cpus = {int(r[0]): float(r[2]) for r in rows}
        walls = {int(r[0]): float(r[1]) for r in rows}
        if 100 in cpus and 2000 in cpus:
            growth = cpus[2000] - cpus[100]
            add("read CPU growth, 100 to 2000 items", f"{growth:.1f} ms", "5 ms", growth <= 5)
        if 400 in walls:
            add("read wall at 400 items", f"{walls[400]:.1f} ms", "under 30 ms", walls[400] < 30)
    else:
        missing("read vs libimobiledevice", "peer_read printed no rows")

    go = re.search(r"the read is ([\d.]+) times faster", text(folder, "sim_phone_read"))
    if go:
        add("read vs go-ios info", f"{float(go[1]):.1f}x as fast", "3x", float(go[1]) >= 3)

    kept = re.search(r"USB read ([\d.]+) ms; Wi-Fi read with a browse ([\d.]+) ms .*"
                     r"with the kept addresses ([\d.]+) ms", text(folder, "sim_phone_wifi_read"))
    if kept:
        usb_ms, browse_ms, saved_ms = (float(g) for g in kept.groups())
        add("Wi-Fi read vs USB read",
            f"{saved_ms / usb_ms:.2f}x ({saved_ms:.1f} vs {usb_ms:.1f} ms; {browse_ms / usb_ms:.2f}x with a browse)",
            "1.5x", saved_ms / usb_ms <= 1.5)
    else:
        missing("Wi-Fi read vs USB read", "sim_phone_wifi_read did not run (it needs root and avahi-daemon)")

    wifi = benchmarks(folder, "wifi_read_bench")
    if "UsbIconState400" in wifi and "WifiIconState400" in wifi:
        usb, wi = wifi["UsbIconState400"][0], wifi["WifiIconState400"][0]
        add("Wi-Fi vs USB icon state, 400", f"{wi / usb:.2f}x USB's time", "1.5x", None)
    else:
        missing("Wi-Fi vs USB icon state", "wifi_read_bench did not run (it needs root)")

    usb = benchmarks(folder, "usb_session_bench")
    if "UsbSessionLayoutRead" in usb and "LibimobiledeviceLayoutRead" in usb:
        ours, theirs = usb["UsbSessionLayoutRead"][0], usb["LibimobiledeviceLayoutRead"][0]
        add("USB session read vs libimobiledevice", f"{theirs / ours:.2f}x as fast", "(printed)", None)

    plist = text(folder, "plist_compare_bench")
    ratios = re.findall(r"^binary parse\s+(\S+)\s+[\d.]+ KB\s+[\d.]+\s+[\d.]+\s+([\d.]+)x", plist, re.M)
    if ratios:
        worst = min(float(r) for _, r in ratios)
        shown = ", ".join(f"{name} {float(r):.2f}x" for name, r in ratios)
        add("binary parse vs libplist", shown, "1.5x each", worst >= 1.5)
    else:
        missing("binary parse vs libplist", "plist_compare_bench did not run (libplist not found)")
    read_parse = text(folder, "read_parse_compare_bench")
    rows = re.findall(r"^read parse\s+(.+?)\s+[\d.]+ KB\s+[\d.]+\s+[\d.]+\s+([\d.]+)x", read_parse, re.M)
    if rows:
        worst = min(float(r) for _, r in rows)
        shown = ", ".join(f"{name} {float(r):.2f}x" for name, r in rows)
        add("the read's parse vs libplist", shown, "1.5x each", worst >= 1.5)

    tls = benchmarks(folder, "tls_psk_bench")
    suites = {"0": "0x00AF", "1": "0x008C"}
    found = False
    for direction in ("PhoneToMac", "MacToPhone"):
        for arg, suite in suites.items():
            ours = tls.get(f"BM_TlsPskStream_{direction}/{arg}/real_time")
            theirs = tls.get(f"BM_OpensslClient_{direction}/{arg}/real_time")
            if ours and theirs and ours[1] and theirs[1]:
                found = True
                ratio = ours[1] / theirs[1]
                add(f"tunnel {suite} {direction} vs OpenSSL", f"{ratio:.2f}x ({ours[1] / 1e6:.0f} vs "
                    f"{theirs[1] / 1e6:.0f} MB/s)", "0.9x", ratio >= 0.9)
    if not found:
        missing("tunnel vs OpenSSL", "tls_psk_bench did not run")

    print("\nSummary: each figure beside its peer, measured in this run")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
