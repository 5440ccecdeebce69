#!/usr/bin/python3
"""Time to a mapped window and resident memory at rest: the program against a bare Qt window.

Runs on a private Xvfb display. For each run, a fresh settings folder; the clock starts when the
process is spawned and stops when the X server reports the MapNotify of its top-level window.
Resident memory (VmRSS) is read after the window has rested for --rest seconds, when the
built-in synthesizer has long finished loading in the background. Runs alternate between the
program and the peer, so that both see the same load; medians and the ratio are printed.

    bench/app/startup.py --program build/app/tonvelo --bare build/bench/app/bench_bare_window
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay


def start_display():
    for number in range(140, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                return server, f":{number}", xdisplay.Display(f":{number}")
            except Exception:
                time.sleep(0.05)
        server.kill()
    raise SystemExit("no Xvfb display")


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one_run(disp, name, argv, rest, env):
    root = disp.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    disp.sync()
    while disp.pending_events():
        disp.next_event()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = None
    window = None
    deadline = start + 30
    while mapped is None and time.monotonic() < deadline:
        while disp.pending_events():
            event = disp.next_event()
            if event.type == X.MapNotify and event.event == root:
                mapped = time.monotonic() - start
                window = event.window
                break
        else:
            time.sleep(0.001)
    if mapped is None:
        proc.kill()
        raise SystemExit(f"{name}: no window within 30 s")
    geometry = window.get_geometry()
    time.sleep(rest)
    memory = rss_mb(proc.pid)
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return mapped, memory, (geometry.width, geometry.height)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rest", type=float, default=3.0)
    parser.add_argument("--before", help="an older build of the program, measured alike")
    args = parser.parse_args()

    server, name, disp = start_display()
    folder = tempfile.mkdtemp(prefix="tonvelo-startup-")
    try:
        env = dict(os.environ, DISPLAY=name, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        # The size of the program's window, for the peer.
        env["XDG_CONFIG_HOME"] = os.path.join(folder, "size")
        _, _, size = one_run(disp, "program", [args.program], 0.2, env)
        subjects = [("program", [args.program]),
                    ("bare", [args.bare, str(size[0]), str(size[1])])]
        if args.before:
            subjects.append(("before", [args.before]))
        results = {label: ([], []) for label, _ in subjects}
        for run in range(args.runs):
            for label, argv in subjects:
                env["XDG_CONFIG_HOME"] = os.path.join(folder, f"{label}-{run}")
                mapped, memory, _ = one_run(disp, label, argv, args.rest, env)
                results[label][0].append(mapped)
                results[label][1].append(memory)
        print(f"window {size[0]}x{size[1]}, {args.runs} runs each, load average "
              f"{os.getloadavg()[0]:.1f}")
        for label, (times, memories) in results.items():
            print(f"{label:8s} mapped after: median {statistics.median(times) * 1000:6.0f} ms "
                  f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f});  "
                  f"resident at rest: median {statistics.median(memories):6.1f} MB")
        ratio = statistics.median(results["program"][0]) / statistics.median(results["bare"][0])
        print(f"ratio program / bare (time to a mapped window): {ratio:.2f}")
        if args.before:
            ratio = statistics.median(results["before"][0]) / statistics.median(results["bare"][0])
            print(f"ratio before / bare: {ratio:.2f}")
    finally:
        disp.close()
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
