#!/usr/bin/env python3
"""Checks what Tonvelo puts on a Linux desktop: the desktop entry, the AppStream metadata and the
man pages with the validators distributions use, `make install` into a temporary DESTDIR, and the
Debian package's files and dependencies; and that every one of them, and every program's
--version, says the build's version.

usage: packaging_test.py SOURCE_DIR BUILD_DIR VERSION GUI(0|1) [unittest arguments]
VERSION is CMake's PROJECT_VERSION.
"""
import configparser
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = sys.argv.pop(1)
BUILD = sys.argv.pop(1)
VERSION = sys.argv.pop(1)
GUI = sys.argv.pop(1) == "1"

PACKAGING = os.path.join(SOURCE, "packaging")
# The man pages and the AppStream metadata as CMake wrote them, with the version filled in.
CONFIGURED = os.path.join(BUILD, "packaging")
APP_ID = "org.example.tonvelo"  # the AppStream component
DESKTOP_ID = "tonvelo"  # the desktop entry, and the icon it names
PROGRAMS = (["tonvelo"] if GUI else []) + ["tonvelo-play", "tonvelo-dump"]
MIME_PACKAGE = "tonvelo-rmid.xml"  # the type of RIFF MIDI files, which the MIME database lacks
RMID_TYPE = "audio/x-rmid"
MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"


def expected_files(prefix):
    """Every file an install under `prefix` holds, relative to the root."""
    files = [f"{prefix}/bin/{p}" for p in PROGRAMS]
    files += [f"{prefix}/share/man/man1/{p}.1.gz" for p in PROGRAMS]
    if GUI:
        files += [f"{prefix}/share/applications/{DESKTOP_ID}.desktop",
                  f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml",
                  f"{prefix}/share/mime/packages/{MIME_PACKAGE}",
                  f"{prefix}/share/icons/hicolor/scalable/apps/{DESKTOP_ID}.svg"]
    return sorted(f.lstrip("/") for f in files)


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def tiny_song():
    """Format 0, division 96: one note of a quarter."""
    track = b"\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96)
            + b"MTrk" + struct.pack(">I", len(track)) + track)


def riff(form, chunks):
    return b"RIFF" + struct.pack("<I", len(chunks) + 4) + form + chunks


def riff_midi_song():
    """tiny_song() in the data chunk of a RIFF MIDI file, after an INFO list."""
    song = tiny_song()
    info = b"LIST" + struct.pack("<I", 12) + b"INFO" + b"INAM" + struct.pack("<I", 3) + b"Hi\0\0"
    return riff(b"RMID", info + b"data" + struct.pack("<I", len(song)) + song)


def content_type(path, data_dirs):
    """The type a desktop gives the file, through GLib, seeing only the MIME databases under
    data_dirs (the user's own included nowhere)."""
    env = dict(os.environ, XDG_DATA_DIRS=":".join(data_dirs), XDG_DATA_HOME="/nonexistent")
    result = run("gio", "info", "--attributes=standard::content-type", path, env=env)
    found = re.search(r"standard::content-type: (\S+)", result.stdout)
    return found.group(1) if found else result.stdout + result.stderr


def program_path(program):
    return os.path.join(BUILD, "app" if program == "tonvelo" else "tools", program)


def man_page_version(text):
    """The version in the footer field of a man page's .TH line."""
    found = re.search(r'^\.TH \S+ 1 "[^"]*" "Tonvelo ([^"]*)"', text, re.M)
    return found.group(1) if found else text[:200]


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


