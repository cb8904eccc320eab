#!/usr/bin/env python3
"""Makes the game bitmaps of the agent's program folder: one 16 x 16 icon per game and
default.bmp for a game without one of its own.

Each icon is a rounded badge in the game's colour on a magenta background, which the
console's image lists take as transparent, with a mark of one or two letters cut out of the
badge in magenta too. Cut out, the letters stay readable in the grey silhouette that the
console makes of a stopped server's icon. The files are uncompressed 24-bit Windows bitmaps
(BITMAPFILEHEADER, BITMAPINFOHEADER, rows bottom-up).

Run from anywhere; the files are written into the data folder above this script:
    python3 data/tools/make_bitmaps.py
"""

import os
import struct

SIZE = 16
MAGENTA = (255, 0, 255)  # the console's mask colour

# 4 or 5 pixels wide, 7 high; "#" is set.
GLYPHS = {
    "Q": [".##.", "#..#", "#..#", "#..#", "#..#", ".##.", "...#"],
    "H": ["#..#", "#..#", "#..#", "####", "#..#", "#..#", "#..#"],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "S": [".###", "#...", "#...", ".##.", "...#", "...#", "###."],
    "L": ["#...", "#...", "#...", "#...", "#...", "#...", "####"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#..#", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    "2": [".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"],
    "3": ["###.", "...#", "...#", ".##.", "...#", "...#", "###."],
    "?": [".##.", "#..#", "...#", "..#.", "..#.", "....", "..#."],
}

# file name, mark, badge colour (red, green, blue)
ICONS = [
    ("quake.bmp", "Q", (139, 69, 19)),
    ("hexen2.bmp", "H2", (34, 110, 34)),
    ("quakeworld.bmp", "QW", (0, 120, 130)),
    ("quake2.bmp", "Q2", (90, 110, 40)),
    ("sin.bmp", "S", (170, 20, 40)),
    ("quake3.bmp", "Q3", (210, 70, 0)),
    ("halflife.bmp", "HL", (235, 140, 0)),
    ("tribes.bmp", "T", (30, 60, 150)),
    ("tribes2.bmp", "T2", (60, 120, 230)),
    ("ut.bmp", "UT", (100, 40, 150)),
    ("default.bmp", "?", (120, 120, 120)),
]


def badge(colour):
    """A 16 x 16 grid (rows top-down) of a 14 x 14 badge with cut corners on magenta."""
    grid = [[MAGENTA] * SIZE for _ in range(SIZE)]
    for y in range(1, SIZE - 1):
        for x in range(1, SIZE - 1):
            corner_x = min(x - 1, SIZE - 2 - x)
            corner_y = min(y - 1, SIZE - 2 - y)
            if corner_x + corner_y >= 2:  # cut two pixels off each corner
                grid[y][x] = colour
    return grid


def draw_mark(grid, mark):
    glyphs = [GLYPHS[c] for c in mark]
    width = sum(len(g[0]) for g in glyphs) + len(glyphs) - 1
    height = len(glyphs[0])
    x = (SIZE - width) // 2
    top = (SIZE - height) // 2
    for glyph in glyphs:
        for row, line in enumerate(glyph):
            for col, pixel in enumerate(line):
                if pixel == "#":
                    grid[top + row][x + col] = MAGENTA
        x += len(glyph[0]) + 1


def bitmap_bytes(grid):
    row_size = (SIZE * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(grid):  # bottom-up
        line = bytearray()
        for red, green, blue in row:
            line += bytes((blue, green, red))
        line += bytes(row_size - len(line))
        pixels += line
    offset = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info_header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels),
                              2835, 2835, 0, 0)
    return file_header + info_header + bytes(pixels)


def main():
    data_folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, mark, colour in ICONS:
        grid = badge(colour)
        draw_mark(grid, mark)
        with open(os.path.join(data_folder, name), "wb") as out:
            out.write(bitmap_bytes(grid))


if __name__ == "__main__":
    main()
