"""LiveStacker.reintegrate on aligned star frames kept by retain_frames_for_reintegration, from
a warm page cache: the band route's time, sample-frames per second and peak RSS of the call
(VmHWM after a /proc/self/clear_refs reset) at several frame counts; the whole-frame route (no
store) at the smallest count. Peer in the same run: Siril's 3/3 sigma-clipping stack of the
same FITS files as a linked sequence (setcpu, set32bits, -nonorm), its stacking step timed as
the difference between a script that links and stacks and one that only links.

Run: PYTHONPATH=build/python:tests/python:bench .venv/bin/python bench/bench_reintegrate.py \
         [--width 6000 --height 4000 --counts 25,50,100 --cpus 8 --root DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits

import vantu
from bench_masters import warm
from timing import reset_peak_rss, status_mib
from registration_fields import render, star_positions


def write_frames(folder, count, width, height):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(3)
    points, fluxes = star_positions(150, width, height, rng, margin=40, spacing=25)
    base = render(points, fluxes, width, height)
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"light_{i + 1:05d}.fit")
        paths.append(path)
        if not os.path.exists(path):
            noise = np.random.default_rng(i).normal(0.0, 2.0, base.shape).astype(np.float32)
            fits.PrimaryHDU(base + noise).writeto(path)
    return paths


def first_frames(root, paths, count):
    """A folder holding links to the first `count` frames, as Siril's sequence."""
    folder = os.path.join(root, f"first-{count}")
    os.makedirs(folder, exist_ok=True)
    for path in paths[:count]:
        link = os.path.join(folder, os.path.basename(path))
        if not os.path.lexists(link):
            os.symlink(path, link)
    return folder


def stack(paths, retain, scratch):
    """The aligned frames pushed onto a stack, kept in a store under scratch when retain says so."""
    stacker = vantu.LiveStacker(paths[0], options=vantu.StackOptions(normalization="none"))
    if retain:
        stacker.retain_frames_for_reintegration(scratch_directory=scratch)
    for path in paths[1:]:
        assert stacker.push_fits(path).accepted
    return stacker


def reintegration(paths, retain, scratch):
    stacker = stack(paths, retain, scratch)
    reset_peak_rss()
    resident = status_mib("VmRSS")
    start = time.perf_counter()
    stacker.reintegrate(scratch_directory=None if retain else os.path.join(scratch, "missing"))
    seconds = time.perf_counter() - start
    return seconds, status_mib("VmHWM"), resident


def run_siril(folder, work, count, cpus, stack):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    script = os.path.join(work, "run.ssf")
    lines = ["requires 1.0.0", f"setcpu {cpus}", "set32bits", f"cd {folder}", f"link light -out={work}", f"cd {work}"]
    if stack:
        lines.append(f"stack light rej s 3 3 -nonorm -out={work}/result")
    with open(script, "w") as handle:
        handle.write("\n".join(lines) + "\n")
    start = time.perf_counter()
    subprocess.run(["siril-cli", "-s", script], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def siril_stacking_seconds(folder, work, count, cpus):
    return run_siril(folder, work, count, cpus, True) - run_siril(folder, work, count, cpus, False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--width", type=int, default=6000)
    parser.add_argument("--height", type=int, default=4000)
    parser.add_argument("--counts", default="25,50,100")
    parser.add_argument("--cpus", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "vantu-bench-reintegrate"))
    args = parser.parse_args()
    counts = [int(n) for n in args.counts.split(",")]
    samples = args.width * args.height
    print(f"{args.width}x{args.height} mono float32 frames, {os.cpu_count()} processors, medians of {args.repeats}")
    every = write_frames(os.path.join(args.root, "frames"), max(counts), args.width, args.height)
    scratch = os.path.join(args.root, "scratch")
    os.makedirs(scratch, exist_ok=True)
    for count in counts:
        folder = first_frames(args.root, every, count)
        paths = every[:count]
        warm(paths)
        runs = [reintegration(paths, True, scratch) for _ in range(args.repeats)]
        seconds = float(np.median([s for s, _, _ in runs]))
        rss = max(r for _, r, _ in runs)
        start_rss = max(r for _, _, r in runs)
        siril = float(np.median([siril_stacking_seconds(folder, os.path.join(args.root, "siril"), count, args.cpus)
                                 for _ in range(args.repeats)]))
        ours_rate, siril_rate = count * samples / seconds / 1e6, count * samples / siril / 1e6
        print(f"n={count:4d} band route {seconds:7.2f} s  {ours_rate:7.1f} M sample-frames/s  peak RSS {rss:7.0f} MiB"
              f" (from {start_rss:.0f}) | siril stack {siril:7.2f} s  {siril_rate:7.1f} M/s"
              f"  ratio {ours_rate / siril_rate:5.2f}x")
    # Last: the freed blocks this route leaves in the allocator's cache would raise the resident
    # size a later band-route call starts from.
    paths = every[:counts[0]]
    warm(paths)
    chunk = [reintegration(paths, False, scratch) for _ in range(args.repeats)]
    print(f"n={counts[0]:4d} whole-frame route (no store) {np.median([s for s, _, _ in chunk]):7.2f} s"
          f"  peak RSS {max(r for _, r, _ in chunk):7.0f} MiB")


if __name__ == "__main__":
    sys.exit(main())
