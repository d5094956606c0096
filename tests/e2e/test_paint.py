"""The window's painted surface, read from screenshots of the real program."""
import os
import subprocess
import time
import unittest

from PIL import Image, ImageChops

from session import PianoCase

PICTURE = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "art", "picture.bmp")

DARK_BLUE = (0, 0, 100)
MAGENTA = (255, 0, 255)
DARK_GREY, CYAN = (50, 50, 50), (0, 255, 255)
YELLOW, BLUE = (255, 255, 0), (0, 0, 255)

# Client pixels clear of every control, panel and text.
BACKGROUND = [(20, 170), (380, 200), (780, 200), (400, 530), (399, 150), (750, 150)]
PANEL_FILL = [(345, 140), (345, 290)]
# A point on each side of the two panels: left, right, top, bottom.
OUTLINES = [(35, 100), (359, 100), (300, 50), (200, 149),
            (35, 250), (359, 250), (300, 190), (200, 299)]
# Position, number of characters, box colour and text colour of each text.
TEXTS = [((50, 42), 5, DARK_GREY, CYAN), ((50, 182), 7, DARK_GREY, CYAN),
         ((155, 80), 1, YELLOW, BLUE), ((200, 80), 3, YELLOW, BLUE),
         ((70, 221), 2, YELLOW, BLUE), ((70, 266), 2, YELLOW, BLUE)]
PICTURE_BOX = (400, 40, 750, 303)


class Painting(PianoCase):
    def client_shot(self, name, window):
        shot = self.shot(name, window)
        dx, dy = window["client_x"] - window["x"], window["client_y"] - window["y"]
        return shot.crop((dx, dy, dx + window["client_w"], dy + window["client_h"]))

    def near(self, image, x, y, colour):
        """The colour at (x, y) or at one of its neighbours (a 2-pixel pen)."""
        return any(image.getpixel((x + i, y + j)) == colour
                   for i in (-1, 0, 1) for j in (-1, 0, 1))

    def check_surface(self, client):
        for x, y in BACKGROUND + PANEL_FILL:
            self.assertEqual(DARK_BLUE, client.getpixel((x, y)), (x, y))
        for x, y in OUTLINES:
            self.assertTrue(self.near(client, x, y, MAGENTA), (x, y))
        for (x, y), chars, box, ink in TEXTS:
            cell = client.crop((x, y, x + 14 * chars, y + 14))
            counts = {c: n for n, c in cell.getcolors(4096)}
            self.assertGreater(counts.get(box, 0), cell.width * cell.height // 4, (x, y))
            self.assertIn(ink, counts, (x, y))
        with Image.open(PICTURE) as picture:
            expected = picture.convert("RGB")
        drawn = client.crop(PICTURE_BOX)
        self.assertIsNone(ImageChops.difference(expected, drawn).getbbox(),
                          "the picture is not at (400, 40) at its own size")

    def test_surface_in_both_locales(self):
        for locale in ("C", "ja"):
            with self.subTest(locale=locale):
                env = {"LANG": "C"} if locale == "C" else self.host.japanese_locale()
                app, window, _ = self.start("paint-" + locale, env)
                time.sleep(0.5)
                self.check_surface(self.client_shot("paint-" + locale, window))
                app.kill()
                self.host.wait_gone("Tonebird")

    def test_a_covered_part_is_painted_again(self):
        app, window, _ = self.start("paint-cover")
        time.sleep(0.5)
        before = self.client_shot("paint-before-cover", window)
        x, y = window["client_x"] + 200, window["client_y"] + 60
        cover = subprocess.Popen(["wine", self.host.probe_exe, "cover", str(x), str(y), "400",
                                  "200", "1500"], env=self.host.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        covered = self.client_shot("paint-covered", window)
        cover.wait(30)
        time.sleep(0.5)
        after = self.client_shot("paint-after-cover", window)

        self.assertNotEqual(before.getpixel((450, 150)), covered.getpixel((450, 150)),
                            "the cover did not cover the picture")
        self.check_surface(after)
        self.assertIsNone(ImageChops.difference(before.crop(PICTURE_BOX),
                                                after.crop(PICTURE_BOX)).getbbox())


if __name__ == "__main__":
    unittest.main()
