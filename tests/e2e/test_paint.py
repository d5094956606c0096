"""The window's painted surface, read from screenshots of the real program."""
import os
import subprocess
import time
import unittest

from PIL import Image, ImageChops

import layout
from session import PianoCase, base_units

PICTURE = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "art", "picture.bmp")

DARK_BLUE = (0, 0, 100)
MAGENTA = (255, 0, 255)
DARK_GREY, CYAN = (50, 50, 50), (0, 255, 255)
YELLOW, BLUE = (255, 255, 0), (0, 0, 255)

# Client pixels where a dialog unit is 11/4 x 21/8 pixels (base units of
# 11 x 21); elsewhere the painting scales with the base units.
# Points clear of every control, panel and text.
BACKGROUND = [(20, 170), (380, 200), (780, 200), (400, 530), (399, 150), (750, 150)]
PANEL_FILL = [(345, 140), (345, 290)]
PANELS = [((35, 50, 360, 150), (1001, 1002, 1000)), ((35, 190, 360, 300), (1003, 1005, 1004, 1006))]
# A point on each side of the two panels: left, right, top, bottom.
OUTLINES = [(35, 100), (359, 100), (300, 50), (200, 149),
            (35, 250), (359, 250), (300, 190), (200, 299)]
# Position, number of characters, box colour and text colour of each text.
CAPTIONS = [((50, 42), 5, DARK_GREY, CYAN), ((50, 182), 7, DARK_GREY, CYAN)]
LABELS = [((155, 80), 1, YELLOW, BLUE), ((200, 80), 3, YELLOW, BLUE),
          ((70, 221), 2, YELLOW, BLUE), ((70, 266), 2, YELLOW, BLUE)]
# Each label and its box: the label after the box (+1) or before it (-1).
BESIDE = [((155, 80), 1001, +1), ((200, 80), 1002, -1), ((70, 221), 1003, -1),
          ((70, 266), 1004, -1)]
PICTURE_AT = (400, 40)
JUST_BESIDE = 24  # pixels at most between a label and its box


