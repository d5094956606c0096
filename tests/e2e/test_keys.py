"""Playing the keys of the real program with the mouse and the keyboard."""
import time
import unittest

from keys import KEYS
from session import PianoCase

VELOCITY = 100
TICK_MS = 200
# Wine's timers fire on the message loop's next pass after they fall due; the
# note-offs measured here came 0 to 30 ms late, more on a loaded machine.
TOLERANCE_MS = 90  # wide for a loaded machine, and still short of the next tick
QUESTION = "終了してもよろしいですか?"
CAPTION = "終了確認"


def note_on(note):
    return 0x90 | note << 8 | VELOCITY << 16


def note_off(note):
    return 0x90 | note << 8


class Keys(PianoCase):
    def settled(self, name):
        """The piano, once the count begun at start-up has run out."""
        app, window, controls = self.start(name)
        app.wait_midi(lambda c: sum(n == "data" for _, n, _ in c) >= 2, timeout=5)
        return app, window, controls

    def test_every_key_clicked_plays_its_note_after_a_reset(self):
        app, window, controls = self.settled("keys-all")
        for cid, _, _ in KEYS:
            self.host.click_control(self.control(controls, cid))
        calls = app.wait_midi(
            lambda c: sum(n == "data" and a >> 16 == VELOCITY
                          for _, n, a in c) >= len(KEYS))
        played = []
        for i, (_, name, args) in enumerate(calls):
            if name == "data" and args >> 16 == VELOCITY:
                self.assertEqual("reset", calls[i - 1][1], "no reset before note-on")
                played.append(args)
        self.assertEqual([note_on(note) for _, note, _ in KEYS], played)

    def test_a_single_click_ends_two_seconds_later(self):
        app, window, controls = self.settled("keys-single")
        self.host.click_control(self.control(controls, 1019))
        messages = app.wait_midi(lambda c: note_off(60) in self.words(c), timeout=5)
        on = self.time_of(messages, note_on(60))
        off = self.time_of(messages, note_off(60))
        self.assertAlmostEqual(2000, off - on, delta=TOLERANCE_MS)
        print("\n  single key: note-off %.0f ms after note-on" % (off - on))

    def test_a_second_click_sounds_for_the_ticks_left(self):
        app, window, controls = self.settled("keys-second")
        for attempt in range(3):
            before = len(app.midi())
            self.host.click_control(self.control(controls, 1019))
            time.sleep(0.58)  # with the click's own delay, about 700 ms: between ticks 3 and 4
            self.host.click_control(self.control(controls, 1044))
            messages = app.wait_midi(lambda c: note_off(84) in self.words(c[before:]), timeout=5)
            messages = messages[before:]
            first = self.time_of(messages, note_on(60))
            second = self.time_of(messages, note_on(84))
            off = self.time_of(messages, note_off(84))
            gap = second - first
            if 30 < gap % TICK_MS < TICK_MS - 30:
                break  # clear of a tick, so the count at the second click is certain
        ticks = int(gap // TICK_MS)
        self.assertNotIn(note_off(60), self.words(messages))  # the reset cut it instead
        self.assertAlmostEqual((10 - ticks) * TICK_MS, off - second, delta=TOLERANCE_MS)
        print("\n  second key %.0f ms after the first: note-off %.0f ms after it"
              % (gap, off - second))

    def test_a_note_ends_on_time_though_the_window_was_kept_busy(self):
        app, window, controls = self.settled("keys-busy")
        before = len(app.midi())
        # Busy from 300 ms to 1100 ms into the note: the ticks of 400 to 1000 ms
        # are not read one by one.
        start, end, paints = self.host.hold(300, 800)
        messages = app.wait_midi(lambda c: note_off(60) in self.words(c[before:]), timeout=5)
        messages = messages[before:]
        on = self.time_of(messages, note_on(60))
        off = self.time_of(messages, note_off(60))
        self.assertGreater(paints, 10)  # it was kept painting
        self.assertLess(start, on + 2 * TICK_MS)
        self.assertGreater(end, start + 3 * TICK_MS)
        self.assertAlmostEqual(max(on + 2000, end), off, delta=TOLERANCE_MS)
        print("\n  busy from %.0f to %.0f ms (%d paints): note-off %.0f ms after note-on"
              % (start - on, end - on, paints, off - on))

    def test_a_focused_key_plays_once_with_the_space_bar(self):
        app, window, controls = self.settled("keys-space")
        self.host.click_control(self.control(controls, 1031))  # takes the focus
        app.wait_midi(lambda c: self.words(c).count(note_on(62)) == 1, timeout=5)
        self.host.key("space")
        app.wait_midi(lambda c: self.words(c).count(note_on(62)) >= 2, timeout=5)
        self.assertEqual(2, self.words(app.wait_quiet()).count(note_on(62)))

    def test_exit_button_asks_in_japanese_no_stays_yes_quits(self):
        app, window, controls = self.settled("keys-exit")
        toolbar = [c for c in controls if c["class"] == "ToolbarWindow32"][0]
        self.host.click(toolbar["x"] + 12, toolbar["y"] + 13)
        box, box_controls = self.host.wait_window(CAPTION, "#32770", timeout=10)
        self.assertIn(QUESTION, [c["text"] for c in box_controls])
        self.shot("exit-question", box)
        self.assertEqual({6, 7}, {c["id"] for c in box_controls if c["class"] == "Button"})

        self.host.click_control([c for c in box_controls if c["id"] == 7][0])  # No
        self.assertTrue(self.host.wait_gone(CAPTION))
        self.assertIsNone(app.wait_exit(1.0))
        self.host.wait_window("Tonebird", "#32770", timeout=10)  # still there

        self.host.click(toolbar["x"] + 12, toolbar["y"] + 13)
        box, box_controls = self.host.wait_window(CAPTION, "#32770", timeout=10)
        self.host.click_control([c for c in box_controls if c["id"] == 6][0])  # Yes
        self.assertEqual(0, app.wait_exit(10))

    @staticmethod
    def words(calls):
        return [a for _, n, a in calls if n == "data"]

    def time_of(self, calls, word):
        for t, n, a in calls:
            if n == "data" and a == word:
                return t
        self.fail("no message %08x in %r" % (word, calls))


if __name__ == "__main__":
    unittest.main()