class MetadataTest(unittest.TestCase):
    """The files as the desktops and software centres read them."""

    def test_desktop_entry_is_valid_and_opens_midi_files(self):
        path = os.path.join(PACKAGING, f"{DESKTOP_ID}.desktop")
        result = run("desktop-file-validate", path)
        # Errors fail; warnings and hints are printed with status 0, so any output fails too.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(entry["Exec"], "tonvelo %F")
        self.assertEqual(entry["MimeType"].rstrip(";").split(";"),
                         ["audio/midi", "audio/x-midi", RMID_TYPE])
        self.assertEqual(entry["Icon"], DESKTOP_ID)
        self.assertIn("Audio", entry["Categories"].split(";"))

    def test_mime_package_defines_riff_midi_for_the_desktop_entry(self):
        path = os.path.join(PACKAGING, MIME_PACKAGE)
        result = run("xmllint", "--noout", path)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        root = ET.parse(path).getroot()
        self.assertEqual(root.tag, f"{MIME_NS}mime-info")
        types = root.findall(f"{MIME_NS}mime-type")
        self.assertEqual([t.get("type") for t in types], [RMID_TYPE])
        (rmid,) = types
        self.assertEqual([g.get("pattern") for g in rmid.findall(f"{MIME_NS}glob")], ["*.rmi"])
        matches = [(m.get("type"), m.get("value"), m.get("offset"))
                   for m in rmid.iter(f"{MIME_NS}match")]
        self.assertEqual(matches, [("string", "RIFF", "0"), ("string", "RMID", "8")])
        entry = desktop_entry(os.path.join(PACKAGING, f"{DESKTOP_ID}.desktop"))
        self.assertIn(RMID_TYPE, entry["MimeType"].split(";"))

    def test_the_mime_database_types_riff_midi_files(self):
        # The package goes into a MIME tree of its own, built as a real install builds it, and
        # GLib, as a file manager would, types files with it and the system's database.
        with tempfile.TemporaryDirectory() as root:
            mime = os.path.join(root, "share", "mime")
            os.makedirs(os.path.join(mime, "packages"))
            shutil.copy(os.path.join(PACKAGING, MIME_PACKAGE), os.path.join(mime, "packages"))
            result = run("update-mime-database", mime)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            wave = riff(b"WAVE", b"fmt " + struct.pack("<I", 16) + bytes(16))
            cases = [("song.rmi", riff_midi_song(), RMID_TYPE),
                     ("song.dat", riff_midi_song(), RMID_TYPE),  # by its content alone
                     ("song.kar", tiny_song(), "audio/midi"),   # the system's own type
                     ("sound.dat", wave, "audio/x-wav")]
            for name, data, expected in cases:
                with self.subTest(name=name, expected=expected):
                    path = os.path.join(root, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    self.assertEqual(content_type(path, [os.path.join(root, "share"), "/usr/share"]),
                                     expected)
            # Without the package, the system calls the file a RIFF container of no known kind.
            self.assertNotEqual(content_type(os.path.join(root, "song.rmi"), ["/usr/share"]),
                                RMID_TYPE)

    def test_the_window_names_this_desktop_entry(self):
        # A Wayland desktop matches a running window to its entry (and icon) by this name.
        names = set()
        for folder, _, files in os.walk(os.path.join(SOURCE, "app")):
            for name in files:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    names.update(re.findall(r'setDesktopFileName\(\s*(?:QStringLiteral\()?\s*"([^"]*)"',
                                            f.read()))
        self.assertEqual(names, {DESKTOP_ID})

    def test_appstream_metadata_is_valid_pedantically(self):
        path = os.path.join(CONFIGURED, f"{APP_ID}.metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", "--strict", path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Pedantic hints do not change the status; an issue line of any severity fails.
        issues = [l for l in result.stdout.splitlines() if re.match(r"^[EWIP]: ", l)]
        self.assertEqual(issues, [])
        root = ET.parse(path).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable"), f"{DESKTOP_ID}.desktop")
        self.assertTrue(root.findall("./screenshots/screenshot/image"))
        self.assertGreaterEqual(len(root.findall("./description/p")), 1)
        self.assertEqual(root.find("./releases/release").get("version"), VERSION)

    def test_every_program_and_man_page_says_the_builds_version(self):
        # The window, as its About box, says "Tonvelo"; the tools say their own names.
        names = {"tonvelo": "Tonvelo", "tonvelo-play": "tonvelo-play", "tonvelo-dump": "tonvelo-dump"}
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = run(program_path(program), "--version")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f"{names[program]} {VERSION}\n", ""))
                with open(os.path.join(CONFIGURED, "man", f"{program}.1"), encoding="utf-8") as f:
                    self.assertEqual(man_page_version(f.read()), VERSION)

    def test_man_pages_render_without_warnings(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                page = os.path.join(CONFIGURED, "man", f"{program}.1")
                env = dict(os.environ, LC_ALL="C.UTF-8")
                result = run("groff", "-man", "-Tutf8", "-ww", "-z", page, env=env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                text = run("groff", "-man", "-Tutf8", page, env=env).stdout
                text = re.sub(r".\x08", "", text)[:400]  # overstrike: bold and underline
                self.assertRegex(text, rf"NAME\n\s+{re.escape(program)} - ")
                self.assertIn("SYNOPSIS", text)

    def test_man_pages_name_every_option_of_the_usage_text(self):
        for program in ("tonvelo-play", "tonvelo-dump"):
            with self.subTest(program=program):
                result = run(program_path(program), "--help")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                usage = result.stdout
                self.assertTrue(usage.startswith(f"usage: {program} "), usage)
                options = sorted(set(re.findall(r"--[a-z][a-z-]*", usage)))
                self.assertIn("--version", options)
                with open(os.path.join(CONFIGURED, "man", f"{program}.1"), encoding="utf-8") as f:
                    page = f.read().replace("\\-", "-")
                missing = [o for o in options if not re.search(rf"{o}(?![\w-])", page)]
                self.assertEqual(missing, [], f"{program}.1 does not describe these options")


class InstallTest(unittest.TestCase):
    """`make install` with and without PREFIX, into a DESTDIR."""

    def make_install(self, destdir, *variables):
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        # -o build: the tree is built already; only the install step is under test.
        return run("make", "--no-print-directory", "-C", SOURCE, "-o", "build", "install",
                   f"BUILD={BUILD}", f"DESTDIR={destdir}", *variables, env=env)

    def test_installs_every_file_under_the_prefix(self):
        cases = [((), "/usr/local"), (("PREFIX=/opt/tonvelo",), "/opt/tonvelo")]
        for variables, prefix in cases:
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as destdir:
                result = self.make_install(destdir, *variables)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(files_under(destdir), expected_files(prefix))
                for program in PROGRAMS:
                    self.assertTrue(os.access(os.path.join(destdir + prefix, "bin", program),
                                              os.X_OK))

    @unittest.skipUnless(GUI, "no desktop entry without the window program")
    def test_a_real_install_registers_the_midi_types(self):
        # Without DESTDIR the files are live: the desktop's MIME cache must name the entry, or a
        # file manager does not offer Tonvelo for .mid files.
        with tempfile.TemporaryDirectory() as prefix:
            result = self.make_install("", f"PREFIX={prefix}")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            cache = configparser.ConfigParser(interpolation=None, delimiters=("=",))
            cache.read(os.path.join(prefix, "share/applications/mimeinfo.cache"))
            for mime in ("audio/midi", "audio/x-midi", RMID_TYPE):
                self.assertIn(f"{DESKTOP_ID}.desktop", cache["MIME Cache"].get(mime, "").split(";"))
            # ... and the MIME database under the prefix must know .rmi files.
            with open(os.path.join(prefix, "share/mime/globs2"), encoding="utf-8") as f:
                self.assertIn(f":{RMID_TYPE}:*.rmi\n", f.read())

    def test_installed_files_fit_together(self):
        with tempfile.TemporaryDirectory() as destdir:
            result = self.make_install(destdir, "PREFIX=/usr")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            usr = os.path.join(destdir, "usr")

            # The installed reader runs and reads a song built here.
            song = os.path.join(destdir, "tiny.mid")
            with open(song, "wb") as f:
                f.write(tiny_song())
            dump = run(os.path.join(usr, "bin", "tonvelo-dump"), song)
            self.assertEqual(dump.returncode, 0, dump.stderr)
            data = json.loads(dump.stdout)
            self.assertEqual((data["format"], data["division"], data["song_ticks"]), (0, 96, 96))

            for program in PROGRAMS:
                with gzip.open(os.path.join(usr, "share/man/man1", f"{program}.1.gz"), "rt") as f:
                    page = f.read()
                self.assertIn(f"\n{program} \\- ", page)
                self.assertEqual(man_page_version(page), VERSION)

            if not GUI:
                return
            entry = desktop_entry(os.path.join(usr, "share/applications", f"{DESKTOP_ID}.desktop"))
            self.assertTrue(os.path.isfile(os.path.join(usr, "bin", entry["Exec"].split()[0])))
            icon = os.path.join(usr, "share/icons/hicolor/scalable/apps", entry["Icon"] + ".svg")
            self.assertEqual(ET.parse(icon).getroot().tag, "{http://www.w3.org/2000/svg}svg")
            info = ET.parse(os.path.join(usr, "share/metainfo", f"{APP_ID}.metainfo.xml"))
            self.assertTrue(os.path.isfile(os.path.join(usr, "share/applications",
                                                        info.getroot().findtext("launchable"))))
            self.assertEqual(info.getroot().find("./releases/release").get("version"), VERSION)


class DebianPackageTest(unittest.TestCase):
    """The package `make deb` builds, here made from this build tree with cpack."""

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="tonvelo-deb-")
        result = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                     "-B", cls.out)
        if result.returncode != 0:
            raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
        (name,) = [n for n in os.listdir(cls.out) if n.endswith(".deb")]
        cls.deb = os.path.join(cls.out, name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out)

    def owners(self, libraries):
        """The package of each library. /lib is a link to /usr/lib, and dpkg knows a library by
        the path its package ships, so each is looked up by every name it has, in one call."""
        names = {}
        for path in libraries:
            real = os.path.realpath(path)
            for candidate in (path, real, real.removeprefix("/usr")):
                names[candidate] = path
        found = {}
        for line in run("dpkg", "--search", *names).stdout.splitlines():
            package, _, candidate = line.partition(": ")
            if candidate in names:
                found[names[candidate]] = package.split(":")[0]
        self.assertEqual(sorted(set(libraries) - set(found)), [], "no package owns these")
        return found

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_name_version_and_architecture(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"tonvelo_{VERSION}-1_{arch}.deb")
        self.assertEqual(self.field("Package"), "tonvelo")
        self.assertEqual(self.field("Version"), f"{VERSION}-1")
        self.assertEqual(self.field("Architecture"), arch)

    def test_holds_exactly_the_installed_files(self):
        listing = run("dpkg-deb", "--contents", self.deb).stdout.splitlines()
        files = sorted(l.split()[-1].lstrip("./") for l in listing if not l.startswith("d"))
        self.assertEqual(files, expected_files("/usr"))

    def test_depends_on_every_linked_library_and_a_soundfont(self):
        groups = [g.strip() for g in self.field("Depends").split(",")]
        names = {re.sub(r"\s*\(.*\)", "", alt).strip() for g in groups for alt in g.split("|")}
        self.assertIn("fluid-soundfont-gm | timgm6mb-soundfont", groups)
        if GUI:
            self.assertIn("libqt6svg6", names)  # the icon is an SVG, drawn by a Qt plug-in
        self.assertEqual([n for n in names if n.endswith("-dev")], [])
        # Each shared library a packaged program links comes from a package the .deb names.
        tree = os.path.join(self.out, "tree")
        subprocess.run(["dpkg-deb", "--extract", self.deb, tree], check=True)
        libraries = set()
        for program in PROGRAMS:
            binary = os.path.join(tree, "usr/bin", program)
            dynamic = run("readelf", "--dynamic", binary).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
            listing = run("ldd", binary).stdout
            paths = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
            # The dynamic loader, when a program names it, is listed by its path alone.
            for path in re.findall(r"^\s*(/\S+) \(0x", listing, re.M):
                paths.setdefault(os.path.basename(path), path)
            self.assertTrue(needed, dynamic)
            for library in needed:
                self.assertIn(library, paths, f"ldd does not find {library} for {program}")
                libraries.add(paths[library])
        owners = set(self.owners(libraries).values())
        self.assertIn("libfluidsynth3", owners)
        self.assertEqual(sorted(owners - names), [])


if __name__ == "__main__":
    unittest.main()
