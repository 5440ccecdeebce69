"""The soak's actions on the queue, the playlist, lyrics and mixer windows, MPRIS, the A-B loop and
Export Audio, and the verdicts they call for.

Features(soak) lives beside a Soak and uses its display, session and bookkeeping. Its act_*
methods join the soak's table of actions. Each one that cannot find the window or menu it wants
logs that and goes on: only the program's faults fail a soak, never the script's own way to it.

Checks:
- no note-on reaches the JACK port on a channel whose mixer rows are all silenced (muted, or left
  out by a solo elsewhere), from 20 ms plus one JACK period after the window took the toggle (one
  that the mute's own note-off ends at once was sent before it, when the output ran late);
- a playlist saved from the playlist window, and the kept queue file at the end, are extended
  M3U: a header, #EXTINF lines each before an entry, and every entry a file that exists;
- Cancel in the export's progress dialog leaves no temporary file beside the target.
"""

import glob
import json
import os
import re
import subprocess
import time
import urllib.parse

# Song events go out at their frame 20 ms plus one JACK period (256 frames at 44.1 kHz) after
# their time: a note sent just before a mute took effect may still arrive that long after it.
MUTE_GRACE = 0.020 + 256 / 44100
MUTE_ENDS_WITHIN = 0.3
MIXER_HEIGHT = 700  # tall enough for the rows of every song of the corpus
PLAYER = "tonvelo"

# Keys that pick an entry of the main window's context menu from nothing chosen: About,
# "SoundFont...", "Playlist...", "Lyrics...", "Mixer...", then the loop's three and, last,
# "Export Audio..." (Up goes to the last entry that can be chosen).
MENU_KEYS = {
    "Lyrics...": ["Down"] * 4,
    "Mixer...": ["Down"] * 5,
    "Loop Start": ["Down"] * 6,
    "Loop End": ["Down"] * 7,
    "Export Audio...": ["Up"],
}


# --- verdicts on what was recorded, free of any program -----------------------------------


