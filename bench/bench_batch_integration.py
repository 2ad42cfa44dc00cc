"""Band-wise batch integration from memory (integrate_in_bands through vantu_testing, the
frames borrowed from NumPy): sample-frames per second for 10, 50 and 200 frames, mono and
colour, weights and verdict codes off and on, on 2 and 8 pool workers; the frame hash in GB/s;
and, on the same 50 x 2048 x 2048 cube, astropy.stats.sigma_clip(axis=0, sigma=3) with a masked
mean as the peer. The chunk route is not bounded by the band budget, and bands fall to one row
when one row of all frames exceeds it; neither case is measured here. Needs the test build."""
import os
import statistics
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would spin beside the pool

import numpy as np  # noqa: E402
from astropy.stats import sigma_clip  # noqa: E402

import vantu_testing as vt  # noqa: E402
from timing import at_workers, median_seconds  # noqa: E402

SAMPLES_PER_CASE = 50 * 2048 * 2048  # every case integrates about as many sample-frames


def cube(n, channels, seed=1):
    rows = max(1, SAMPLES_PER_CASE // (n * 2048 * channels))
    shape = (n, rows, 2048) + ((3,) if channels == 3 else ())
    rng = np.random.default_rng(seed)
    frames = rng.normal(100.0, 5.0, shape).astype(np.float32)
    flat = frames.reshape(n, -1)
    hits = rng.integers(0, flat.shape[1], size=(n, flat.shape[1] // 1000))
    for f in range(n):
        flat[f, hits[f]] += 500.0  # cosmic rays
    return frames


def vantu_cases():
    print("integrate_in_bands, M sample-frames/s (2 workers / 8 workers)")
    for channels in (1, 3):
        for n in (10, 50, 200):
            frames = cube(n, channels)
            sample_frames = frames.size
            weights = [[1.0 + 0.01 * f] * channels for f in range(n)]
            for weighted, coded in ((False, False), (True, False), (False, True), (True, True)):
                call = lambda: vt.batch_integrate(frames, weights if weighted else None, record_codes=coded)
                two, eight = at_workers(call, 2), at_workers(call, 8)
                print(f"  {'mono' if channels == 1 else 'colour'} n={n:3d} weights={'on ' if weighted else 'off'} "
                      f"codes={'on ' if coded else 'off'}: {sample_frames / two / 1e6:8.1f} / "
                      f"{sample_frames / eight / 1e6:8.1f}")
            del frames


def hash_case():
    samples = np.random.default_rng(3).normal(0, 1, 64 * 1024 * 1024).astype(np.float32)
    for workers in (2, 8):
        seconds = at_workers(lambda: vt.hash_frame_samples(samples), workers, repeats=5)
        print(f"hash_frame_samples, {workers} workers: {samples.nbytes / seconds / 1e9:.1f} GB/s")


def peer_case():
    frames = cube(50, 1)
    vt.limit_workers(8)
    ours = median_seconds(lambda: vt.batch_integrate(frames), 3)
    vt.limit_workers(0)
    times = []
    for _ in range(2):
        start = time.perf_counter()
        clipped = sigma_clip(frames, sigma=3, axis=0)
        np.ma.mean(clipped, axis=0)
        times.append(time.perf_counter() - start)
    theirs = statistics.median(times)
    print(f"50 x 2048 x 2048 mono: vantu (8 workers) {ours:.2f} s, {frames.size / ours / 1e6:.0f} M sample-frames/s; "
          f"astropy sigma_clip + masked mean {theirs:.2f} s; vantu is {theirs / ours:.1f}x faster")


def main():
    print(f"{os.cpu_count()} processors")
    peer_case()
    hash_case()
    vantu_cases()


if __name__ == "__main__":
    main()
