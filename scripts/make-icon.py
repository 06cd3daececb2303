#!/usr/bin/env python3
"""Writes the program icon (src/tarvelon.ico): 32x32 and 16x16, 32-bit, a white aircraft on a dark blue disc."""
import struct
import sys
from pathlib import Path

BLUE = (0x8C, 0x3C, 0x14, 0xFF)  # BGRA
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, size):
    # Coordinates in units of the image, the centre at 0.5.
    u = (x + 0.5) / size - 0.5
    v = (y + 0.5) / size - 0.5
    if u * u + v * v > 0.25:
        return CLEAR
    fuselage = abs(u) < 0.05 and -0.38 < v < 0.36
    wings = abs(v + 0.02) < 0.06 and abs(u) < 0.36
    tail = abs(v - 0.30) < 0.04 and abs(u) < 0.16
    return WHITE if fuselage or wings or tail else BLUE


def image(size):
    rows = []
    # Bottom-up rows, as in a BMP.
    for y in reversed(range(size)):
        rows.append(b"".join(bytes(pixel(x, y, size)) for x in range(size)))
    colour = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # the alpha channel decides; the AND mask is all zero
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src" / "tarvelon.ico"
    sizes = [32, 16]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    target.write_bytes(out + b"".join(images))


if __name__ == "__main__":
    main()
