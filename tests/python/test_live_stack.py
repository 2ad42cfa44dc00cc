"""The live stack engine (through vantu_testing): the online delta-sigma rule against a NumPy
float32 transcription, the integrated-fraction gate and the ledger, opening on rendered star
fields, raw-frame pushes, snapshots, finishing and the photosite fill."""
import numpy as np
import pytest

import vantu
import vantu_testing as vt
import xisf_builder as xb
from live_stack_files import HEIGHT, WIDTH, frame_at, star_field, write_fits
from live_stack_reference import COUNT_LIMIT, emulate

F32 = np.float32


# ---- the online rule ----

def engine(state, x, test=None, weights=(), count_only=False):
    mean, m2, coverage, rejection, sums = state
    out = vt.accumulate(mean.tobytes(), m2.tobytes(), coverage.tobytes(), rejection.tobytes(),
                        None if sums is None else sums.tobytes(), x.astype(F32).tobytes(), test, list(weights),
                        count_only)
    arrays = (np.frombuffer(out[0], F32), np.frombuffer(out[1], F32), np.frombuffer(out[2], np.uint32),
              np.frombuffer(out[3], np.uint32), None if out[4] is None else np.frombuffer(out[4], F32))
    return arrays, out[5], out[6]


def zero_state(n, weighted):
    return (np.zeros(n, F32), np.zeros(n, F32), np.zeros(n, np.uint32), np.zeros(n, np.uint32),
            np.zeros(n, F32) if weighted else None)


def random_frames(rng, n, count=30):
    """Frames around one sky with NaN, ±inf, outliers, and runs of identical frames."""
    truth = rng.normal(100.0, 5.0, n).astype(F32)
    frames = []
    for k in range(count):
        if k in (3, 4, 12):
            frames.append(frames[-1].copy())
            continue
        frame = (truth + rng.normal(0.0, 1.0, n)).astype(F32)
        frame[rng.random(n) < 0.05] = np.nan
        frame[rng.random(n) < 0.01] = np.inf
        frame[rng.random(n) < 0.01] = -np.inf
        outliers = rng.random(n) < 0.03
        frame[outliers] += rng.choice([-1, 1], outliers.sum()) * rng.uniform(10, 1000, outliers.sum()).astype(F32)
        frames.append(frame)
    return frames


def assert_same(left, right):
    for a, b in zip(left, right):
        if a is None or b is None:
            assert a is None and b is None
        else:
            assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("weighted", [False, True], ids=["equal", "noise-weighted"])
def test_online_rule_is_bitwise_the_float32_transcription(weighted):
    rng = np.random.default_rng(31)
    n = 3000
    test = (2.5, 3.0, 5, 1e-3)
    state = expected = zero_state(n, weighted)
    refused_total = 0
    for k, frame in enumerate(random_frames(rng, n)):
        weights = ([0.25, 1.0, 0.25] if k % 2 else [1.0]) if weighted else []
        frame_test = None if k == 0 else test
        counted = engine(state, frame, frame_test, weights, count_only=True)
        assert_same(counted[0], state)
        state, integrated, refused = engine(state, frame, frame_test, weights)
        expected, want_integrated, want_refused = emulate(expected, frame, frame_test, weights)
        assert_same(state, expected)
        assert (integrated, refused) == (want_integrated, want_refused) == counted[1:]
        refused_total += refused
        if k < 4:  # the warm-up: coverage has not reached 5 anywhere yet
            assert refused == 0
    assert refused_total > 0 and state[3].sum() == refused_total


def test_without_rejection_mean_and_variance_are_nanmean_and_nanvar():
    rng = np.random.default_rng(5)
    frames = np.stack([rng.normal(50.0, 3.0, 5000).astype(F32) for _ in range(20)])
    frames[rng.random(frames.shape) < 0.1] = np.nan
    state = zero_state(frames.shape[1], False)
    for frame in frames:
        state, _, refused = engine(state, frame)
        assert refused == 0
    mean, m2, coverage, rejection, _ = state
    assert not rejection.any()
    np.testing.assert_array_equal(coverage, np.isfinite(frames).sum(axis=0))
    np.testing.assert_allclose(mean, np.nanmean(frames.astype(np.float64), axis=0), rtol=2e-6)
    np.testing.assert_allclose(m2 / (coverage - 1), np.nanvar(frames.astype(np.float64), axis=0, ddof=1), rtol=1e-4)


