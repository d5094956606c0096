#!/usr/bin/env python3
"""Renders the program's pictures from their SVG sources.

Run it after changing a source (needs rsvg-convert from librsvg2-bin and
Pillow from python3-pil); it rewrites the files the resource script embeds:

  picture.svg  -> picture.bmp   350 x 263, 32 bits per pixel
  exit.svg     -> exit.bmp      15 x 18, 16 colours
  tonebird.svg -> tonebird.ico  one 64 x 64 image, 256 colours, with its mask

Pillow cannot write a 4-bit bitmap or a palette icon, so those layouts are
packed here.
"""
import io
import os
import struct
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def rasterise(svg):
    """SVG file -> RGBA image at the size the SVG gives."""
    png = subprocess.run(["rsvg-convert", svg], check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


def _info_header(width, height, bits, colours, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835,
                       colours, 0)


def _rows(width, height, bits, row_bytes):
    """Bottom-up rows, each padded to four bytes."""
    stride = ((width * bits + 31) // 32) * 4
    return b"".join(row_bytes(y).ljust(stride, b"\0") for y in range(height - 1, -1, -1))


def _palette(image, count):
    flat = (image.getpalette() or [])[:3 * count]
    flat += [0] * (3 * count - len(flat))
    return b"".join(struct.pack("<BBBB", flat[i + 2], flat[i + 1], flat[i], 0)
                    for i in range(0, 3 * count, 3))


def _bitmap_file(info, palette, bits):
    offset = 14 + len(info) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset) + info + palette + bits


def bmp32(image):
    """RGBA image -> 32-bit bitmap file (blue, green, red, alpha)."""
    width, height = image.size
    px = image.load()
    bits = _rows(width, height, 32, lambda y: b"".join(
        bytes((px[x, y][2], px[x, y][1], px[x, y][0], px[x, y][3])) for x in range(width)))
    return _bitmap_file(_info_header(width, height, 32, 0, len(bits)), b"", bits)


def bmp4(image):
    """RGB image of at most 16 colours -> 4-bit bitmap file."""
    indexed = image.convert("RGB").quantize(16, method=Image.Quantize.MEDIANCUT,
                                            dither=Image.Dither.NONE)
    width, height = indexed.size
    px = indexed.load()

    def row(y):
        nibbles = [px[x, y] for x in range(width)] + [0]
        return bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, width, 2))

    bits = _rows(width, height, 4, row)
    return _bitmap_file(_info_header(width, height, 4, 16, len(bits)), _palette(indexed, 16), bits)


def ico8(image):
    """RGBA image -> icon file with one 256-colour image and its mask.

    Where the image is see-through the mask is set and the colour is black,
    as the system expects of an icon's transparent pixels.
    """
    width, height = image.size
    alpha = image.getchannel("A")
    opaque = alpha.point(lambda a: 255 if a >= 128 else 0)
    colour = Image.new("RGB", image.size, (0, 0, 0))
    colour.paste(image.convert("RGB"), mask=opaque)
    indexed = colour.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    px, seen = indexed.load(), opaque.load()
    xor = _rows(width, height, 8, lambda y: bytes(px[x, y] for x in range(width)))

    def and_row(y):
        out = bytearray((width + 7) // 8)
        for x in range(width):
            if not seen[x, y]:
                out[x // 8] |= 0x80 >> (x % 8)
        return bytes(out)

    mask = _rows(width, height, 1, and_row)
    # An icon's header counts the colour and the mask halves in its height.
    body = (_info_header(width, height * 2, 8, 256, len(xor) + len(mask)) +
            _palette(indexed, 256) + xor + mask)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 8, len(body), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + body


OUTPUTS = {
    "picture.bmp": ("picture.svg", bmp32),
    "exit.bmp": ("exit.svg", bmp4),
    "tonebird.ico": ("tonebird.svg", ico8),
}


def render(name, source_dir=HERE):
    """The bytes that the named output gets from its source."""
    svg, encode = OUTPUTS[name]
    return encode(rasterise(os.path.join(source_dir, svg)))


def main(out_dir=HERE):
    for name in OUTPUTS:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(render(name))
        print("wrote", os.path.join(out_dir, name))


if __name__ == "__main__":
    main(*sys.argv[1:])
