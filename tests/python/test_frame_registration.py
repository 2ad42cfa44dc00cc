"""Frame registration (through vantu_testing): accepted frames and their figures, every
rejection in the order the checks run, the integration weights, and staging into a
retained-frame store from concurrent registrations."""
import math
import os
import re
import stat
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vantu_testing as vt
from registration_fields import frame_points_for, render, similarity_matrix, star_positions

WIDTH, HEIGHT = 400, 300


@pytest.fixture(scope="module")
def stack():
    rng = np.random.default_rng(17)
    points, fluxes = star_positions(120, WIDTH, HEIGHT, rng, margin=20, spacing=12)
    reference = render(points, fluxes, WIDTH, HEIGHT, rng, noise=2.0)
    return points, fluxes, reference, vt.reference_model(reference)


def frame_at(stack, truth, seed=1, brightness=1.0, channels=1):
    points, fluxes, _, _ = stack
    rng = np.random.default_rng(seed)
    moved = frame_points_for(points, similarity_matrix(*truth))
    return render(moved, fluxes, WIDTH, HEIGHT, rng, noise=2.0, channels=channels) * np.float32(brightness)


def register(stack, frame, reference=None, **kwargs):
    _, _, stack_reference, model = stack
    return vt.register_frame(stack_reference if reference is None else reference, model, frame, **kwargs)


def test_reference_registered_against_itself(stack):
    reference = stack[2]
    result = register(stack, reference.copy())
    scale, rotation, tx, ty = result["similarity"]
    assert abs(scale - 1) < 1e-12 and abs(rotation) < 1e-12 and abs(tx) < 1e-9 and abs(ty) < 1e-9
    assert result["rms_pixels"] < 1e-9 and result["overlap_fraction"] == 1.0
    assert result["mean_gain"] == 1.0 and result["mean_offset"] == 0.0
    assert np.array_equal(result["image"], reference)
    assert result["noise"] == [] and result["weights"] == [] and result["staged"] is None
    assert result["map"][5:7] == (1, 1) and result["warp"] is None and result["photosite"] is False


def test_meridian_flip_passes_the_rotation_limit(stack):
    result = register(stack, frame_at(stack, (1.0, math.radians(179.0), WIDTH, HEIGHT)))
    assert "rejected" not in result
    assert abs(abs(result["similarity"][1]) - math.radians(179.0)) < 1e-4


def colour(image):
    return np.ascontiguousarray(np.repeat(image[:, :, None], 3, axis=2))


@pytest.mark.parametrize("case, options, expected", [
    ("channels", None, r"incompatible image: frame has 1 channel\(s\) but stack has 3"),
    ("constant", None, r"registration failed: source frame has only 0 usable stars; need at least 6"),
    ("shift", {"maximum_registration_rms_pixels": 1e-9}, r"registration RMS 0\.\d{3}px exceeds 0\.000px"),
    ("scale", {"maximum_scale_deviation": 0.001}, r"scale deviation 0\.0(099|100)\d exceeds 0\.00100"),
    ("rotation 90", None, r"rotation deviation (89\.99\d|90\.00\d)deg from the nearest normal or meridian-flipped "
                          r"orientation exceeds 10\.000deg"),
    ("uncovered 45%", None, r"overlap fraction 0\.5\d\d is below 0\.600"),
    ("shift", {"normalization": "local", "tile_size": 15},
     r"normalization failed: local normalization tile size must be at least 16 pixels"),
    ("brighter", None, r"normalization gain range 0\.(19|20)\d..=0\.(19|20)\d is outside 0\.250..=4\.000"),
], ids=["channels", "constant", "rms", "scale", "rotation", "overlap", "normalization", "gain range"])
def test_rejections(stack, case, options, expected):
    reference = None
    if case == "channels":
        reference, frame = colour(stack[2]), stack[2].copy()
    elif case == "constant":
        frame = np.full((HEIGHT, WIDTH), 9.0, np.float32)
    elif case == "scale":
        frame = frame_at(stack, (1.01, 0.0, -2.0, 1.5))
    elif case == "rotation 90":
        frame = frame_at(stack, (1.0, math.pi / 2, (WIDTH + HEIGHT) / 2, (HEIGHT - WIDTH) / 2))
    elif case == "uncovered 45%":
        frame = frame_at(stack, (1.0, 0.0, 0.45 * WIDTH, 0.0))
    elif case == "brighter":
        frame = frame_at(stack, (1.0, 0.0, 3.0, -2.0), brightness=5.0)
    else:
        frame = frame_at(stack, (1.0, 0.0, 3.3, -2.2))
    if case == "channels":
        # A colour stack: its own model.
        result = vt.register_frame(reference, vt.reference_model(reference), frame, options)
    else:
        result = register(stack, frame, reference, options=options)
    assert list(result) == ["rejected"]
    assert re.fullmatch(expected, result["rejected"]), result["rejected"]


def test_thirty_percent_uncovered_passes(stack):
    result = register(stack, frame_at(stack, (1.0, 0.0, 0.30 * WIDTH, 0.0)))
    assert abs(result["overlap_fraction"] - 0.70) < 0.01