def test_counts_saturate_at_the_top_of_the_u32_range():
    n = 4
    mean, m2 = np.zeros(n, F32), np.zeros(n, F32)
    seeded = np.full(n, 2**32 - 2, np.uint32)
    state = (mean, m2, seeded.copy(), seeded.copy(), None)
    for _ in range(3):  # far outside minimum_sigma around a zero moment: refused every time
        state, integrated, refused = engine(state, np.full(n, 5.0, F32), (3.0, 3.0, 5, 1e-3))
        assert (integrated, refused) == (0, n)
    assert (state[3] == COUNT_LIMIT).all() and (state[2] == 2**32 - 2).all()
    for _ in range(3):
        state, integrated, _ = engine(state, np.zeros(n, F32))
        assert integrated == n
    assert (state[2] == COUNT_LIMIT).all()


@pytest.mark.parametrize("weighted", [False, True], ids=["equal", "noise-weighted"])
def test_accumulators_do_not_depend_on_the_worker_count(weighted):
    rng = np.random.default_rng(8)
    n = 16384 * 7 + 123
    frames = random_frames(rng, n, count=8)
    results = []
    for workers in (1, 0):
        vt.limit_workers(workers)
        try:
            state = zero_state(n, weighted)
            for k, frame in enumerate(frames):
                state, *_ = engine(state, frame, None if k == 0 else (3.0, 3.0, 2, 1e-6),
                                   [0.5, 2.0, 1.0] if weighted else [])
        finally:
            vt.limit_workers(0)
        results.append(state)
    assert_same(*results)


# ---- stacks on rendered star fields ----

@pytest.fixture(scope="module")
def field():
    return star_field()


def test_reference_is_integrated_at_opening(field, tmp_path):
    reference = field[2]
    path = write_fits(tmp_path / "reference.fits", reference)
    stack = vt.open_stack_file(path)
    state = vt.stack_state(stack)
    assert (state["accepted_frames"], state["rejected_frames"], state["reference_integrated"]) == (1, 0, True)
    assert state["input_mode"] == "calibrate_and_prepare" and state["calibration_sources"] == 1
    [record] = state["ledger"]
    assert record["source"][0] == path and record["source"][1] is None
    assert record["source"][2][0] == (tmp_path / "reference.fits").stat().st_size
    assert record["similarity"] == (1.0, 0.0, 0.0, 0.0) and record["gains"] == [1.0]
    assert (record["calibration_source"], record["noise"], record["weights"]) == (0, [], [])
    snapshot = vt.snapshot(stack)
    np.testing.assert_array_equal(snapshot["mean"], reference)
    assert not snapshot["variance"].any() and (snapshot["coverage"] == 1).all()


def test_noise_weighted_reference_records_its_noise_and_unit_weight(field):
    stack = vt.open_prepared_stack(field[2], weighting="inverse-noise-variance")
    state = vt.stack_state(stack)
    assert len(state["reference_noise"]) == 1 and state["reference_noise"][0] > 0
    assert state["ledger"][0]["weights"] == [1.0] and state["ledger"][0]["noise"] == state["reference_noise"]
    np.testing.assert_array_equal(np.frombuffer(state["weight_sums"], F32), 1.0)
    assert state["input_mode"] == "prepared_only"


@pytest.mark.parametrize("case, message", [
    ("constant channel", "stacking error: frame weighting needs a reference frame whose noise can be measured"),
    ("one-channel cfa", "registration failed: photosite sampling needs a debayered three-channel source"),
])
def test_opening_refusals(field, case, message):
    points, fluxes, reference = field
    if case == "constant channel":
        reference = np.ascontiguousarray(np.repeat(reference[:, :, None], 3, axis=2))
        reference[:, :, 2] = 100.0
        choices = {"weighting": "inverse-noise-variance"}
    else:
        choices = {"cfa_integration": "bayer_drizzle", "bayer": ("RGGB", 0, 0)}
    with pytest.raises(ValueError) as raised:
        vt.open_prepared_stack(reference, **choices)
    assert str(raised.value) == message


def test_bayer_drizzle_reference_without_pattern_is_integrated_unchanged(field):
    stack = vt.open_prepared_stack(field[2], cfa_integration="bayer_drizzle")
    np.testing.assert_array_equal(vt.snapshot(stack)["mean"], field[2])


