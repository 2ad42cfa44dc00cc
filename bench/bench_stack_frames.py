"""Opening stack frames from a warm page cache: a 24 MP 16-bit mono FITS frame and a three-plane
8 MP cube, as open_stack_frame reads them (float32 samples, a cube interleaved per pixel),
beside fitsio and astropy followed by the same float32 conversion and interleave in NumPy.
Run on two processors with the pool capped at two workers; prints medians and ratios.

Run: PYTHONPATH=build/python:bench taskset -c 0,1 .venv/bin/python bench/bench_stack_frames.py
"""

import tempfile
import warnings
from pathlib import Path

import numpy as np
from astropy.io import fits

import vantu_testing as vt
from timing import median_seconds, print_results

try:
    import fitsio
except ImportError:
    fitsio = None

REPEATS = 9


def as_frame(planes):
    """float32 samples, a cube's planes interleaved per pixel."""
    samples = planes.astype(np.float32)
    return np.ascontiguousarray(np.moveaxis(samples, 0, 2)) if samples.ndim == 3 else samples


def make_files(folder):
    rng = np.random.default_rng(5)
    mono = folder / "mono.fits"
    fits.PrimaryHDU(rng.integers(0, 65536, size=(4000, 6000), dtype=np.uint16)).writeto(mono)
    cube = folder / "cube.fits"
    fits.PrimaryHDU(rng.integers(0, 65536, size=(3, 2448, 3264), dtype=np.uint16)).writeto(cube)
    return [("24 MP mono, BITPIX 16", mono, 6000 * 4000 * 2), ("3 x 8 MP cube, BITPIX 16", cube, 3 * 2448 * 3264 * 2)]


def main():
    warnings.simplefilter("ignore")
    vt.limit_workers(2)
    with tempfile.TemporaryDirectory() as folder:
        for label, path, data_bytes in make_files(Path(folder)):
            ours = vt.open_stack_frame(str(path))["samples"]
            assert np.array_equal(ours, as_frame(fits.getdata(path)))
            peers = {
                "vantu open_stack_frame": lambda: vt.open_stack_frame(str(path)),
                "astropy getdata + f32/interleave": lambda: as_frame(fits.getdata(path, memmap=False)),
            }
            if fitsio is not None:
                peers["fitsio read + f32/interleave"] = lambda: as_frame(fitsio.read(str(path)))
            print(f"{label}: {data_bytes / 1e6:.1f} MB of data, median of {REPEATS}, 2 workers")
            results = {name: median_seconds(read, REPEATS) for name, read in peers.items()}
            print_results(results, "vantu open_stack_frame", data_bytes / 1e6)
            if fitsio is None:
                print("  (fitsio not installed)")


if __name__ == "__main__":
    main()
