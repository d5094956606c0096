"""Playing the real program from the computer keyboard, and the key shown held down."""
import time
import unittest

from keys import KEYS
from session import PianoCase

BST_PUSHED = 0x0004

def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


class Keyboard(PianoCase):
    def note_ons(self, app, since=0):
        return [w for _, w in app.short_messages()[since:] if w & 0xFF == 0x90 and w >> 16]

    def live(self):
        return self.host.wait_window("Tonebird", "#32770", timeout=10)

    def idle(self, app):
        """Whether the last note-on has had its note-off."""
        words = [w for _, w in app.short_messages()]
        ons = [i for i, w in enumerate(words) if w & 0xFF == 0x90 and w >> 16]
        return not ons or (words[ons[-1]] & 0xFFFF) in words[ons[-1] + 1:]

    def shown_down(self, want, timeout=5.0):
        """The keys shown pushed, once they are want (or the time is up)."""
        end = time.time() + timeout
        while True:
            down = [c["id"] for c in self.live()[1]
                    if c["class"] == "Button" and c["state"] & BST_PUSHED]
            if down == want or time.time() > end:
                return down
            time.sleep(0.1)

    def test_the_first_key_pressed_after_start_sounds(self):
        app, window, controls = self.start("keyboard-first")
        self.assertEqual(1019, window["focus"])  # the keys have the focus, not box 1001
        self.host.key("v")
        app.wait_midi(lambda c: note_on(60) in self.note_ons(app), timeout=5)
        self.assertEqual([note_on(60)], self.note_ons(app))

    def test_both_rows_play_their_notes_in_order(self):
        app, window, controls = self.start("keyboard-rows")
        for _, _, name in KEYS:
            self.host.xdotool("key", "--delay", "60", name)
        app.wait_midi(lambda c: len(self.note_ons(app)) >= len(KEYS), timeout=10)
        self.assertEqual([note_on(note) for _, note, _ in KEYS], self.note_ons(app))
        self.assertEqual("0", self.control(self.live()[1], 1001)["text"])  # nothing typed

    def test_a_key_held_for_a_second_plays_once(self):
        app, window, controls = self.start("keyboard-held")
        self.host.xdotool("keydown", "b")
        time.sleep(1.0)  # held: the keyboard repeats the key meanwhile
        self.host.xdotool("keyup", "b")
        app.wait_midi(lambda c: self.note_ons(app), timeout=5)
        app.wait_quiet(quiet=0.5, timeout=5)  # a repeat that played would be in by now
        self.assertEqual([note_on(62)], self.note_ons(app))

    def test_digits_typed_into_the_strength_box_play_nothing_and_esc_hands_back(self):
        app, window, controls = self.start("keyboard-box")
        self.type_into(self.control(controls, 1003), "64")
        _, live = self.live()
        self.assertEqual(("64", 64), (self.control(live, 1003)["text"],
                                      self.control(live, 1005)["scroll_pos"]))
        self.assertEqual([], self.note_ons(app))  # 6 and 4 are keys outside the box

        self.host.key("Escape")
        self.host.key("v")
        app.wait_midi(lambda c: note_on(60, 64) in self.note_ons(app), timeout=5)
        self.assertEqual([note_on(60, 64)], self.note_ons(app))
        self.assertEqual(1019, self.live()[0]["focus"])

    def test_the_sounding_key_is_shown_held_down_until_its_note_ends(self):
        app, window, controls = self.start("keyboard-shown")
        app.wait_midi(lambda c: sum(n == "data" for _, n, _ in c) >= 2, timeout=5)  # settled
        self.host.key("comma")  # G4, key 1032
        app.wait_midi(lambda c: note_on(67) in self.note_ons(app), timeout=5)
        self.assertEqual([1032], self.shown_down([1032]))
        self.shot("keyboard-key-down", window)

        # C6 played again while it sounds, by a second click and by the space
        # bar (the click gave it the focus), each right after the first press,
        # so that the new note has its whole length for the reading. The button
        # clears its own pushed look as it is let go; the new note shows it down.
        c6 = self.control(controls, 1044)
        for again in ("click", "space bar"):
            with self.subTest(again=again):
                # Idle first: the count of the note before has run out.
                app.wait_midi(lambda c: self.idle(app), timeout=5)
                seen = len(self.note_ons(app))
                self.host.click_control(c6)
                app.wait_midi(lambda c: len(self.note_ons(app)) > seen, timeout=5)
                if again == "space bar":
                    self.host.key("space")
                else:
                    self.host.click_control(c6)
                app.wait_midi(lambda c: len(self.note_ons(app)) > seen + 1, timeout=5)
                self.assertEqual([note_on(84)] * 2, self.note_ons(app)[seen:])
                self.assertEqual([1044], self.shown_down([1044]))
                # ... during the new note, which has not ended yet
                last_on = [t for t, w in app.short_messages() if w == note_on(84)][-1]
                self.assertNotIn(0x5490, [w for t, w in app.short_messages() if t > last_on])

        # The last note's own note-off, not an earlier one's.
        app.wait_midi(lambda c: 0x5490 in [w for t, w in app.short_messages() if t > last_on],
                      timeout=5)
        self.assertEqual([], self.shown_down([]))


if __name__ == "__main__":
    unittest.main()
