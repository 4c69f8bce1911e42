"""Makes pictures of codes for the code reader's tests and bench.

Reads a JSON list of specs on stdin and writes one PNG per spec into the
folder given as the only argument. A spec:
  {"name": "qr_small", "maker": "qr" | "zint", "data": "...",
   "zint": "EANX" (zint's symbology name), "vers": N (zint --vers),
   "box": N (QR module size in pixels, or zint's --scale), "ecc": "L|M|Q|H",
   "rotate": degrees, "damage": share of the symbol's width covered by a
   block over its middle, "noise": standard deviation of grey noise,
   "canvas": [w, h] (placed at "at": [x, y] on a white picture of that size),
   "also": another spec placed beside the first (two codes in one picture)}
For each picture it prints "name x y w h": where the symbol (quiet zone
included) sits in the picture before any rotation.
"""

import json
import subprocess
import sys
import tempfile

import numpy
import qrcode
from PIL import Image, ImageDraw

ECC = {
    "L": qrcode.constants.ERROR_CORRECT_L,
    "M": qrcode.constants.ERROR_CORRECT_M,
    "Q": qrcode.constants.ERROR_CORRECT_Q,
    "H": qrcode.constants.ERROR_CORRECT_H,
}


def symbol(spec):
    if spec["maker"] == "qr":
        code = qrcode.QRCode(error_correction=ECC[spec.get("ecc", "M")], box_size=spec.get("box", 4), border=4)
        code.add_data(spec["data"])
        code.make(fit=True)
        return code.make_image(fill_color="black", back_color="white").convert("L")
    with tempfile.NamedTemporaryFile(suffix=".png") as out:
        command = ["zint", "-b", spec["zint"], "-d", spec["data"], "--scale", str(spec.get("box", 2)),
                   "--notext", "--quietzones", "-o", out.name]
        if "vers" in spec:
            command += ["--vers", str(spec["vers"])]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return Image.open(out.name).convert("L")


def damaged(image, share):
    if share <= 0:
        return image
    w, h = image.size
    side = int(w * share)
    draw = ImageDraw.Draw(image)
    x0, y0 = (w - side) // 2, (h - side) // 2
    draw.rectangle([x0, y0, x0 + side, y0 + side], fill=0)
    return image


def noisy(image, sigma, seed):
    if sigma <= 0:
        return image
    rng = numpy.random.default_rng(seed)
    pixels = numpy.asarray(image, dtype=numpy.float32)
    pixels = pixels + rng.normal(0, sigma, pixels.shape)
    return Image.fromarray(numpy.clip(pixels, 0, 255).astype(numpy.uint8), "L")


def picture(spec):
    image = damaged(symbol(spec), spec.get("damage", 0))
    placed = (0, 0) + image.size
    if "canvas" in spec:
        canvas = Image.new("L", tuple(spec["canvas"]), 255)
        x, y = spec.get("at", (0, 0))
        canvas.paste(image, (x, y))
        placed = (x, y) + image.size
        if "also" in spec:
            other = symbol(spec["also"])
            ax, ay = spec["also"].get("at", (0, 0))
            canvas.paste(other, (ax, ay))
        image = canvas
    if spec.get("rotate"):
        image = image.rotate(spec["rotate"], expand=True, fillcolor=255, resample=Image.BILINEAR)
    image = noisy(image, spec.get("noise", 0), spec.get("seed", 1))
    return image, placed


def main():
    folder = sys.argv[1]
    for spec in json.load(sys.stdin):
        image, placed = picture(spec)
        image.save(f"{folder}/{spec['name']}.png")
        print(spec["name"], *placed)


if __name__ == "__main__":
    main()
