#!/usr/bin/python3
"""A soak of the real window: random user actions for many minutes.

Starts the real program on a virtual X display with a private JACK server on the dummy driver
(as tests/e2e/first_session.py does) and a listener of ours: it measures the loudness of the
built-in synthesizer's outputs and offers a JACK MIDI input that the device dialog can choose.
Then it works the window at random, like a restless user: opens songs (the examples, real
songs, broken files and one large generated file), plays, pauses, stops and seeks, moves the
three sliders, picks channels and "All", plays the piano while no song plays, scrolls the piano
and switches the output between the built-in synthesizer and the JACK MIDI port. With the actions
of soak_features.py it also works the queue (Ctrl+Right, Ctrl+Left, the end of a song, Repeat
and Shuffle), the playlist window (add, remove, drag to reorder, save, load, play a row), MPRIS
through playerctl on a private session bus, the lyrics window, the mixer's Mute and Solo while a
song plays, the A-B loop (keys and context menu) and Export Audio with Cancel.

Checks:
- the program never ends on its own and its window answers every ping (no frozen window);
- after every Pause and Stop of a playing song the synthesizer is silent within 100 ms, and a
  JACK MIDI receiver has had every note ended;
- resident memory grows by less than 5 MB from the first minute to the end;
- the settings file is well formed after the window is closed;
- the window's event loop never stalls for more than 50 ms but when the machine stalled: a
  10 ms heartbeat timer in the program (TONVELO_HEARTBEAT) writes how late each firing came,
  and the soak reports the 99th percentile and the longest stall.
- no note-on reaches the JACK port on a channel whose mixer rows are all silenced, from 20 ms
  plus one JACK period after the mixer took the toggle;
- the kept queue file (after playlist actions and at the end) and every playlist saved from the
  playlist window are extended M3U whose entries all name files; Cancel of an export leaves no
  temporary file.

A silence that comes late only because the machine stalled (the listener's own clock lines or
JACK's frame count stand still, or the program waited for a CPU) is reported apart from a real
fault. Every action is written to actions.log in the artifacts folder with its time; a run is
repeated with the same --seed.
"""

import argparse
import configparser
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import first_session as e2e  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak_features  # noqa: E402

Failure = e2e.Failure
mul_div = e2e.mul_div

SILENCE = 1e-3  # peak sample value, about -60 dB
SILENCE_DEADLINE = 0.100
SETTLE_AFTER_STOP = 0.4  # how long nothing else happens after a Pause or Stop
MEMORY_LIMIT_KB = 5 * 1024
PING_TIMEOUT = 30.0  # a window that does not answer for this long is frozen
PING_SLOW = 2.0
HEARTBEAT_MS = 10  # the program's heartbeat timer (app/EventLoopHeartbeat.h)
STALL_LIMIT_MS = 50  # a longer stall of the window's thread is a fault unless the machine stalled
PROBE_PERIOD = 0.010
LISTENER = "tonvelo-soak"
JACK_PORT = LISTENER + ":midi_in"

# The templates, in dialog units (see resources/Templates.cpp and player/CMidiDevDlg.cpp).
WINDOW_DU = (366, 186)
PIANO_DU = (18, 132, 330, 30)
PIANO_MAX = (54 * 9 + 1, 40)
MAIN_DU = {
    "Open...": (7, 7, 50, 14),
    "Settings...": (61, 7, 50, 14),
    "position": (7, 68, 185, 13),
    "Stop": (7, 90, 50, 14),
    "Play": (61, 90, 50, 14),  # Pause lies on the same place
    "tempo": (265, 18, 30, 66),
    "key offset": (314, 18, 30, 66),
    "volume": (216, 18, 30, 66),
    "channel": (76, 115, 140, 12),
    "All": (229, 117, 23, 10),
    "<": (3, 140, 14, 16),
    ">": (349, 141, 14, 16),
    "program": (76, 167, 140, 12),
}
DEVICE_DU = {
    "Use Midi Mapper": (7, 7, 68, 10),
    "port": (67, 23, 186, 12),
    "OK": (149, 49, 50, 14),
    "Cancel": (203, 49, 50, 14),
}

BROKEN = ["not-midi.mid", "truncated-track.mid", "division-zero.mid", "header-only-truncated.mid",
          "huge-chunk-length.mid", "zero-tracks.mid", "empty.mid", "truncated-mid-event.mid",
          "huge-sysex-length.mid", "tempo-zero-and-long.mid", "tick-wraps.mid",
          "data-byte-without-status.mid"]


# --- the corpus ----------------------------------------------------------------------------


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_large_song(path, tracks=16, notes=24000, seed=1):
    """A format-1 file of a few MB: many tracks of short notes, tempo changes and controllers."""
    rng = random.Random(seed)
    chunks = []
    conductor = bytearray()
    for i in range(200):
        conductor += varlen(0 if i == 0 else 1920) + b"\xff\x51\x03" + \
            (rng.randrange(300000, 900000)).to_bytes(3, "big")
    conductor += b"\x00\xff\x2f\x00"
    chunks.append(bytes(conductor))
    for t in range(tracks):
        channel = t % 16
        body = bytearray(b"\x00\xff\x03" + varlen(len(f"Part {t}")) + f"Part {t}".encode())
        body += bytes([0x00, 0xC0 | channel, rng.randrange(128)])
        for n in range(notes):
            note = rng.randrange(36, 96)
            delta = varlen(rng.randrange(0, 60))
            body += delta + bytes([0x90 | channel, note, rng.randrange(40, 127)])
            body += varlen(rng.randrange(10, 120)) + bytes([0x80 | channel, note, 64])
            if n % 50 == 0:
                body += b"\x00" + bytes([0xB0 | channel, 7, rng.randrange(128)])
        body += b"\x00\xff\x2f\x00"
        chunks.append(bytes(body))
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), 480))
        for chunk in chunks:
            f.write(b"MTrk" + struct.pack(">I", len(chunk)) + chunk)


