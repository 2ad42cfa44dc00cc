"""Master frames from 24 MP 16-bit FITS sets: build_bias and build_dark from 50 frames and
build_flat from 30, beside ccdproc.combine (average, 3/3 sigma clipping with median and MAD)
and Siril (convert to a sequence, then its 3/3 sigma-clipping stack; flats normalized). Each
run is a child process, so its peak RSS is its own; the page cache is warmed first. Ours is
also run on the first 10 frames to show that memory does not grow with the input count.

Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_masters.py [folder]
Sizes: VANTU_BENCH_MASTER_SHAPE=4000x6000, VANTU_BENCH_MASTER_REPEATS=3.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np
from astropy.io import fits

SHAPE = tuple(int(n) for n in os.environ.get("VANTU_BENCH_MASTER_SHAPE", "4000x6000").split("x"))
REPEATS = int(os.environ.get("VANTU_BENCH_MASTER_REPEATS", "3"))
SETS = {"bias": ("Bias", 50, 1000.0), "dark": ("Dark", 50, 1100.0), "flat": ("Flat", 30, 25000.0)}


def write_set(folder, kind):
    imagetyp, count, level = SETS[kind]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(len(kind))
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"{kind}{i:03d}.fits")
        paths.append(path)
        if os.path.exists(path):
            continue
        data = np.clip(level + rng.normal(0, 10 if kind != "flat" else 150, SHAPE), 0, 65535).astype(np.uint16)
        hdu = fits.PrimaryHDU(data)
        hdu.header["IMAGETYP"] = imagetyp
        hdu.header["EXPTIME"] = 60.0 if kind == "dark" else 1.0
        hdu.writeto(path)
    return paths


def warm(paths):
    for path in paths:
        with open(path, "rb") as handle:
            while handle.read(1 << 24):
                pass


def run_child(code, cwd=None):
    """(wall seconds, peak RSS in MiB) of one child python process."""
    start = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-c", code], cwd=cwd, env=os.environ)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise RuntimeError(f"child failed: {code[:80]}")
    return seconds, usage.ru_maxrss / 1024


def run_command(command, cwd=None):
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise RuntimeError(f"{command[0]} failed")
    return time.perf_counter() - start, usage.ru_maxrss / 1024


def ours(kind, paths, output):
    call = {"bias": "build_bias", "dark": "build_dark", "flat": "build_flat"}[kind]
    return run_child(f"import vantu; vantu.{call}({paths!r}, {output!r})")


def ccdproc_combine(kind, paths, output):
    scale = "scale=lambda a: 1 / np.ma.median(a), " if kind == "flat" else ""
    code = textwrap.dedent(f"""
        import warnings; warnings.simplefilter("ignore")
        import numpy as np, ccdproc
        from astropy.stats import mad_std
        master = ccdproc.combine({paths!r}, method="average", sigma_clip=True, sigma_clip_low_thresh=3,
            sigma_clip_high_thresh=3, sigma_clip_func=np.ma.median, sigma_clip_dev_func=mad_std, {scale}
            unit="adu", mem_limit=4e9, dtype=np.float32)
        master.write({output!r}, overwrite=True)
    """)
    return run_child(code)


def siril_stack(kind, folder, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    normalization = "-norm=mul" if kind == "flat" else "-nonorm"
    script = os.path.join(work, "stack.ssf")
    with open(script, "w") as handle:
        handle.write(f"requires 1.0.0\ncd {folder}\nconvert {kind} -out={work}\ncd {work}\n"
                     f"stack {kind} rej s 3 3 {normalization} -out={work}/master\n")
    return run_command(["siril-cli", "-s", script])


def median_of(runs):
    return statistics.median(s for s, _ in runs), max(r for _, r in runs)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "vantu-bench-masters")
    print(f"{SHAPE[0]}x{SHAPE[1]} 16-bit frames, {os.cpu_count()} processors, median of {REPEATS} runs (peers 1)")
    for kind in SETS:
        folder = os.path.join(root, kind)
        paths = write_set(folder, kind)
        warm(paths)
        output = os.path.join(root, f"out-{kind}")
        results = {"vantu": median_of([ours(kind, paths, output + ".fits") for _ in range(REPEATS)])}
        results["vantu, first 10 frames"] = median_of([ours(kind, paths[:10], output + "-10.fits")])
        results["ccdproc.combine"] = median_of([ccdproc_combine(kind, paths, output + "-ccdproc.fits")])
        results["siril 3/3 sigma clipping"] = median_of([siril_stack(kind, folder, os.path.join(root, f"siril-{kind}"))])
        print(f"{kind} master from {len(paths)} frames:")
        seconds = results["vantu"][0]
        for name, (wall, rss) in results.items():
            ratio = "" if name.startswith("vantu") else f"  vantu is {wall / seconds:.2f}x faster"
            print(f"  {name:28s} {wall:8.2f} s  peak RSS {rss:8.0f} MiB{ratio}")
        for suffix in (".fits", "-10.fits", "-ccdproc.fits"):
            if os.path.exists(output + suffix):
                os.remove(output + suffix)


if __name__ == "__main__":
    main()
