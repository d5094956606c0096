"""The instrument, strength and length controls of the real program, used with mouse and keyboard."""
import time
import unittest

from session import PianoCase

TICK_MS = 200
TOLERANCE_MS = 90  # wide for a loaded machine, and still short of the next tick
VIOLIN = "ヴァイオリン"


def note_on(note, velocity):
    return 0x90 | note << 8 | velocity << 16


class Dials(PianoCase):
    def settled(self, name):
        """The piano, once the count begun at start-up has run out."""
        app, window, controls = self.start(name)
        app.wait_midi(lambda c: sum(n == "data" for _, n, _ in c) >= 2, timeout=5)
        return app, window, controls

    def live(self, cid):
        _, controls = self.host.wait_window("Tonebird", "#32770", timeout=10)
        return self.control(controls, cid)

    def click_arrow(self, bar, right):
        arrow = bar["h"]  # the arrows are square
        x = bar["x"] + bar["w"] - arrow // 2 if right else bar["x"] + arrow // 2
        self.host.click(x, bar["y"] + bar["h"] // 2)

    def words_after(self, app, since):
        return [w for _, w in app.short_messages()[since:]]

    def test_strength_bar_sets_the_velocity_of_the_next_note(self):
        app, window, controls = self.settled("dials-strength")
        bar = self.control(controls, 1005)
        since = len(app.short_messages())  # the clicks on the bar, and the key
        for _ in range(3):
            self.click_arrow(bar, right=False)
        shown = lambda cs: (self.control(cs, 1003)["text"], self.control(cs, 1005)["scroll_pos"])  # noqa: E731
        self.assertEqual(("97", 97), shown(self.live_controls(lambda cs: shown(cs) == ("97", 97))))

        self.host.click_control(self.control(controls, 1019))
        app.wait_midi(lambda c: note_on(60, 97) in self.words_after(app, since), timeout=5)
        words = self.words_after(app, since)
        self.assertIn(note_on(60, 97), words)
        self.assertEqual([], [w for w in words if w & 0xF0 == 0xC0], "the strength bar "
                         "sent a program change")

    def test_a_length_of_0_4_seconds_ends_the_note_after_400_ms(self):
        app, window, controls = self.settled("dials-length")
        self.type_into(self.control(controls, 1004), ".4")  # shown as 0.4 once left
        self.wait_counted_out(app)  # the count restarted by the typing
        self.assertEqual(2, self.live(1006)["scroll_pos"])

        before = len(app.midi())
        self.host.click_control(self.control(controls, 1019))
        on, off = note_on(60, 100), note_on(60, 0)
        # Read from what the wait returns: a read of its own could see the
        # note-off that the returned events do not hold yet.
        calls = app.wait_midi(lambda c: off in [a for _, n, a in c[before:] if n == "data"],
                              timeout=5)[before:]
        times = {a: t for t, n, a in calls if n == "data"}
        self.assertIn(on, times)
        self.assertIn(off, times)
        self.assertAlmostEqual(2 * TICK_MS, times[off] - times[on], delta=TOLERANCE_MS)
        print("\n  length 0.4 s: note-off %.0f ms after note-on" % (times[off] - times[on]))
        # Leaving the box put the value back in its own form.
        self.assertEqual("0.4", self.live(1004)["text"])

    def test_typed_instrument_then_one_step_to_the_violin(self):
        app, window, controls = self.settled("dials-instrument")
        since = len(app.short_messages())
        self.type_into(self.control(controls, 1001), "39")
        app.wait_midi(lambda c: 0x27C0 in self.words_after(app, since), timeout=5)
        changes = [w >> 8 for w in self.words_after(app, since) if w & 0xF0 == 0xC0]
        self.assertEqual(39, changes[-1])  # "3", then "39", as the digits come
        self.assertEqual(39, self.live(1000)["scroll_pos"])

        self.click_arrow(self.control(controls, 1000), right=True)
        app.wait_midi(lambda c: 0x28C0 in self.words_after(app, since), timeout=5)
        time.sleep(0.3)
        name = self.live(1002)
        self.assertEqual(("40", VIOLIN), (self.live(1001)["text"], name["text"]))
        self.assertEqual(0, name["first_shown"], "the name does not start at its first character")

        # The whole name, in a tip, where the narrow box cannot show it all.
        self.host.drag_to(name["x"] + name["w"] // 2, name["y"] + name["h"] // 2)
        tip = None
        end = time.time() + 5
        while tip is None and time.time() < end:
            tips = [w for w, _ in self.host.probe() if w["class"] == "tooltips_class32"]
            tip = tips[0] if tips else None
        self.assertIsNotNone(tip, "no tip over the name box")
        self.assertEqual(VIOLIN, tip["text"])
        self.shot("dials-filled-in", window)

        # A key then plays on the violin.
        since = len(app.short_messages())
        self.host.click_control(self.control(controls, 1044))
        app.wait_midi(lambda c: note_on(84, 100) in self.words_after(app, since), timeout=5)
        changes = [w for w in self.words_after(app, 0) if w & 0xF0 == 0xC0]
        self.assertEqual(0x28C0, changes[-1])


if __name__ == "__main__":
    unittest.main()