def mul_div(a, b, c):
    return (a * b + c // 2) // c


class Painting(PianoCase):
    def client_shot(self, name, window, on=None):
        shot = self.shot(name, window, on)
        dx, dy = window["client_x"] - window["x"], window["client_y"] - window["y"]
        return shot.crop((dx, dy, dx + window["client_w"], dy + window["client_h"]))

    def settled_shot(self, name, window, on=None, until=None, box=None, timeout=10.0):
        """The client area once until(shot) holds, or else once box of it (all
        of it where None) is the same in two shots in a row; the last shot
        when the time is up."""
        end, last = time.time() + timeout, None
        while True:
            shot = self.client_shot(name, window, on)
            if until(shot) if until else (
                    last is not None and
                    ImageChops.difference(last.crop(box) if box else last,
                                          shot.crop(box) if box else shot).getbbox() is None):
                return shot
            if time.time() > end:
                return shot
            last = shot
            time.sleep(0.1)

    def near(self, image, x, y, colour):
        """The colour at (x, y) or at one of its neighbours (a 2-pixel pen)."""
        return any(image.getpixel((x + i, y + j)) == colour
                   for i in (-1, 0, 1) for j in (-1, 0, 1))

    def check_surface(self, client, base=(11, 21)):
        def at(x, y):
            return mul_div(x, base[0], 11), mul_div(y, base[1], 21)

        for x, y in BACKGROUND + PANEL_FILL:
            self.assertEqual(DARK_BLUE, client.getpixel(at(x, y)), (x, y))
        for x, y in OUTLINES:
            self.assertTrue(self.near(client, *at(x, y), MAGENTA), (x, y))
        for (x, y), chars, box, ink in CAPTIONS + LABELS:
            x, y = at(x, y)
            cell = client.crop((x, y, x + 14 * chars, y + 14))
            counts = {c: n for n, c in cell.getcolors(4096)}
            self.assertGreater(counts.get(box, 0), cell.width * cell.height // 4, (x, y))
            self.assertIn(ink, counts, (x, y))
        with Image.open(PICTURE) as picture:
            expected = picture.convert("RGB")
        px, py = at(*PICTURE_AT)
        drawn = client.crop((px, py, px + expected.width, py + expected.height))
        self.assertIsNone(ImageChops.difference(expected, drawn).getbbox(),
                          "the picture is not at %r at its own size" % ((px, py),))

    def check_real_glyphs(self, client, base):
        """Two texts of two characters, the second the same: "強さ" and "長さ". Drawn
        with real glyphs they differ; empty boxes (or nothing) look the same."""
        def ink(x, y):
            x, y = mul_div(x, base[0], 11), mul_div(y, base[1], 21)
            cell = client.crop((x, y, x + 32, y + 16))
            return [sum(abs(a - b) for a, b in zip(p, YELLOW)) > 200 for p in cell.getdata()]

        strength, length = ink(70, 221), ink(70, 266)
        self.assertGreater(sum(strength), 20, "no ink in the label")
        differing = sum(a != b for a, b in zip(strength, length))
        self.assertGreater(differing, 20, "the painted characters are all alike: empty boxes")

    def check_beside_controls(self, client, window, controls, base):
        """The frames surround their groups of controls, each label sits just beside its box."""
        def rect(cid):
            c = self.control(controls, cid)
            x, y = c["x"] - window["client_x"], c["y"] - window["client_y"]
            return x, y, x + c["w"], y + c["h"]

        for (left, top, right, bottom), group in PANELS:
            frame = (mul_div(left, base[0], 11), mul_div(top, base[1], 21),
                     mul_div(right, base[0], 11), mul_div(bottom, base[1], 21))
            for cid in group:
                x0, y0, x1, y1 = rect(cid)
                self.assertTrue(frame[0] < x0 and x1 < frame[2] and frame[1] < y0 and
                                y1 < frame[3], "control %d is not inside its frame %r" %
                                (cid, frame))
        for (x, y), cid, side in BESIDE:
            x, y = mul_div(x, base[0], 11), mul_div(y, base[1], 21)
            x0, _, x1, _ = rect(cid)
            if side > 0:
                self.assertTrue(0 <= x - x1 <= JUST_BESIDE, "label at %d, box %d ends at %d"
                                % (x, cid, x1))
            else:
                end = x
                while end < x0 and client.getpixel((end, y + 7)) != DARK_BLUE:
                    end += 1
                self.assertTrue(end < x0 and x0 - end <= JUST_BESIDE,
                                "label at %d ends at %d, box %d begins at %d" % (x, end, cid, x0))

    def test_surface_in_both_locales(self):
        for locale in ("C", "ja"):
            with self.subTest(locale=locale):
                env = {"LANG": "C"} if locale == "C" else self.host.japanese_locale()
                app, window, controls = self.start("paint-" + locale, env)
                client = self.settled_shot("paint-" + locale, window)
                self.check_surface(client)
                self.check_real_glyphs(client, (11, 21))
                self.check_beside_controls(client, window, controls, (11, 21))
                app.kill()
                self.host.wait_gone("Tonebird")

    def test_surface_and_captions_under_other_font_setups(self):
        want = {c[0]: c[2] for c in layout.CONTROLS if c[1] == "Button"}
        for fonts, expected_base in (("windows", (11, 21)), ("ipa", (12, 22))):
            with self.subTest(fonts=fonts):
                app, window, controls = self.start("paint-" + fonts, fonts=fonts)
                on = app.host
                base = base_units(window)
                self.assertEqual(expected_base, base)
                client = self.settled_shot("paint-" + fonts, window, on)
                self.check_surface(client, base)
                self.check_real_glyphs(client, base)
                self.check_beside_controls(client, window, controls, base)
                self.assertEqual(want, {c["id"]: c["text"] for c in controls if c["id"] in want})
                app.kill()
                on.wait_gone("Tonebird")

    def test_a_covered_part_is_painted_again(self):
        app, window, _ = self.start("paint-cover")
        picture = (400, 40, 750, 303)  # the caret may blink elsewhere
        before = self.settled_shot("paint-before-cover", window, box=picture)
        x, y = window["client_x"] + 200, window["client_y"] + 60
        cover = subprocess.Popen(["wine", self.host.probe_exe, "cover", str(x), str(y), "400",
                                  "200", "1500"], env=self.host.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        covered = self.settled_shot(
            "paint-covered", window,
            until=lambda shot: shot.getpixel((450, 150)) != before.getpixel((450, 150)))
        cover.wait(30)

        def repainted(shot):
            return ImageChops.difference(before.crop(picture), shot.crop(picture)).getbbox() is None
        after = self.settled_shot("paint-after-cover", window, until=repainted)

        self.assertNotEqual(before.getpixel((450, 150)), covered.getpixel((450, 150)),
                            "the cover did not cover the picture")
        self.check_surface(after)
        self.assertTrue(repainted(after), "the picture was not painted again")


if __name__ == "__main__":
    unittest.main()
