#!/usr/bin/python3
"""The built program given a file on its command line, as a desktop's "Open with" starts it.

On a virtual X display: `tonvelo "Lieder für Ölaf/mein Lied.mid"` from the folder above shows the
song's name in the panel at once, where a start without a file shows none; a file that is no song
brings up the "Can't open file." box beside the window; --help and --version print and end with
0, an unknown option with 2.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

from first_session import Failure, Image, Panel, Session, is_panel_text


def visible_windows(session, title):
    found = session.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
    return found.stdout.split() if found.returncode == 0 else []


def run_with(session, name, argv, cwd):
    """Starts the program, waits for its window and gives (process, window, screenshot)."""
    proc = session.spawn(name, argv, cwd=cwd)
    window = session.find_window("Tonvelo")
    time.sleep(1.0)  # the queued open and the first paint
    return proc, window, session.screenshot(window, name)


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--song", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    args.meter = None

    failures = []

    def check(condition, message):
        print(("ok   " if condition else "FAIL ") + message, flush=True)
        if not condition:
            failures.append(message)

    session = Session(args)
    try:
        for option, status, start in (("--help", 0, "Usage: tonvelo"), ("--version", 0, "Tonvelo"),
                                      ("--no-such-option", 2, "")):
            result = session.run([args.program, option], check=False)
            check(result.returncode == status, f"{option} ends with {status}")
            if start:
                check(result.stdout.startswith(start), f"{option} prints {start!r}")
            else:
                check("unknown option" in result.stderr, f"{option} says it is unknown")

        session.start_display()
        folder = os.path.join(session.tmp, "Lieder für Ölaf")
        os.makedirs(folder)
        shutil.copy(args.song, os.path.join(folder, "mein Lied.mid"))
        with open(os.path.join(folder, "notes.txt"), "w") as notes:
            notes.write("no song here\n")

        proc, _, bare = run_with(session, "no-file", [args.program], session.tmp)
        stop(proc)
        proc, _, opened = run_with(session, "with-file",
                                   [args.program, "Lieder für Ölaf/mein Lied.mid"], session.tmp)
        stop(proc)
        empty_name = bare.count(Panel(bare).name, is_panel_text)
        shown_name = opened.count(Panel(opened).name, is_panel_text)
        shown_length = opened.count(Panel(opened).length, is_panel_text)
        check(empty_name == 0, f"without a file the panel shows no name ({empty_name} pixels)")
        check(shown_name > 100, f"with the file its name shows in the panel ({shown_name} pixels)")
        check(shown_length > 20, f"and its length ({shown_length} pixels)")

        proc = session.spawn("not-a-song", [args.program, "Lieder für Ölaf/notes.txt"],
                             cwd=session.tmp)
        deadline = time.monotonic() + 20
        while len(visible_windows(session, "Tonvelo")) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        windows = visible_windows(session, "Tonvelo")
        check(len(windows) == 2, f"a file that is no song brings up a message box "
                                 f"({len(windows)} windows)")
        if len(windows) == 2:
            session.screenshot(windows[-1], "not-a-song-box")
        stop(proc)
    except Failure as failure:
        failures.append(str(failure))
        print(f"FAIL {failure}", flush=True)
    finally:
        session.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
