"""Writes the BMP and ICO layouts that the resource compiler embeds.

Pillow reads the rendered pictures, but cannot write a 4-bit bitmap or a
palette icon, so those two layouts are packed here.
"""
import struct


def _info_header(width, height, bits, colours, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835,
                       colours, 0)


def _rows(width, height, bits, pixel_bytes):
    """Bottom-up rows, each padded to four bytes."""
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = pixel_bytes(y)
        rows.append(row + b"\0" * (stride - len(row)))
    return b"".join(rows)


def _palette_bytes(palette, count):
    colours = list(palette) + [(0, 0, 0)] * (count - len(palette))
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)


def _indexed(image, count):
    """Quantised image -> (indices per row, palette as RGB tuples)."""
    flat = image.getpalette()[: 3 * count]
    palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat), 3)]
    return image.load(), palette


def _bitmap_file(info, palette, bits):
    offset = 14 + len(info) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset) + info + palette + bits


def bmp32(image):
    """RGBA image -> 32-bit BI_RGB bitmap file."""
    width, height = image.size
    px = image.convert("RGBA").load()

    def row(y):
        return b"".join(bytes((px[x, y][2], px[x, y][1], px[x, y][0], px[x, y][3]))
                        for x in range(width))

    bits = _rows(width, height, 32, row)
    return _bitmap_file(_info_header(width, height, 32, 0, len(bits)), b"", bits)


def bmp4(image):
    """Palette image of at most 16 colours -> 4-bit bitmap file."""
    width, height = image.size
    px, palette = _indexed(image, 16)

    def row(y):
        nibbles = [px[x, y] for x in range(width)] + [0]
        return bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, width, 2))

    bits = _rows(width, height, 4, row)
    return _bitmap_file(_info_header(width, height, 4, 16, len(bits)), _palette_bytes(palette, 16),
                        bits)


def ico8(image, mask):
    """Palette image of at most 256 colours and a transparency mask -> icon file.

    mask(x, y) is true where the icon is see-through.
    """
    width, height = image.size
    px, palette = _indexed(image, 256)
    xor = _rows(width, height, 8, lambda y: bytes(px[x, y] for x in range(width)))

    def and_row(y):
        out = bytearray((width + 7) // 8)
        for x in range(width):
            if mask(x, y):
                out[x // 8] |= 0x80 >> (x % 8)
        return bytes(out)

    andbits = _rows(width, height, 1, and_row)
    # An icon's header counts the colour and the mask halves in its height.
    body = (_info_header(width, height * 2, 8, 256, len(xor) + len(andbits)) +
            _palette_bytes(palette, 256) + xor + andbits)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", width % 256, height % 256, 0, 0, 1, 8, len(body), 6 + 16)
    return directory + body