def find_check_boxes(pixels):
    """The check boxes in a picture (rows of (r, g, b)), as (x, y, size, checked): squares of
    9 to 24 pixels framed in a plain grey line; checked when dark pixels lie inside."""
    def frame(p):
        return 150 <= sum(p) // 3 <= 215 and max(p) - min(p) < 20

    height = len(pixels)
    width = len(pixels[0]) if pixels else 0
    boxes = []
    taken = set()
    for y in range(height - 9):
        row = pixels[y]
        x = 0
        while x < width - 9:
            if not frame(row[x]) or (x, y) in taken:
                x += 1
                continue
            run = 1
            while x + run < width and frame(row[x + run]):
                run += 1
            size = run
            if 9 <= size <= 24 and y + size <= height and \
                    all(frame(pixels[y + i][x]) and frame(pixels[y + i][x + size - 1]) and
                        frame(pixels[y + size - 1][x + i]) for i in range(size)):
                inside = [pixels[y + j][x + i] for j in range(2, size - 2)
                          for i in range(2, size - 2)]
                checked = any(sum(p) // 3 < 110 for p in inside)
                boxes.append((x, y, size, checked))
                for j in range(size):
                    taken.add((x, y + j))
            x += run
    return boxes


def mixer_rows(boxes):
    """The mixer's rows from its check boxes: [(mute box, solo box)] from the top, where a row
    is two boxes on one line at the same columns as the first row (the window's own options
    below the rows are at other columns)."""
    lines = {}
    for box in boxes:
        lines.setdefault(box[1], []).append(box)
    pairs = [sorted(line) for _, line in sorted(lines.items()) if len(line) == 2]
    if not pairs:
        return []
    columns = (pairs[0][0][0], pairs[0][1][0])
    return [(a, b) for a, b in pairs if abs(a[0] - columns[0]) <= 2 and abs(b[0] - columns[1]) <= 2]


def silenced_channels(rows, states):
    """The channels none of whose rows sound. rows: [(track, channel)]; states: [(muted,
    soloed)] of the same rows. A row sounds when it is not muted and either no row is soloed or
    it is."""
    any_solo = any(soloed for _, soloed in states)
    sounding, seen = set(), set()
    for (_, channel), (muted, soloed) in zip(rows, states):
        seen.add(channel)
        if not muted and (soloed or not any_solo):
            sounding.add(channel)
    return sorted(seen - sounding)


def muted_note_ons(midi, windows):
    """The note-ons among the MIDI messages [(t, bytes)] that came inside a window {"from",
    "to", "channels"} on one of its channels: [(window, t, channel, note)], and how many of them
    were excused.

    The output's latency can exceed its nominal 20 ms and a period when the JACK clock is
    uneven. A note-on that the mute's own note-off (velocity 0, sent the moment the player takes
    the toggle) ends within MUTE_ENDS_WITHIN of the window's start was sent before the toggle:
    messages reach the port in the order of their due times. It is excused."""
    found, excused = [], 0
    for window in windows:
        channels = set(window["channels"])
        for i, (t, data) in enumerate(midi):
            if t < window["from"] or t > window["to"] or len(data) < 3:
                continue
            if data[0] & 0xF0 != 0x90 or data[2] == 0 or data[0] & 0x0F not in channels:
                continue
            ended = next((u for u, later in midi[i + 1:]
                          if u <= window["from"] + MUTE_ENDS_WITHIN and len(later) >= 3 and
                          later[0] == (0x80 | (data[0] & 0x0F)) and later[1] == data[1] and
                          later[2] == 0), None)
            if ended is not None:
                excused += 1
            else:
                found.append((window, t, data[0] & 0x0F, data[1]))
    return found, excused


def playlist_problems(path):
    """What is wrong with an extended M3U file the program wrote, as a list of texts, and its
    entries. Entries are absolute paths, paths from the playlist's folder or file:// URLs, and
    every one must name a file that exists."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as error:
        return [f"cannot be read: {error}"], []
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        return [f"is not UTF-8: {error}"], []
    problems, entries = [], []
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    else:
        problems.append("its last line has no end")
    if not lines or lines[0] != "#EXTM3U":
        problems.append("does not begin with #EXTM3U")
        return problems, entries
    folder = os.path.dirname(os.path.abspath(path))
    info = None
    for number, line in enumerate(lines[1:], 2):
        where = f"line {number}"
        if "\r" in line or "\0" in line:
            problems.append(f"{where} holds a control character")
        elif line.startswith("#EXTINF:"):
            if not re.fullmatch(r"#EXTINF:-?\d+,[^\n]*", line):
                problems.append(f"{where} is a malformed #EXTINF: {line[:80]!r}")
            if info is not None:
                problems.append(f"{where}: #EXTINF after #EXTINF (line {info})")
            info = number
        elif not line.strip():
            problems.append(f"{where} is blank")
        elif line.startswith("#"):
            continue
        else:
            if line.startswith("file://"):
                target = urllib.parse.unquote(urllib.parse.urlparse(line).path)
            elif re.match(r"^[A-Za-z][A-Za-z0-9+.-]*://", line):
                problems.append(f"{where} is a URL of no file: {line[:80]!r}")
                info = None
                continue
            else:
                target = line if os.path.isabs(line) else os.path.join(folder, line)
            if not os.path.isfile(target):
                problems.append(f"{where} names no file: {line[:120]!r}")
            entries.append(target)
            info = None
    if info is not None:
        problems.append(f"the #EXTINF of line {info} has no entry after it")
    return problems, entries


# --- the actions ------------------------------------------------------------------------


def robust(action):
    """An action whose own trouble (a window gone in between, an X error, a tool that failed)
    is logged and noted, never taken for the program's fault; Failure still ends the run."""
    import functools

    @functools.wraps(action)
    def run(self):
        from Xlib import error
        try:
            return action(self)
        except (error.XError, subprocess.SubprocessError, OSError, ValueError, IndexError,
                KeyError) as trouble:
            self.s.check_alive(action.__name__)
            self.s.note(f"{action.__name__} stumbled: {trouble!r}")
            return None
    return run


class Features:
    def __init__(self, soak):
        self.s = soak
        self.mute_windows = []  # judged by judge_muted
        self.mixer_toggles = 0
        self.toggle_worst = 0.0  # from a click on a box to the box drawn toggled
        self.playlists = []  # made at start or saved from the playlist window
        self.exports = 0
        self.saved = 0
        self.mpris = False
        self.bus_address = None

    @property
    def session(self):
        return self.s.session

    @property
    def rng(self):
        return self.s.rng

    # --- the private session bus ----------------------------------------------------------

    def start_bus(self):
        """A session bus of the soak's own, before the program starts, so that MPRIS is there."""
        proc = self.session.spawn("dbus", ["dbus-daemon", "--session", "--nofork",
                                           "--print-address"])
        log = os.path.join(self.s.art, "dbus.log")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            with open(log) as f:
                first = f.readline()
            if first.endswith("\n"):
                self.bus_address = first.strip()
                self.session.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
                return
            time.sleep(0.05)
        self.s.note("no private session bus: the soak goes on without MPRIS")

    def wait_player(self, timeout=15):
        if not self.bus_address:
            return
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.ctl("status", timeout=5) is not None:
                self.mpris = True
                return
            time.sleep(0.2)
        self.s.note("the program did not come onto the private bus: no MPRIS actions")

    def ctl(self, *argv, timeout=10):
        """playerctl's answer, None when it failed; a call that hangs fails the run only through
        the window's ping afterwards."""
        try:
            done = self.session.run(["playerctl", f"--player={PLAYER}", *argv], timeout=timeout,
                                    check=False)
        except subprocess.TimeoutExpired:
            self.s.log(f"playerctl {' '.join(argv)}: no answer in {timeout} s")
            return None
        return done.stdout.strip() if done.returncode == 0 else None

    def mpris_state(self):
        """(track id, position in s, status) as MPRIS says them now, or None."""
        if not self.mpris:
            return None
        track = self.ctl("metadata", "mpris:trackid")
        position = self.ctl("position")
        status = self.ctl("status")
        try:
            return track, float(position), status
        except (TypeError, ValueError):
            return None

    # --- the X side -------------------------------------------------------------------------

    def keys(self, *names):
        """One chord through XTest: the keys down in order, then up in reverse."""
        x = self.s.x
        codes = [x.d.keysym_to_keycode(x.XK.string_to_keysym(n)) for n in names]
        for code in codes:
            x.xtest.fake_input(x.d, x.X.KeyPress, code)
        for code in reversed(codes):
            x.xtest.fake_input(x.d, x.X.KeyRelease, code)
        x.d.sync()

    def focus(self, window):
        try:
            return self.session.xdotool("windowfocus", "--sync", window, check=False,
                                        timeout=10).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def focus_main(self):
        if not self.focus(self.s.window):
            self.s.log("the main window did not take the focus")
            return False
        return True

    def popups(self):
        """The override-redirect windows on screen: menus and tooltips."""
        from Xlib import X, error
        found = set()
        for child in self.s.x.root.query_tree().children:
            try:
                attributes = child.get_attributes()
            except error.XError:
                continue
            if attributes.override_redirect and attributes.map_state == X.IsViewable:
                found.add(child.id)
        return found

    def menu(self, entry):
        """Picks an entry of the main window's context menu; False when no menu opened (and
        then no key was sent, for Return in the main window would close it)."""
        before = self.popups()
        x, y = self.s.blank_spot()
        self.s.x.move(x, y)
        self.s.x.button(3, True)
        time.sleep(0.03)
        self.s.x.button(3, False)
        deadline = time.monotonic() + 3
        while not (self.popups() - before):
            if time.monotonic() > deadline:
                self.s.log(f"no context menu opened for {entry}")
                return False
            time.sleep(0.05)
        for key in MENU_KEYS[entry]:
            self.s.x.key(key)
        self.s.x.key("Return")
        return True

    def find(self, title, timeout=5.0, small=None):
        """A visible window of this title other than the main window, or None; small=True picks
        one under 250 pixels high, small=False one over it."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.session.xdotool("search", "--onlyvisible", "--name", f"^{title}$",
                                         check=False).stdout.split()
            for window in found:
                if window == self.s.window:
                    continue
                if small is not None:
                    try:
                        height = self.session.window_size(window)[1]
                    except Exception:  # noqa: BLE001 - gone in between
                        continue
                    if (height < 250) != small:
                        continue
                return window
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def close(self, window, title):
        """Closes a window as its close box does; one that stays is hidden from X, so that it
        cannot cover the main window's pings."""
        from Xlib import error
        try:
            self.session.close_window(window)
        except (error.XError, Exception) as problem:  # noqa: BLE001
            self.s.log(f"closing {title}: {problem!r}")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            found = self.session.xdotool("search", "--onlyvisible", "--name", f"^{title}$",
                                         check=False).stdout.split()
            if window not in found:
                return True
            time.sleep(0.1)
        self.s.note(f'the window "{title}" did not close from its close box')
        self.session.xdotool("windowunmap", window, check=False)
        return False

    def close_strays(self):
        """Closes the windows that a menu entry other than the one meant may have opened, so
        that none stays over the main window."""
        for title in ("Lyrics", "Mixer", "Playlist"):
            window = self.find(title, timeout=0)
            if window:
                self.s.log(f'a stray "{title}" window: closed')
                self.close(window, title)

    def dismiss_boxes(self):
        """OK to any message box of the program's ("Tonvelo") left open by an action."""
        for _ in range(3):
            box = self.s.find_other_window("Tonvelo", 0.3)
            if not box:
                return
            self.s.log("a message box: OK")
            self.s.x.move(*self.s.at((0, 0, 20, 20), origin=self.s.x.origin(box)))
            if self.focus(box):
                self.s.x.key("Return")
            time.sleep(0.3)

    def type_into_dialog(self, title, text, small=None):
        """Types a path into a file dialog and takes it; False when the dialog did not come."""
        dialog = self.find(title, small=small)
        if not dialog:
            self.s.log(f'no "{title}" dialog')
            return False
        self.s.x.move(*self.s.at((0, 0, 40, 40), origin=self.s.x.origin(dialog)))
        if not self.focus(dialog):
            self.s.log(f'the "{title}" dialog did not take the focus')
            self.close(dialog, title)
            return False
        self.session.xdotool("type", "--delay", "5", text)
        self.session.xdotool("key", "Return")
        # A completion list over the name box can take the first Return.
        for _ in range(3):
            time.sleep(0.5)
            found = self.session.xdotool("search", "--onlyvisible", "--name", f"^{title}$",
                                         check=False).stdout.split()
            if dialog not in found:
                return True
            self.session.xdotool("key", "--window", dialog, "Return", check=False)
        self.s.log(f'the "{title}" dialog stayed open: closed')
        self.close(dialog, title)
        return False

    def make_playlists(self):
        if self.playlists:
            return
        songs = self.s.corpus["example"] + self.s.corpus["real"]
        for n in range(3):
            chosen = self.rng.sample(songs, min(len(songs), self.rng.randrange(3, 7)))
            if n == 2 and self.s.corpus["broken"]:
                # A song that does not open, skipped with its reason.
                chosen.insert(1, self.rng.choice(self.s.corpus["broken"]))
            path = os.path.join(self.session.tmp, f"queue-{n}.m3u8")
            with open(path, "w") as f:
                f.write("#EXTM3U\n" + "".join(f"{p}\n" for p in chosen))
            self.playlists.append(path)

    def ensure_song(self, play):
        """A song open, playing if play; False when that could not be had."""
        if not self.s.loaded:
            self.s.act_open("example", self.rng.choice(self.s.corpus["example"]))
        if not self.s.loaded:
            return False
        if play and not self.s.playing():
            self.s.act_play_pause()
        return not play or self.s.playing()

    # --- the queue --------------------------------------------------------------------------

    @robust
    def act_queue(self):
        """Ctrl+Right, Ctrl+Left, the end of a song, Repeat and Shuffle, on a queue of several
        songs (a playlist opened first when the script has not made one yet)."""
        self.make_playlists()
        if not self.s.loaded or self.rng.random() < 0.15:
            self.s.act_open("playlist", self.rng.choice(self.playlists))
            if not self.s.loaded:
                return
        what = self.rng.choice(["next", "next", "previous", "previous", "end", "end", "repeat",
                                "shuffle"])
        self.s.count(f"queue {what}")
        was_playing = self.s.playing()
        if what in ("next", "previous"):
            self.s.log(f"{'Ctrl+Right' if what == 'next' else 'Ctrl+Left'}"
                       f"{' (playing)' if was_playing else ''}")
            if self.focus_main():
                self.keys("Control_L", "Right" if what == "next" else "Left")
            time.sleep(self.rng.uniform(0.2, 1.5))
        elif what == "end":
            if not was_playing:
                self.s.act_play_pause()
            self.s.log("the end of the song: position slider, End")
            self.focus_main()
            self.s.click_control("position", fx=0.9)
            self.s.x.key("End")
            time.sleep(self.rng.uniform(1.0, 3.0))
        elif self.mpris:
            if what == "repeat":
                mode = self.rng.choice(["None", "Playlist", "Track"])
                self.s.log(f"MPRIS loop {mode}")
                self.ctl("loop", mode)
            else:
                mode = self.rng.choice(["On", "Off"])
                self.s.log(f"MPRIS shuffle {mode}")
                self.ctl("shuffle", mode)
        else:
            self.s.log(f"{what}: no MPRIS")

    # --- MPRIS ------------------------------------------------------------------------------

    @robust
    def act_mpris(self):
        if not self.mpris:
            return self.s.act_wait()
        what = self.rng.choice(["play", "pause", "pause", "play-pause", "next", "previous",
                                "position"])
        self.s.count(f"mpris {what}")
        playing = self.s.loaded and self.s.playing()
        argv = [what]
        if what == "position":
            argv.append(f"{self.rng.uniform(0, 40):.1f}")
        self.s.log(f"playerctl {' '.join(argv)}{' (playing)' if playing else ''}")
        self.s.schedstat_before = self.s.runqueue_wait()
        t0 = time.monotonic()
        answer = self.ctl(*argv)
        call_ms = (time.monotonic() - t0) * 1000
        if answer is None:
            self.s.log(f"playerctl {what} failed")
        stops = what == "pause" or (what == "play-pause" and playing)
        starts = what == "play" or (what == "play-pause" and not playing)
        if playing and stops:
            self.s.wait_button(False)
            self.judge_call(t0, f"MPRIS {what}", call_ms)
        elif not playing and starts and self.s.loaded:
            self.s.song_device = self.s.device
            self.s.wait_button(True)

    def judge_call(self, t0, kind, call_ms):
        """A Pause that came over the bus: judged as the window's, with the call's own time
        counted as a stall of the machine when it is long."""
        self.s.judge_later(t0, kind)
        check = self.s.checks[-1]
        check["x_delay_ms"] = 0
        check["call_ms"] = call_ms

    # --- the playlist window ----------------------------------------------------------------

    @robust
    def act_playlist(self):
        self.make_playlists()
        what = self.rng.choice(["add", "add", "remove", "reorder", "reorder", "save", "load",
                                "repeat", "shuffle", "play row"])
        self.s.count(f"playlist {what}")
        if what == "load":
            # A playlist, made or saved, opened in the main window replaces the queue.
            self.s.log("load a playlist")
            self.s.act_open("playlist", self.rng.choice(self.playlists))
            return
        self.s.log(f"Ctrl+L: {what}")
        if not self.focus_main():
            return
        self.keys("Control_L", "l")
        window = self.find("Playlist")
        if not window:
            self.s.log("no playlist window")
            return
        try:
            self.playlist_action(window, what)
        finally:
            self.dismiss_boxes()
            self.close(window, "Playlist")
            self.focus_main()
        # The kept queue is rewritten a moment after each change, whole or not at all.
        time.sleep(0.4)
        path = self.queue_file()
        if os.path.exists(path):
            self.judge_playlist(path, "the queue file")

    def playlist_action(self, window, what):
        origin = self.s.x.origin(window)
        width, height = self.session.window_size(window)

        def list_point(fy):
            # The list fills the window above its one row of buttons.
            return origin[0] + width // 2, origin[1] + int(30 + fy * max(10, height - 110))

        self.s.x.move(*list_point(0.05))
        if not self.focus(window):
            self.s.log("the playlist window did not take the focus")
            return
        if what in ("add", "remove", "play row"):
            # A click in the list gives it the keys; Home and Down pick a song.
            self.s.x.click(*list_point(0.02))
            self.s.x.key("Home")
            for _ in range(self.rng.randrange(0, 4)):
                self.s.x.key("Down")
        if what == "add":
            # "Add..." is the first of the buttons along the window's foot.
            self.s.x.click(origin[0] + 50, origin[1] + height - 27)
            kind = self.rng.choice(["example", "real", "playlist"])
            path = self.rng.choice(self.playlists if kind == "playlist" else self.s.corpus[kind])
            self.s.log(f"Add...: {os.path.relpath(path, self.s.args.root)}")
            self.type_into_dialog("Add Songs", os.path.abspath(path))
        elif what == "remove":
            self.s.log("Delete on the chosen song")
            self.s.x.key("Delete")
        elif what == "play row":
            self.s.log("Return on the chosen song")
            self.s.x.key("Return")
            self.s.song_device = self.s.device
            self.s.loaded = True
        elif what == "reorder":
            x, y = list_point(self.rng.uniform(0.0, 0.1))
            to = y + self.rng.choice([-1, 1]) * self.rng.randrange(25, 90)
            self.s.log(f"drag a song by {to - y} pixels")
            self.s.x.move(x, y)
            self.s.x.button(1, True)
            for step in range(1, 9):
                self.s.x.move(x + step, y + (to - y) * step // 8)
                time.sleep(0.04)
            time.sleep(0.1)
            self.s.x.button(1, False)
        elif what == "save":
            # The repeat box takes Alt+R; the button before it is "Save As...".
            self.keys("Alt_L", "r")
            self.keys("Shift_L", "Tab")
            self.s.x.key("space")
            self.saved += 1
            path = os.path.join(self.session.tmp, f"saved-{self.saved}.m3u8")
            self.s.log(f"Save As...: {os.path.basename(path)}")
            if self.type_into_dialog("Save Playlist As", path):
                deadline = time.monotonic() + 3
                while not os.path.exists(path) and time.monotonic() < deadline:
                    time.sleep(0.1)
                if os.path.exists(path):
                    self.judge_playlist(path, "the saved playlist")
                    # Loaded later as a queue that opens: so with a song that is no broken file.
                    broken = {os.path.realpath(b) for b in self.s.corpus["broken"]}
                    if any(os.path.realpath(e) not in broken
                           for e in playlist_problems(path)[1]):
                        self.playlists.append(path)
                else:
                    self.s.log("no playlist was saved")
        elif what == "repeat":
            self.keys("Alt_L", "r")
            key = self.rng.choice(["Up", "Down"])
            self.s.log(f"Repeat: {key}")
            self.s.x.key(key)
        elif what == "shuffle":
            self.s.log("Shuffle: Alt+S")
            self.keys("Alt_L", "s")
        time.sleep(0.3)

    # --- lyrics -----------------------------------------------------------------------------

    @robust
    def act_lyrics(self):
        self.s.count("lyrics")
        self.s.log("Lyrics...")
        if not self.menu("Lyrics..."):
            return
        window = self.find("Lyrics")
        if not window:
            self.s.log("no lyrics window")
            return
        try:
            # The window follows the song: plays on, and now and then goes to the next one.
            time.sleep(self.rng.uniform(0.5, 3.0))
            if self.mpris and self.rng.random() < 0.3:
                self.s.log("playerctl next (lyrics open)")
                self.ctl("next")
                time.sleep(self.rng.uniform(0.5, 2.0))
        finally:
            self.close(window, "Lyrics")
            self.close_strays()
            self.focus_main()

    # --- the mixer --------------------------------------------------------------------------

    def song_rows(self):
        """[(track, channel)] of the current song's mixer rows, from tonvelo-dump, or None."""
        url = self.ctl("metadata", "xesam:url") if self.mpris else None
        if not url or not url.startswith("file://"):
            return None
        path = urllib.parse.unquote(urllib.parse.urlparse(url).path)
        dump = os.path.join(os.path.dirname(os.path.abspath(self.s.args.program)), "..", "tools",
                            "tonvelo-dump")
        try:
            done = subprocess.run([dump, path], capture_output=True, timeout=60)
            tracks = json.loads(done.stdout)["tracks"]
        except (OSError, subprocess.TimeoutExpired, ValueError, KeyError):
            return None
        return [(n, c) for n, track in enumerate(tracks) for c in track.get("channels_used", [])]

    def read_mixer(self, window):
        """[(mute box, solo box)] and [(muted, soloed)] as the mixer shows them now."""
        width, height = self.session.window_size(window)
        left = width // 2
        pixels = self.s.x.grab(window, (left, 0, width - left, height))
        rows = mixer_rows(find_check_boxes(pixels))
        boxes = [((m[0] + left, m[1], m[2], m[3]), (s[0] + left, s[1], s[2], s[3]))
                 for m, s in rows]
        return boxes, [(m[3], s[3]) for m, s in boxes]

    @robust
    def act_mixer(self):
        """Mute and Solo toggled while a song plays; on the JACK port, what the toggles left
        silent is judged."""
        if self.s.device != "jack" and self.rng.random() < 0.6:
            # What the toggles silence is heard at the JACK port only.
            if self.s.loaded and self.s.playing():
                self.s.act_stop()
            self.s.act_device("jack")
        elif self.s.song_device != self.s.device and self.s.loaded and self.s.playing():
            self.s.act_stop()  # the next Play takes the chosen device
        if not self.ensure_song(play=True):
            return self.s.act_wait()
        self.s.count("mixer")
        self.s.log("Mixer...")
        if not self.menu("Mixer..."):
            return
        window = self.find("Mixer")
        if not window:
            self.s.log("no mixer window")
            return
        try:
            self.mixer_action(window)
        finally:
            self.close(window, "Mixer")
            self.close_strays()
            self.focus_main()

    def mixer_action(self, window):
        # All of it on the screen, or X gives no picture of it.
        self.session.xdotool("windowmove", "--sync", window, "0", "0", check=False)
        self.session.xdotool("windowsize", "--sync", window, "520", str(MIXER_HEIGHT),
                             check=False)
        time.sleep(0.3)
        width, height = self.session.window_size(window)
        origin = self.s.x.origin(window)
        # The row of options' empty right end: a wheel turn there changes nothing.
        spot = (origin[0] + width - 60, origin[1] + height - 14)
        boxes, states = self.read_mixer(window)
        if not boxes:
            self.s.log("no rows of toggles found in the mixer")
            return
        rows = self.song_rows()
        before = self.mpris_state()
        t_effect = None
        for _ in range(self.rng.randrange(1, 4)):
            row = self.rng.randrange(len(boxes))
            column = self.rng.choice([0, 0, 1])
            box = boxes[row][column]
            self.s.log(f"mixer row {row} {'Mute' if column == 0 else 'Solo'}")
            if not self.toggle(window, origin, box, spot):
                return
            t_effect = time.monotonic()
            pair = list(boxes[row])
            pair[column] = (*box[:3], not box[3])
            boxes[row] = tuple(pair)
        time.sleep(0.1)
        boxes, states = self.read_mixer(window)
        time.sleep(0.1)
        if self.read_mixer(window)[1] != states:
            rows = None  # still being drawn: what the toggles are is not known for sure
        time.sleep(self.rng.uniform(1.0, 3.0))
        t_end = time.monotonic()
        after = self.mpris_state()
        judged = self.judge_window(rows, states, before, after)
        channels = silenced_channels(rows, states) if judged is True else []
        if judged is True and not channels:
            judged = "no channel is silenced"
        if judged is True:
            self.mute_windows.append({"from": t_effect + MUTE_GRACE, "to": t_end,
                                      "channels": channels,
                                      "what": f"mixer toggles at {t_effect:.3f}"})
            self.s.log(f"judged: channels {channels} silent from {t_effect + MUTE_GRACE:.3f} to "
                       f"{t_end:.3f}")
        else:
            self.s.log(f"not judged: {judged}")
        # Every toggle off again: the piano and the next songs play as before.
        for row, (muted, soloed) in enumerate(states):
            for column, on in ((0, muted), (1, soloed)):
                if on and row < len(boxes) and \
                        not self.toggle(window, origin, boxes[row][column], spot):
                    return

    def toggle(self, window, origin, box, spot):
        """Clicks a check box and returns once the mixer has taken the toggle: the box is drawn
        the other way only after the player has been given it (a stamp of the click, or an
        answer to a ping, can come before Qt hands the click to the window). False when the
        window stopped answering."""
        x, y, size, checked = box
        clicked = self.s.x.click(origin[0] + x + size // 2, origin[1] + y + size // 2)
        self.mixer_toggles += 1
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            drawn = find_check_boxes(self.s.x.grab(window, (x - 2, y - 2, size + 4, size + 4)))
            if drawn and drawn[0][3] != checked:
                taken = time.monotonic() - clicked
                self.toggle_worst = max(self.toggle_worst, taken)
                self.s.log(f"drawn toggled {taken * 1000:.0f} ms after the click")
                return True
            time.sleep(0.005)
        # Something else took the click (a tooltip under the pointer): the picture read
        # afterwards tells what the toggles are; the window must still answer.
        self.s.log("the box was not drawn toggled within 3 s")
        if self.s.x.ping(window, spot, 30) is None:
            self.s.fail("the mixer window did not answer for 30 s after a toggle")
            return False
        return True

    def judge_window(self, rows, states, before, after):
        """True when the mixer's toggles can be judged against the JACK port; else why not."""
        if self.s.song_device != "jack":
            return "the song plays through the synthesizer"
        if rows is None:
            return "the song's rows are unknown"
        if len(rows) != len(states):
            return f"the mixer shows {len(states)} rows, the song has {len(rows)}"
        if not before or not after:
            return "MPRIS gave no position"
        if before[0] != after[0] or after[1] <= before[1] or after[2] != "Playing" or \
                before[2] != "Playing":
            return f"the song changed or stopped ({before} to {after})"
        return True

    # --- the A-B loop -----------------------------------------------------------------------

    @robust
    def act_loop(self):
        if not self.ensure_song(play=self.rng.random() < 0.8):
            return self.s.act_wait()
        self.s.count("loop")
        how = "menu" if self.rng.random() < 0.25 else "keys"
        self.s.log(f"A-B loop by {how}")

        def mark(which):
            if how == "menu":
                self.menu(which)
            elif self.focus_main():
                self.keys("Control_L", "bracketleft" if which == "Loop Start" else "bracketright")

        mark("Loop Start")
        time.sleep(self.rng.uniform(0.3, 2.0))
        mark("Loop End")
        # Round the loop a few times, now and then with a seek out of it.
        time.sleep(self.rng.uniform(1.0, 4.0))
        if self.rng.random() < 0.3:
            self.s.log("position slider during the loop")
            self.s.click_control("position", fx=self.rng.random())
            time.sleep(0.5)
        if self.rng.random() < 0.7 and self.focus_main():
            self.s.log("Ctrl+Backspace")
            self.keys("Control_L", "BackSpace")
        if how == "menu":
            self.close_strays()

    # --- Export Audio -----------------------------------------------------------------------

    @robust
    def act_export(self):
        if not self.ensure_song(play=False):
            return self.s.act_wait()
        self.s.count("export")
        self.exports += 1
        target = os.path.join(self.session.tmp, "exports",
                              f"export-{self.exports}.{self.rng.choice(['wav', 'flac', 'ogg'])}")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.s.log(f"Export Audio...: {os.path.basename(target)}")
        if not self.menu("Export Audio..."):
            return
        if not self.type_into_dialog("Export Audio", target, small=False):
            self.close_strays()
            return
        progress = self.find("Export Audio", timeout=3, small=True)
        if not progress:
            self.s.log("no progress dialog (the render may have ended at once)")
            self.dismiss_boxes()
            return
        time.sleep(self.rng.uniform(0.05, 1.5))
        width, height = self.session.window_size(progress)
        origin = self.s.x.origin(progress)
        found = self.session.xdotool("search", "--onlyvisible", "--name", "^Export Audio$",
                                     check=False).stdout.split()
        if progress not in found:
            self.s.log("the render ended before Cancel")
        else:
            # "Cancel" stands at the dialog's lower right corner.
            self.s.log("Cancel")
            self.s.x.click(origin[0] + width - 50, origin[1] + height - 22)
            deadline = time.monotonic() + 10
            while progress in self.session.xdotool(
                    "search", "--onlyvisible", "--name", "^Export Audio$",
                    check=False).stdout.split():
                if time.monotonic() > deadline:
                    self.s.log("the progress dialog stayed after Cancel: closed")
                    self.close(progress, "Export Audio")
                    break
                time.sleep(0.1)
        self.dismiss_boxes()
        time.sleep(0.5)
        left = glob.glob(os.path.join(os.path.dirname(target),
                                      "." + os.path.basename(target) + ".??????"))
        if left:
            self.s.fail(f"Cancel of an export left {os.path.basename(left[0])} behind")

    # --- verdicts ---------------------------------------------------------------------------

    def judge_playlist(self, path, what):
        problems, entries = playlist_problems(path)
        shutil_copy(path, self.s.art)
        for problem in problems[:5]:
            self.s.fail(f"{what} {os.path.basename(path)}: {problem}")
        return len(entries)

    def queue_file(self):
        return os.path.join(self.session.env.get("XDG_DATA_HOME", ""), "Brasken", "Tonvelo",
                            "queue.m3u8")

    def judge_queue_file(self):
        """The kept queue after the program has ended; a summary line."""
        path = self.queue_file()
        if not os.path.exists(path):
            if self.s.open_results and any(self.s.open_results.values()):
                self.s.fail(f"songs were opened but no queue file was kept at {path}")
            return "no queue file"
        entries = self.judge_playlist(path, "the queue file")
        return f"queue file: {entries} songs"

    def judge_muted(self, midi):
        with open(os.path.join(self.s.art, "mute_windows.json"), "w") as f:
            json.dump(self.mute_windows, f, indent=1)
        found, excused = muted_note_ons(midi, self.mute_windows)
        by_window = {}
        for window, t, channel, note in found:
            by_window.setdefault(window["what"], []).append((t, channel, note))
        for what, notes in by_window.items():
            t, channel, note = notes[0]
            self.s.fail(f"{len(notes)} note-ons on silenced channels after {what}, the first "
                        f"at {t:.3f} on channel {channel + 1} (note {note})")
        return (f"mixer: {self.mixer_toggles} toggles (taken at worst {self.toggle_worst * 1000:.0f}"
                f" ms after the click), {len(self.mute_windows)} stretches judged at the JACK "
                f"port, {len(found)} note-ons on silenced channels ({excused} more sent just "
                "before a toggle, ended by its note-offs)")


def shutil_copy(path, folder):
    import shutil
    try:
        shutil.copy(path, folder)
    except OSError:
        pass
