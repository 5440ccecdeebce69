#!/usr/bin/python3
"""The built program driven over MPRIS, as media keys and panel widgets drive it.

On a virtual X display with a private JACK server and a private session bus: `tonvelo a.mid
b.mid` comes onto the bus; playerctl plays (the window's Play button turns into Pause), goes to
the next song (its title in the metadata), pauses, sets the position and the volume (the volume
slider follows), Repeat and Shuffle; dbus-send asks for a position with a stale track id (ignored),
a rate of 0 (pauses) and OpenUri of a file that is no song (an error, the queue as it was); Quit
ends the program.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

from first_session import (BUTTONS_DU, PIANO_DU_HEIGHT, PIANO_MAX_PX, WINDOW_DU, Failure, Panel,
                           Session, mul_div)
from mpris_bus import OBJECT, PrivateBus

VOLUME_DU = (216, 18, 30, 66)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--songs", required=True, nargs=2)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    args.meter = None

    for tool in ("Xvfb", "xdotool", "jackd", "jack_lsp", "import", "playerctl", "dbus-daemon",
                 "dbus-send"):
        if not shutil.which(tool):
            print(f"{tool} is missing; run scripts/setup", file=sys.stderr)
            return 1

    failures = []

    def check(condition, message):
        print(("ok   " if condition else "FAIL ") + message, flush=True)
        if not condition:
            failures.append(message)

    session = Session(args)
    try:
        with PrivateBus() as bus:
            session.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            session.start_display()
            session.start_jack()
            names = []
            for source, name in zip(args.songs, ("a.mid", "b.mid")):
                shutil.copy(source, os.path.join(session.tmp, name))
                names.append(name)
            notes = os.path.join(session.tmp, "notes.mid")
            with open(notes, "w") as f:
                f.write("no song here\n")

            app = session.spawn("tonvelo", [args.program, *names], cwd=session.tmp)
            window = session.find_window("Tonvelo")
            player = bus.wait_for_player("tonvelo")

            def ctl(*argv):
                return bus.playerctl(*argv).stdout.strip()

            def wait_for(what, wanted, timeout=10):
                deadline = time.monotonic() + timeout
                while time.monotonic() < deadline:
                    got = what()
                    if got == wanted:
                        return got
                    time.sleep(0.1)
                return what()

            title = lambda: ctl("metadata", "xesam:title")  # noqa: E731
            status = lambda: ctl("status")  # noqa: E731

            # Where the controls are: the template's dialog units in this font's pixels.
            width, height = session.window_size(window)
            cx = mul_div(width, 4, WINDOW_DU[0])
            cy = next((cy for cy in range(6, 40)
                       if mul_div(WINDOW_DU[1], cy, 8) - max(0, mul_div(PIANO_DU_HEIGHT, cy, 8) -
                                                             PIANO_MAX_PX) == height), None)
            if cy is None:
                raise Failure(f"the window's size {width}x{height} fits no dialog font")
            def shot_area(du):  # corners, as Image.crop takes them
                x, y = mul_div(du[0], cx, 4), mul_div(du[1], cy, 8)
                return (x, y, x + mul_div(du[2], cx, 4), y + mul_div(du[3], cy, 8))

            button = shot_area(BUTTONS_DU["Play"])
            volume = shot_area(VOLUME_DU)

            check(wait_for(title, "a.mid") == "a.mid", "the first song is open: a.mid")
            check(status() == "Stopped", "before Play the status is Stopped")
            time.sleep(0.5)
            stopped = session.screenshot(window, "1-stopped")

            ctl("play")
            check(wait_for(status, "Playing") == "Playing", "play: Playing")
            time.sleep(0.5)
            playing = session.screenshot(window, "2-playing")
            check(playing.crop(button) != stopped.crop(button),
                  "the window's Play button has turned into Pause")

            ctl("next")
            check(wait_for(title, "b.mid") == "b.mid", "next: the second song's title")
            check(status() == "Playing", "next while playing: still Playing")
            time.sleep(0.5)
            second = session.screenshot(window, "3-second")
            panel = Panel(second)
            check(second.crop(panel.name) != playing.crop(panel.name),
                  "the panel shows the second song's name")

            ctl("pause")
            check(wait_for(status, "Paused") == "Paused", "pause: Paused")
            time.sleep(0.5)
            paused = session.screenshot(window, "4-paused")
            check(paused.crop(button) == stopped.crop(button), "the window shows Play again")

            ctl("position", "5")
            position = float(ctl("position") or "0")
            check(abs(position - 5.0) < 0.2, f"position 5: {position}")
            check(status() == "Paused", "a paused song stays paused after a move")

            ctl("volume", "0.3")
            check(wait_for(lambda: ctl("volume")[:4], "0.30") == "0.30", "volume 0.3")
            time.sleep(0.5)
            quieter = session.screenshot(window, "5-volume")
            check(quieter.crop(volume) != paused.crop(volume), "the volume slider follows")

            ctl("loop", "Playlist")
            check(wait_for(lambda: ctl("loop"), "Playlist") == "Playlist", "loop Playlist")
            ctl("shuffle", "On")
            check(wait_for(lambda: ctl("shuffle"), "On") == "On", "shuffle On")
            ctl("shuffle", "Off")

            stale = bus.call(player, "SetPosition",
                             "objpath:/org/tonvelo/track/999999", "int64:20000000")
            check(stale.returncode == 0, "SetPosition with a stale track id is answered")
            position = float(ctl("position") or "0")
            check(abs(position - 5.0) < 0.2, f"...and ignored: {position}")

            ctl("play")
            wait_for(status, "Playing")
            bus.set_property(player, "Rate", "double:0")
            check(wait_for(status, "Paused") == "Paused", "Rate 0 pauses")

            uri = "file://" + notes
            opened = bus.call(player, "OpenUri", f"string:{uri}")
            check(opened.returncode != 0, f"OpenUri of no song is an error: {opened.stderr.strip()}")
            check(title() == "b.mid", "...and the queue is as it was")

            quit_call = bus.run(["dbus-send", "--session", "--print-reply", f"--dest={player}",
                                 OBJECT, "org.mpris.MediaPlayer2.Quit"])
            check(quit_call.returncode == 0, "Quit is answered")
            try:
                code = app.wait(20)
                check(code == 0, f"Quit ends the program ({code})")
            except subprocess.TimeoutExpired:
                check(False, "Quit ends the program")
    except Failure as failure:
        failures.append(str(failure))
        print(f"FAIL {failure}", flush=True)
    finally:
        session.close()

    if failures:
        print(f"{len(failures)} check(s) failed; artifacts in {args.artifacts}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