def test_bayer_drizzle_reference_keeps_one_channel_per_photosite(field):
    reference = np.ascontiguousarray(np.repeat(field[2][:, :, None], 3, axis=2))
    stack = vt.open_prepared_stack(reference, cfa_integration="bayer_drizzle", bayer=("RGGB", 0, 0))
    snapshot = vt.snapshot(stack)
    coverage = snapshot["coverage"]
    assert (coverage.sum(axis=2) == 1).all()
    assert coverage[0, 0, 0] == 1 and coverage[0, 1, 1] == 1 and coverage[1, 1, 2] == 1
    # the other two channels of every pixel are filled from neighbouring photosites
    assert np.isfinite(snapshot["mean"]).all() and not snapshot["variance"].any()
    assert snapshot["mean"][0, 0, 1] == np.float32((reference[0, 1, 1] + reference[1, 0, 1]) / 2.0)
    finished = vt.finish(stack)
    np.testing.assert_array_equal(finished["mean"], snapshot["mean"])
    np.testing.assert_array_equal(finished["coverage"], coverage)


@pytest.mark.parametrize("bounds, full_scale", [("0:1", 1.0), ("0.5:1", None)])
def test_declared_full_scale_from_xisf_bounds(field, tmp_path, bounds, full_scale):
    image = field[2] / F32(50000)
    element, blocks = xb.image_element(image, "Float32", attributes={"bounds": bounds})
    path = tmp_path / "reference.xisf"
    path.write_bytes(xb.monolithic(xb.document(element), blocks))
    record = vt.stack_state(vt.open_stack_file(str(path)))["ledger"][0]
    assert record["source"][1] == full_scale


def test_raw_pushes_admit_registered_frames_and_refuse_misfits(field, tmp_path):
    bias = write_fits(tmp_path / "bias.fits", np.full((HEIGHT, WIDTH), 1.0), GAIN=100)
    stack = vt.open_stack_file(write_fits(tmp_path / "reference.fits", field[2] + 1, GAIN=100), bias=bias)
    moved = write_fits(tmp_path / "moved.fits", frame_at(field, (1.0, 0.01, 3.0, -2.0), 1) + 1, GAIN=100)
    admitted = vt.push_raw_frame(stack, moved)
    assert "rejected" not in admitted and admitted["matched_stars"] >= 20
    assert abs(admitted["similarity"][1] - 0.01) < 1e-3 and admitted["accepted_samples"] > 0
    assert admitted["integrated_fraction"] == F32(F32(admitted["accepted_samples"]) / F32(WIDTH * HEIGHT))

    misfit = vt.push_raw_frame(stack, write_fits(tmp_path / "misfit.fits", field[2], GAIN=200))
    assert misfit["rejected"] == ("calibration failed: master bias does not match the light frame's sensor or "
                                  "readout mode: gain light=200 master=100")
    state = vt.stack_state(stack)
    assert (state["accepted_frames"], state["rejected_frames"], len(state["ledger"])) == (2, 1, 2)
    assert state["ledger"][1]["source"][0] == moved

    plain = vt.open_stack_file(write_fits(tmp_path / "plain.fits", field[2]))
    colour = vt.push_raw_frame(plain, write_fits(tmp_path / "colour.fits", np.stack([field[2]] * 3)))
    assert colour["rejected"] == "incompatible image: frame has 3 channel(s) but stack has 1"


def test_prepared_only_stack_refuses_raw_frames_and_counts_nothing(field, tmp_path):
    stack = vt.open_prepared_stack(field[2])
    with pytest.raises(ValueError) as raised:
        vt.push_raw_frame(stack, write_fits(tmp_path / "light.fits", field[2]))
    assert str(raised.value) == ("stacking error: this stack was started from prepared pixels; "
                                 "use push_linear for every later frame")
    state = vt.stack_state(stack)
    assert (state["accepted_frames"], state["rejected_frames"], len(state["ledger"])) == (1, 0, 1)


# ---- the admission of registered frames ----