def build_corpus(root, tmp):
    corpus = {
        "example": sorted(os.path.join(root, "examples", f)
                          for f in os.listdir(os.path.join(root, "examples"))
                          if f.endswith(".mid")),
        "real": sorted(os.path.join(root, "tests", "fixtures", "debian", f)
                       for f in os.listdir(os.path.join(root, "tests", "fixtures", "debian"))
                       if f.endswith(".mid")),
        "broken": [os.path.join(root, "fuzz", "corpus", f) for f in BROKEN
                   if os.path.exists(os.path.join(root, "fuzz", "corpus", f))],
    }
    large = os.path.join(tmp, "large.mid")
    write_large_song(large)
    corpus["large"] = [large]
    return corpus


# --- the X display, straight through Xlib: fast enough to time a click ----------------------


class Display:
    def __init__(self, name):
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        self.X, self.XK, self.xtest = X, XK, xtest
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.user_time_atom = self.d.intern_atom("_NET_WM_USER_TIME")
        self.last_delay = 0.0

    def origin(self, window):
        win = self.d.create_resource_object("window", int(window))
        pos = self.root.translate_coords(win, 0, 0)
        return pos.x, pos.y

    def move(self, x, y):
        self.xtest.fake_input(self.d, self.X.MotionNotify, x=int(x), y=int(y))
        self.d.sync()

    def button(self, number, down):
        """Presses or lets go; returns the time just before, when nothing it causes has begun.
        How long the X server took to take it is kept in last_delay."""
        before = time.monotonic()
        self.xtest.fake_input(self.d, self.X.ButtonPress if down else self.X.ButtonRelease, number)
        self.d.sync()
        self.last_delay = time.monotonic() - before
        return before

    def click(self, x, y, number=1, hold=0.03):
        self.move(x, y)
        self.button(number, True)
        time.sleep(hold)
        return self.button(number, False)

    def key(self, name):
        code = self.d.keysym_to_keycode(self.XK.string_to_keysym(name))
        self.xtest.fake_input(self.d, self.X.KeyPress, code)
        self.xtest.fake_input(self.d, self.X.KeyRelease, code)
        self.d.sync()

    def user_time(self, window):
        win = self.d.create_resource_object("window", int(window))
        prop = win.get_full_property(self.user_time_atom, self.X.AnyPropertyType)
        return prop.value[0] if prop and len(prop.value) else None

    def ping(self, window, spot, timeout):
        """Seconds until the window's event loop took a wheel turn over an empty spot, or None.

        Qt stamps every button press it handles into the window's _NET_WM_USER_TIME, on the
        window's own thread, so a new stamp is an answer from the event loop."""
        before = self.user_time(window)
        self.move(*spot)
        time.sleep(0.002)
        start = time.monotonic()
        self.button(4, True)
        self.button(4, False)
        while time.monotonic() - start < timeout:
            now = self.user_time(window)
            if now is not None and now != before:
                return time.monotonic() - start
            time.sleep(0.005)
        return None

    def grab(self, window, rect):
        """The RGB pixels of a rectangle of a window, as rows of (r, g, b)."""
        x, y, w, h = rect
        win = self.d.create_resource_object("window", int(window))
        raw = win.get_image(x, y, w, h, self.X.ZPixmap, 0xFFFFFFFF).data
        stride = len(raw) // h
        return [[(raw[r * stride + 4 * c + 2], raw[r * stride + 4 * c + 1], raw[r * stride + 4 * c])
                 for c in range(w)] for r in range(h)]


def write_ppm(path, pixels):
    with open(path, "wb") as f:
        f.write(f"P6 {len(pixels[0])} {len(pixels)} 255\n".encode())
        f.write(bytes(v for row in pixels for p in row for v in p))


