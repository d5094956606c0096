"""The program's pictures: inside the built executable, and as rendered from their sources."""
import os
import shutil
import struct
import sys
import unittest

import peres
from session import exe_path

ART = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "art")
sys.path.insert(0, ART)

SKY_BLUE = (135, 206, 235)
YELLOW, BLUE = (255, 255, 0), (0, 0, 255)


def info(dib):
    """(width, height, bits, compression, colours used) of a DIB's header."""
    size, width, height, planes, bits, compression, _, _, _, used = struct.unpack_from(
        "<IiiHHIIiiI", dib, 0)
    assert size == 40 and planes == 1
    return width, height, bits, compression, used


def palette(dib, count):
    return [tuple(dib[40 + 4 * i + j] for j in (2, 1, 0)) for i in range(count)]


class Art(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.res = peres.resources(exe_path())

    def resource(self, rtype, name):
        return self.res[(rtype, name, peres.LANG_JAPANESE)]

    def test_picture_is_350_by_263_in_32_bits_on_sky_blue(self):
        dib = self.resource(peres.RT_BITMAP, "MYBMP")
        width, height, bits, compression, _ = info(dib)
        self.assertEqual((350, 263, 32, 0), (width, height, bits, compression))

        def pixel(x, y):  # rows are stored bottom-up
            at = 40 + ((height - 1 - y) * width + x) * 4
            return dib[at + 2], dib[at + 1], dib[at]

        for x, y in [(0, 0), (349, 0), (0, 100), (100, 10), (349, 120)]:
            self.assertEqual(SKY_BLUE, pixel(x, y), (x, y))

    def test_exit_image_is_a_blue_e_on_yellow_in_16_colours(self):
        dib = self.resource(peres.RT_BITMAP, 103)
        width, height, bits, compression, used = info(dib)
        self.assertEqual((15, 18, 4, 0), (width, height, bits, compression))
        self.assertIn(used, (0, 16))
        colours = palette(dib, 16)
        stride = 8  # 15 pixels of 4 bits, padded to 4 bytes

        def pixel(x, y):
            byte = dib[40 + 64 + (height - 1 - y) * stride + x // 2]
            return colours[byte >> 4 if x % 2 == 0 else byte & 0x0F]

        # The letter, within the toolbar's 16 x 15 image cell.
        E = ["...............",
             "...............",
             "...#########...",
             "...#########...",
             "...###.........",
             "...###.........",
             "...###.........",
             "...#######.....",
             "...#######.....",
             "...###.........",
             "...###.........",
             "...#########...",
             "...#########...",
             "...............",
             "..............."]
        for y, row in enumerate(E):
            self.assertEqual(row, "".join("#" if pixel(x, y) == BLUE else "." if
                                          pixel(x, y) == YELLOW else "?" for x in range(15)))

    def test_icon_is_one_64_pixel_image_in_256_colours_with_its_mask(self):
        group = self.resource(peres.RT_GROUP_ICON, "IDI_ICON1")
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((0, 1, 1), (reserved, kind, count))
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((64, 64, 0, 1, 8), (w, h, colours, planes, bits))
        dib = self.resource(peres.RT_ICON, icon_id)
        self.assertEqual(size, len(dib))
        width, height, bits, compression, used = info(dib)
        self.assertEqual((64, 128, 8, 0, 256), (width, height, bits, compression, used))
        self.assertEqual(40 + 256 * 4 + 64 * 64 + 64 * 8, len(dib))  # colours, then the mask

    def test_executable_embeds_the_committed_files(self):
        for name, rtype, rname in (("picture.bmp", peres.RT_BITMAP, "MYBMP"),
                                   ("exit.bmp", peres.RT_BITMAP, 103)):
            with open(os.path.join(ART, name), "rb") as f:
                self.assertEqual(f.read()[14:], self.resource(rtype, rname), name)

    @unittest.skipUnless(shutil.which("rsvg-convert"), "rsvg-convert (librsvg2-bin) not installed")
    def test_committed_files_are_what_the_sources_render_to(self):
        import render
        for name in render.OUTPUTS:
            with open(os.path.join(ART, name), "rb") as f:
                self.assertEqual(f.read(), render.render(name),
                                 "%s is stale: run resources/art/render.py" % name)


if __name__ == "__main__":
    unittest.main()
