"""Times star detection against sep (background + extract) on one synthetic frame.

A 6000 x 4000 float32 star field (about 5000 Gaussian stars, noise and a gradient) and its
uint8 twin; prints the median of several runs for each and the ratio to sep on the float image.
Run: PYTHONPATH=build/python .venv/bin/python bench/bench_detect.py
"""

import os

import numpy as np
import sep

import vantu
from timing import median_seconds

WIDTH, HEIGHT, STARS = 6000, 4000, 5000
RUNS = 7


def star_field(seed=1):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    image = 800.0 + 0.02 * x + 0.01 * y + rng.normal(0.0, 12.0, (HEIGHT, WIDTH)).astype(np.float32)
    stamp = np.arange(-7, 8, dtype=np.float32)
    cx = rng.uniform(8, WIDTH - 8, STARS)
    cy = rng.uniform(8, HEIGHT - 8, STARS)
    amplitude = rng.lognormal(5.5, 1.0, STARS).astype(np.float32)
    for sx, sy, a in zip(cx, cy, amplitude):
        ix, iy = int(sx), int(sy)
        gx = np.exp(-((ix + stamp - sx) ** 2) / (2 * 1.8**2))
        gy = np.exp(-((iy + stamp - sy) ** 2) / (2 * 1.8**2))
        image[iy - 7 : iy + 8, ix - 7 : ix + 8] += a * np.outer(gy, gx).astype(np.float32)
    return np.ascontiguousarray(image, dtype=np.float32)


def sep_detect(image):
    background = sep.Background(image)
    subtracted = image - background
    return sep.extract(subtracted, 4.0, err=background.globalrms, minarea=3)


def main():
    image = star_field()
    scaled = np.clip((image - image.min()) / (np.percentile(image, 99.99) - image.min()) * 255, 0, 255)
    image_u8 = np.ascontiguousarray(scaled.astype(np.uint8))

    found = len(vantu.detect(image, max_stars=10**6))
    found_u8 = len(vantu.detect(image_u8, max_stars=10**6))
    found_sep = len(sep_detect(image))
    vantu_float = median_seconds(lambda: vantu.detect(image), RUNS)
    vantu_u8 = median_seconds(lambda: vantu.detect(image_u8), RUNS)
    sep_float = median_seconds(lambda: sep_detect(image), RUNS)

    print(f"frame {WIDTH}x{HEIGHT}, {STARS} stars placed, {len(os.sched_getaffinity(0))} processors")
    print(f"vantu.detect float32: {vantu_float * 1e3:8.1f} ms median ({found} stars)")
    print(f"vantu.detect uint8:   {vantu_u8 * 1e3:8.1f} ms median ({found_u8} stars)")
    print(f"sep background+extract float32: {sep_float * 1e3:8.1f} ms median ({found_sep} sources)")
    print(f"ratio sep / vantu (float32): {sep_float / vantu_float:.1f}x")


if __name__ == "__main__":
    main()
