"""Times the peak-star detector and its merge against SEP on one synthetic RGB light image.

A 6000 x 4000 x 3 float32 dense field of about 20,000 Gaussian stars and a nebula patch,
with shot noise (fixed seed). vantu runs detect_peak_stars + merge_peak_candidates (through
the test-only module) on 2 and all workers; sep.extract runs on the summed light plane in the
same run, for context (a different detector: background mesh, thresholding, deblending).
Run: PYTHONPATH=build/python .venv/bin/python bench/bench_peak_stars.py
"""

import os

import numpy as np
import sep

import vantu_testing as vt
from timing import median_seconds, seconds_on_two_and_all_workers

WIDTH, HEIGHT, STARS = 6000, 4000, 20000


def light_field(seed=42):
    rng = np.random.default_rng(seed)
    plane = np.full((HEIGHT, WIDTH), 0.02, dtype=np.float64)
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    # A nebula patch: a broad elongated glow in one part of the frame.
    plane += 0.3 * np.exp(-(((xx - 4200) / 700.0) ** 2 + ((yy - 1500) / 450.0) ** 2))
    del xx, yy
    stamp = np.arange(-10, 11, dtype=np.float64)
    cx, cy = rng.uniform(12, WIDTH - 12, STARS), rng.uniform(12, HEIGHT - 12, STARS)
    amplitude = 10 ** rng.uniform(-1.3, 0.7, STARS)
    sigma = rng.uniform(0.9, 2.2, STARS)
    for sx, sy, a, s in zip(cx, cy, amplitude, sigma):
        ix, iy = int(sx), int(sy)
        dx, dy = ix + stamp - sx, iy + stamp - sy
        plane[iy - 10: iy + 11, ix - 10: ix + 11] += a * np.exp(-(dy[:, None] ** 2 + dx[None, :] ** 2) / (2 * s * s))
    gain = 2000.0  # photons per unit of light: shot noise everywhere, nebula included
    plane = rng.poisson(plane * gain) / gain
    weights = np.array([0.45, 0.35, 0.2])
    return np.ascontiguousarray((plane[..., None] * weights).astype(np.float32))


def main():
    light = light_field()
    summed = np.ascontiguousarray(light.sum(axis=2, dtype=np.float32))
    print(f"light {WIDTH}x{HEIGHT}x3 float32, {STARS} stars placed, {len(os.sched_getaffinity(0))} processors")

    detected, merged = vt.detect_and_merge_peak_stars(light, WIDTH, HEIGHT)
    two, every = seconds_on_two_and_all_workers(lambda: vt.detect_and_merge_peak_stars(light, WIDTH, HEIGHT), 3)
    print(f"vantu detect_peak_stars + merge_peak_candidates, 2 workers: {two * 1e3:8.1f} ms")
    print(f"vantu detect_peak_stars + merge_peak_candidates, all workers: {every * 1e3:8.1f} ms "
          f"({detected} detected, {merged} after the merge)")

    background = sep.Background(summed)
    rms = background.globalrms
    subtracted = summed - background
    sep.set_extract_pixstack(10_000_000)
    sep.set_sub_object_limit(4096)
    sep_seconds = median_seconds(lambda: sep.extract(subtracted, 5.0, err=rms), 3)
    print(f"sep.extract on the summed light (5 sigma): {sep_seconds * 1e3:8.1f} ms "
          f"({len(sep.extract(subtracted, 5.0, err=rms))} sources)")
    print(f"ratio sep.extract / vantu (all workers): {sep_seconds / every:.2f}x")


if __name__ == "__main__":
    main()
