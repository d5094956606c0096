"""The one Wine host shared by every end-to-end test of a run."""
import atexit
import os
import unittest

from winehost import Host

WIN_DIR = os.environ.get("TONEBIRD_WIN_DIR", "build/win")
WORK_DIR = os.environ.get("TONEBIRD_E2E_DIR", "build/e2e")
SCREENS = os.path.join(WORK_DIR, "screens")

_host = None


def host():
    """Starts the display and makes the fresh prefix on first use."""
    global _host
    if _host is None:
        _host = Host(WORK_DIR, WIN_DIR)
        _host.start_display()
        _host.make_prefix(fresh=True)
        atexit.register(_host.stop)
    return _host


def exe_path():
    return os.path.join(WIN_DIR, "tonebird.exe")


# Dialog base units of the template's font as mapped in the prefix: 11 x 21
# pixels, so one unit is 11/4 pixels across and 21/8 down.
def dlu_x(units):
    return (units * 11 + 2) // 4  # MulDiv(units, 11, 4), rounded


def dlu_y(units):
    return (units * 21 + 4) // 8  # MulDiv(units, 21, 8), rounded


class PianoCase(unittest.TestCase):
    """A test that starts the piano; whatever it leaves running is ended."""

    def setUp(self):
        self.host = host()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.kill()
        self.host.wait_gone("Tonebird", timeout=5)

    def start(self, name, lang_env=None, relay=False):
        app = self.host.start(name, lang_env, relay)
        self.apps.append(app)
        window, controls = self.host.wait_window("Tonebird", "#32770")
        return app, window, controls

    def control(self, controls, cid):
        for c in controls:
            if c["id"] == cid:
                return c
        self.fail("no control %d" % cid)

    def shot(self, name, window):
        return self.host.screenshot(os.path.join(SCREENS, name + ".png"),
                                    (window["x"], window["y"], window["w"], window["h"]))
