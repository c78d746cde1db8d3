#!/usr/bin/env python3
"""Pixel checks for tools/screenshot.sh, with no library beyond Python's own.

locate WINDOW.png            prints the window coordinates of the seal picture's (0, 0)
compare WINDOW.png SEAL.BMP X Y
                             checks that the window shows the BMP's rows 1..237 at (X, Y+1)
differ A.png B.png X Y W H  prints how many pixels of the rectangle differ between two screenshots
page WINDOW.png               prints the first PDF page's left, top and width in the window: the
                             first row with a white run of 300 pixels or more
count WINDOW.png KIND X Y W H
                             prints how many pixels of the rectangle are KIND: red (reddish: text is smoothed), deepred
                             (no orange) or dark;
                             negative X and Y count from the right and bottom edges
pdf OUT.pdf                  writes a one-page A4 PDF with a blue frame and no fonts
form OUT.pdf                 the same with a row of three approval boxes drawn at its top right
repaint IN.pdf OUT.pdf       the page of a "pdf" file drawn anew in an update appended to IN.pdf
stamp FILE.pdf               prints the centre of the first stamp annotation, in mm from the top-left of its page
ink PAGE.png DPI             prints the red ink's left, top, width and height in mm
"""
import json
import re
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
    test = {"red": lambda p: p[0] > 180 and p[1] < 120 and p[2] < 120, "dark": lambda p: sum(p) < 200,
            "deepred": lambda p: p[0] > 150 and p[1] < 60 and p[2] < 60}[kind]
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


def write_pdf(path, content=b"0 0 1 RG 1 w 28.35 28.35 538.58 785.2 re S"):
    write_pages(path, [content])


def write_pages(path, contents):
    """A4 pages in order, each drawing its own content stream."""
    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(len(contents)))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(contents))]
    for i, content in enumerate(contents):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Contents %d 0 R /Resources << >> >>"
                       % (4 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out, offsets = b"%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objects) + 1) + b"".join(b"%010d 00000 n\r\n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(path, "wb").write(out)


def repaint(source, target):
    """The page of a write_pdf file drawn anew in an update after what is there: the content
    stream (object 4) redefined, as a change after a signature would be."""
    data = open(source, "rb").read()
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = max(int(n) for n in re.findall(rb"/Size (\d+)", data))
    content = b"0 0 0 rg 100 600 200 80 re f"
    at = len(data) + 1
    data += b"\n4 0 obj\n<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream\nendobj\n"
    xref = len(data)
    data += b"xref\n0 1\n0000000000 65535 f\r\n4 1\n%010d 00000 n\r\n" % at
    data += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, prev, xref)
    open(target, "wb").write(data)


def stamp(path):
    """qpdf reads the file; the stamp's /Rect and its page's /MediaBox give the place."""
    doc = json.loads(subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", path], check=True,
                                    capture_output=True).stdout)
    objects = {}
    for part in doc["qpdf"][1:]:
        objects.update(part)
    values = [o.get("value") for o in objects.values() if isinstance(o.get("value"), dict)]
    rect = next(v["/Rect"] for v in values if v.get("/Subtype") == "/Stamp")
    box = next(v["/MediaBox"] for v in values if v.get("/Type") == "/Page")
    mm = 25.4 / 72
    print("%.3f %.3f" % (((rect[0] + rect[2]) / 2 - box[0]) * mm, (box[3] - (rect[1] + rect[3]) / 2) * mm))


def ink(path, dpi):
    image = read_png(path)
    width, height, _ = image
    red = [(i, j) for j in range(height) for i in range(width)
           if (lambda p: p[0] > 180 and p[1] < 120 and p[2] < 120)(pixel(image, i, j))]
    if not red:
        sys.exit("no red ink in " + path)
    xs, ys = [p[0] for p in red], [p[1] for p in red]
    mm = 25.4 / dpi
    print("%.3f %.3f %.3f %.3f" % (min(xs) * mm, min(ys) * mm, (max(xs) - min(xs) + 1) * mm, (max(ys) - min(ys) + 1) * mm))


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
    elif sys.argv[1] == "pdf":
        write_pdf(sys.argv[2])
    elif sys.argv[1] == "form":
        # The approval boxes of a form: three 70 x 56 pt cells drawn with
        # 1 pt lines, 355 to 565 pt from the left, 56 to 112 pt from the top.
        write_pdf(sys.argv[2], b"0 0 1 RG 1 w 28.35 28.35 538.58 785.2 re S "
                               b"0 0 0 RG 355 730 210 56 re S 425 730 m 425 786 l S 495 730 m 495 786 l S")
    elif sys.argv[1] == "stamp":
        stamp(sys.argv[2])
    elif sys.argv[1] == "repaint":
        repaint(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "ink":
        ink(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
