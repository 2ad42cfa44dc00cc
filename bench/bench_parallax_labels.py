"""Parallax labels: the label layout of 200 catalogued labels over a 2400-frame dolly
(1920 × 1080 over a 6000 × 4000 image) with the size of the plan's per-frame opacities, and
50 twenty-character labels at a text size of 26 px drawn each into its own mask, beside
Pillow's ImageDraw.text with the same embedded face at the same size (em = 26 × 2816 / 3408).

Our side is timed inside the engine, on 2 workers (the layout runs on the calling thread)."""

import io
import pathlib
import random
import sys
import time

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import median_seconds  # noqa: E402

import vantu_testing as vt  # noqa: E402

SIZE = 26.0
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ·αβγΩ→"


def label_texts(count=50, length=20):
    rng = random.Random(54)
    return ["".join(rng.choice(ALPHABET) for _ in range(length)) for _ in range(count)]


def pillow_seconds(texts, repeats):
    regular = vt.label_font_bytes()[0]
    font = ImageFont.truetype(io.BytesIO(regular), SIZE * 2816 / 3408, layout_engine=ImageFont.Layout.BASIC)

    def draw_all():
        for text in texts:
            left, top, right, bottom = font.getbbox(text)
            mask = Image.new("L", (right + 2, bottom + 2))
            ImageDraw.Draw(mask).text((1, 1), text, fill=255, font=font)

    return median_seconds(draw_all, repeats)


def main():
    vt.limit_workers(2)
    seconds, plan_bytes = vt.label_layout_seconds(200, 2400, 5)
    print(f"plan_label_layout, 200 labels x 2400 frames: {seconds * 1e3:.1f} ms, "
          f"opacity lists {plan_bytes / 1e6:.2f} MB (working peak twice that: unsmoothed and smoothed)")
    texts = label_texts()
    ours = vt.text_masks_seconds(texts, SIZE, 21)
    theirs = pillow_seconds(texts, 21)
    print(f"50 labels of 20 characters at {SIZE:g} px into masks: vantu {ours * 1e3:.2f} ms, "
          f"Pillow {theirs * 1e3:.2f} ms, ratio {theirs / ours:.2f}")
    vt.limit_workers(0)


if __name__ == "__main__":
    main()
