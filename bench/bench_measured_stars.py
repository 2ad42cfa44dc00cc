"""Times detect_measured_stars against SEP, source-extractor and photutils.

A 6000 x 4000 uint16 field of about 5000 Gaussian and Moffat stars on a 1000 sky with
Poisson noise (fixed seed). vantu runs psf "none", "gaussian", "moffat4" and binning 2 on 1,
2 and 8 workers; SEP runs Background + extract + flux_radius, source-extractor (where
installed; Debian's build runs on one thread) its catalog, and photutils DAOStarFinder, IRAFStarFinder,
centroid_sources and psf.fit_fwhm (per star, on a subset) on the same frame. A crowded
2000 x 2000 field of 12,000 Moffat stars is timed against source-extractor alone.
Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_measured_stars.py
"""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np
import sep
from astropy.io import fits
from photutils.centroids import centroid_com, centroid_sources
from photutils.detection import DAOStarFinder, IRAFStarFinder
from photutils.psf import fit_fwhm

import vantu
import vantu_testing as vt
from timing import at_workers, median_seconds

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


def crowded_field(seed=6, side=2000, count=12000):
    rng = np.random.default_rng(seed)
    image = np.full((side, side), 1000.0)
    stamp = np.arange(-20, 21, dtype=np.float64)
    for sx, sy, a in zip(rng.uniform(25, side - 25, count), rng.uniform(25, side - 25, count),
                         rng.uniform(500, 20000, count)):
        ix, iy = int(sx), int(sy)
        dx, dy = ix + stamp - sx, iy + stamp - sy
        r2 = dy[:, None] ** 2 + dx[None, :] ** 2
        image[iy - 20 : iy + 21, ix - 20 : ix + 21] += a * (1 + r2 / 3.6**2) ** -4
    return np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)


SOURCE_EXTRACTOR = shutil.which("source-extractor")


def source_extractor_seconds(frame, folder):
    """Median seconds of source-extractor's catalog of `frame` (positions, FWHM, half-flux radius)."""
    image = folder / "frame.fits"
    fits.PrimaryHDU(frame).writeto(image, overwrite=True)
    (folder / "columns.param").write_text("X_IMAGE\nY_IMAGE\nFWHM_IMAGE\nFLUX_RADIUS\nFLAGS\n")
    config = folder / "default.sex"
    config.write_text(subprocess.run([SOURCE_EXTRACTOR, "-dd"], capture_output=True, text=True).stdout)
    command = [SOURCE_EXTRACTOR, str(image), "-c", str(config), "-CATALOG_NAME", str(folder / "frame.cat"),
               "-PARAMETERS_NAME", str(folder / "columns.param"), "-FILTER_NAME",
               "/usr/share/source-extractor/default.conv", "-PHOT_FLUXFRAC", "0.5", "-VERBOSE_TYPE", "QUIET",
               "-CHECKIMAGE_TYPE", "NONE"]
    return median_seconds(lambda: subprocess.run(command, check=True, capture_output=True), 3)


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
    for workers in (2, 8):
        print(f"ratio sep / vantu psf none ({workers} workers): {sep_seconds / seconds['psf none', workers]:.2f}x")
    none_8 = seconds["psf none", 8]
    print(f"ratio DAOStarFinder / vantu psf none (8 workers): {dao_seconds / none_8:.2f}x")
    per_star_1 = (seconds["psf moffat4", 1] - seconds["psf none", 1]) / max(moffat_count, 1)
    print(f"moffat4 per star, 1 worker: {seconds['psf moffat4', 1] / max(moffat_count, 1) * 1e3:.3f} ms whole call, "
          f"{per_star_1 * 1e3:.3f} ms fit; fit_fwhm / vantu: {per_fit / per_star_1:.2f}x")
    print(f"moffat4 speed-up 8 workers over 1: {seconds['psf moffat4', 1] / seconds['psf moffat4', 8]:.2f}x")

    crowded = crowded_field()
    crowded_count = len(vantu.detect_measured_stars(crowded).stars)
    crowded_seconds = {workers: at_workers(lambda: vantu.detect_measured_stars(crowded), workers) for workers in (2, 8)}
    for workers, ours in crowded_seconds.items():
        print(f"vantu crowded moffat4 {workers} workers: {ours * 1e3:9.1f} ms ({crowded_count} stars)")
    if SOURCE_EXTRACTOR is None:
        return
    with tempfile.TemporaryDirectory() as folder:
        for name, image, ours in (("sparse", frame, {w: seconds["psf moffat4", w] for w in (2, 8)}),
                                  ("crowded", crowded, crowded_seconds)):
            theirs = source_extractor_seconds(image, Path(folder))
            print(f"source-extractor {name}: {theirs * 1e3:9.1f} ms; ratio source-extractor / vantu moffat4: "
                  + ", ".join(f"{theirs / ours[w]:.2f}x ({w} workers)" for w in (2, 8)))

if __name__ == "__main__":
    main()
