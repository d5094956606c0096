"""Starting and closing the real program, as a person sees it."""
import os
import socket
import time
import unittest

from PIL import Image, ImageChops, ImageStat

import layout
from session import PianoCase, built_exes, dlu_x, dlu_y, link_to

ICON = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "art", "tonebird.ico")

BS_TYPEMASK = 0x000F  # the dialog manager moves the default-button mark at will
WS_BORDER = 0x00800000  # an edit box's border becomes its client edge
# What the program writes into the boxes at start; the bars have no text.
STARTING_TEXT = {1001: "0", 1002: "アコースティックグランドピアノ", 1003: "100", 1004: "2.0"}
ES_READONLY = 0x0800  # the name box is made read-only at start


def icon_difference(shot):
    """Mean colour difference between the title bar's icon and the program's
    icon at 16 x 16, at the best of a few positions near the top-left corner."""
    icon = Image.open(ICON).convert("RGB").resize((16, 16), Image.NEAREST)
    best = 255.0
    for dx in range(2, 9):
        for dy in range(2, 7):
            drawn = shot.crop((dx, dy, dx + 16, dy + 16))
            diff = ImageStat.Stat(ImageChops.difference(drawn, icon)).mean
            best = min(best, sum(diff) / 3)
    return best


class StartAndClose(PianoCase):
    def test_window_shows_every_control_where_the_template_puts_it(self):
        app, window, controls = self.start("start-layout")

        self.assertEqual("Tonebird", window["text"])
        self.assertEqual((0, 0), (window["x"], window["y"]))
        self.assertEqual((800, 541), (window["client_w"], window["client_h"]))
        self.assertLess(icon_difference(self.shot("start", window)), 40,
                        "the title bar does not show the program's icon")

        keyed = [c for c in controls if c["id"] != 0]
        self.assertEqual([c[0] for c in layout.CONTROLS], [c["id"] for c in keyed])
        ox, oy = window["client_x"], window["client_y"]
        for want, got in zip(layout.CONTROLS, keyed):
            cid, cls, text, x, y, cx, cy, style, _ = want
            with self.subTest(id=cid):
                self.assertEqual(cls.lower(), got["class"].lower())
                self.assertEqual(STARTING_TEXT.get(cid, text), got["text"])
                self.assertEqual((ox + dlu_x(x), oy + dlu_y(y), dlu_x(cx), dlu_y(cy)),
                                 (got["x"], got["y"], got["w"], got["h"]))
                mask = ~(BS_TYPEMASK if cls == "Button" else WS_BORDER)
                if cid == 1002:
                    style |= ES_READONLY
                self.assertEqual((layout.WS_CHILD | layout.WS_VISIBLE | style) & mask & 0xFFFFFFFF,
                                 got["style"] & mask & 0xFFFFFFFF)

        toolbars = [c for c in controls if c["class"] == "ToolbarWindow32"]
        self.assertEqual(1, len(toolbars))
        self.assertEqual((ox, oy, 800), (toolbars[0]["x"], toolbars[0]["y"], toolbars[0]["w"]))

    def test_starts_on_instrument_zero_sent_first_to_the_mapper(self):
        app, window, controls = self.start("start-midi")
        self.assertEqual("0", self.control(controls, 1001)["text"])
        self.assertEqual(0, self.control(controls, 1000)["scroll_pos"])

        # The device is the mapper's: it hears of the port only through device -1.
        events = app.wait_midi(lambda c: any(n == "synth" for _, n, _ in c))
        self.assertEqual("open", events[0][1])
        self.assertEqual([0xC0], [w for _, n, w in events if n == "data"][:1])
        self.assertIn("synth", [n for _, n, _ in events])  # the host took the device's proof

    def test_start_up_count_ends_with_a_note_off_for_note_zero(self):
        for device in (True, False):
            with self.subTest(device=device):
                app, window, controls = self.start("start-count-%s" % ("device" if device else "none"),
                                                   relay=True, device=device,
                                                   trace_winmm=not device)
                if device:
                    read = app.midi
                    is_off = lambda e: e[1] == "data" and e[2] == 0x90  # noqa: E731
                    # The boxes' notifications come before the port is open:
                    # their resets reach no device.
                    first = ["open", "data"]
                else:
                    read = app.midi_calls
                    is_off = lambda e: e[1] == "midiOutShortMsg" and e[2].endswith("00000090")  # noqa: E731
                    # The instrument box's two notifications, then the open that fails;
                    # the boxes that only the program fills report nothing that resets.
                    first = ["midiOutReset"] * 2 + ["midiOutOpen", "midiOutShortMsg"]
                calls = app.wait_midi(lambda c: any(is_off(e) for e in c), timeout=6, source=read)
                # (The device's own thread says when the host has let it in.)
                self.assertEqual(first, [n for _, n, _ in calls if n != "synth"][:len(first)])
                app.wait_midi(lambda _: any(n == "KillTimer" for _, n, _ in app.timers()))
                timers = app.timers()
                starts = [t for t, n, a in timers
                          if n == "SetTimer" and a.endswith(",00000064,000000c8,00000000")]
                kills = [t for t, n, a in timers if n == "KillTimer" and a.endswith(",00000064")]
                self.assertGreaterEqual(len(starts), 2)
                self.assertEqual(1, len(kills))
                off = [t for t, n, a in calls if is_off((t, n, a))][0]
                # Ten ticks after the last (re)start: Wine focuses the box as the window
                # is first activated, and that notification restarts the timer once more.
                self.assertAlmostEqual(2000, off - starts[-1], delta=90)
                # The note-off, then the kill: in order on the two clocks, which
                # are one clock read at different points of the calls.
                self.assertLessEqual(off, kills[0] + 5)
                app.kill()
                self.host.wait_gone("Tonebird")

    def test_without_the_synthesizer_the_device_opens_silent_and_the_piano_plays(self):
        with socket.socket() as s:  # a port where nothing listens
            s.bind(("127.0.0.1", 0))
            nobody = s.getsockname()[1]
        app, window, controls = self.start("no-synth", lang_env=link_to(self.host, "nobody", nobody))
        self.host.click_control(self.control(controls, 1019))
        events = app.wait_midi(lambda c: (("data", 0x643C90) in [e[1:] for e in c]), timeout=5)
        self.assertEqual("open", events[0][1])
        self.assertIn(("data", 0x643C90), [e[1:] for e in events])
        names = [e[1] for e in events]
        self.assertIn("silent", names)
        self.assertNotIn("synth", names)

    def test_without_a_midi_device_the_piano_still_works_silently(self):
        app, window, controls = self.start("no-device", device=False, trace_winmm=True)
        app.wait_midi(lambda c: any(n == "midiOutShortMsg" for _, n, _ in c), source=app.midi_calls)
        self.assertRegex(app.trace(), r"midiOutOpen => [1-9][0-9]* hMidi=0+\b")
        self.host.click_control(self.control(controls, 1019))
        calls = app.wait_midi(lambda c: any(a.endswith("00643c90") for _, _, a in c),
                              source=app.midi_calls)
        self.assertIn(("midiOutShortMsg", "0000000000000000, 00643c90"),
                      [(n, a.lower()) for _, n, a in calls])
        self.assertEqual([], app.device())
        self.host.wait_window("Tonebird", "#32770", timeout=10)  # and it answers

    def test_key_captions_are_japanese_in_every_locale(self):
        want = {c[0]: c[2] for c in layout.CONTROLS if c[1] == "Button"}
        for locale, env in (("C", {"LANG": "C"}), ("ja", self.host.japanese_locale())):
            with self.subTest(locale=locale):
                app, window, controls = self.start("captions-" + locale, env)
                self.shot("captions-" + locale, window)
                got = {c["id"]: c["text"] for c in controls if c["id"] in want}
                self.assertEqual(want, got)
                app.kill()
                self.host.wait_gone("Tonebird")

    def test_every_build_starts_and_plays(self):
        want = {c[0]: c[2] for c in layout.CONTROLS if c[1] == "Button"}
        for toolchain, exe in built_exes():
            with self.subTest(toolchain=toolchain):
                app, window, controls = self.start("build-" + toolchain, exe=exe)
                self.assertEqual(want, {c["id"]: c["text"] for c in controls if c["id"] in want})
                self.host.click_control(self.control(controls, 1019))
                app.wait_midi(lambda c: 0x643C90 in [w for _, w in app.short_messages()])
                words = [w for _, w in app.short_messages()]
                self.assertEqual(0xC0, words[0])
                self.assertIn(0x643C90, words)
                app.kill()
                self.host.wait_gone("Tonebird")

    def test_the_program_s_build_folders_hold_no_dll_named_as_a_system_one(self):
        system32 = os.path.join(self.host.env["WINEPREFIX"], "drive_c", "windows", "system32")
        system = {name.lower() for name in os.listdir(system32)}
        for toolchain, exe in built_exes():
            with self.subTest(toolchain=toolchain):
                folder = os.path.dirname(exe)
                dlls = [n for n in os.listdir(folder) if n.lower().endswith(".dll")]
                self.assertEqual([], [n for n in dlls if n.lower() in system])

    def test_title_bar_close_box_ends_with_exit_code_zero_without_a_question(self):
        app, window, controls = self.start("close-box")
        # Wine draws the caption itself: the close box is the last one on the right.
        self.host.click(window["x"] + window["w"] - 3 - 9, window["y"] + 3 + 9)
        # A question would keep the program until it is answered: it ends by
        # itself, and no question is seen while it ends.
        end = time.time() + 10
        while app.proc.poll() is None and time.time() < end:
            self.assertIsNone(self.host.find("終了確認", answering=False))
        self.assertEqual(0, app.wait_exit(1))


if __name__ == "__main__":
    unittest.main()
