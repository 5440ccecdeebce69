#!/usr/bin/python3
"""A first session with Tonvelo, as a new user has it.

Starts the real program on a virtual X display (Xvfb) with a fresh settings folder and a private
JACK server on the dummy driver as the only sound system, then works it like a person with
xdotool: "Open...", types the song's path into the file dialog, Enter, "Play", "Pause", "Play",
"Stop", and closes the window with its close box. A small JACK client of ours listens to the
built-in synthesizer's outputs the whole time.

Checks: music is heard while the song plays and silence while it is paused and after Stop;
screenshots show the file name in the panel and a position that moves while playing, stands
while paused and is back at the start after Stop; the settings file is written on exit.

Needs: Xvfb, xdotool, jackd (jackd2), ImageMagick and python3-xlib; scripts/setup installs them.
Everything it saw is kept in the artifacts folder.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The main window's template, in dialog units: 366 x 186; the piano's placeholder is 30 high
# and the piano at most 40 pixels, so the window loses the surplus.
WINDOW_DU = (366, 186)
PIANO_DU_HEIGHT = 30
PIANO_MAX_PX = 40
BUTTONS_DU = {
    "Open...": (7, 7, 50, 14),
    "Stop": (7, 90, 50, 14),
    "Play": (61, 90, 50, 14),  # Pause lies on the same place
}

SILENCE = 1e-3  # peak sample value, about -60 dB
MUSIC = 0.02


class Failure(Exception):
    pass


def mul_div(number, numerator, denominator):
    product = number * numerator
    half = denominator // 2
    return (product + half) // denominator if product >= 0 else -((-product + half) // denominator)


class Image:
    """An RGB picture read through ImageMagick."""

    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True, timeout=30).stdout
        tokens = []
        pos = 0
        while len(tokens) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            tokens.append(ppm[start:pos])
        if tokens[0] != b"P6" or tokens[3] != b"255":
            raise Failure(f"{path}: unexpected picture format {tokens}")
        self.width = int(tokens[1])
        self.height = int(tokens[2])
        self.data = ppm[pos + 1:]
        self.path = path

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def crop(self, rect):
        x0, y0, x1, y1 = rect
        return b"".join(self.data[3 * (y * self.width + x0):3 * (y * self.width + x1)]
                        for y in range(y0, y1))

    def count(self, rect, test):
        x0, y0, x1, y1 = rect
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(*self.pixel(x, y)))


def is_black(r, g, b):
    return r < 8 and g < 8 and b < 8


def is_panel_text(r, g, b):
    # The panel writes green on black; nothing else in the window is green.
    return g > 100 and g > r + 60 and g > b + 60


class Panel:
    """The information panel: the one wide black area in the upper half of the window."""

    def __init__(self, image):
        runs = []
        for y in range(image.height // 2):
            x = 0
            while x < image.width:
                if is_black(*image.pixel(x, y)):
                    start = x
                    while x < image.width and is_black(*image.pixel(x, y)):
                        x += 1
                    if x - start >= 100:
                        runs.append((start, x, y))
                else:
                    x += 1
        if not runs:
            raise Failure(f"{image.path}: no information panel found")
        x0 = min(r[0] for r in runs)
        x1 = max(r[1] for r in runs)
        y0 = min(r[2] for r in runs)
        y1 = max(r[2] for r in runs) + 1
        if x1 - x0 < 150 or y1 - y0 < 30:
            raise Failure(f"{image.path}: the panel looks wrong: {x0},{y0} to {x1},{y1}")
        xm = (x0 + x1) // 2
        ym = (y0 + y1) // 2
        # File name on the upper line, length on the left of the lower line, position right.
        self.name = (x0, y0, x1, ym)
        self.length = (x0, ym, xm, y1)
        self.position = (xm, ym, x1, y1)


class Session:
    def __init__(self, args):
        self.args = args
        self.art = args.artifacts
        shutil.rmtree(self.art, ignore_errors=True)
        os.makedirs(self.art)
        self.tmp = tempfile.mkdtemp(prefix="tonvelo-e2e-")
        self.config = os.path.join(self.tmp, "config")
        self.runtime = os.path.join(self.tmp, "run")
        os.makedirs(self.config)
        os.makedirs(self.runtime, mode=0o700)
        self.procs = []
        self.logs = []
        self.env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS",
                    "QT_QPA_PLATFORMTHEME", "SESSION_MANAGER"):
            self.env.pop(var, None)
        self.env.update({
            "XDG_CONFIG_HOME": self.config,
            # The kept play queue too: every run starts without one.
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            # No sound server but our JACK: PulseAudio and PipeWire find no socket here.
            "XDG_RUNTIME_DIR": self.runtime,
            "PULSE_SERVER": "unix:" + os.path.join(self.runtime, "no-pulse"),
            "JACK_NO_START_SERVER": "1",
            "QT_QPA_PLATFORM": "xcb",
        })
        self.timeline = []

    # --- processes -------------------------------------------------------------------------

    def spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.art, name + ".log"), "wb")
        self.logs.append(log)
        proc = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                **kwargs)
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout=30, check=True):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr}")
        return result

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for log in self.logs:
            log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def mark(self, what):
        self.timeline.append((time.monotonic(), what))
        print(f"{time.monotonic():.3f} {what}", flush=True)
        return self.timeline[-1][0]

    # --- X display -------------------------------------------------------------------------

    def start_display(self):
        # Two servers starting at once may both be told the same free display, and the loser
        # then reports a number it does not serve: a display is taken only once it answers.
        for attempt in range(3):
            proc, number = self.start_xvfb(f"xvfb{attempt}" if attempt else "xvfb")
            self.env["DISPLAY"] = ":" + number
            # The display that answers may be the winner's, which goes when its test ends: it
            # is ours only if our server holds its socket.
            if (self.run(["xdotool", "getdisplaygeometry"], check=False).returncode == 0
                    and self.listens_on(number, proc)):
                return
            proc.terminate()
            proc.wait(5)
        raise Failure("Xvfb started three times without a display that answers; see xvfb*.log")

    @staticmethod
    def listens_on(number, proc):
        """Whether proc holds the listening socket of display number."""
        path = f"/tmp/.X11-unix/X{number}"
        with open("/proc/net/unix") as table:
            inodes = {fields[6] for fields in (line.split() for line in table.readlines()[1:])
                      if len(fields) >= 8 and fields[7] in (path, "@" + path)}
        try:
            fds = os.listdir(f"/proc/{proc.pid}/fd")
        except OSError:
            return False
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{proc.pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:[") and target[len("socket:["):-1] in inodes:
                return True
        return False

    def start_xvfb(self, log_name):
        read_end, write_end = os.pipe()
        proc = self.spawn(log_name, ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                     "1024x768x24", "-dpi", "96", "-nolisten", "tcp"],
                          pass_fds=[write_end])
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise Failure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended at start; see xvfb.log")
            number += chunk
        os.close(read_end)
        return proc, number.decode().strip()

    def xdotool(self, *args, timeout=30, check=True):
        return self.run(["xdotool", *args], timeout=timeout, check=check)

    def find_window(self, title, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
            if found.returncode == 0 and found.stdout.split():
                return found.stdout.split()[0]
            time.sleep(0.1)
        raise Failure(f'no window "{title}" within {timeout} s')

    def wait_window_gone(self, title, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
            if found.returncode != 0 or not found.stdout.split():
                return
            time.sleep(0.1)
        raise Failure(f'the window "{title}" stayed open')

    def window_size(self, window):
        shell = self.xdotool("getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, window, name):
        path = os.path.join(self.art, name + ".png")
        self.run(["import", "-window", window, path])
        return Image(path)

    def close_window(self, window):
        """Asks the window to close, as its close box does through the window manager."""
        from Xlib import X, display, protocol
        d = display.Display(self.env["DISPLAY"])
        win = d.create_resource_object("window", int(window))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=win, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        errors = []
        win.send_event(event, event_mask=X.NoEventMask, onerror=lambda e, *a: errors.append(e))
        # A round trip: the server has taken the message before the connection goes (a flush
        # alone can lose it on a busy machine).
        d.sync()
        d.close()
        if errors:
            raise Failure(f"the close message did not reach the window: {errors}")

    # --- JACK ------------------------------------------------------------------------------

    def start_jack(self):
        name = f"tonvelo-e2e-{os.getpid()}"
        self.env["JACK_DEFAULT_SERVER"] = name
        rate, period = 44100, 256
        self.spawn("jackd", ["jackd", "--no-realtime", "--sync", "--timeout", "5000", "--name",
                             name, "-d", "dummy", "--rate", str(rate), "--period", str(period),
                             "--wait", str(1000000 * period // rate)])
        deadline = time.monotonic() + 20
        while self.run(["jack_lsp"], check=False).returncode != 0:
            if time.monotonic() > deadline:
                raise Failure("the JACK server did not start; see jackd.log")
            time.sleep(0.1)

    def synth_ports(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ports = [p for p in self.run(["jack_lsp"], check=False).stdout.split()
                     if p.startswith("Tonvelo:")]
            if len(ports) >= 2:
                return ports
            time.sleep(0.1)
        raise Failure("the built-in synthesizer did not appear on JACK (no Tonvelo:* ports)")

    def start_meter(self, ports):
        self.levels = os.path.join(self.art, "levels.txt")
        self.meter = self.spawn("meter", [self.args.meter, self.levels, *ports])
        deadline = time.monotonic() + 15
        while True:
            if os.path.exists(self.levels) and open(self.levels).read().startswith("ready"):
                return
            if self.meter.poll() is not None or time.monotonic() > deadline:
                raise Failure("the JACK meter did not start; see meter.log")
            time.sleep(0.05)

    def read_levels(self):
        self.meter.send_signal(signal.SIGTERM)
        self.meter.wait(10)
        samples = []
        with open(self.levels) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    samples.append((float(parts[0]), float(parts[1])))
        return samples


def levels_between(samples, start, end):
    return [peak for t, peak in samples if start <= t <= end]


def check(failures, condition, message):
    print(("ok    " if condition else "FAIL  ") + message, flush=True)
    if not condition:
        failures.append(message)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--meter", required=True)
    parser.add_argument("--song", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()

    for tool in ("Xvfb", "xdotool", "jackd", "jack_lsp", "import", "convert"):
        if not shutil.which(tool):
            print(f"{tool} is missing; run scripts/setup", file=sys.stderr)
            return 1
    try:
        import Xlib  # noqa: F401
    except ImportError:
        print("python3-xlib is missing; run scripts/setup", file=sys.stderr)
        return 1

    session = Session(args)
    failures = []
    try:
        session.start_display()
        session.start_jack()
        app = session.spawn("tonvelo", [args.program])
        window = session.find_window("Tonvelo")
        width, height = session.window_size(window)

        # Where the buttons are: the template's dialog units in this font's pixels.
        cx = mul_div(width, 4, WINDOW_DU[0])
        cy = next((cy for cy in range(6, 40)
                   if mul_div(WINDOW_DU[1], cy, 8) - max(0, mul_div(PIANO_DU_HEIGHT, cy, 8) -
                                                         PIANO_MAX_PX) == height), None)
        if cy is None:
            raise Failure(f"the window's size {width}x{height} fits no dialog font")

        def click(button):
            x, y, w, h = BUTTONS_DU[button]
            px = mul_div(x, cx, 4) + mul_div(w, cx, 4) // 2
            py = mul_div(y, cy, 8) + mul_div(h, cy, 8) // 2
            # The time just before the click: nothing it starts can come earlier.
            t = session.mark(f'click "{button}"')
            session.xdotool("mousemove", "--window", window, str(px), str(py), "click", "1")
            return t

        # The piano opens the synthesizer at start, which brings its outputs onto JACK.
        session.start_meter(session.synth_ports())
        t_ready = session.mark("listening")
        start = session.screenshot(window, "1-start")

        click("Open...")
        dialog = session.find_window("Select MIDI File")
        session.xdotool("windowfocus", "--sync", dialog)
        session.xdotool("type", "--delay", "20", os.path.abspath(args.song))
        session.xdotool("key", "Return")
        session.wait_window_gone("Select MIDI File")
        session.mark("file chosen")
        time.sleep(0.5)
        opened = session.screenshot(window, "2-opened")

        t_play = click("Play")
        time.sleep(1.0)
        playing1 = session.screenshot(window, "3-playing")
        time.sleep(1.5)
        playing2 = session.screenshot(window, "4-playing-later")
        time.sleep(0.5)

        t_pause = click("Play")  # now "Pause", in the same place
        time.sleep(1.0)
        paused1 = session.screenshot(window, "5-paused")
        time.sleep(0.6)
        paused2 = session.screenshot(window, "6-paused-later")

        t_resume = click("Play")
        time.sleep(2.0)
        t_stop = click("Stop")
        time.sleep(1.5)
        stopped = session.screenshot(window, "7-stopped")

        t_close = session.mark("close box")
        session.close_window(window)
        try:
            code = app.wait(20)
        except subprocess.TimeoutExpired:
            still = session.xdotool("search", "--onlyvisible", "--name", "^Tonvelo$",
                                    check=False).stdout.split()
            threads = []
            for task in sorted(os.listdir(f"/proc/{app.pid}/task")):
                base = f"/proc/{app.pid}/task/{task}"
                with open(base + "/comm") as comm, open(base + "/wchan") as wchan:
                    threads.append(f"{comm.read().strip()}:{wchan.read().strip()}")
            raise Failure("the program did not end after its window was closed (window "
                          f"{'still shown' if still else 'gone'}; threads {', '.join(threads)})")
        session.mark(f"program ended with {code}")
        levels = session.read_levels()

        # What the screen showed.
        panel = Panel(opened)
        check(failures, start.count(panel.name, is_panel_text) == 0,
              "before Open the panel shows no file name")
        check(failures, opened.count(panel.name, is_panel_text) > 20,
              "after Open the panel shows the file name")
        check(failures, opened.count(panel.length, is_panel_text) > 20 and
              opened.count(panel.position, is_panel_text) > 20,
              "after Open the panel shows the length and the position")
        check(failures, playing1.crop(panel.position) != opened.crop(panel.position) and
              playing2.crop(panel.position) != playing1.crop(panel.position),
              "while playing the position moves")
        check(failures, all(shot.crop(panel.length) == opened.crop(panel.length) and
                            shot.crop(panel.name) == opened.crop(panel.name)
                            for shot in (playing1, playing2, paused1, paused2, stopped)),
              "the file name and the length stay as they are")
        check(failures, paused1.crop(panel.position) == paused2.crop(panel.position) and
              paused1.crop(panel.position) != opened.crop(panel.position),
              "while paused the position stands, away from the start")
        check(failures, stopped.crop(panel.position) == opened.crop(panel.position),
              "after Stop the position is back at the start")

        # What was heard.
        def peak(start, end):
            values = levels_between(levels, start, end)
            return max(values) if values else None

        def sounding(start, end):
            values = levels_between(levels, start, end)
            return sum(1 for v in values if v > SILENCE) / len(values) if values else 0

        quiet_before = peak(t_ready, t_play)
        playing = peak(t_play + 0.5, t_pause)
        quiet_paused = peak(t_pause + 0.5, t_resume)
        resumed = peak(t_resume + 0.5, t_stop)
        quiet_after = peak(t_stop + 0.5, t_close)
        print(f"peaks: before {quiet_before}, playing {playing} "
              f"({sounding(t_play + 0.5, t_pause):.0%} of the time), paused {quiet_paused}, "
              f"resumed {resumed}, after Stop {quiet_after}", flush=True)
        check(failures, quiet_before is not None and quiet_before < SILENCE,
              "silence before Play")
        check(failures, playing is not None and playing > MUSIC and
              sounding(t_play + 0.5, t_pause) > 0.8, "music while playing")
        check(failures, quiet_paused is not None and quiet_paused < SILENCE,
              "silence while paused")
        check(failures, resumed is not None and resumed > MUSIC, "music again after Play")
        check(failures, quiet_after is not None and quiet_after < SILENCE, "silence after Stop")

        # What was left behind.
        check(failures, code == 0, "the program ended normally")
        ini = os.path.join(session.config, "Brasken", "Tonvelo.ini")
        text = open(ini).read() if os.path.exists(ini) else ""
        if text:
            shutil.copy(ini, session.art)
        check(failures, "[Option]" in text and "UseMidiMapper=1" in text and
              "MidiDevNum=0" in text and "MidiVolume=80" in text,
              f"the settings were written to {os.path.relpath(ini, session.tmp)}")
    except Failure as failure:
        failures.append(str(failure))
        print(f"FAIL  {failure}", flush=True)
    finally:
        session.close()

    if failures:
        print(f"{len(failures)} check(s) failed; what the session saw is in {args.artifacts}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
