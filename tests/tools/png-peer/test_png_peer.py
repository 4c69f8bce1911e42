"""PIL as an independent peer of our PNG and JPEG code.

Files flow both ways through the image_probe tool (built beside the tests,
path in IMAGE_PROBE): `image_probe write DIR` writes our PNGs and JPEGs into
PNG_PEER_OUT, which PIL then opens and checks; PIL writes files of its own
(palette, grey, EXIF orientation) that `image_probe decode FILE` decodes,
printing sizes, layout and premultiplied pixels as JSON.
"""

import json
import math
import os
import struct
import subprocess
import unittest
import zlib

from PIL import Image

PROBE = os.environ.get("IMAGE_PROBE", "")
OUT = os.environ.get("PNG_PEER_OUT", "")


def premultiplied(r, g, b, a):
    pm = lambda c: (c * a + 127) // 255
    return a << 24 | pm(r) << 16 | pm(g) << 8 | pm(b)


def gradient(x, y):
    # The picture behind q90.jpg and q30.jpg, as image_probe draws it.
    return (x * 4, y * 5, int(128 + 100 * math.sin((x + y) / 9)))


def busy_colour(x, y):
    # The busy picture, as image_probe draws it.
    if x < 20:
        return (40, 80, 120, 255)
    if x < 50:
        return (x * 5 & 255, y * 4 & 255, x + y & 255, 255)
    n = ((x * 1103515245 + y * 12345) & 0xFFFFFFFF) >> 16
    if (x + y) % 7 == 0:
        return (0, 0, 0, 0)
    return (n & 255, (n >> 3) & 255, y * 3 & 255, 255)


