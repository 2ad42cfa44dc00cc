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

    def store_at_the_interrupt():
        """What the scratch folder held when the SIGINT sent once the call's store appeared was
        handled: the store itself when the call polled, nothing when it was handled on return."""
        seen, returned = [], threading.Event()

        def interrupted(signum, frame):
            seen.append(os.listdir(scratch))
            raise KeyboardInterrupt

        def press_once_the_store_exists():
            while not os.listdir(scratch) and not returned.is_set():
                time.sleep(0.001)
            os.kill(os.getpid(), signal.SIGINT)

        signal.signal(signal.SIGINT, interrupted)
        presser = threading.Thread(target=press_once_the_store_exists)
        presser.start()
        try:
            stacker.reintegrate(scratch_directory=scratch)
            returned.set()
            presser.join()
            time.sleep(0.1)  # a signal handled only after the return lands here
        except KeyboardInterrupt:
            returned.set()
            presser.join()
        assert len(seen) == 1 and os.listdir(scratch) == []
        return seen[0]

    # The call is short: a presser that a loaded machine holds up past its end tries again.
    assert any(len(store_at_the_interrupt()) == 1 for _ in range(50))
    np.testing.assert_array_equal(stacker.reintegrate(scratch_directory=scratch).image, expected)
