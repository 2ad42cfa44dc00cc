"""Calibrating a 24 MP float32 light in place (bias, dark scaled by the exposure ratio, flat
with NaN where the response is unusable): the engine's sample loop on 1 and 2 workers and on
the whole pool, beside NumPy in-place ufuncs, ccdproc.ccd_process, and np.copyto of one frame.
Then the CFA impulse filter on the same light as an RGGB mosaic, beside NumPy medians of the
eight same-colour neighbours stacked as shifted views (the filter's timings include copying
the frame in and out).

Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_calibration.py
"""

import warnings

import numpy as np

import vantu_testing as vt
from timing import median_seconds

SHAPE = (4000, 6000)
REPEATS = 7


def numpy_in_place(light, bias, dark, flat, scale, scratch):
    np.subtract(light, bias, out=light)
    np.multiply(dark, scale, out=scratch)
    np.subtract(light, scratch, out=light)
    usable = np.isfinite(flat) & (flat > np.float32(1e-6))
    np.divide(light, flat, out=light, where=usable)
    light[~usable] = np.nan


def numpy_neighbour_medians(mosaic):
    height, width = mosaic.shape
    views = [mosaic[2 + dy:height - 2 + dy, 2 + dx:width - 2 + dx]
             for dy in (-2, 0, 2) for dx in (-2, 0, 2) if dy or dx]
    return np.median(np.stack(views), axis=0)


def main():
    warnings.simplefilter("ignore")
    import ccdproc
    from astropy import units
    from astropy.nddata import CCDData

    rng = np.random.default_rng(3)
    bias = (100 + rng.standard_normal(SHAPE)).astype(np.float32)
    dark = (20 + rng.standard_normal(SHAPE)).astype(np.float32)
    flat = (1 + 0.05 * rng.standard_normal(SHAPE)).astype(np.float32)
    light = (3000 + 50 * rng.standard_normal(SHAPE)).astype(np.float32)
    scale = np.float32(2.0)

    check = light.copy()
    vt.calibration_sample_loops(check, bias, dark, flat, scale)
    reference = light.copy()
    numpy_in_place(reference, bias, dark, flat, scale, np.empty_like(light))
    assert np.array_equal(check, reference, equal_nan=True)

    work, scratch, target = light.copy(), np.empty_like(light), np.empty_like(light)
    results = {}
    for workers in (1, 2, 0):
        vt.limit_workers(workers)
        name = f"vantu loops, {workers} worker{'s' if workers > 1 else ''}" if workers else "vantu loops, whole pool"
        results[name] = median_seconds(lambda: vt.calibration_sample_loops(work, bias, dark, flat, scale), REPEATS)
    vt.limit_workers(0)
    results["NumPy in-place ufuncs"] = median_seconds(
        lambda: numpy_in_place(work, bias, dark, flat, scale, scratch), REPEATS)
    results["np.copyto of one frame"] = median_seconds(lambda: np.copyto(target, light), REPEATS)
    ccd = {name: CCDData(data, unit=units.adu) for name, data in
           (("light", light), ("bias", bias), ("dark", dark), ("flat", flat))}
    results["ccdproc.ccd_process"] = median_seconds(lambda: ccdproc.ccd_process(
        ccd["light"], master_bias=ccd["bias"], dark_frame=ccd["dark"], master_flat=ccd["flat"],
        data_exposure=120 * units.s, dark_exposure=60 * units.s, dark_scale=True), 3)

    ours = results["vantu loops, 2 workers"]
    print(f"24 MP float32 light, bias + scaled dark + flat, medians")
    for name, seconds in results.items():
        print(f"  {name:28s} {seconds * 1e3:8.1f} ms   {seconds / ours:6.2f}x the 2-worker time")

    filters = {}
    for workers in (1, 2, 0):
        vt.limit_workers(workers)
        name = f"vantu filter, {workers} worker{'s' if workers > 1 else ''}" if workers else "vantu filter, whole pool"
        filters[name] = median_seconds(lambda: vt.filter_cfa_impulses(light, "RGGB", 5.0, 5.0), 3)
    vt.limit_workers(0)
    filters["NumPy median of 8 views"] = median_seconds(lambda: numpy_neighbour_medians(light), 3)
    ours = filters["vantu filter, 2 workers"]
    print("CFA impulse filter on the light as an RGGB mosaic, medians")
    for name, seconds in filters.items():
        print(f"  {name:28s} {seconds * 1e3:8.1f} ms   {seconds / ours:6.2f}x the 2-worker time")


if __name__ == "__main__":
    main()
