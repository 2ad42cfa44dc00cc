"""Ctrl-C during the long calls: each polls between units of work and raises KeyboardInterrupt
having changed nothing."""
import os
import random
import shutil
import signal
import threading
import time

import numpy as np
import pytest

import vantu
from interrupt_moments import handled_inside, interrupt_at
from live_stack_files import frame_at, star_field, write_fits
from measured_star_fields import star_field as measured_star_field

# Tries of one short call before a SIGINT lands while it works: a loaded machine may hold the
# presser up past the call's end, and then the signal is rightly handled after the return.
TRIES = 30


def stops_inside(call, target):
    return any(handled_inside(call, target) == "inside" for _ in range(TRIES))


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


@pytest.fixture(scope="module")
def measured_frame():
    return measured_star_field(800, 800, 30, np.random.default_rng(9))[0]


def noisy(shape):
    return np.random.default_rng(5).random(shape, np.float32) + 1


def comparable(result):
    if isinstance(result, np.ndarray):
        return result.tobytes()
    return [(star.x, star.y, star.flux) for star in result.stars]


@pytest.mark.parametrize(
    "target, image, keywords",
    [
        pytest.param(vantu.deconvolve, noisy((400, 400)), dict(psf_fwhm=6.0, iterations=50), id="deconvolve-mono"),
        # Channels restored on pool threads are polled by the waiting caller every 50 ms, so the
        # call must last several of those on a fast machine.
        pytest.param(vantu.deconvolve, noisy((600, 600, 3)), dict(psf_fwhm=6.0, iterations=50),
                     id="deconvolve-colour"),
        pytest.param(vantu.detect_measured_stars, None, {}, id="detect_measured_stars"),
    ],
)
def test_a_call_stops_while_it_works_and_the_next_call_is_whole(target, image, keywords, measured_frame):
    image = measured_frame if image is None else image
    expected = comparable(target(image, **keywords))
    assert stops_inside(lambda: target(image, **keywords), target)
    assert comparable(target(image, **keywords)) == expected


@pytest.fixture(scope="module")
def large_lights(tmp_path_factory):
    """Three frames of 1400 × 1000, long enough to work on that a signal lands while they do."""
    folder = tmp_path_factory.mktemp("large")
    width, height = 1400, 1000
    field = star_field(width=width, height=height)
    return [write_fits(folder / f"frame-{i}.fits", frame_at(field, (1.0, 0.0, 0.5 * i, -0.3 * i), 10 + i,
                                                            width=width, height=height))
            for i in range(3)]


def test_choose_reference_stops_while_it_scores(large_lights):
    # Scored on pool threads and polled by the waiting caller every 50 ms: sixty frames last
    # several polls even on a fast machine.
    images = large_lights * 20
    expected = vantu.choose_reference(images).ranking
    assert stops_inside(lambda: vantu.choose_reference(images), vantu.choose_reference)
    assert vantu.choose_reference(images).ranking == expected


def test_push_fits_interrupted_leaves_the_frame_wholly_out_or_wholly_in(large_lights, tmp_path):
    frames = large_lights
    stacker = vantu.LiveStacker(frames[0])
    outcomes = []
    for attempt in range(TRIES):
        path = shutil.copy(frames[1 + attempt % 2], tmp_path / f"light-{attempt}.fits")
        before = stacker.snapshot()
        outcomes.append(handled_inside(lambda: stacker.push_fits(path), stacker.push_fits))
        now = stacker.snapshot()
        if outcomes[-1] == "inside":
            assert now.accepted_frames + now.rejected_frames == before.accepted_frames + before.rejected_frames
            np.testing.assert_array_equal(now.image, before.image)
            assert stacker.push_fits(path).accepted  # the stopped frame may be pushed again
            break
        assert now.accepted_frames == before.accepted_frames + 1
    assert outcomes[-1] == "inside"


def test_push_fits_pipelined_interrupted_keeps_the_frames_admitted_before_and_no_other(large_lights, tmp_path):
    # Twelve frames of 1400 x 1000 last many of the waiting caller's 50 ms polls on a fast machine.
    paths = [shutil.copy(large_lights[1 + i % 2], tmp_path / f"light-{i:02d}.fits") for i in range(12)]
    for attempt in range(3):
        scratch = tmp_path / f"scratch-{attempt}"
        scratch.mkdir()
        stacker = vantu.LiveStacker(large_lights[0])
        stacker.retain_frames_for_reintegration(scratch_directory=scratch)
        (store,) = scratch.iterdir()
        # Pressed once three lights are in, while frames after them are being prepared.
        where = handled_inside(lambda: stacker.push_fits_pipelined(paths), stacker.push_fits_pipelined,
                               ready=lambda: (store / "frame-3.f32").exists())
        if where == "inside":
            break
    assert where == "inside"

    def retained():
        return sorted(os.listdir(store))

    snapshot = stacker.snapshot()
    admitted = snapshot.accepted_frames + snapshot.rejected_frames - 1
    # A signal polled only after the last admission leaves every frame in.
    assert 3 <= admitted <= len(paths)
    # Every frame admitted wholly: each one in the stack has its retained file, no staged file stays.
    assert retained() == sorted(f"frame-{i}.f32" for i in range(admitted + 1))
    expected = vantu.LiveStacker(large_lights[0])
    for path in paths[:admitted]:
        expected.push_fits(path)
    np.testing.assert_array_equal(snapshot.image, expected.snapshot().image)
    assert snapshot.accepted_frames == expected.snapshot().accepted_frames

    # The stacker goes on: the admitted paths are repeats, the others go in.
    _, report = stacker.push_fits_pipelined(paths)
    assert (report.failed, report.integrated) == (admitted, len(paths) - admitted)
    for path in paths[admitted:]:
        expected.push_fits(path)
    np.testing.assert_array_equal(stacker.snapshot().image, expected.snapshot().image)
    assert retained() == sorted(f"frame-{i}.f32" for i in range(len(paths) + 1))
