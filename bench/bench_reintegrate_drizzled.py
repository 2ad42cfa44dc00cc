"""LiveStacker.reintegrate_drizzled(scale=2) on aligned mono star frames, band route (frames
kept by retain_frames_for_reintegration) and whole-frame route (no store), from a warm page
cache, with the call's peak RSS (VmHWM after a /proc/self/clear_refs reset) beside the resident size at its start. Its drizzle share
is its time less reintegrate() on the same stack. Peer in the same run: STScI drizzle
(drizzle.resample.Drizzle, square kernel, pixfrac 0.9, scale 2) on the same frames and weight
masks.

Run: PYTHONPATH=build/python:tests/python .venv/bin/python bench/bench_reintegrate_drizzled.py \
         [--width 2048 --height 2048 --count 50 --repeats 3 --root DIR]
"""

import argparse
import os
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits
from drizzle.resample import Drizzle

import vantu
from bench_reintegrate import stack, warm, write_frames
from timing import reset_peak_rss, status_mib


def timed(call):
    """Seconds, the peak RSS of the call and the resident size at its start."""
    reset_peak_rss()
    before = status_mib("VmRSS")
    start = time.perf_counter()
    call()
    return time.perf_counter() - start, status_mib("VmHWM"), before


def stsci_seconds(paths, width, height):
    frames = [fits.getdata(path).astype(np.float32) for path in paths]
    masks = [np.ones_like(frame) for frame in frames]
    ys, xs = np.indices((height, width), dtype=np.float64)
    pixmap = np.dstack(((xs + 0.5) * 2 - 0.5, (ys + 0.5) * 2 - 0.5))
    start = time.perf_counter()
    driz = Drizzle(kernel="square", out_shape=(2 * height, 2 * width), fillval="NaN")
    for frame, mask in zip(frames, masks):
        driz.add_image(frame, exptime=1.0, pixmap=pixmap, pixfrac=0.9, pixel_scale_ratio=0.5, iscale=0.25,
                       in_units="cps", weight_map=mask)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--width", type=int, default=2048)
    parser.add_argument("--height", type=int, default=2048)
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "vantu-bench-reintegrate-drizzled"))
    args = parser.parse_args()
    print(f"{args.count} x {args.width}x{args.height} mono float32 frames, {os.cpu_count()} processors, "
          f"medians of {args.repeats}")
    paths = write_frames(os.path.join(args.root, f"frames-{args.width}x{args.height}"), args.count, args.width,
                         args.height)
    scratch = os.path.join(args.root, "scratch")
    os.makedirs(scratch, exist_ok=True)
    missing = os.path.join(scratch, "missing")
    accumulator_mib = 8 * 4 * args.width * args.height / 2**20
    codes_mib = args.count * args.width * args.height / 4 / 2**20
    frame_mib = 4 * args.width * args.height / 2**20
    stsci = float(np.median([stsci_seconds(paths, args.width, args.height) for _ in range(args.repeats)]))
    for route, retain, directory in (("band", True, None), ("whole-frame", False, missing)):
        stacker = stack(paths, retain, scratch)
        warm(paths)
        plain = [timed(lambda: stacker.reintegrate(scratch_directory=directory)) for _ in range(args.repeats)]
        drizzled = [timed(lambda: stacker.reintegrate_drizzled(scale=2, scratch_directory=directory))
                    for _ in range(args.repeats)]
        plain_s = float(np.median([run[0] for run in plain]))
        drizzled_s = float(np.median([run[0] for run in drizzled]))
        share = drizzled_s - plain_s
        print(f"{route:11s} reintegrate_drizzled {drizzled_s:7.2f} s  reintegrate {plain_s:7.2f} s  "
              f"drizzle share {share:7.2f} s  peak RSS {max(run[1] for run in drizzled):6.0f} MiB "
              f"from {min(run[2] for run in drizzled):6.0f} MiB (reintegrate {max(run[1] for run in plain):6.0f} MiB)")
        if retain:
            print(f"{'':11s} RSS bound: accumulator {accumulator_mib:.0f} + codes {codes_mib:.0f} + 256 "
                  f"+ (Z + A = 8) frames {8 * frame_mib:.0f} = {accumulator_mib + codes_mib + 256 + 8 * frame_mib:.0f}"
                  f" MiB")
        ratio = f"ratio {stsci / share:5.2f}x" if share > 0 else "the drizzle hides behind the passes"
        print(f"{'':11s} STScI drizzle {stsci:7.2f} s  {ratio}")
        del stacker


if __name__ == "__main__":
    sys.exit(main())