def chunks(data):
    """(type, body) of each chunk, checking the signature, lengths and CRCs."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    at, found = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert len(body) == length, "truncated %s" % kind
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), "CRC of %s" % kind
        found.append((kind, body))
        at += 12 + length
    return found


def decode(path):
    result = subprocess.run([PROBE, "decode", path], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


@unittest.skipUnless(PROBE and OUT, "run from CTest, which names the probe and the output folder")
class OurFilesInPIL(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        subprocess.run([PROBE, "write", OUT], check=True)

    def open(self, name):
        image = Image.open(os.path.join(OUT, name))
        image.load()
        return image

    def test_png_with_alpha_is_rgba_with_straight_colours(self):
        image = self.open("rgba.png")
        self.assertEqual(image.format, "PNG")
        self.assertEqual(image.size, (8, 6))
        self.assertEqual(image.mode, "RGBA")
        self.assertEqual(image.getpixel((0, 0)), (255, 0, 0, 255))
        self.assertEqual(image.getpixel((7, 0)), (0, 255, 0, 128))
        self.assertEqual(image.getpixel((0, 5))[3], 0)
        self.assertEqual(image.getpixel((7, 5)), (10, 20, 30, 255))
        r, g, b, a = image.getpixel((3, 3))
        self.assertEqual(a, 64)
        for c in (r, g, b):
            self.assertAlmostEqual(c, 200, delta=2)

    def test_opaque_png_is_rgb(self):
        image = self.open("rgb.png")
        self.assertEqual(image.size, (8, 6))
        self.assertEqual(image.mode, "RGB")
        self.assertEqual(image.getpixel((0, 0)), (255, 0, 0))
        self.assertEqual(image.getpixel((7, 0)), (0, 255, 0))
        self.assertEqual(image.getpixel((0, 5)), (0, 0, 255))
        self.assertEqual(image.getpixel((7, 5)), (10, 20, 30))

    def mean_error(self, image):
        total = 0
        for y in range(48):
            for x in range(64):
                want = gradient(x, y)
                got = image.getpixel((x, y))
                total += sum(abs(w - g) for w, g in zip(want, got))
        return total / (64 * 48 * 3)

    def test_pngs_are_well_formed_and_keep_every_pixel(self):
        # Both ways of writing (choosing a filter a row, and the quick one),
        # with alpha and without: every chunk's CRC, one zlib stream of
        # filtered rows, and PIL reading back the exact pixels.
        for name, mode in (("busy-rgba", "RGBA"), ("busy-rgba-fast", "RGBA"),
                           ("busy-rgb", "RGB"), ("busy-rgb-fast", "RGB")):
            with open(os.path.join(OUT, name + ".png"), "rb") as f:
                found = chunks(f.read())
            kinds = [kind for kind, _ in found]
            self.assertEqual(kinds[0], b"IHDR", name)
            self.assertEqual(kinds[-1], b"IEND", name)
            self.assertEqual(set(kinds[1:-1]), {b"IDAT"}, name)
            width, height = struct.unpack(">II", found[0][1][:8])
            self.assertEqual((width, height), (97, 61), name)
            rows = zlib.decompress(b"".join(body for kind, body in found if kind == b"IDAT"))
            stride = 1 + width * len(mode)
            self.assertEqual(len(rows), height * stride, name)
            filters = {rows[y * stride] for y in range(height)}
            self.assertLessEqual(filters, {0, 1, 2, 3, 4}, name)
            if name.endswith("-fast"):
                self.assertEqual(filters, {1}, name)
            image = self.open(name + ".png")
            self.assertEqual(image.mode, mode, name)
            for y in range(height):
                for x in range(width):
                    want = busy_colour(x, y)
                    if mode == "RGB":
                        want = want[:3]
                    self.assertEqual(image.getpixel((x, y)), want, "%s at %d,%d" % (name, x, y))

    def test_jpeg_quality_orders_size_and_fidelity(self):
        high, low = self.open("q90.jpg"), self.open("q30.jpg")
        for image in (high, low):
            self.assertEqual(image.format, "JPEG")
            self.assertEqual(image.mode, "RGB")
            self.assertEqual(image.size, (64, 48))
        self.assertGreater(os.path.getsize(os.path.join(OUT, "q90.jpg")),
                           os.path.getsize(os.path.join(OUT, "q30.jpg")))
        self.assertLess(self.mean_error(high), 3)
        self.assertLess(self.mean_error(low), 8)
        self.assertLess(self.mean_error(high), self.mean_error(low))
        # Chosen points, away from the edges where halved chroma blurs most.
        for x, y in ((8, 8), (20, 30), (32, 24), (50, 40)):
            for w, g in zip(gradient(x, y), high.getpixel((x, y))):
                self.assertAlmostEqual(w, g, delta=12)

    def test_text_is_drawn(self):
        image = self.open("text.png")
        self.assertEqual(image.size, (320, 80))
        self.assertEqual(image.mode, "RGB")
        dark = sum(1 for p in image.getdata() if sum(p) < 400)
        self.assertGreater(dark, 300)
        # Upright: nothing drawn above the 8-point top margin at scale 2.
        self.assertTrue(all(image.getpixel((x, y)) == (255, 255, 255) for y in range(0, 12) for x in range(320)))


@unittest.skipUnless(PROBE and OUT, "run from CTest, which names the probe and the output folder")
class PILFilesInOurs(unittest.TestCase):
    def setUp(self):
        os.makedirs(OUT, exist_ok=True)

    def path(self, name):
        return os.path.join(OUT, name)

    def test_exif_orientation_reaches_the_image(self):
        # EXIF Orientation to the platform's codes: 6 right (3), 8 left (2), 3 down (1), 1 up (0), 2 up mirrored (4).
        for exif, code in ((6, 3), (8, 2), (3, 1), (1, 0), (2, 4), (5, 6), (7, 7), (4, 5)):
            image = Image.new("RGB", (12, 8), (200, 30, 40))
            tags = Image.Exif()
            tags[0x0112] = exif
            path = self.path("exif-%d.jpg" % exif)
            image.save(path, exif=tags.tobytes(), quality=90)
            result = decode(path)
            self.assertTrue(result["image"])
            self.assertEqual(result["orientation"], code, "EXIF %d" % exif)
            self.assertEqual((result["width"], result["height"]), (12, 8))

    def test_pil_pngs_decode_to_the_same_pixels(self):
        base = Image.new("RGBA", (9, 7))
        for y in range(7):
            for x in range(9):
                base.putpixel((x, y), (x * 28, y * 36, (x * y * 13) % 256, 255 if (x + y) % 3 else 90))
        variants = {
            "RGBA": base,
            "RGB": base.convert("RGB"),
            "L": base.convert("L"),
            "LA": base.convert("LA"),
            "P": base.convert("RGB").quantize(colors=16),
            "1": base.convert("1"),
        }
        palette_alpha = base.convert("RGB").quantize(colors=8)
        palette_alpha.info["transparency"] = 0
        variants["P-transparent"] = palette_alpha
        expected_alpha = {"RGBA": 3, "LA": 3, "P-transparent": 3}
        for name, image in variants.items():
            path = self.path("pil-%s.png" % name)
            if name == "P-transparent":
                image.save(path, transparency=0)
            else:
                image.save(path)
            result = decode(path)
            self.assertTrue(result["image"], name)
            self.assertEqual((result["width"], result["height"]), (9, 7), name)
            self.assertEqual(result["alphaInfo"] == 3, name in expected_alpha, name)
            # What PIL itself reads back from the file, premultiplied.
            reread = Image.open(path).convert("RGBA")
            want = [premultiplied(*reread.getpixel((x, y))) for y in range(7) for x in range(9)]
            self.assertEqual(result["pixels"], want, name)

    def test_unreadable_files_give_no_image(self):
        good = self.path("good.png")
        Image.new("RGB", (40, 30), (1, 2, 3)).save(good)
        data = open(good, "rb").read()
        cases = {"empty.png": b"", "header-only.png": data[:20], "words.jpg": b"\xff\xd8\xff not really a jpeg"}
        for name, content in cases.items():
            with open(self.path(name), "wb") as f:
                f.write(content)
            self.assertFalse(decode(self.path(name))["image"], name)


if __name__ == "__main__":
    unittest.main()
