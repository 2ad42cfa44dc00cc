"""Times detect_measured_stars against SEP and photutils on one synthetic frame.

A 6000 x 4000 uint16 field of about 5000 Gaussian and Moffat stars on a 1000 sky with
Poisson noise (fixed seed). vantu runs psf "none", "gaussian", "moffat4" and binning 2 on 1,
2 and 8 workers; SEP runs Background + extract + flux_radius and photutils DAOStarFinder,
IRAFStarFinder, centroid_sources and psf.fit_fwhm (per star, on a subset) on the same frame.
Run: PYTHONPATH=build/python .venv/bin/python bench/bench_measured_stars.py
"""

import os
import time

import numpy as np
import sep
from photutils.centroids import centroid_com, centroid_sources
from photutils.detection import DAOStarFinder, IRAFStarFinder
from photutils.psf import fit_fwhm

import vantu
import vantu_testing as vt
from timing import median_seconds

WIDTH, HEIGHT, STARS = 6000, 4000, 5000
FIT_FWHM_STARS = 300


def star_field(seed=5):
    rng = np.random.default_rng(seed)
    image = np.full((HEIGHT, WIDTH), 1000.0)
    stamp = np.arange(-12, 13, dtype=np.float64)
    cx, cy = rng.uniform(15, WIDTH - 15, STARS), rng.uniform(15, HEIGHT - 15, STARS)
    amplitude = rng.uniform(2000, 30000, STARS)
    width = rng.uniform(1.6, 2.6, STARS)
    for i, (sx, sy, a, w) in enumerate(zip(cx, cy, amplitude, width)):
        ix, iy = int(sx), int(sy)
        dx, dy = ix + stamp - sx, iy + stamp - sy
        r2 = dy[:, None] ** 2 + dx[None, :] ** 2
        profile = np.exp(-r2 / (2 * w * w)) if i % 2 == 0 else (1 + r2 / (1.6 * w) ** 2) ** -4
        image[iy - 12 : iy + 13, ix - 12 : ix + 13] += a * profile
    return np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)


def sep_measure(data):
    background = sep.Background(data)
    subtracted = data - background
    objects = sep.extract(subtracted, 5.0, err=background.globalrms)
    sep.flux_radius(subtracted, objects["x"], objects["y"], 6.0 * objects["a"], 0.5, subpix=5)
    return objects


def timed(call, repeats):
    return median_seconds(call, repeats) if repeats > 1 else single(call)


def single(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    frame = star_field()
    data = frame.astype(np.float64)
    print(f"frame {WIDTH}x{HEIGHT}, {STARS} stars placed, {len(os.sched_getaffinity(0))} processors")

    configs = [("psf none", dict(psf_type="none")), ("psf gaussian", dict(psf_type="gaussian")),
               ("psf moffat4", dict(psf_type="moffat4")), ("moffat4, binning 2", dict(detection_binning=2))]
    seconds = {}
    for name, options in configs:
        count = len(vantu.detect_measured_stars(frame, **options).stars)
        for workers in (1, 2, 8):
            vt.limit_workers(workers)
            repeats = 1 if workers == 1 and options.get("psf_type") != "none" else 3
            seconds[name, workers] = timed(lambda: vantu.detect_measured_stars(frame, **options), repeats)
            print(f"vantu {name:20s} {workers} workers: {seconds[name, workers] * 1e3:9.1f} ms ({count} stars)")
    vt.limit_workers(0)

    sep_seconds = timed(lambda: sep_measure(data), 3)
    print(f"sep Background+extract+flux_radius: {sep_seconds * 1e3:9.1f} ms ({len(sep_measure(data))} sources)")
    sky_sigma = 1.4826 * np.median(np.abs(data - np.median(data)))
    dao = DAOStarFinder(fwhm=4.5, threshold=5.0 * sky_sigma)
    dao_seconds = single(lambda: dao(data - 1000.0))
    sources = dao(data - 1000.0)
    print(f"photutils DAOStarFinder: {dao_seconds * 1e3:9.1f} ms ({len(sources)} sources)")
    iraf = IRAFStarFinder(fwhm=4.5, threshold=5.0 * sky_sigma)
    print(f"photutils IRAFStarFinder: {single(lambda: iraf(data - 1000.0)) * 1e3:9.1f} ms")
    xs, ys = np.asarray(sources["x_centroid"]), np.asarray(sources["y_centroid"])
    print(f"photutils centroid_sources: "
          f"{single(lambda: centroid_sources(data - 1000.0, xs, ys, box_size=11, centroid_func=centroid_com)) * 1e3:9.1f} ms")
    subset = np.column_stack([xs, ys])[:FIT_FWHM_STARS]
    fit_seconds = single(lambda: fit_fwhm(data - 1000.0, xypos=subset, fit_shape=11))
    per_fit = fit_seconds / len(subset)
    print(f"photutils psf.fit_fwhm: {per_fit * 1e3:9.3f} ms per star ({len(subset)} stars)")

    moffat_count = len(vantu.detect_measured_stars(frame, psf_type="moffat4").stars)
    none_8 = seconds["psf none", 8]
    print(f"ratio sep / vantu psf none (8 workers): {sep_seconds / none_8:.2f}x")
    print(f"ratio DAOStarFinder / vantu psf none (8 workers): {dao_seconds / none_8:.2f}x")
    per_star_1 = (seconds["psf moffat4", 1] - seconds["psf none", 1]) / max(moffat_count, 1)
    print(f"moffat4 fit per star, 1 worker: {per_star_1 * 1e3:.3f} ms; fit_fwhm / vantu: {per_fit / per_star_1:.2f}x")
    print(f"moffat4 speed-up 8 workers over 1: {seconds['psf moffat4', 1] / seconds['psf moffat4', 8]:.2f}x")


if __name__ == "__main__":
    main()
