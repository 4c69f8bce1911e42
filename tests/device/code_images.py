"""Makes pictures of codes for the code reader's tests and bench.

Reads a JSON list of recipes on stdin and writes one PNG per recipe into the
folder given as the only argument. A recipe:
  {"name": "qr_small", "maker": "qr" | "zint", "data": "...",
   "zint": "EANX" (zint's symbology name), "vers": N (zint --vers),
   "box": N (QR module size in pixels, or zint's --scale), "ecc": "L|M|Q|H",
   "rotate": degrees, "damage": share of the symbol's width covered by a
   block over its middle, "noise": standard deviation of grey noise,
   "canvas": [w, h] (placed at "at": [x, y] on a white picture of that size),
   "also": another recipe placed beside the first (two codes in one picture)}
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


def symbol(recipe):
    if recipe["maker"] == "qr":
        code = qrcode.QRCode(error_correction=ECC[recipe.get("ecc", "M")], box_size=recipe.get("box", 4), border=4)
        code.add_data(recipe["data"])
        code.make(fit=True)
        return code.make_image(fill_color="black", back_color="white").convert("L")
    with tempfile.NamedTemporaryFile(suffix=".png") as out:
        command = ["zint", "-b", recipe["zint"], "-d", recipe["data"], "--scale", str(recipe.get("box", 2)),
                   "--notext", "--quietzones", "-o", out.name]
        if "vers" in recipe:
            command += ["--vers", str(recipe["vers"])]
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


def picture(recipe):
    image = damaged(symbol(recipe), recipe.get("damage", 0))
    placed = (0, 0) + image.size
    if "canvas" in recipe:
        canvas = Image.new("L", tuple(recipe["canvas"]), 255)
        x, y = recipe.get("at", (0, 0))
        canvas.paste(image, (x, y))
        placed = (x, y) + image.size
        if "also" in recipe:
            other = symbol(recipe["also"])
            ax, ay = recipe["also"].get("at", (0, 0))
            canvas.paste(other, (ax, ay))
        image = canvas
    if recipe.get("rotate"):
        image = image.rotate(recipe["rotate"], expand=True, fillcolor=255, resample=Image.BILINEAR)
    image = noisy(image, recipe.get("noise", 0), recipe.get("seed", 1))
    return image, placed


def main():
    folder = sys.argv[1]
    for recipe in json.load(sys.stdin):
        image, placed = picture(recipe)
        image.save(f"{folder}/{recipe['name']}.png")
        print(recipe["name"], *placed)


if __name__ == "__main__":
    main()
