"""LiveStacker.push_fits of 16-bit mono star fields with bias, dark and flat masters under the
default options: per-frame seconds on 2 pool workers and on all, and whether the late frames
cost what the early ones did (the stack growing must not slow a push), beside stack_fits's wall
time per frame on the same lights and workers. Then, per frame, the peer pipeline
ccdproc.ccd_process + astroalign.register + a NumPy running-mean update.
Last, measure_depth on a 6000 x 4000 x 3 stack beside its NumPy transcription.

Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_live_stack.py [folder]
Sizes: VANTU_BENCH_LIVE_SHAPE=4000x6000, VANTU_BENCH_LIVE_FRAMES=50, VANTU_BENCH_LIVE_PEER_FRAMES=5.
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time
import warnings

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would spin beside the pool

import numpy as np  # noqa: E402

import vantu  # noqa: E402
import vantu_testing as vt  # noqa: E402
from timing import median_seconds  # noqa: E402

from calibrated_lights import EXPOSURE, write_calibrated_lights  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from depth_reference import depth_oracle  # noqa: E402
from registration_fields import render, star_positions  # noqa: E402

SHAPE = tuple(int(n) for n in os.environ.get("VANTU_BENCH_LIVE_SHAPE", "4000x6000").split("x"))
FRAMES = int(os.environ.get("VANTU_BENCH_LIVE_FRAMES", "50"))
PEER_FRAMES = int(os.environ.get("VANTU_BENCH_LIVE_PEER_FRAMES", "5"))


def push_seconds(masters, lights):
    """Seconds of every push after the reference, in order."""
    stacker = vantu.LiveStacker(lights[0], **masters)
    seconds = []
    for path in lights[1:]:
        start = time.perf_counter()
        disposition = stacker.push_fits(path)
        seconds.append(time.perf_counter() - start)
        if not disposition:
            raise RuntimeError(f"{path}: {disposition.reason}")
    stacker.finish()
    return seconds


def stack_fits_seconds_per_frame(masters, lights, folder):
    output = os.path.join(folder, "stack_fits.fits")
    start = time.perf_counter()
    vantu.stack_fits(lights, output, **masters)
    seconds = (time.perf_counter() - start) / len(lights)
    os.remove(output)
    return seconds


def peer_seconds(masters, lights):
    """Per-frame seconds of calibration (ccdproc), registration (astroalign) and a running mean."""
    warnings.simplefilter("ignore")
    import astroalign
    import ccdproc
    from astropy import units as u

    def ccd(path):
        return ccdproc.CCDData.read(path, unit="adu")

    bias, dark, flat = ccd(masters["bias"]), ccd(masters["dark"]), ccd(masters["flat"])
    dark = ccdproc.subtract_bias(dark, bias)
    reference = ccdproc.ccd_process(ccd(lights[0]), master_bias=bias, dark_frame=dark, master_flat=flat,
                                    data_exposure=EXPOSURE * u.s, dark_exposure=EXPOSURE * u.s)
    target = np.asarray(reference.data, np.float32)
    mean, count = target.copy(), 1
    seconds = []
    for path in lights[1:1 + PEER_FRAMES]:
        start = time.perf_counter()
        light = ccdproc.ccd_process(ccd(path), master_bias=bias, dark_frame=dark, master_flat=flat,
                                    data_exposure=EXPOSURE * u.s, dark_exposure=EXPOSURE * u.s)
        registered, _ = astroalign.register(np.asarray(light.data, np.float32), target)
        count += 1
        mean += (registered.astype(np.float32) - mean) / np.float32(count)
        seconds.append(time.perf_counter() - start)
    return seconds


def depth_figures():
    height, width = 4000, 6000
    rng = np.random.default_rng(9)
    points, fluxes = star_positions(300, width, height, rng, margin=40, spacing=20)
    stacker = vantu.LiveStacker.from_array(render(points, fluxes, width, height, rng, noise=2.0, channels=3))
    snapshot = stacker.snapshot()
    image, coverage = snapshot.image, snapshot.coverage
    ours = median_seconds(stacker.measure_depth, 5)
    numpy = median_seconds(lambda: depth_oracle(image, coverage), 3)
    return ours, numpy


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "vantu-bench-live-stack")
    masters, lights = write_calibrated_lights(folder, SHAPE, FRAMES)
    print(f"push_fits: {SHAPE[1]}x{SHAPE[0]} 16-bit mono, bias, dark and flat, default options, "
          f"{FRAMES} frames, {os.cpu_count()} processors")
    for workers in (2, 0):
        vt.limit_workers(workers)
        seconds = push_seconds(masters, lights)
        per_frame = stack_fits_seconds_per_frame(masters, lights, folder)
        label = f"{workers} workers" if workers else "all workers"
        early, late = statistics.median(seconds[:10]), statistics.median(seconds[-10:])
        print(f"  {label:12s} median {statistics.median(seconds):.3f} s per frame; first ten {early:.3f} s, "
              f"last ten {late:.3f} s ({late / early - 1:+.1%}); stack_fits {per_frame:.3f} s per frame")
    vt.limit_workers(0)
    ours = statistics.median(push_seconds(masters, lights[:1 + PEER_FRAMES]))
    peer = statistics.median(peer_seconds(masters, lights))
    print(f"  peer ccd_process + astroalign.register + running mean: {peer:.3f} s per frame "
          f"(median of {PEER_FRAMES}); vantu {ours:.3f} s, {peer / ours:.1f}x faster")
    depth, numpy = depth_figures()
    print(f"measure_depth 6000x4000x3: {depth * 1e3:.1f} ms, NumPy {numpy * 1e3:.1f} ms, {numpy / depth:.1f}x faster")


if __name__ == "__main__":
    main()
