#!/usr/bin/env python3
"""Pixel checks for tools/screenshot.sh, with no library beyond Python's own.

locate WINDOW.png            prints the window coordinates of the seal picture's (0, 0)
compare WINDOW.png SEAL.BMP X Y
                             checks that the window shows the BMP's rows 1..237 at (X, Y+1)
differ A.png B.png X Y W H  prints how many pixels of the rectangle differ between two screenshots
page WINDOW.png               prints the first PDF page's left, top and width in the window: the
                             first row with a white run of 300 pixels or more
count WINDOW.png KIND X Y W H
                             prints how many pixels of the rectangle are KIND: red (reddish: text is smoothed) or dark;
                             negative X and Y count from the right and bottom edges
"""
import struct
import subprocess
import sys


def read_png(path):
    """Decodes through ImageMagick into a binary PPM: (width, height, rgb bytes)."""
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    parts = ppm.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4][: width * height * 3]


def pixel(image, x, y):
    width, _, data = image
    i = (y * width + x) * 3
    return tuple(data[i : i + 3])


def read_bmp(path):
    data = open(path, "rb").read()
    assert data[:2] == b"BM", "not a BMP"
    size, offset = struct.unpack_from("<I", data, 2)[0], struct.unpack_from("<I", data, 10)[0]
    width, height, planes, bits = struct.unpack_from("<iiHH", data, 18)
    assert (size, offset, width, height, planes, bits) == (170462, 54, 238, 238, 1, 24), "unexpected header"
    assert len(data) == 170462, "unexpected size"
    row = 716
    rows = []
    for y in range(238):
        start = offset + (237 - y) * row
        line = data[start : start + 714]
        assert data[start + 714 : start + 716] == b"\0\0", "padding not zero"
        rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, 714, 3)])
    return rows


def locate(path):
    image = read_png(path)
    width, height, _ = image
    # The ring's top: the first red pixel scanning rows top-down over the middle.
    for y in range(height):
        for x in range(width):
            if pixel(image, x, y) == (255, 0, 0):
                # The first red pixel is on picture row 3, at the left end of the ring's top run.
                run_end = x
                while run_end + 1 < width and pixel(image, run_end + 1, y) == (255, 0, 0):
                    run_end += 1
                middle = (x + run_end) // 2  # picture column 118.5
                print(middle - 118, y - 3 + 1)  # the view sits one row up
                return
    sys.exit("locate: no red ring in the window")


def compare(window_png, seal_bmp, ox, oy):
    image = read_png(window_png)
    seal = read_bmp(seal_bmp)
    bad = 0
    for y in range(1, 238):
        for x in range(238):
            if pixel(image, ox + x, oy + y - 1) != seal[y][x]:
                bad += 1
    if bad:
        sys.exit(f"compare: {bad} pixels of the window differ from the saved seal")


def count(path, kind, x, y, w, h):
    image = read_png(path)
    width, height, _ = image
    x = x if x >= 0 else width + x
    y = y if y >= 0 else height + y
    test = {"red": lambda p: p[0] > 180 and p[1] < 120 and p[2] < 120, "dark": lambda p: sum(p) < 200}[kind]
    print(sum(1 for j in range(max(y, 0), min(y + h, height)) for i in range(max(x, 0), min(x + w, width))
              if test(pixel(image, i, j))))


def page(path):
    image = read_png(path)
    width, height, _ = image
    for y in range(height):
        x = 0
        while x < width:
            if pixel(image, x, y) != (255, 255, 255):
                x += 1
                continue
            left = x
            while x < width and pixel(image, x, y) == (255, 255, 255):
                x += 1
            if x - left >= 300:
                print(left, y, x - left)
                return
    sys.exit("no page in " + path)


def differ(a_path, b_path, x, y, w, h):
    a, b = read_png(a_path), read_png(b_path)
    width, height, _ = a
    print(sum(1 for j in range(max(y, 0), min(y + h, height)) for i in range(max(x, 0), min(x + w, width))
              if pixel(a, i, j) != pixel(b, i, j)))


if __name__ == "__main__":
    if sys.argv[1] == "locate":
        locate(sys.argv[2])
    elif sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "differ":
        differ(sys.argv[2], sys.argv[3], *map(int, sys.argv[4:8]))
    elif sys.argv[1] == "page":
        page(sys.argv[2])
    elif sys.argv[1] == "count":
        count(sys.argv[2], sys.argv[3], *map(int, sys.argv[4:8]))
    else:
        sys.exit(__doc__)