def text_extent(pixels):
    """The width of the text in a button: leftmost to rightmost column of pixels much darker
    than the button's face (black text when enabled, grey when not)."""
    inner = [row[3:-3] for row in pixels[3:-3]]
    values = sorted(sum(p) for row in inner for p in row)
    face = values[len(values) // 2]
    def is_text(p):  # grey and dark; a focus frame is coloured
        return sum(p) < face - 150 and max(p) - min(p) < 40

    cols = [c for c in range(len(inner[0])) if any(is_text(row[c]) for row in inner)]
    return (cols[-1] - cols[0] + 1) if cols else 0


# --- the run -------------------------------------------------------------------------------


class Soak:
    def __init__(self, args, session=None):
        self.args = args
        self.rng = random.Random(args.seed)
        self.session = session or e2e.Session(args)
        self.art = args.artifacts
        self.actions = open(os.path.join(self.art, "actions.log"), "w")
        self.n_actions = 0
        self.counts = {}
        self.checks = []  # the Pause, Stop and piano actions whose aftermath is judged
        self.failures = []
        self.notes = []
        self.ping_worst = 0.0
        self.open_results = {}
        self.rss = []
        self.rss_stop = threading.Event()
        self.heartbeat = os.path.join(self.art, "heartbeat.txt")
        # The stall probe: (time, how much the probe itself overslept in ms, the nanoseconds the
        # window's thread has waited for a CPU so far), every 10 ms.
        self.probe = []
        self.judge_from = None  # the heartbeat is judged while the window runs
        self.judge_until = None
        # What the script knows of the program's state.
        self.loaded = False
        self.use_mapper = True
        self.device = "synth"  # what the settings choose now
        self.song_device = "synth"  # what the song played through at its last Play
        self.dev_index_nonzero = False
        self.all_checked = True
        self.schedstat_before = None
        self.rss_base = None
        self.rss_end = None
        self.closed = False
        self.features = soak_features.Features(self)

    # --- bookkeeping --------------------------------------------------------------------

    def log(self, what):
        t = time.monotonic()
        self.actions.write(f"{t:.4f} {what}\n")
        self.actions.flush()
        return t

    def count(self, kind):
        self.n_actions += 1
        self.counts[kind] = self.counts.get(kind, 0) + 1

    def fail(self, message):
        if not self.args.quiet:
            print(f"FAIL  {message}", flush=True)
        self.log(f"FAIL {message}")
        self.failures.append(message)

    def note(self, message):
        if not self.args.quiet:
            print(f"note  {message}", flush=True)
        self.log(f"NOTE {message}")
        self.notes.append(message)

    def sample_rss(self):
        path = os.path.join(self.art, "rss.txt")
        with open(path, "w") as out:
            while not self.rss_stop.wait(2.0):
                try:
                    with open(f"/proc/{self.app.pid}/status") as f:
                        kb = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
                except (OSError, StopIteration):
                    return
                t = time.monotonic()
                self.rss.append((t, kb))
                out.write(f"{t:.3f} {kb}\n")
                out.flush()

    def runqueue_wait(self):
        """Nanoseconds the program's threads have waited for a CPU so far (the most of one)."""
        waits = {}
        try:
            for task in os.listdir(f"/proc/{self.app.pid}/task"):
                with open(f"/proc/{self.app.pid}/task/{task}/schedstat") as f:
                    waits[task] = int(f.read().split()[1])
        except OSError:
            pass
        return waits

    def probe_stalls(self):
        """The soak's own evidence of machine stalls, for the window's heartbeat: how late this
        thread wakes, and how long the window's thread has waited for a CPU."""
        path = f"/proc/{self.app.pid}/task/{self.app.pid}/schedstat"
        due = time.monotonic() + PROBE_PERIOD
        while not self.rss_stop.is_set():
            time.sleep(max(0.0, due - time.monotonic()))
            t = time.monotonic()
            try:
                with open(path) as f:
                    waited = int(f.read().split()[1])
            except (OSError, IndexError, ValueError):
                return
            self.probe.append((t, max(0.0, (t - due) * 1000), waited))
            due = max(due + PROBE_PERIOD, t)

    # --- the window -----------------------------------------------------------------------

    def px(self, rect, below_piano=False):
        x, y, w, h = rect
        r = (mul_div(x, self.cx, 4), mul_div(y, self.cy, 8), mul_div(w, self.cx, 4),
             mul_div(h, self.cy, 8))
        if below_piano:
            r = (r[0], r[1] - self.surplus, r[2], r[3])
        return r

    def control(self, name):
        if name == "program":
            return self.px(MAIN_DU[name], below_piano=True)
        if name in ("<", ">") and self.surplus > 0:
            x, _, w, h = self.px(MAIN_DU[name])
            top = (2 * self.piano[1] + self.piano[3] - h) // 2
            return (x, top, w, h)
        return self.px(MAIN_DU[name])

    def at(self, rect, fx=0.5, fy=0.5, origin=None):
        ox, oy = origin if origin else self.origin
        return ox + rect[0] + int(rect[2] * fx), oy + rect[1] + int(rect[3] * fy)

    def record_screen(self, name):
        """What the screen showed, and the windows on it by name, for a run that broke off."""
        try:
            self.session.screenshot("root", name)
            found = self.session.xdotool("search", "--onlyvisible", "--name", ".", check=False)
            names = []
            for window in found.stdout.split():
                title = self.session.xdotool("getwindowname", window, check=False).stdout.strip()
                names.append(f"{window} {title!r}")
            with open(os.path.join(self.art, name + "-windows.txt"), "w") as f:
                f.write("\n".join(names) + "\n")
        except Exception as problem:  # noqa: BLE001 - the evidence is a help, not a check
            self.note(f"no picture of the screen: {problem!r}")

    def click_control(self, name, fx=0.5, fy=0.5, hold=0.03):
        x, y = self.at(self.control(name), fx, fy)
        return self.x.click(x, y, hold=hold)

    def park_mouse(self):
        # Over the panel, where nothing reacts to the pointer.
        x, y = self.at(self.px((7, 25, 185, 38)), 0.5, 0.5)
        self.x.move(x, y)

    def blank_spot(self):
        # Between the panel and the volume slider: the window's own background.
        return self.at(self.px((200, 30, 10, 10)))

    def playing(self):
        """Whether the button under "Play" reads "Pause" now."""
        from Xlib import error
        self.park_mouse()
        try:
            width = text_extent(self.x.grab(self.window, self.control("Play")))
        except error.XError:
            if self.app.poll() is not None:
                raise Failure(f"the program ended ({self.app.returncode}) after "
                              f"{self.last_action()}")
            raise
        if width == 0:
            raise Failure("the Play button shows no text")
        return width > self.play_width * 1.2

    def wait_button(self, playing, timeout=3.0):
        """Waits until the button under "Play" is repainted for the state a click gave; a song
        that ends at once turns it back by itself, so a timeout is no fault."""
        deadline = time.monotonic() + timeout
        while self.playing() != playing:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def check_alive(self, what):
        if self.app.poll() is not None:
            raise Failure(f"the program ended ({self.app.returncode}) after {what}")
        delay = self.x.ping(self.window, self.blank_spot(), PING_TIMEOUT)
        if delay is None:
            raise Failure(f"the window did not answer for {PING_TIMEOUT:.0f} s after {what}")
        self.ping_worst = max(self.ping_worst, delay)
        if delay > PING_SLOW:
            self.note(f"the window took {delay:.1f} s to answer after {what}")

    def find_other_window(self, title, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.session.xdotool("search", "--onlyvisible", "--name", f"^{title}$",
                                         check=False).stdout.split()
            others = [w for w in found if w != self.window]
            if others:
                return others[0]
            time.sleep(0.1)
        return None

    # --- actions ----------------------------------------------------------------------------

    def act_open(self, kind=None, path=None):
        if path:
            cancel = False
        else:
            kind = self.rng.choices(["example", "real", "broken", "large"], [4, 3, 3, 1])[0]
            path = self.rng.choice(self.corpus[kind])
            cancel = self.rng.random() < 0.1
        was_playing = self.loaded and self.playing()
        self.log(f"Open... {'(cancel)' if cancel else os.path.relpath(path, self.args.root)}")
        self.count("open")
        self.click_control("Open...")
        dialog = self.session.find_window("Select MIDI File")
        self.x.move(*self.at((0, 0, 40, 40), origin=self.x.origin(dialog)))
        self.session.xdotool("windowfocus", "--sync", dialog)
        if cancel:
            self.session.xdotool("key", "Escape")
            self.session.wait_window_gone("Select MIDI File")
            return
        self.session.xdotool("type", "--delay", "5", os.path.abspath(path))
        self.schedstat_before = self.runqueue_wait()
        self.session.xdotool("key", "Return")
        t0 = time.monotonic()
        # A completion list that pops up over the name box takes the first Return; the next
        # goes to the dialog itself, and never to the window below it.
        for _ in range(3):
            try:
                self.session.wait_window_gone("Select MIDI File", timeout=2)
                break
            except Failure:
                self.log("the file dialog is still open: Return again")
                self.session.xdotool("key", "--window", dialog, "Return", check=False)
        else:
            self.session.screenshot(dialog, f"file-dialog-{self.n_actions}")
            self.session.wait_window_gone("Select MIDI File")
        # A long file takes a moment to read; the box, if any, comes after it.
        box = self.find_other_window("Tonvelo", 3.0 if kind == "large" else 1.0)
        opened = box is None
        if box:
            self.log("\"Can't open file.\" box: OK")
            self.x.move(*self.at((0, 0, 20, 20), origin=self.x.origin(box)))
            self.session.xdotool("windowfocus", "--sync", box)
            self.session.xdotool("key", "Return")
            deadline = time.monotonic() + 10
            while self.find_other_window("Tonvelo", 0.2) and time.monotonic() < deadline:
                pass
        if opened and self.play_width is None:
            # The width of "Play" as the button draws it, to tell it from "Pause" later.
            self.park_mouse()
            self.play_width = text_extent(self.x.grab(self.window, self.control("Play")))
            if self.play_width == 0:
                raise Failure("cannot read the Play button")
        previous = self.open_results.setdefault(path, opened)
        if previous != opened:
            self.fail(f"{os.path.basename(path)} opened once and failed once")
        if kind != "broken" and not opened:
            self.fail(f'"Can\'t open file." for the good song {os.path.basename(path)}')
        if was_playing:
            self.judge_later(t0, "Open while playing")
        self.loaded = opened
        self.log(f"{'opened' if opened else 'refused'} {os.path.basename(path)}")

    def act_play_pause(self):
        if not self.loaded:
            return self.act_wait()
        is_playing = self.playing()
        self.count("pause" if is_playing else "play")
        self.log("Pause" if is_playing else "Play")
        self.schedstat_before = self.runqueue_wait()
        t0 = self.click_control("Play")
        if not is_playing:
            self.song_device = self.device
            self.wait_button(True)
            return
        if not self.wait_button(False):
            # The song ended by itself just before the click, which then started it again
            # (the button had turned back to "Play"); the next click is a Pause for sure, and
            # a Pause that does nothing still fails below.
            self.log("still playing after Pause (the song had ended by itself): Pause again")
            self.song_device = self.device
            self.schedstat_before = self.runqueue_wait()
            t0 = self.click_control("Play")
        self.judge_later(t0, "Pause")

    def act_stop(self):
        is_playing = self.loaded and self.playing()
        self.count("stop")
        self.log("Stop" + (" (playing)" if is_playing else ""))
        self.schedstat_before = self.runqueue_wait()
        t0 = self.click_control("Stop")
        if is_playing:
            self.judge_later(t0, "Stop")
            self.wait_button(False)

    def act_burst(self):
        """Quick clicks on Play/Pause and Stop, as an impatient hand gives them."""
        if not self.loaded:
            return self.act_wait()
        was_playing = self.playing()
        count = self.rng.randrange(2, 8)
        clicks = [self.rng.choice(["Play", "Play", "Stop"]) for _ in range(count)]
        self.count("burst")
        self.log(f"burst: {' '.join(clicks)}")
        self.schedstat_before = self.runqueue_wait()
        playing, played = was_playing, was_playing
        for button in clicks:
            t0 = self.click_control(button, hold=0.01)
            if button == "Stop":
                playing = False
            else:
                if not playing:
                    self.song_device = self.device
                playing = not playing
            played = played or playing
            time.sleep(self.rng.uniform(0.0, 0.08))
        # The button shows what the clicks left once it is repainted; a song that ended by
        # itself in between leaves it at "Play" all the same.
        self.wait_button(playing)
        if played and not self.playing():
            # Whatever played during the burst is silenced by its last click at the latest.
            self.judge_later(t0, "burst")

    def judge_later(self, t0, kind):
        time.sleep(SETTLE_AFTER_STOP)
        after = self.runqueue_wait()
        before = self.schedstat_before or {}
        waited = max([after[k] - before.get(k, 0) for k in after] or [0]) / 1e6
        self.checks.append({"t0": t0, "kind": kind, "device": self.song_device,
                            "end": time.monotonic(), "cpu_wait_ms": waited,
                            "x_delay_ms": self.x.last_delay * 1000 if kind != "Open while playing"
                            else 0})
        self.schedstat_before = None

    def act_seek(self):
        self.count("seek")
        fx = self.rng.random()
        how = self.rng.choice(["click", "click", "keys"])
        self.log(f"position slider: {how} at {fx:.2f}")
        self.click_control("position", fx=fx)
        if how == "keys":
            for _ in range(self.rng.randrange(1, 5)):
                self.x.key(self.rng.choice(["Right", "Left", "Prior", "Next", "Home", "End"]))

    def act_slider(self):
        name = self.rng.choice(["volume", "tempo", "key offset"])
        how = self.rng.choice(["click", "wheel", "keys", "drag"])
        self.count("slider")
        rect = self.control(name)
        fy = self.rng.uniform(0.1, 0.9)
        self.log(f"{name} slider: {how} at {fy:.2f}")
        x, y = self.at(rect, 0.5, fy)
        if how == "click":
            self.x.click(x, y)
        elif how == "wheel":
            self.x.move(x, y)
            for _ in range(self.rng.randrange(1, 6)):
                self.x.click(x, y, number=self.rng.choice([4, 5]), hold=0.005)
        elif how == "keys":
            self.x.click(x, y)
            for _ in range(self.rng.randrange(1, 5)):
                self.x.key(self.rng.choice(["Up", "Down", "Prior", "Next", "Home", "End"]))
        else:
            self.x.move(x, y)
            self.x.button(1, True)
            for _ in range(5):
                y += self.rng.randrange(-15, 16)
                self.x.move(x, y)
                time.sleep(0.02)
            self.x.button(1, False)

    def act_all(self):
        self.count("all")
        self.log("All")
        self.click_control("All")
        self.all_checked = not self.all_checked

    def act_combo(self):
        name = self.rng.choice(["channel", "program"])
        self.count(name)
        steps = self.rng.randrange(1, 6)
        direction = self.rng.choice([4, 5])
        self.log(f"{name} list: wheel {'up' if direction == 4 else 'down'} {steps}")
        x, y = self.at(self.control(name))
        self.x.move(x, y)
        for _ in range(steps):
            self.x.click(x, y, number=direction, hold=0.005)

    def act_piano(self):
        if self.loaded and self.playing():
            return self.act_wait()
        self.count("piano")
        fx = self.rng.random()
        fy = self.rng.uniform(0.1, 0.95)
        hold = self.rng.uniform(0.05, 0.5)
        glide = self.rng.random() < 0.3
        self.log(f"piano key at {fx:.2f},{fy:.2f} for {hold:.2f} s{' gliding' if glide else ''}")
        x, y = self.at(self.piano, fx, fy)
        self.x.move(x, y)
        t_down = self.x.button(1, True)
        if glide:
            for _ in range(5):
                x += self.rng.randrange(-20, 21)
                self.x.move(x, y)
                time.sleep(hold / 5)
        else:
            time.sleep(hold)
        t0 = self.x.button(1, False)
        time.sleep(0.3)
        self.checks.append({"t0": t0, "t_down": t_down, "kind": "piano", "device": self.device,
                            "end": time.monotonic(), "cpu_wait_ms": 0,
                            "x_delay_ms": self.x.last_delay * 1000})

    def act_scroll(self):
        self.count("scroll")
        name = self.rng.choice(["<", ">"])
        self.log(f"piano scroll {name}")
        self.click_control(name)

    def act_device(self, choice=None):
        choice = choice or self.rng.choice(["mapper", "synth", "jack", "jack", "cancel"])
        self.count("device dialog")
        self.log(f"Settings...: {choice}")
        self.click_control("Settings...")
        dialog = self.session.find_window("MIDI Device Setting")
        origin = self.x.origin(dialog)
        self.x.move(*self.at(self.px(DEVICE_DU["OK"]), origin=origin))
        self.session.xdotool("windowfocus", "--sync", dialog)

        def click(name, fx=0.5):
            self.x.click(*self.at(self.px(DEVICE_DU[name]), fx, origin=origin))

        def sync():
            # The dialog has handled every click before this one once it answers a wheel turn
            # over its empty lower left corner.
            spot = self.at(self.px((7, 50, 40, 12)), origin=origin)
            if self.x.ping(dialog, spot, PING_TIMEOUT) is None:
                raise Failure(f"the device dialog did not answer for {PING_TIMEOUT:.0f} s")

        shown = None
        if choice == "cancel":
            click("Cancel")
        else:
            want_mapper = choice == "mapper"
            if want_mapper != self.use_mapper:
                click("Use Midi Mapper", fx=0.93)  # the box stands at the right
                sync()
            if not want_mapper:
                click("port")  # opens the list, which then takes the keys
                time.sleep(0.3)
                self.session.xdotool("type", "--delay", "5",
                                     LISTENER if choice == "jack" else "Built-in")
                self.session.xdotool("key", "Return")
                sync()
            shown = self.x.grab(dialog, (0, 0, *self.session.window_size(dialog)))
            click("OK")
            self.use_mapper = want_mapper
            if not want_mapper:
                self.dev_index_nonzero = choice == "jack"
            self.device = "jack" if choice == "jack" else "synth"
        self.session.wait_window_gone("MIDI Device Setting")
        # The piano takes the chosen device at once whenever no song plays.
        if not (self.loaded and self.playing()):
            deadline = time.monotonic() + 15
            while self.jack_port_connected() != (self.device == "jack"):
                if time.monotonic() > deadline:
                    picture = f"device-dialog-{self.n_actions}.ppm"
                    write_ppm(os.path.join(self.art, picture), shown)
                    self.fail(f"after choosing {choice} in the device dialog the piano is "
                              f"{'' if self.jack_port_connected() else 'not '}connected to "
                              f"the JACK port (the dialog as OK was clicked: {picture})")
                    break
                time.sleep(0.1)

    def jack_port_connected(self):
        lines = self.session.run(["jack_lsp", "-c", JACK_PORT], check=False).stdout.splitlines()
        return any(line.startswith((" ", "\t")) for line in lines)

    def act_wait(self):
        self.count("wait")
        pause = self.rng.uniform(0.2, 3.0)
        self.log(f"wait {pause:.1f} s")
        time.sleep(pause)

    # --- the whole run ------------------------------------------------------------------

    def start(self):
        s = self.session
        s.start_display()
        s.start_jack()
        self.features.start_bus()
        self.x = Display(s.env["DISPLAY"])
        s.env["TONVELO_HEARTBEAT"] = self.heartbeat
        self.app = s.spawn("tonvelo", [self.args.program])
        del s.env["TONVELO_HEARTBEAT"]
        threading.Thread(target=self.probe_stalls, daemon=True).start()
        self.window = s.find_window("Tonvelo")
        width, height = s.window_size(self.window)
        self.cx = mul_div(width, 4, WINDOW_DU[0])
        self.cy = next((cy for cy in range(6, 40)
                        if mul_div(WINDOW_DU[1], cy, 8) - max(0, mul_div(30, cy, 8) - 40) ==
                        height), None)
        if self.cy is None:
            raise Failure(f"the window's size {width}x{height} fits no dialog font")
        self.surplus = max(0, mul_div(PIANO_DU[3], self.cy, 8) - PIANO_MAX[1])
        px, py, pw, ph = self.px(PIANO_DU)
        if pw > PIANO_MAX[0]:
            px += (pw - PIANO_MAX[0]) // 2
            pw = PIANO_MAX[0]
        self.piano = (px, py, pw, min(ph, PIANO_MAX[1]))
        self.origin = self.x.origin(self.window)
        if self.x.ping(self.window, self.blank_spot(), PING_TIMEOUT) is None:
            raise Failure("the window does not answer pings at all")
        self.features.wait_player()
        # Start-up is behind; from here on the window's thread serves the user.
        self.judge_from = time.monotonic()

        ports = s.synth_ports()
        self.levels = os.path.join(self.art, "listener.txt")
        self.listener = s.spawn("listener", [self.args.listener, self.levels, LISTENER, *ports])
        deadline = time.monotonic() + 15
        while not (os.path.exists(self.levels) and open(self.levels).read().startswith("ready")):
            if self.listener.poll() is not None or time.monotonic() > deadline:
                raise Failure("the listener did not start; see listener.log")
            time.sleep(0.05)
        self.corpus = build_corpus(self.args.root, s.tmp)
        threading.Thread(target=self.sample_rss, daemon=True).start()
        self.play_width = None

    def run(self):
        self.start()
        actions = [
            (self.act_open, 6), (self.act_play_pause, 22), (self.act_stop, 10),
            (self.act_seek, 6), (self.act_slider, 12), (self.act_all, 4), (self.act_combo, 6),
            (self.act_piano, 8), (self.act_scroll, 2), (self.act_device, 5), (self.act_burst, 3),
            (self.act_wait, 16),
            (self.features.act_queue, 6), (self.features.act_mpris, 6),
            (self.features.act_playlist, 5), (self.features.act_lyrics, 2),
            (self.features.act_mixer, 5), (self.features.act_loop, 4),
            (self.features.act_export, 2),
        ]
        if self.args.only:
            # A narrower soak, to bring back a fault that one kind of action provokes.
            chosen = set(self.args.only.split(","))
            actions = [(a, w) for a, w in actions if a.__name__[len("act_"):] in chosen]
            if not actions:
                raise Failure(f"--only {self.args.only} names no action")
        t_start = time.monotonic()
        t_end = t_start + 60 * self.args.minutes
        self.log(f"start, seed {self.args.seed}")
        # The first minute meets everything once, the large file included, so that memory that
        # is only reached by some path is reached before the baseline.
        warmup = [self.act_device, self.act_open, self.act_play_pause, self.act_piano,
                  self.features.act_lyrics, self.features.act_mixer, self.features.act_playlist,
                  self.features.act_queue, self.features.act_export, self.features.act_loop]
        opened_large = False
        while time.monotonic() < t_end:
            if not opened_large and time.monotonic() - t_start > 20:
                self.act_open("large", self.corpus["large"][0])
                opened_large = True
                action = self.act_play_pause
            elif self.rss_base is None and time.monotonic() - t_start > 60:
                self.rss_base = self.settle_for_memory()
                action = self.act_wait
            elif warmup:
                action = warmup.pop(0)
            else:
                action = self.rng.choices([a for a, _ in actions], [w for _, w in actions])[0]
            action()
            self.check_alive(self.last_action())
        # The end: the state of the memory baseline, then the close box.
        if self.rss_base is not None:
            self.rss_end = self.settle_for_memory()
        if self.loaded and self.playing():
            self.act_stop()
        self.check_alive("the last action")
        self.judge_until = self.log("close box")
        self.session.close_window(self.window)
        try:
            code = self.app.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after its window was closed")
        self.log(f"program ended with {code}")
        if code != 0:
            self.fail(f"the program ended with {code}")
        self.closed = True
        self.rss_stop.set()

    def settle_for_memory(self):
        """The same song open and stopped and a moment of rest: a state to compare memory in."""
        if self.loaded and self.playing():
            self.act_stop()
        self.act_open("example", self.corpus["example"][0])
        time.sleep(3.0)
        with open(f"/proc/{self.app.pid}/status") as f:
            kb = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        self.log(f"resident memory {kb} kB")
        return kb

    def last_action(self):
        with open(os.path.join(self.art, "actions.log")) as f:
            lines = f.read().splitlines()
        return lines[-1].split(" ", 1)[1] if lines else "start"

    # --- the verdicts ---------------------------------------------------------------------

    def read_listener(self):
        self.listener.terminate()
        try:
            self.listener.wait(10)
        except subprocess.TimeoutExpired:
            # A JACK server that waits for a stopped client can hold up the listener's close;
            # what it wrote so far is in the file.
            self.listener.kill()
            self.listener.wait()
        audio, midi = [], []
        with open(self.levels) as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] == "A":
                    audio.append((float(parts[1]), float(parts[2]), int(parts[3])))
                elif parts and parts[0] == "M":
                    midi.append((float(parts[1]), [int(b, 16) for b in parts[2:]]))
                elif parts and parts[0] == "L":
                    self.fail(f"the listener lost {parts[2]} MIDI messages")
        return audio, midi

    def stall_reasons(self, check, t0, t1, audio):
        """Signs that the machine, not the program, held things up between t0 and t1."""
        span = [a for a in audio if t0 - 0.05 <= a[0] <= t1]
        gaps = max((b[0] - a[0] for a, b in zip(span, span[1:])), default=0.0)
        frames = sum(a[2] for a in span[1:])
        expected = (span[-1][0] - span[0][0]) * 44100 if len(span) > 1 else 0
        reasons = []
        if gaps > 0.05:
            reasons.append(f"the listener's lines stood still for {gaps * 1000:.0f} ms")
        if expected and frames < 0.7 * expected:
            reasons.append(f"JACK processed {frames / expected:.0%} of real time")
        if check["cpu_wait_ms"] > 50:
            reasons.append(f"the program waited {check['cpu_wait_ms']:.0f} ms for a CPU")
        if check.get("x_delay_ms", 0) > 50:
            reasons.append(f"the X server took {check['x_delay_ms']:.0f} ms to take the click")
        if check.get("call_ms", 0) > 50:
            reasons.append(f"the D-Bus call took {check['call_ms']:.0f} ms")
        return reasons

    def report_late(self, late, stalled, what):
        for text in late:
            self.fail(f"late {what}: {text}")
        for text in stalled:
            self.note(f"late {what} under a CPU stall: {text}")

    def judge_silence(self, audio):
        late, stalled, worst = [], [], 0.0
        judged = 0
        for check in self.checks:
            t0, end = check["t0"], check["end"]
            if check["device"] != "synth" or check["kind"] == "piano":
                continue
            lines = [a for a in audio if t0 - 0.2 <= a[0] <= end]
            window = [i for i, a in enumerate(lines) if a[0] > t0]
            if len(window) < 5:
                self.fail(f"{check['kind']} at {t0:.3f}: the listener wrote nothing after it")
                continue
            # The end of the last loud stretch after the action; a silence proves something
            # only where audio flowed.
            last_loud = max((i for i in window if lines[i][1] >= SILENCE), default=None)
            still_loud = last_loud == len(lines) - 1
            tail = lines[(last_loud + 1) if last_loud is not None else window[0]:]
            if not still_loud and sum(a[2] for a in tail) == 0:
                self.fail(f"{check['kind']} at {t0:.3f}: no audio flowed after it")
                continue
            judged += 1
            latency = 0.0 if last_loud is None else lines[last_loud][0] - t0
            worst = max(worst, latency)
            if latency <= SILENCE_DEADLINE:
                continue
            what = (f"{check['kind']} at {t0:.3f} ({self.action_near(t0)}): "
                    f"{'still sounding' if still_loud else 'sound until'} "
                    f"{latency * 1000:.0f} ms after it")
            reasons = self.stall_reasons(check, t0, t0 + latency, audio)
            if reasons:
                stalled.append(what + " - " + "; ".join(reasons))
            else:
                late.append(what)
        self.report_late(late, stalled, "silence")
        return judged, worst, len(stalled)

    def judge_midi(self, audio, midi):
        """Every note that reached the JACK port is ended after each Pause and Stop, and after
        each piano click; a piano click on the JACK port gets there."""
        judged, worst = 0, 0.0
        late, stalled = [], []
        sounding = {}
        pedal = set()
        events = iter(midi)
        pending = next(events, None)

        def advance(until):
            """Plays the messages up to a time; returns the time at which the last note or
            pedal ended, and the number of note-ons."""
            nonlocal pending
            ended, note_ons = None, 0
            while pending and pending[0] <= until:
                t, data = pending
                status = data[0] if data else 0
                kind, channel = status & 0xF0, status & 0x0F
                was_on = bool(sounding or pedal)
                if kind == 0x90 and len(data) >= 3 and data[2] > 0:
                    sounding[(channel, data[1])] = t
                    note_ons += 1
                elif kind in (0x80, 0x90) and len(data) >= 2:
                    sounding.pop((channel, data[1]), None)
                elif kind == 0xB0 and len(data) >= 3:
                    if data[1] in (120, 123):
                        for key in [k for k in sounding if k[0] == channel]:
                            del sounding[key]
                    elif data[1] == 64:
                        (pedal.add if data[2] >= 64 else pedal.discard)(channel)
                if was_on and not (sounding or pedal):
                    ended = t
                pending = next(events, None)
            return ended, note_ons

        for check in self.checks:
            t0 = check["t0"]
            advance(t0 if check["kind"] != "piano" else check["t_down"])
            on_at_t0 = bool(sounding or pedal)
            ended, note_ons = advance(check["end"])
            if check["device"] != "jack":
                continue
            judged += 1
            where = f"{check['kind']} at {t0:.3f} ({self.action_near(t0)})"
            if check["kind"] == "piano" and note_ons == 0:
                self.fail(f"{where}: no note reached the JACK port")
            if sounding or pedal:
                self.fail(f"{where}: {len(sounding)} notes and {len(pedal)} pedals left on at "
                          f"the JACK port: {sorted(sounding)[:8]}")
                sounding.clear()
                pedal.clear()
                continue
            if check["kind"] == "piano" or not on_at_t0 or ended is None:
                continue
            latency = ended - t0
            worst = max(worst, latency)
            if latency > SILENCE_DEADLINE:
                what = f"{where}: the last note ended {latency * 1000:.0f} ms after it"
                reasons = self.stall_reasons(check, t0, ended, audio)
                (stalled if reasons else late).append(
                    what + (" - " + "; ".join(reasons) if reasons else ""))
        advance(float("inf"))
        if sounding:
            self.fail(f"at the end {len(sounding)} notes were left on at the JACK port")
        self.report_late(late, stalled, "note ends at the JACK port")
        return judged, worst, len(midi)

    def read_heartbeat(self):
        beats = []
        try:
            with open(self.heartbeat) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2:
                        beats.append((float(parts[0]), float(parts[1])))
        except OSError:
            pass
        return beats

    def machine_stall_reasons(self, t0, t1, audio):
        """Signs that the machine held the window's thread up between t0 and t1: those of a late
        silence, and the stall probe's."""
        stall_ms = (t1 - t0) * 1000 - HEARTBEAT_MS  # the gap beyond the timer's own period
        before = [p for p in self.probe if p[0] <= t0]
        after = [p for p in self.probe if p[0] >= t1]
        waited = (after[0][2] - before[-1][2]) / 1e6 if before and after else 0.0
        overslept = max((p[1] for p in self.probe if t0 <= p[0] <= t1 + PROBE_PERIOD),
                        default=0.0)
        reasons = self.stall_reasons({"cpu_wait_ms": 0}, t0, t1, audio)
        # Without the time it waited for a CPU, the stall would have been within the limit.
        if waited > 0 and stall_ms - waited <= STALL_LIMIT_MS:
            reasons.append(f"the window's thread waited {waited:.0f} ms of it for a CPU")
        if overslept > STALL_LIMIT_MS:
            reasons.append(f"the soak's stall probe woke {overslept:.0f} ms late")
        return reasons

    def judge_heartbeat(self, audio, beats):
        """Every stall of the window's event loop longer than the limit lies on the machine.
        Returns the beats judged, the 99th percentile and the longest lateness in ms, and the
        stalls excused."""
        lo = self.judge_from if self.judge_from is not None else float("-inf")
        hi = self.judge_until if self.judge_until is not None else float("inf")
        judged = [(t, late) for t, late in beats if lo <= t - (late + HEARTBEAT_MS) / 1000
                  and t <= hi]
        if not judged:
            self.fail("the window's heartbeat wrote nothing while the window ran")
            return 0, 0.0, 0.0, 0
        lates = sorted(late for _, late in judged)
        p99 = lates[min(len(lates) - 1, (99 * len(lates)) // 100)]
        late, stalled = [], []
        for t, lateness in judged:
            if lateness <= STALL_LIMIT_MS:
                continue
            t0 = t - (lateness + HEARTBEAT_MS) / 1000
            what = (f"the window's thread stalled {lateness:.0f} ms at {t0:.3f} "
                    f"({self.action_near(t0)})")
            reasons = self.machine_stall_reasons(t0, t, audio)
            if reasons:
                stalled.append(what + " - " + "; ".join(reasons))
            else:
                late.append(what)
        for text in late:
            self.fail(text)
        for text in stalled:
            self.note(f"{text}: a machine stall")
        return len(judged), p99, lates[-1], len(stalled)

    def action_near(self, t0):
        best = None
        with open(os.path.join(self.art, "actions.log")) as f:
            for line in f:
                t, what = line.split(" ", 1)
                if float(t) <= t0:
                    best = what.strip()
        return best or "?"

    def judge_memory(self):
        if self.rss_base is None or self.rss_end is None:
            self.note("no memory verdict: the run did not get past its first minute to its end")
            return None
        base, last = self.rss_base, self.rss_end
        peak = max([kb for _, kb in self.rss] or [0])
        growth = last - base
        if growth >= MEMORY_LIMIT_KB:
            self.fail(f"resident memory grew by {growth} kB after the first minute "
                      f"({base} kB to {last} kB)")
        return base, last, peak

    def judge_settings(self):
        ini = os.path.join(self.session.config, "Brasken", "Tonvelo.ini")
        if not os.path.exists(ini):
            self.fail("no settings file was written")
            return
        shutil.copy(ini, self.art)
        parser = configparser.ConfigParser(strict=True)
        try:
            parser.read(ini)
        except configparser.Error as error:
            self.fail(f"the settings file does not parse: {error}")
            return
        if not parser.has_section("Option"):
            self.fail("the settings file has no [Option] section")
            return
        values = {}
        for key, low, high in (("usemidimapper", 0, 1), ("mididevnum", -1, 1 << 31),
                               ("midivolume", 0, 100)):
            text = parser.get("Option", key, fallback=None)
            try:
                values[key] = int(text)
            except (TypeError, ValueError):
                self.fail(f"the setting {key} is {text!r}, no number")
                continue
            if not low <= values[key] <= high:
                self.fail(f"the setting {key} is out of range: {values[key]}")
        if values.get("usemidimapper") is not None and \
                values["usemidimapper"] != (1 if self.use_mapper else 0):
            self.fail(f"UseMidiMapper is {values['usemidimapper']}, the dialog last chose "
                      f"{'the mapper' if self.use_mapper else 'a port'}")
        if values.get("mididevnum") is not None and \
                (values["mididevnum"] > 0) != self.dev_index_nonzero:
            self.fail(f"MidiDevNum is {values['mididevnum']}, the dialog last chose "
                      f"{'the JACK port' if self.dev_index_nonzero else 'the synthesizer'}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--listener", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--only", help="a comma-separated choice of actions: open, play_pause, "
                        "stop, seek, slider, all, combo, piano, scroll, device, burst, wait, "
                        "queue, mpris, playlist, lyrics, mixer, loop, export")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = int.from_bytes(os.urandom(4), "little")
    args.meter = None
    args.quiet = False

    for tool in ("Xvfb", "xdotool", "jackd", "jack_lsp", "dbus-daemon", "playerctl"):
        if not shutil.which(tool):
            print(f"{tool} is missing; run scripts/setup", file=sys.stderr)
            return 1

    soak = Soak(args)
    print(f"soak: {args.minutes} minutes, seed {args.seed}", flush=True)
    t_start = time.monotonic()
    try:
        soak.run()
    except Failure as failure:
        last = soak.last_action()
        soak.fail(str(failure))
        soak.note(f"the run broke off; the last action was: {last}")
        soak.record_screen("break-off")
    except Exception as error:  # noqa: BLE001 - a fault of the script is reported as such
        soak.fail(f"the soak script itself failed: {error!r}")
        raise
    finally:
        soak.rss_stop.set()
        minutes = (time.monotonic() - t_start) / 60
        summary = []
        try:
            audio, midi = soak.read_listener()
            judged, worst, stalls = soak.judge_silence(audio)
            summary.append(f"silence after {judged} Pause/Stop on the synthesizer, worst "
                           f"{worst * 1000:.0f} ms, {stalls} late under a stall")
            judged_midi, worst_midi, reached = soak.judge_midi(audio, midi)
            summary.append(f"notes ended after {judged_midi} Pause/Stop/piano clicks on the JACK "
                           f"port, worst {worst_midi * 1000:.0f} ms ({reached} MIDI messages "
                           "reached it)")
            beats, p99, longest, excused = soak.judge_heartbeat(audio, soak.read_heartbeat())
            summary.append(f"window's event loop: {beats} heartbeats, lateness p99 {p99:.1f} ms, "
                           f"longest stall {longest:.0f} ms, {excused} over "
                           f"{STALL_LIMIT_MS} ms under a machine stall")
            summary.append(soak.features.judge_muted(midi))
        except Exception as error:  # noqa: BLE001
            soak.fail(f"cannot judge the recording: {error!r}")
        with open(os.path.join(args.artifacts, "checks.json"), "w") as f:
            json.dump(soak.checks, f, indent=1)
        memory = soak.judge_memory()
        if memory:
            base, last, peak = memory
            summary.append(f"resident memory after the first minute {base} kB, at the end "
                           f"{last} kB ({last - base:+d} kB), highest {peak} kB")
        if soak.closed:
            soak.judge_settings()
            summary.append(soak.features.judge_queue_file())
        soak.session.close()
        print(f"soak: {minutes:.1f} minutes, {soak.n_actions} actions "
              f"({', '.join(f'{k} {v}' for k, v in sorted(soak.counts.items()))}), seed "
              f"{args.seed}")
        print(f"slowest ping answer {soak.ping_worst * 1000:.0f} ms")
        print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        for line in summary:
            print(line)
        with open(os.path.join(args.artifacts, "summary.txt"), "w") as f:
            f.write(f"minutes {minutes:.1f}\nactions {soak.n_actions}\nseed {args.seed}\n")
            f.write("".join(f"{line}\n" for line in summary))
            f.write("".join(f"NOTE {n}\n" for n in soak.notes))
            f.write("".join(f"FAIL {n}\n" for n in soak.failures))
    if soak.failures:
        print(f"{len(soak.failures)} check(s) failed; see {args.artifacts}")
        return 1
    print("soak passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