@pytest.mark.parametrize("noise_factor, maximum, expected", [(0.5, 4.0, None), (2.0, 3.0, 3.0), (0.1, 4.0, 0.05)])
def test_inverse_noise_variance_weights(stack, noise_factor, maximum, expected):
    reference_noise = [float(np.float32(vt.image_noise(stack[2])[0] * noise_factor))]
    frame = frame_at(stack, (1.0, 0.0, 2.0, 1.0), seed=3)
    options = {"weighting": "inverse-noise-variance", "minimum_weight": 0.05, "maximum_weight": maximum}
    result = register(stack, frame, options=options, reference_noise=reference_noise)
    # The input frame's noise, scaled by the map's mean gain.
    expected_noise = np.float32(abs(result["mean_gain"])) * np.float32(vt.image_noise(frame)[0])
    assert result["noise"] == [float(expected_noise)]
    ratio = reference_noise[0] / result["noise"][0]
    weight = float(np.float32(min(max(ratio * ratio, 0.05), maximum)))
    assert result["weights"] == [weight]
    if expected is None:
        assert abs(weight - noise_factor**2) < 0.02
    else:
        assert weight == float(np.float32(expected))


def read_staged(path, words):
    data = np.fromfile(path, np.uint8)
    return data[: 8 * words].view("<u8").tolist(), data[8 * words:].view("<f4")


@pytest.mark.parametrize("workers", [1, 4])
def test_concurrent_registrations_stage_distinct_files(stack, tmp_path, workers):
    frames = [frame_at(stack, (1.0, 0.002 * i, 1.5 * i, -i), seed=i) for i in range(8)]
    options = {"normalization": "local-background", "tile_size": 100}
    layout = (WIDTH, HEIGHT, 1, 100)
    vt.limit_workers(workers)
    try:
        serial = [register(stack, f.copy(), options=options) for f in frames]
        store, directory = vt.retained_store(tmp_path, layout)
        with ThreadPoolExecutor(4) as pool:
            staged = list(pool.map(lambda f: register(stack, f, options=options, store=store), frames))
    finally:
        vt.limit_workers(0)
    names = sorted(os.listdir(directory))
    assert names == sorted([f"staged-{n}.{e}" for n in range(8) for e in ("f32", "samples")])
    for alone, together in zip(serial, staged):
        assert np.array_equal(alone["image"], together["image"], equal_nan=True)
        assert alone["map"] == together["map"]
        image_path, samples_path = together["staged"]
        header, samples = read_staged(image_path, 3)
        assert header == [WIDTH, HEIGHT, 1]
        assert stat.S_IMODE(os.stat(image_path).st_mode) == 0o600
        # Staged before normalization, so the map turns the staged copy into the image.
        unnormalized = samples.reshape(HEIGHT, WIDTH)
        assert np.isnan(unnormalized).sum() == np.isnan(together["image"]).sum()
        count, background = read_staged(samples_path, 1)
        assert count == [vt.background_layout(*layout)[-1]]
        assert np.array_equal(background, np.array(vt.gather_background_samples(layout, unnormalized), np.float32),
                              equal_nan=True)


def test_staging_never_writes_through_an_existing_name(stack, tmp_path):
    store, directory = vt.retained_store(tmp_path)
    planted = tmp_path / "elsewhere"
    planted.write_bytes(b"keep")
    os.symlink(planted, directory / "staged-0.f32")
    result = register(stack, frame_at(stack, (1.0, 0.0, 1.0, 1.0)), store=store)
    assert result["staged"] is None
    assert planted.read_bytes() == b"keep" and os.path.islink(directory / "staged-0.f32")
    again = register(stack, frame_at(stack, (1.0, 0.0, 1.0, 1.0)), store=store)
    assert again["staged"][0].name == "staged-1.f32" and again["staged"][1] is None


def test_rejected_frame_leaves_no_staged_files(stack, tmp_path):
    store, directory = vt.retained_store(tmp_path)
    rejected = register(stack, frame_at(stack, (1.0, 0.0, 0.45 * WIDTH, 0.0)), store=store)
    assert "rejected" in rejected and os.listdir(directory) == []


def test_photosite_sampling_for_bayer_drizzle(stack, tmp_path):
    reference = colour(stack[2])
    model = vt.reference_model(reference)
    frame = frame_at(stack, (1.0, 0.0, 2.0, -1.0), channels=3)
    store, _ = vt.retained_store(tmp_path)
    options = {"cfa_integration": "bayer_drizzle", "normalization": "none"}
    result = vt.register_frame(reference, model, frame, options, bayer="RGGB", store=store)
    assert result["photosite"] is True
    # One channel of three is written at each output pixel.
    finite = np.isfinite(result["image"]).sum(axis=2)
    assert set(np.unique(finite)) <= {0, 1}
    _, staged = read_staged(result["staged"][0], 3)
    assert np.array_equal(staged.reshape(result["image"].shape), result["image"], equal_nan=True)
