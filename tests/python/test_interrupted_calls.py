"""Ctrl-C during the long calls: each polls between units of work and raises KeyboardInterrupt
having changed nothing."""
import os
import random
import signal
import threading
import time

import numpy as np
import pytest

import vantu
from interrupt_moments import interrupt_at
from live_stack_files import frame_at, star_field, write_fits


@pytest.fixture(scope="module")
def lights(tmp_path_factory):
    folder = tmp_path_factory.mktemp("lights")
    field = star_field()
    shifts = [(1.0, 0.0, 0.5 * i, -0.3 * i) for i in range(16)]
    return [write_fits(folder / f"light-{i:02d}.fits", frame_at(field, truth, 10 + i)) for i, truth in enumerate(shifts)]


def test_stack_fits_interrupted_at_any_moment_keeps_the_older_output(lights, tmp_path, default_sigint):
    output = tmp_path / "stack.fits"
    vantu.stack_fits(lights[:2], output)
    older = output.read_bytes()
    started = time.monotonic()
    vantu.stack_fits(lights, tmp_path / "timing.fits")
    duration = time.monotonic() - started
    moments = random.Random(3)
    for _ in range(6):
        interrupt_at(lambda: vantu.stack_fits(lights, output), output, older, moments.uniform(0, duration))


def test_reintegrate_stops_while_it_works_and_leaves_no_scratch(lights, tmp_path, default_sigint):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    stacker = vantu.LiveStacker(lights[0], options=vantu.StackOptions(normalization="none"))
    for path in lights[1:]:
        stacker.push_fits(path)
    expected = stacker.reintegrate(scratch_directory=scratch).image
    seen_at_interrupt = []

    def interrupted(signum, frame):
        seen_at_interrupt.append(os.listdir(scratch))
        raise KeyboardInterrupt

    def press_once_the_store_exists():
        while not os.listdir(scratch):
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    signal.signal(signal.SIGINT, interrupted)
    presser = threading.Thread(target=press_once_the_store_exists)
    presser.start()
    with pytest.raises(KeyboardInterrupt):
        stacker.reintegrate(scratch_directory=scratch)
        presser.join()  # a signal handled only after the return lands here
        time.sleep(0.1)
    presser.join()
    # Handled during the call: its scratch store still existed.
    assert len(seen_at_interrupt) == 1 and len(seen_at_interrupt[0]) == 1
    assert os.listdir(scratch) == []
    np.testing.assert_array_equal(stacker.reintegrate(scratch_directory=scratch).image, expected)
