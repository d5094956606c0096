"""Messages from another program: a storm of them, and the piano afterwards."""
import time
import unittest

from session import PianoCase

MARK_INSTRUMENT, MARK_STRENGTH, MARK_LENGTH = 77, 77, 3  # the storm's last words
MARK_NAME = "シャクハチ"  # instrument 77
MARK_NOTE_ON = 0x90 | 60 << 8 | MARK_STRENGTH << 16
GROWTH_KB = 4096  # of the resident memory: far below what a leak in 13000 messages makes


class Storm(PianoCase):
    def state(self, app):
        return app.rss_kb(), app.gdi_objects(), self.host.window_count()

    def test_the_piano_comes_through_a_storm_of_messages_unchanged(self):
        app, window, controls = self.start("storm", channels=",+gdi")
        app.wait_midi(lambda c: sum(n == "data" for _, n, _ in c) >= 2, timeout=5)
        # A small storm first, so that every cache has been filled.
        self.host.storm(500, 300, 1)
        app.wait_midi(lambda c: MARK_NOTE_ON in [w for _, w in app.short_messages()], timeout=60)
        time.sleep(1.0)
        rss, gdi, windows = self.state(app)
        since = len(app.short_messages())

        done = self.host.storm(10000, 3000, 2)
        self.assertEqual(10000, done["posted"][0])
        app.wait_midi(lambda c: MARK_NOTE_ON in [w for _, w in app.short_messages()[since:]],
                      timeout=300)
        time.sleep(1.0)
        print("\n  storm: %d posted (%d retries), %d repaints in %d ms" % (
            done["posted"][0], done["posted"][1], done["repainted"][0], done["repainted"][1]))

        # Alive, answering, and its controls agree with each other and with the port.
        _, controls = self.host.wait_window("Tonebird", "#32770", timeout=10)
        shown = {c["id"]: (c["text"], c["scroll_pos"]) for c in controls if c["id"]}
        self.assertEqual(str(MARK_INSTRUMENT), shown[1001][0])
        self.assertEqual(MARK_INSTRUMENT, shown[1000][1])
        self.assertEqual(str(MARK_STRENGTH), shown[1003][0])
        self.assertEqual(MARK_STRENGTH, shown[1005][1])
        self.assertEqual("0.6", shown[1004][0])
        self.assertEqual(MARK_LENGTH, shown[1006][1])
        self.assertEqual(MARK_NAME, shown[1002][0])
        words = [w for _, w in app.short_messages()]
        changes = [w >> 8 for w in words if w & 0xFF == 0xC0]
        self.assertEqual(MARK_INSTRUMENT, changes[-1])

        # Every word well-formed: a channel-1 note or program change, data bytes below 0x80.
        for w in words:
            status, data1, data2 = w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF
            self.assertIn(status, (0x90, 0xC0), "%08x" % w)
            self.assertLess(data1, 0x80, "%08x" % w)
            self.assertLess(data2, 0x80, "%08x" % w)
            self.assertEqual(0, w >> 24, "%08x" % w)
            if status == 0x90 and data2:
                self.assertTrue(55 <= data1 <= 84, "a note-on for no key: %08x" % w)
            if status == 0xC0:
                self.assertEqual(0, data2, "%08x" % w)

        # Nothing has grown.
        rss_after, gdi_after, windows_after = self.state(app)
        print("  resident memory %d -> %d KB, GDI objects %s -> %s, windows %d -> %d" % (
            rss, rss_after, gdi, gdi_after, windows, windows_after))
        self.assertEqual(windows, windows_after)
        self.assertLessEqual(gdi_after, gdi + 2)
        self.assertLess(rss_after - rss, GROWTH_KB)
        self.shot("after-storm", window)


if __name__ == "__main__":
    unittest.main()