def test_integrated_fraction_gate_counters_and_ledger(field, tmp_path):
    reference = field[2]
    nan_frame = np.full_like(reference, np.nan)
    stack = vt.open_prepared_stack(reference)
    assert vt.integrate_registered(stack, nan_frame) == {
        "rejected": "integrated sample fraction 0.000 is below 0.500"}
    assert vt.integrate_registered(stack, reference, rejection="no stars") == {
        "rejected": "registration failed: no stars"}
    state = vt.stack_state(stack)
    assert (state["accepted_frames"], state["rejected_frames"], len(state["ledger"])) == (1, 2, 1)
    assert vt.snapshot(stack)["coverage"].max() == 1

    lenient = vt.open_prepared_stack(reference, vantu.StackOptions(minimum_integrated_fraction=0.0))
    empty = vt.integrate_registered(lenient, nan_frame)
    assert (empty["accepted_samples"], empty["rejected_samples"], empty["integrated_fraction"]) == (0, 0, 0.0)
    source = write_fits(tmp_path / "frame.fits", reference)
    vt.add_calibration_source(lenient, dark=str(tmp_path / "dark.fits"), dark_exposure_seconds=60.0)
    vt.integrate_registered(lenient, reference, source=source)
    state = vt.stack_state(lenient)
    assert (state["accepted_frames"], state["rejected_frames"]) == (3, 0)
    assert [r["calibration_source"] for r in state["ledger"]] == [0, 0, 1]
    assert state["ledger"][1]["source"] is None and state["ledger"][2]["source"][0] == source
    assert state["ledger"][2]["source"][2] is not None


def test_photosite_frames_count_one_sample_per_pixel(field):
    colour = np.ascontiguousarray(np.repeat(field[2][:, :, None], 3, axis=2))
    one_per_pixel = np.full_like(colour, np.nan)
    one_per_pixel[:, :, 1] = colour[:, :, 1]
    stack = vt.open_prepared_stack(colour)
    assert vt.integrate_registered(stack, one_per_pixel)["rejected"] == (
        "integrated sample fraction 0.333 is below 0.500")
    assert vt.integrate_registered(stack, one_per_pixel, photosite=True)["integrated_fraction"] == 1.0


def test_noise_weighted_width_follows_the_frame_weight(field):
    """sqrt(M / (c - 1) / w): a weight of 0.25 doubles the band, so an offset of 1.5 sigma of
    the running spread is refused at weight 1 but passes at 0.25."""
    reference = field[2]
    options = vantu.StackOptions(rejection_warmup=2, sigma_low=1.0, sigma_high=1.0, minimum_integrated_fraction=0.0)
    stack = vt.open_prepared_stack(reference, options, weighting="inverse-noise-variance")
    vt.integrate_registered(stack, reference + F32(1), noise=[1.0], weights=[1.0])
    spread = np.sqrt(np.frombuffer(vt.stack_state(stack)["m2"], F32)[0])  # M / (2 - 1), weight 1
    probe = reference + F32(0.5) + F32(1.5) * spread
    narrow = vt.integrate_registered(stack, probe, noise=[1.0], weights=[1.0])
    assert narrow["accepted_samples"] == 0
    wide = vt.integrate_registered(stack, probe, noise=[2.0], weights=[0.25])
    assert wide["rejected_samples"] == 0 and wide["weights"] == [0.25]


# ---- results ----

