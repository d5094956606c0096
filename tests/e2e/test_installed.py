"""The Debian package as a user gets it: unpacked into a folder of its own and
started by its `tonebird` command, as an ordinary user with a fresh home, on a
display of the test's and with a sound server of that user's."""
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest

from recording import Recording, equal_tempered
from session import WORK_DIR
from soundserver import PulseServer
from winehost import Host

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DIST_DIR = os.environ.get("TONEBIRD_DIST_DIR", os.path.join(ROOT, "build", "dist"))
A4 = 69


def version():
    with open(os.path.join(ROOT, "VERSION")) as f:
        return f.read().strip()


def user():
    """The user the program runs as: nobody where the tests run as root."""
    return pwd.getpwnam("nobody") if os.geteuid() == 0 else pwd.getpwuid(os.getuid())


def reachable(path):
    """Whether every folder above path lets other users through."""
    path = os.path.dirname(os.path.abspath(path))
    while path != "/":
        if not os.stat(path).st_mode & 0o001:
            return False
        path = os.path.dirname(path)
    return True


def sound_card():
    try:
        with open("/proc/asound/cards") as f:
            return any(line[:4].strip().isdigit() for line in f)
    except OSError:
        return False


def started(pid):
    """When a process started, in clock ticks since the machine booted."""
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def close(display, window):
    """As the desktop's close button does: WM_DELETE_WINDOW to the window."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(display)
    target = d.create_resource_object("window", window)
    event = protocol.event.ClientMessage(
        window=target, client_type=d.intern_atom("WM_PROTOCOLS"),
        data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    target.send_event(event, event_mask=X.NoEventMask)
    d.sync()  # sent, before the connection closes
    d.close()


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = user()
        cls.work = os.path.abspath(os.path.join(WORK_DIR, "installed"))
        if os.path.exists(cls.work):
            shutil.rmtree(cls.work)
        os.makedirs(cls.work)
        if cls.user.pw_uid != os.getuid() and not reachable(WORK_DIR):
            # A checkout in a folder of root's alone (mktemp -d, say): the
            # user that the program runs as could not reach its home there.
            os.rmdir(cls.work)
            cls.work = tempfile.mkdtemp(prefix="tonebird-installed-")
            cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.began = started(os.getpid())  # the test's own processes start after
        deb = os.path.join(DIST_DIR, "tonebird_%s_amd64.deb" % version())
        cls.root = os.path.join(cls.work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True)
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        os.chown(cls.home, cls.user.pw_uid, cls.user.pw_gid)
        for folder in {WORK_DIR, cls.work}:
            os.chmod(folder, 0o755)  # for the user to reach its home
        cls.screen = Host(os.path.join(cls.work, "display"), cls.root)
        cls.screen.start_display()
        cls.display = cls.screen.display
        cls.server = PulseServer(os.path.join(cls.work, "pulse"), user=cls.user.pw_uid).start()

    @classmethod
    def tearDownClass(cls):
        # Whatever a failed test left of the program goes with it.
        for line in cls.processes():
            try:
                os.kill(int(line.split()[0]), 9)
            except OSError:
                pass
        cls.server.stop()
        cls.screen.xvfb.terminate()
        cls.screen.xvfb.wait()

    def tonebird(self, *args, sound=True, display=True, name="start"):
        """Starts the command as the user, with a bare environment as a
        desktop's menu gives it; its lines go to name.out."""
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "USER": self.user.pw_name}
        if display:
            env["DISPLAY"] = self.display
        if sound:
            env["PULSE_SERVER"] = self.server.env["PULSE_SERVER"]
        out = open(os.path.join(self.work, name + ".out"), "w")
        as_user = {} if os.geteuid() else {"user": self.user.pw_uid, "group": self.user.pw_gid,
                                            "extra_groups": []}
        proc = subprocess.Popen([os.path.join(self.root, "usr", "bin", "tonebird")] + list(args),
                                env=env, cwd=self.home, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, **as_user)
        out.close()
        return proc

    def said(self, name):
        with open(os.path.join(self.work, name + ".out"), encoding="utf-8") as f:
            return f.read()

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], check=False, timeout=30,
                              env=dict(os.environ, DISPLAY=self.display),
                              stdout=subprocess.PIPE, text=True).stdout

    def window(self):
        found = self.xdotool("search", "--onlyvisible", "--name", "^Tonebird$").split()
        return int(found[0]) if found else None

    def wait_window(self, proc, timeout):
        end = time.time() + timeout
        while time.time() < end and proc.poll() is None:
            if self.window():
                return self.window()
            time.sleep(0.5)
        self.fail("no Tonebird window within %.0f s; it said:\n%s" % (timeout, self.said("first")))

    @classmethod
    def processes(cls):
        """The user's processes that started since the test did, but the sound
        server, which the desktop runs: the program's, and what it started."""
        listed = subprocess.run(["pgrep", "-l", "-u", str(cls.user.pw_uid)], check=False,
                                stdout=subprocess.PIPE, text=True).stdout.split("\n")[:-1]
        found = []
        for line in listed:
            pid = int(line.split()[0])
            try:
                if pid != cls.server.proc.pid and started(pid) >= cls.began:
                    found.append(line)
            except OSError:
                pass  # gone meanwhile
        return found

    def close_and_wait(self, proc, name):
        """Closes the window; the command ends, and with it everything it started."""
        # Looked up again: Wine makes the X window anew when it first shows it
        # as managed, which a busy machine can let a search see before.
        close(self.display, self.window())
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            # Once in a full run the first request went unheeded: as a person
            # would, click the close box again, and say so.
            print("\n  the window was still open 15 s after the close request; asked again")
            if self.window():
                close(self.display, self.window())
        self.assertEqual(0, proc.wait(30), self.said(name))
        end = time.time() + 15
        while self.processes() and time.time() < end:
            time.sleep(0.2)
        self.assertEqual([], self.processes(), "left running after the window closed")
        self.assertIn("Tonebird has closed.", self.said(name))

    def synth_log(self):
        path = os.path.join(self.home, ".local", "state", "tonebird", "synth", "synth.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_command(self):
        proc = self.tonebird("--version", name="version")
        self.assertEqual(0, proc.wait(30))
        self.assertEqual("tonebird %s\n" % version(), self.said("version"))
        proc = self.tonebird(display=False, name="headless")
        self.assertEqual(1, proc.wait(30))
        self.assertIn("Tonebird needs a desktop", self.said("headless"))
        self.assertEqual([], os.listdir(os.path.join(self.home, ".local", "share", "tonebird")),
                         "a start without a desktop made no prefix")

    def test_first_start_then_again(self):
        # The first start makes the user's prefix, and the piano is heard.
        started = time.time()
        proc = self.tonebird(name="first")
        self.wait_window(proc, 240)
        first_s = time.time() - started
        said = self.said("first")
        self.assertIn("Setting up the Wine prefix in %s/.local/share/tonebird/prefix" % self.home,
                      said)
        self.assertIn("Sound: to the sound server's (PulseAudio or PipeWire) output.", said)
        end = time.time() + 30
        while "client 1 connected" not in self.synth_log() and time.time() < end:
            time.sleep(0.2)
        self.assertIn("client 1 connected", self.synth_log())
        capture = self.server.record("installed")
        geometry = self.xdotool("getwindowgeometry", "--shell", self.window())
        box = dict(line.split("=") for line in geometry.split())
        # The keyboard plays the window under the pointer; "." is A4.
        self.xdotool("mousemove", "--sync", int(box["X"]) + int(box["WIDTH"]) // 2,
                     int(box["Y"]) + int(box["HEIGHT"]) // 3)
        self.xdotool("key", "period")
        rec = Recording(capture.stop(), capture.started_ms)
        onset = rec.onset_after(rec.started_ms, threshold_db=-50.0, within_ms=rec.duration_ms())
        self.assertIsNotNone(onset, "nothing heard")
        self.assertAlmostEqual(equal_tempered(A4), rec.pitch(onset + 100, onset + 600),
                               delta=equal_tempered(A4) * 0.01)
        self.close_and_wait(proc, "first")
        for folder in ("share", "state"):
            mode = os.stat(os.path.join(self.home, ".local", folder, "tonebird")).st_mode
            self.assertEqual(0o700, mode & 0o777, folder)

        # The second reuses the prefix; without a sound server it plays silent.
        started = time.time()
        proc = self.tonebird(sound=False, name="second")
        self.wait_window(proc, 120)
        second_s = time.time() - started
        said = self.said("second")
        self.assertNotIn("Setting up", said)
        self.assertIn("Sound: to the ALSA sound card's output." if sound_card() else
                      "Sound: no sound output here (no PipeWire, PulseAudio or sound card); "
                      "the piano plays silent.", said)
        self.close_and_wait(proc, "second")
        print("\n  the window after %.1f s at the first start, %.1f s at the second"
              % (first_s, second_s))


if __name__ == "__main__":
    unittest.main()
