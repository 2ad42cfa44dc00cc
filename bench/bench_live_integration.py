"""Admission of a registered frame into a live stack (integrate_prepared_frame: the counting
pass, the online delta-sigma update, the ledger) on 24 MP mono and RGB frames, equal and
noise-weighted, on 1 to 8 pool workers, beside the NumPy float32 transcription of the same rule
and a NumPy copy of the bytes one admission moves. Needs the test build (vantu_testing)."""
import os
import pathlib
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would spin beside the pool

import numpy as np  # noqa: E402

import vantu_testing as vt  # noqa: E402
from timing import median_seconds  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from live_stack_reference import emulate  # noqa: E402
from registration_fields import render, star_positions  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
TEST = (3.0, 3.0, 5, 1e-6)
# Counting pass reads mean, second moment, coverage and the frame; the update reads them
# again and writes mean, second moment and coverage (and weight sums when weighted).
BYTES_PER_SAMPLE = {False: 16 + 16 + 12, True: 20 + 20 + 16}


def reference_field(channels):
    rng = np.random.default_rng(3)
    points, fluxes = star_positions(300, WIDTH, HEIGHT, rng, margin=40, spacing=20)
    return render(points, fluxes, WIDTH, HEIGHT, rng, noise=2.0, channels=channels)


def numpy_admission(reference, frame, weighted, channels):
    n = reference.size
    state = (reference.ravel().copy(), np.zeros(n, np.float32), np.full(n, 6, np.uint32), np.zeros(n, np.uint32),
             np.full(n, 6.0, np.float32) if weighted else None)
    weights = [1.0] * channels if weighted else []
    samples = frame.ravel()
    return lambda: emulate(state, samples, TEST, weights, copy=False)


def main():
    for channels in (1, 3):
        reference = reference_field(channels)
        frame = (reference + np.random.default_rng(4).normal(0, 2.0, reference.shape)).astype(np.float32)
        held = vt.hold_image(frame)
        for weighted in (False, True):
            weighting = "inverse-noise-variance" if weighted else "equal"
            stack = vt.open_prepared_stack(reference, weighting=weighting)
            for _ in range(6):  # past the warm-up, so every admission runs the online test
                vt.time_integration(stack, held, 1)
            label = f"{'mono' if channels == 1 else 'RGB'} {weighting}"
            moved = BYTES_PER_SAMPLE[weighted] * reference.size
            times = {}
            for workers in (1, 2, 4, 8):
                vt.limit_workers(workers)
                try:
                    times[workers] = vt.time_integration(stack, held, 5)
                finally:
                    vt.limit_workers(0)
            peer = median_seconds(numpy_admission(reference, frame, weighted, channels), 3)
            source = np.ones(moved // 8, np.float32)
            target = np.empty_like(source)
            copy = median_seconds(lambda: np.copyto(target, source), 5)  # reads half the bytes, writes half
            print(f"{label}: " + ", ".join(f"{w} workers {t * 1e3:.1f} ms" for w, t in times.items()) +
                  f"; NumPy rule {peer * 1e3:.0f} ms ({peer / times[8]:.1f}x on 8 workers);"
                  f" {moved / times[8] / 1e9:.1f} GB/s moved against a NumPy copy at {moved / copy / 1e9:.1f} GB/s")
            del stack


if __name__ == "__main__":
    main()
