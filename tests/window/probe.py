#!/usr/bin/env python3
"""Reads the installer window's state off a screenshot, as a person would.

usage: probe.py WINDOW.ppm   (the window's content area, 620 x 600, 8-bit P6)

Prints one line of words: "dot=<gold|green|red|grey|none> install=<gold|grey|none>
restore=<on|off|none> row=<y of the action buttons' centre> doty=<y of the dot>
bar=<percent of the progress bar filled, or none> notice=<yes|no>
logok=<yes|no>" (logok: the log box holds a success line, in green).

What it relies on (the page's layout, which no font changes horizontally): the
panel is 560 px wide and centred, so its content starts at x = 57; the
primary button "Instalar parche" fills the left half of the action row and
"Restaurar original" the right half, or the left and middle thirds where
«Verificar en Steam» stands third (then "restore" reads both); the status
dot (10 px) sits 13 px into the status box, which lies above the action
row with the progress area between them (its space is kept when it is
empty), up to 160 px above the row where the status holds a second line. Vertical positions
depend on the fonts, so they are searched for, not assumed. While an install
or restore runs, a thin gold progress bar as wide as the panel's content
(57 to 563) sits between the status box and the action row, and a notice in
bright gold (#E2C381) may stand under it.
"""
import sys

WIDTH, HEIGHT = 620, 600
INSTALL_X = 62        # inside the primary button, left of its label however narrow
DOT_X = 57 + 1 + 12 + 5
RESTORE_X0, RESTORE_X1 = 620 - 305, 620 - 57
CONTENT_X0, CONTENT_X1 = 57, 620 - 57


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        sys.exit(f"{path}: not an 8-bit P6 picture")
    if (width, height) != (WIDTH, HEIGHT):
        sys.exit(f"{path}: {width}x{height}, expected {WIDTH}x{HEIGHT}")
    pixels = data[pos:pos + width * height * 3]

    def px(x, y):
        i = (y * width + x) * 3
        return pixels[i], pixels[i + 1], pixels[i + 2]

    return px


def is_gold_button(c):  # the enabled primary button's gradient, #E2C381 to #C6A15B
    r, g, b = c
    return r > 180 and g > 140 and b < 150 and r - b > 60


def is_grey_button(c):  # the disabled primary button, #2A3137
    r, g, b = c
    return abs(r - 0x2A) <= 6 and abs(g - 0x31) <= 6 and abs(b - 0x37) <= 6


def runs(px, x, y0, y1, test):
    """Vertical runs [start, end) in column x where test holds."""
    found, start = [], None
    for y in range(y0, y1):
        if test(px(x, y)):
            if start is None:
                start = y
        elif start is not None:
            found.append((start, y))
            start = None
    if start is not None:
        found.append((start, y1))
    return found


def classify_dot(c):
    r, g, b = c
    if r - b > 60 and g - b > 30 and r > 150:
        return "gold"
    if g > r + 20 and g > b + 15:
        return "green"
    if r > g + 50 and r > b + 50:
        return "red"
    return "grey"


def main():
    px = read_ppm(sys.argv[1])
    button = [r for r in runs(px, INSTALL_X, 0, HEIGHT, lambda c: is_gold_button(c) or is_grey_button(c))
              if r[1] - r[0] >= 25]
    if not button:
        print("dot=none install=none restore=none row=0 doty=0")
        return
    top, bottom = button[0]
    row = (top + bottom) // 2
    install = "gold" if is_gold_button(px(INSTALL_X, row)) else "grey"

    # The restore button's label is cream (#ECE4D2) when enabled, dimmed to
    # 40 % when disabled.
    brightest = max(sum(px(x, y)) // 3 for x in range(RESTORE_X0, RESTORE_X1)
                    for y in range(row - 6, row + 7))
    restore = "on" if brightest > 170 else "off"

    # The dot: the brightest short run in its column between the field and
    # the action row.
    dots = runs(px, DOT_X, max(0, top - 160), top - 4, lambda c: max(c) > 70)
    dots = [d for d in dots if 4 <= d[1] - d[0] <= 24]  # the dot with its glow
    dot, doty = "none", 0
    if dots:
        d0, d1 = dots[-1]
        doty = (d0 + d1) // 2
        dot = classify_dot(px(DOT_X, doty))

    # The progress bar: three rows across the panel's content made only of
    # the bar's track (#202A30) and its gold fill (#7A6636 at the left end,
    # brighter to the right), between the status box and the action row;
    # rows of text never fill the width like that. Then how far the gold
    # goes, and whether bright gold text (the notice) stands below it.
    def goldish(c):
        r, g, b = c
        return r > 90 and r - b > 40 and g - b > 20

    def track(c):
        r, g, b = c
        return abs(r - 0x20) <= 8 and abs(g - 0x2A) <= 8 and abs(b - 0x30) <= 8

    def bright_gold(c):
        r, g, b = c
        return r > 150 and r - b > 60 and g - b > 35

    bar = "none"
    notice = "no"
    xs = range(CONTENT_X0 + 2, CONTENT_X1 - 2)
    def bar_row(y):
        return sum(1 for x in xs if goldish(px(x, y)) or track(px(x, y))) >= 0.97 * len(xs)

    # Three rows high: the status box's one-pixel border has the same colour.
    for y in range(max(0, top - 90), top - 4):
        if bar_row(y) and bar_row(y + 1) and bar_row(y + 2):
            x = CONTENT_X0 + 2
            while x < CONTENT_X1 and goldish(px(x, y)):
                x += 1
            bar = str(round(100 * (x - CONTENT_X0 - 2) / (CONTENT_X1 - CONTENT_X0 - 4)))
            notice = "yes" if any(bright_gold(px(x, yy)) for yy in range(y + 20, top - 2)
                                  for x in range(CONTENT_X0, CONTENT_X1)) else "no"
            break
    # Success lines in the log box (under the action row): text in the log's
    # green (#74B07E).
    def log_green(c):
        r, g, b = c
        return g > 130 and g > r + 30 and g > b + 20

    logok = "yes" if sum(1 for y in range(bottom + 8, min(HEIGHT, bottom + 150))
                         for x in range(CONTENT_X0, CONTENT_X1, 2) if log_green(px(x, y))) > 20 else "no"
    print(f"dot={dot} install={install} restore={restore} row={row} doty={doty} "
          f"bar={bar} notice={notice} logok={logok}")


if __name__ == "__main__":
    main()
