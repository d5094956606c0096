"""The Wine hosts shared by the end-to-end tests of a run: one for each font set-up used."""
import atexit
import os
import time
import unittest

from launcher.synth import Synth, link_line
from launcher.wine import windows_path
from winehost import Host

# Under the repository's build folder, whatever the current directory.
BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
WIN_DIR = os.environ.get("TONEBIRD_WIN_DIR", os.path.join(BUILD, "win"))
WORK_DIR = os.environ.get("TONEBIRD_E2E_DIR", os.path.join(BUILD, "e2e"))
SCREENS = os.path.join(WORK_DIR, "screens")
SOUND_WORK_DIR = os.path.join(WORK_DIR, "sound")  # the sound servers of the tests' own

_hosts = {}


def host(fonts="linked"):
    """Starts the display, the synthesizer recording what the device plays, and makes
    the fresh prefix of a font set-up, on first use."""
    if fonts not in _hosts:
        workdir = WORK_DIR if fonts == "linked" else os.path.join(WORK_DIR, "fonts-" + fonts)
        new = Host(workdir, WIN_DIR, fonts)
        atexit.register(new.stop)
        new.synth = Synth(os.path.join(workdir, "synth"), wav=os.path.join(workdir, "synth.wav"))
        new.synth.start()
        new.start_display()
        new.make_prefix(fresh=True)
        _hosts[fonts] = new
    return _hosts[fonts]


def link_to(on, name, port):
    """The device's environment for a link file of the tests' own, naming
    port with the host's secret."""
    path = os.path.join(on.workdir, name + ".link")
    with os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(link_line(port, on.synth.key))
    return {"TONEBIRD_SYNTH_LINK": windows_path(path)}


def exe_path():
    return os.path.join(WIN_DIR, "tonebird.exe")


def built_exes():
    """(toolchain, path) of each build to check: MinGW-w64 GCC's, and clang's
    where the run names its folder."""
    exes = [("gcc", exe_path())]
    if os.environ.get("TONEBIRD_CLANG_DIR"):
        exes.append(("clang", os.path.join(os.environ["TONEBIRD_CLANG_DIR"], "tonebird.exe")))
    return exes


def base_units(window):
    """The dialog base units, in pixels, of a running window: its client area is
    291 x 206 dialog units. The project's own prefix gives 11 x 21."""
    return round(window["client_w"] * 4 / 291), round(window["client_h"] * 8 / 206)


# Dialog units in pixels, as the dialog manager rounds them (MulDiv).
def dlu_x(units, base=11):
    return (units * base + 2) // 4


def dlu_y(units, base=21):
    return (units * base + 4) // 8


class PianoCase(unittest.TestCase):
    """A test that starts the piano; whatever it leaves running is ended."""

    def setUp(self):
        self.host = host()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.kill()
        for app in self.apps:
            # Whatever a test read of the device, all of it went on to the synthesizer.
            self.assertNotIn("dropped", [event for _, event, _ in app.device()])
        for app in self.apps:
            app.host.wait_gone("Tonebird", timeout=5)

    def start(self, name, lang_env=None, relay=False, fonts="linked", exe=None, channels="",
              device=True, trace_winmm=False):
        on = host(fonts)
        app = on.start(name, lang_env, relay, exe, channels, device=device,
                       trace_winmm=trace_winmm)
        self.apps.append(app)
        window, controls = on.wait_window("Tonebird", "#32770")
        return app, window, controls

    def type_into(self, box, text):
        """Clicks into the box, clears it and types text, as a person would."""
        self.host.click_control(box)
        self.host.key("End")
        for _ in range(8):
            self.host.key("BackSpace")
        self.host.xdotool("type", "--delay", "50", text)
        # The box shows it once the program has read the last key, and the
        # box's notifications come inside that.
        self.live_controls(lambda controls: self.control(controls, box["id"])["text"] == text)

    def wait_counted_out(self, app, timeout=5.0):
        """Waits until the note count that the last command restarted has run
        out: after the device's last reset, the note-off that ends the count."""
        def done(events):
            resets = [i for i, (_, event, _) in enumerate(events) if event == "reset"]
            return any(event == "data" and word & 0xFF00FF == 0x90
                       for _, event, word in events[resets[-1] + 1 if resets else 0:])
        self.assertTrue(done(app.wait_midi(done, timeout)), "the note count never ran out")

    def live_controls(self, until=lambda controls: True, timeout=5.0):
        """The window's controls as they stand, once until(controls) holds (or
        the time is up)."""
        end = time.time() + timeout
        while True:
            _, controls = self.host.wait_window("Tonebird", "#32770", timeout=10)
            if until(controls) or time.time() > end:
                return controls
            time.sleep(0.1)

    def control(self, controls, cid):
        for c in controls:
            if c["id"] == cid:
                return c
        self.fail("no control %d" % cid)

    def shot(self, name, window, on=None):
        return (on or self.host).screenshot(os.path.join(SCREENS, name + ".png"),
                                            (window["x"], window["y"], window["w"], window["h"]))