def test_snapshot_and_finish(field):
    reference = field[2]
    stack = vt.open_prepared_stack(reference, vantu.StackOptions(minimum_integrated_fraction=0.0))
    half = reference + F32(2)
    half[: HEIGHT // 2] = np.nan
    vt.integrate_registered(stack, half)
    snapshot = vt.snapshot(stack)
    assert snapshot["coverage"][0, 0] == 1 and snapshot["coverage"][-1, -1] == 2
    assert snapshot["variance"][0, 0] == 0
    assert snapshot["variance"][-1, -1] == F32(F32(2) * F32(1)) / F32(1)  # m2 of (r, r + 2) is 2
    assert (snapshot["accepted_frames"], snapshot["rejected_frames"]) == (2, 0)
    finished = vt.finish(stack)
    for key in ("mean", "variance", "coverage", "rejection"):
        np.testing.assert_array_equal(finished[key], snapshot[key])
    with pytest.raises(RuntimeError, match="live stack has already been finished"):
        vt.snapshot(stack)


def test_inputs_list_canonical_paths(tmp_path, field):
    stack = vt.open_prepared_stack(field[2])
    assert vt.list_stack_inputs(stack) == []
    (tmp_path / "a.fits").write_bytes(b"")
    vt.register_input_path(stack, str(tmp_path / "." / "a.fits"))
    vt.register_input_path(stack, "not/there.fits")
    assert vt.list_stack_inputs(stack) == [str((tmp_path / "a.fits").resolve()), "not/there.fits"]


def fill_reference(samples, coverage, width):
    height = samples.shape[0] // (width * 3)
    image, cover = samples.reshape(height, width, 3), coverage.reshape(height, width, 3)
    out = image.copy()
    usable = (cover != 0) & np.isfinite(image)
    for y, x, c in zip(*np.nonzero(cover == 0)):
        for radius in (1, 2):
            window = np.s_[max(y - radius, 0):y + radius + 1, max(x - radius, 0):x + radius + 1, c]
            values = image[window][usable[window]].astype(np.float64)
            if values.size:
                out[y, x, c] = F32(values.sum() / values.size)
                break
    return out.ravel()


@pytest.mark.parametrize("hole_share", [0.3, 0.9])
def test_fill_uncovered_pixels_matches_the_reference(hole_share):
    rng = np.random.default_rng(int(hole_share * 10))
    width, height = 23, 17
    samples = rng.normal(10, 3, width * height * 3).astype(F32)
    samples[rng.random(samples.size) < 0.05] = np.nan
    coverage = (rng.random(samples.size) >= hole_share).astype(np.uint32)
    coverage[:3] = 0  # the corner pixel, every channel
    filled = np.frombuffer(vt.fill_uncovered_pixels(samples.tobytes(), coverage.tobytes(), width, 3), F32)
    np.testing.assert_array_equal(filled, fill_reference(samples, coverage, width))


def test_fill_reaches_two_pixels_and_skips_one_channel():
    width, height = 7, 7
    samples = np.full(width * height * 3, np.nan, F32)
    coverage = np.zeros(width * height * 3, np.uint32)
    at = (3 * width + 5) * 3 + 1  # (x 5, y 3), green
    samples[at], coverage[at] = 8.0, 1
    filled = np.frombuffer(vt.fill_uncovered_pixels(samples.tobytes(), coverage.tobytes(), width, 3), F32)
    assert filled[(3 * width + 3) * 3 + 1] == 8.0  # two pixels away
    assert np.isnan(filled[(3 * width + 0) * 3 + 1]) and np.isnan(filled[(3 * width + 3) * 3])
    mono = np.frombuffer(vt.fill_uncovered_pixels(samples.tobytes(), coverage.tobytes(), width, 1), F32)
    assert mono.tobytes() == samples.tobytes()


@pytest.mark.parametrize("reference, masters, against, message", [
    ((8, 6, 3), {"flat": (8, 6, 1)}, True, None),
    ((8, 6, 1), {"flat": (8, 6, 3)}, True, "flat response channels are incompatible with the registration reference"),
    ((8, 6, 1), {"bias": (8, 5, 1)}, True, "bias dimensions do not match the registration reference"),
    ((8, 6, 3), {"bias": (8, 6, 1), "dark": (8, 6, 3)}, True, "calibration buffers have inconsistent dimensions"),
    ((8, 6, 1), {"bias": (8, 6, 1), "dark": (4, 6, 1)}, False, "calibration buffers have inconsistent dimensions"),
    ((8, 6, 1), {"bias": (4, 4, 1), "dark": (4, 4, 1)}, False, None),
    ((8, 6, 1), {"dark": (8, 6, 1), "flat": (8, 6, 1), "dark_bayer": ("RGGB", 0, 0),
                 "flat_bayer": ("RGGB", 1, 0)}, True, "master dark and flat have different Bayer layouts"),
    ((8, 6, 1), {"flat_bayer": ("RGGB", 0, 0)}, True, "flat response Bayer metadata requires a one-channel buffer"),
    ((8, 6, 3), {"dark": (8, 6, 3), "dark_bayer": ("RGGB", 0, 0), "flat_bayer": ("RGGB", 0, 0)}, True,
     "dark signal Bayer metadata requires a one-channel buffer"),
])
def test_validate_calibration_buffers(reference, masters, against, message):
    assert vt.validate_calibration_buffers(reference, against_reference=against, **masters) == message
