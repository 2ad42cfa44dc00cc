"""Saving and reopening live-stack contexts of 6000 x 4000 noise-weighted stacks, mono and
colour (a rendered star field, the reference plus one integrated frame), beside
python-zstandard compressing the same raw buffers at level 1. Reports MB/s of raw payload and
the peak memory each call adds (VmHWM after resetting it through /proc/self/clear_refs; the
reopened stack itself is part of what opening adds) and the share of opening spent on the
reference star model.
Needs the test build.
Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_context.py"""
import pathlib
import sys
import tempfile
import time

import numpy as np
import zstandard

import vantu
import vantu_testing as vt
from timing import median_seconds, reset_peak_rss, status_mib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from registration_fields import render, star_positions  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
REPEATS = 3


def extra_peak_mib(call):
    reset_peak_rss()
    before = status_mib("VmHWM")
    result = call()
    return status_mib("VmHWM") - before, result


def stack_of(channels):
    rng = np.random.default_rng(7)
    points, fluxes = star_positions(400, WIDTH, HEIGHT, rng, margin=40, spacing=40)
    reference = render(points, fluxes, WIDTH, HEIGHT, rng, noise=2.0, channels=channels)
    stack = vt.open_prepared_stack(reference, vantu.StackOptions(minimum_integrated_fraction=0.0),
                                   weighting="inverse-noise-variance")
    frame = (reference + rng.normal(0, 1, reference.shape)).astype(np.float32)
    vt.integrate_registered(stack, frame, noise=[2.0] * channels, weights=[0.8] * channels)
    return stack


def main():
    folder = pathlib.Path(tempfile.mkdtemp())
    path = folder / "stack.vantu"
    print(f"{'case':8} {'save MB/s':>10} {'open MB/s':>10} {'zstd-1 MB/s':>12} {'save +MiB':>10} {'open +MiB':>10} {'stars %':>8}")
    for channels, name in ((1, "mono"), (3, "colour")):
        stack = stack_of(channels)
        state = vt.stack_state(stack)
        raw = b"".join([state["reference"].tobytes(), state["mean"], state["m2"], state["coverage"],
                        state["rejection"], state["weight_sums"]])
        megabytes = len(raw) / 1e6
        save = median_seconds(lambda: vt.save_context(stack, str(path)), REPEATS)
        opened = median_seconds(lambda: vt.open_context(str(path)), REPEATS)
        read = median_seconds(lambda: vt.read_context_file(str(path)), REPEATS)
        compressor = zstandard.ZstdCompressor(level=1, write_checksum=True)
        peer = median_seconds(lambda: compressor.compress(raw), REPEATS)
        save_peak, _ = extra_peak_mib(lambda: vt.save_context(stack, str(path)))
        open_peak, reopened = extra_peak_mib(lambda: vt.open_context(str(path)))
        del reopened
        print(f"{name:8} {megabytes / save:10.0f} {megabytes / opened:10.0f} {megabytes / peer:12.0f} "
              f"{save_peak:10.1f} {open_peak:10.1f} {100 * (opened - read) / opened:8.0f}")
    path.unlink()


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"total {time.perf_counter() - start:.0f} s")
