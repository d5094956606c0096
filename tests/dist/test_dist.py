"""What `make dist` gives users: the Windows zip and the Debian package, their
contents and metadata as Debian's and the desktops' tools check them, and the
same bytes from two clean clones of the commit."""
import hashlib
import os
import posixpath
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DIST_DIR = os.environ.get("TONEBIRD_DIST_DIR", os.path.join(ROOT, "build", "dist"))
WORK_DIR = os.path.join(os.path.dirname(DIST_DIR), "dist-check")

with open(os.path.join(ROOT, "VERSION")) as f:
    VERSION = f.read().strip()
ZIP = "Tonebird-%s-windows-x86_64.zip" % VERSION
DEB = "tonebird_%s_amd64.deb" % VERSION
APP = "org.tonebird.Tonebird"
# What Windows provides to every program.
SYSTEM_DLLS = {"comctl32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
               "user32.dll", "winmm.dll"}

PACKAGE_FILES = [
    "usr/bin/tonebird",
    "usr/lib/tonebird/VERSION",
    "usr/lib/tonebird/device/midimap.dll",
    "usr/lib/tonebird/launcher/__init__.py",
    "usr/lib/tonebird/launcher/__main__.py",
    "usr/lib/tonebird/launcher/folders.py",
    "usr/lib/tonebird/launcher/run.py",
    "usr/lib/tonebird/launcher/synth.py",
    "usr/lib/tonebird/launcher/wine.py",
    "usr/lib/tonebird/tonebird-synth",
    "usr/lib/tonebird/tonebird.exe",
    "usr/share/applications/%s.desktop" % APP,
    "usr/share/doc/tonebird/changelog.gz",
    "usr/share/doc/tonebird/copyright",
] + ["usr/share/icons/hicolor/%s/apps/%s.png" % (size, APP) for size in (
    "128x128", "16x16", "22x22", "24x24", "256x256", "32x32", "48x48", "64x64")] + [
    "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP,
    "usr/share/man/man1/tonebird.1.gz",
    "usr/share/metainfo/%s.metainfo.xml" % APP,
]


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kw)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = os.path.join(DIST_DIR, DEB)
        cls.tree = tempfile.mkdtemp(prefix="unpacked-", dir=os.path.dirname(DIST_DIR))
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.tree], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_files_and_modes(self):
        listed = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        files = sorted(" ".join(line.split()[5:])[2:] for line in listed if line[0] in "-l")
        self.assertEqual(sorted(PACKAGE_FILES), files)
        for line in listed:
            mode, owner, name = line.split()[0], line.split()[1], line.split()[5]
            self.assertEqual("root/root", owner, name)
            executable = name.endswith(("/tonebird-synth", "/bin/tonebird"))
            if mode[0] == "-":
                self.assertEqual("-rwxr-xr-x" if executable else "-rw-r--r--", mode, name)

    def test_control(self):
        self.assertEqual(VERSION, self.field("Version"))
        self.assertEqual("amd64", self.field("Architecture"))
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # The host's libraries, as dpkg-shlibdeps found them, and what runs it.
        for package in ("libc6", "libfluidsynth3", "libpulse0", "libpipewire-0.3-0", "python3",
                        "wine", "wine64", "fluid-soundfont-gm", "fonts-horai-umefont",
                        "fonts-wine"):
            self.assertIn(package, depends)

    def test_debian_and_desktop_tools(self):
        lintian = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning",
                       self.deb])
        tags = [line for line in lintian.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
        print("\n  lintian: %s" % ("\n".join(tags) or "no error, no warning"))
        self.assertEqual(0, lintian.returncode, lintian.stdout)
        share = os.path.join(self.tree, "usr", "share")
        desktop = run(["desktop-file-validate",
                       os.path.join(share, "applications", APP + ".desktop")])
        self.assertEqual((0, ""), (desktop.returncode, desktop.stdout))
        appstream = run(["appstreamcli", "validate", "--no-net",
                         os.path.join(share, "metainfo", APP + ".metainfo.xml")])
        self.assertEqual(0, appstream.returncode, appstream.stdout)
        with open(os.path.join(share, "metainfo", APP + ".metainfo.xml")) as f:
            self.assertIn('<release version="%s"' % VERSION, f.read())

    def test_desktop_entry(self):
        with open(os.path.join(self.tree, "usr", "share", "applications", APP + ".desktop"),
                  encoding="utf-8") as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        for key in ("Name", "Name[ja]", "Comment", "Comment[ja]"):
            self.assertTrue(entry.get(key), key)
        self.assertEqual("tonebird", entry["Exec"])
        self.assertIn("Music", entry["Categories"].split(";"))
        self.assertEqual(APP, entry["Icon"])

    def test_command_is_the_launcher(self):
        out = run([os.path.join(self.tree, "usr", "bin", "tonebird"), "--version"])
        self.assertEqual((0, "tonebird %s\n" % VERSION), (out.returncode, out.stdout))


class WindowsZip(unittest.TestCase):
    def test_contents(self):
        folder = "Tonebird-%s/" % VERSION
        with zipfile.ZipFile(os.path.join(DIST_DIR, ZIP)) as z:
            names = z.namelist()
            exe = z.read(folder + "tonebird.exe")
            documents = {name: z.read(name).decode("utf-8") for name in names
                         if name.endswith(".md")}
        self.assertEqual([], [n for n in names if not n.startswith(folder)])
        for name in ("LICENSE.txt", "NOTICES.txt", "README.ja.md", "README.md", "tonebird.exe"):
            self.assertIn(folder + name, names)
        # What the READMEs and the documents link to is in the zip beside them.
        dead = []
        for name, text in documents.items():
            for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
                path = posixpath.normpath(posixpath.join(posixpath.dirname(name), target))
                if path not in names:
                    dead.append((name, target))
        self.assertEqual([], dead, "links to what the zip does not hold")
        # Only the program: no DLL that Windows would load in the system's place.
        self.assertEqual([], [n for n in names if n.lower().endswith(".dll")])
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(exe)
            f.flush()
            dump = run(["x86_64-w64-mingw32-objdump", "-p", f.name]).stdout
        dlls = {line.split()[-1].lower() for line in dump.splitlines() if "DLL Name:" in line}
        self.assertTrue(dlls and dlls <= SYSTEM_DLLS, dlls)
        self.assertIn("Time/Date\t\tThu Jan  1 00:00:00 1970", dump)

    def test_sums(self):
        with open(os.path.join(DIST_DIR, "SHA256SUMS")) as f:
            sums = dict(reversed(line.split()) for line in f)
        self.assertEqual({ZIP, DEB}, set(sums))
        for name, digest in sums.items():
            self.assertEqual(digest, sha256(os.path.join(DIST_DIR, name)), name)


class Reproducible(unittest.TestCase):
    """Two clean clones of the commit, in folders of other names and depths,
    built one after the other under other umasks, give the same bytes."""

    def build(self, folder, umask):
        path = os.path.join(WORK_DIR, folder)
        if os.path.exists(os.path.dirname(path)):
            shutil.rmtree(os.path.dirname(path))
        os.makedirs(os.path.dirname(path))
        subprocess.run(["git", "clone", "-q", ROOT, path], check=True)
        done = run(["sh", "-c", "umask %s && make dist" % umask], cwd=path, timeout=900)
        self.assertEqual(0, done.returncode, done.stdout[-3000:])
        dist = os.path.join(path, "build", "dist")
        return {name: sha256(os.path.join(dist, name)) for name in (ZIP, DEB)} | {
            "tonebird.exe": sha256(os.path.join(path, "build", "win", "tonebird.exe"))}

    def test_two_clones(self):
        first = self.build(os.path.join("a", "tonebird"), "022")
        second = self.build(os.path.join("b", "deeper", "other"), "002")
        self.assertEqual(first, second)
        head = run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"]).stdout
        if not head:  # the checkout is the commit: its artifacts are the same too
            self.assertEqual(first[ZIP], sha256(os.path.join(DIST_DIR, ZIP)))
            self.assertEqual(first[DEB], sha256(os.path.join(DIST_DIR, DEB)))
        for name, digest in sorted(first.items()):
            print("\n  %s %s" % (digest, name), end="")


if __name__ == "__main__":
    unittest.main()
