"""Choosing the instrument with the real scroll bar."""
import time
import unittest

from session import PianoCase


class InstrumentBar(PianoCase):
    def program_changes(self, app, since=0):
        return [w >> 8 for _, w in app.short_messages()[since:] if w & 0xF0 == 0xC0]

    def shown(self):
        """The number in the box and the bar's position, as the window has them."""
        _, controls = self.host.wait_window("Tonebird", "#32770", timeout=10)
        return (self.control(controls, 1001)["text"], self.control(controls, 1000)["scroll_pos"])

    def wait_changes(self, app, since, count):
        app.wait_midi(lambda c: len(self.program_changes(app, since)) >= count, timeout=5)
        app.wait_quiet()  # and anything still to come
        return self.program_changes(app, since)

    def test_arrows_thumb_and_trough_choose_the_instrument(self):
        app, window, controls = self.start("instrument")
        bar = self.control(controls, 1000)
        x, y, w, h = bar["x"], bar["y"], bar["w"], bar["h"]
        mid_y = y + h // 2
        arrow = h  # the arrows are square

        # Right arrow: one step, then the closing SB_ENDSCROLL sends it again.
        since = len(app.short_messages())
        self.host.click(x + w - arrow // 2, mid_y)
        self.assertEqual([1, 1], self.wait_changes(app, since, 2))
        self.assertEqual(("1", 1), self.shown())

        # Left arrow, at 1 and then at 0, where it stays.
        for expected in (0, 0):
            since = len(app.short_messages())
            self.host.click(x + arrow // 2, mid_y)
            self.assertEqual([expected, expected], self.wait_changes(app, since, 2))
        self.assertEqual(("0", 0), self.shown())

        # Drag the thumb to the middle of the trough: a change for each move the
        # bar reports, one at the release and one more at the end.
        since = len(app.short_messages())
        self.host.press(x + arrow + 4, mid_y)
        for step in range(1, 9):
            self.host.drag_to(x + arrow + 4 + step * (w // 2 - arrow) // 8, mid_y)
            time.sleep(0.05)
        self.host.release()
        changes = self.wait_changes(app, since, 3)
        text, pos = self.shown()
        self.assertGreater(pos, 20)
        self.assertLess(pos, 107)
        self.assertEqual(str(pos), text)
        self.assertEqual([pos, pos], changes[-2:])
        self.assertEqual(sorted(changes), changes, "the drag went one way")
        self.assertGreaterEqual(len(changes), 3)

        # A click in the trough right of the thumb: one step, not a page.
        since = len(app.short_messages())
        self.host.click(x + w - arrow - 4, mid_y)
        self.assertEqual([pos + 1, pos + 1], self.wait_changes(app, since, 2))
        self.assertEqual((str(pos + 1), pos + 1), self.shown())
        self.shot("instrument-bar-moved", window)

        # The next key plays on the program chosen last (a note-off for note 0
        # may come between, when the count restarted by the box runs out).
        since = len(app.short_messages())
        self.host.click_control(self.control(controls, 1019))
        app.wait_midi(lambda c: any(w == 0x643C90 for _, w in app.short_messages()[since:]))
        words = [w for _, w in app.short_messages()]
        played = words.index(0x643C90)
        changes = [w for w in words[:played] if w & 0xF0 == 0xC0]
        self.assertEqual(0xC0 | (pos + 1) << 8, changes[-1])
        self.assertEqual([], [w for w in words[since:played] if w != 0x90])


if __name__ == "__main__":
    unittest.main()
