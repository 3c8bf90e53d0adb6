"""Checks a screenshot of the report page: the right size, mostly page
background but with real content, the plot colours drawn in quantity, and
the pictures of the cascade drawn (the knock-on atom's path and the helium
markers have colours of their own).

usage: check_png.py PNG   (exit status 0 when it looks like a rendered report)
"""
import sys

from PIL import Image

SERIES_BLUE = (0x1F, 0x77, 0xB4)  # first series of every plot
SERIES_RED = (0xD6, 0x27, 0x28)   # second series
PATH_ORANGE = (0xFF, 0x7F, 0x0E)  # the knock-on atom's path in the pictures
HELIUM_CYAN = (0x17, 0xBE, 0xCF)  # helium markers in the pictures


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def main(path):
    image = Image.open(path).convert("RGB")
    width, height = image.size
    if (width, height) != (1200, 6000):
        print("FAIL: size %dx%d" % (width, height))
        return 1
    colours = image.getcolors(maxcolors=width * height)  # (count, colour) pairs
    total = width * height
    ink = sum(n for n, c in colours if sum(c) < 600)
    blue = sum(n for n, c in colours if near(c, SERIES_BLUE))
    red = sum(n for n, c in colours if near(c, SERIES_RED))
    orange = sum(n for n, c in colours if near(c, PATH_ORANGE))
    cyan = sum(n for n, c in colours if near(c, HELIUM_CYAN))
    print("dark pixels %d, blue %d, red %d, orange %d, cyan %d of %d" % (ink, blue, red, orange, cyan, total))
    if ink < 0.005 * total:
        print("FAIL: the page is nearly blank")
        return 1
    if blue < 3000 or red < 500:
        print("FAIL: the plot lines are missing")
        return 1
    if orange < 300 or cyan < 100:
        print("FAIL: the pictures of the cascade are missing")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
