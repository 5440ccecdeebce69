#!/usr/bin/python3
"""A private session bus for an end-to-end test of the media-player service, with the clients
that drive the program there: playerctl for what it can do, dbus-send for the calls it cannot
make (a stale track id, a rate of 0).

    with PrivateBus() as bus:
        proc = subprocess.Popen([program], env=bus.env(os.environ))
        name = bus.wait_for_player("tonvelo")
        bus.playerctl("play")
        bus.set_property(name, "Rate", "double:0")
"""

import subprocess
import time

OBJECT = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"


class PrivateBus:
    def __init__(self):
        self.address = None
        self._daemon = None

    def __enter__(self):
        self._daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address"],
            stdout=subprocess.PIPE, text=True)
        self.address = self._daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        return self

    def __exit__(self, *exc):
        self._daemon.terminate()
        self._daemon.wait(10)

    def env(self, base):
        """base with this bus as the session bus."""
        return dict(base, DBUS_SESSION_BUS_ADDRESS=self.address)

    def run(self, argv, timeout=10):
        return subprocess.run(argv, env=self.env({"PATH": "/usr/bin:/bin"}), capture_output=True,
                              text=True, timeout=timeout)

    def names(self):
        listed = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"])
        return [line.split('"')[1] for line in listed.stdout.splitlines() if '"' in line]

    def wait_for_player(self, player, timeout=10):
        """The bus name of the player once it is on the bus, instance names included."""
        wanted = "org.mpris.MediaPlayer2." + player
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for name in self.names():
                if name == wanted or name.startswith(wanted + ".instance"):
                    return name
            time.sleep(0.1)
        raise RuntimeError(f"{wanted} did not come onto the bus")

    def playerctl(self, *args, player="tonvelo"):
        return self.run(["playerctl", f"--player={player}", *args])

    def call(self, name, method, *args):
        """A method of the player interface; returncode is not 0 for an error reply."""
        return self.run(["dbus-send", "--session", "--print-reply", f"--dest={name}", OBJECT,
                         f"{PLAYER}.{method}", *args])

    def set_property(self, name, prop, variant):
        return self.run(["dbus-send", "--session", "--print-reply", f"--dest={name}", OBJECT,
                         "org.freedesktop.DBus.Properties.Set", f"string:{PLAYER}",
                         f"string:{prop}", f"variant:{variant}"])

    def get_property(self, name, prop):
        """dbus-send's reply without its header line, whitespace made single spaces."""
        got = self.run(["dbus-send", "--session", "--print-reply", f"--dest={name}", OBJECT,
                        "org.freedesktop.DBus.Properties.Get", f"string:{PLAYER}",
                        f"string:{prop}"])
        return " ".join(" ".join(got.stdout.splitlines()[1:]).split())
