"""Batch integration (through vantu_testing): the band and chunk drivers against a NumPy/SciPy
version of the three passes, the two drivers bit for bit across worker counts and pool work,
the band plan seen through the band hook, the refusals, and the frame hash."""
import numpy as np
import pytest

import batch_integration_reference as reference
import vantu_testing as vt

HEIGHT, WIDTH = 11, 13


def planted_frames(n, channels, seed):
    """Noise around 100 with outliers, NaN and infinities, and ties at the top."""
    rng = np.random.default_rng(seed)
    shape = (n, HEIGHT, WIDTH) + ((3,) if channels == 3 else ())
    frames = rng.normal(100.0, 5.0, shape).astype(np.float32)
    flat = frames.reshape(n, -1)
    size = flat.shape[1]
    for f in range(n):
        spots = rng.choice(size, size // 25, replace=False)
        flat[f, spots] += rng.choice([-1.0, 1.0], len(spots)) * rng.uniform(40, 400, len(spots))
        flat[f, rng.choice(size, 3, replace=False)] = np.float32("nan")
        flat[f, rng.choice(size, 2, replace=False)] = rng.choice([np.inf, -np.inf])
    if n >= 2:
        ties = rng.choice(size, size // 10, replace=False)
        flat[1, ties] = flat[0, ties] = np.float32(130.0)
    flat[:, 0] = np.float32("nan")  # a position with no data
    if n >= 11:
        flat[:, 1] = np.float32(10.0)
        flat[n // 2, 1] = np.float32(1000.0)
    return frames


def random_weights(n, channels, seed):
    rng = np.random.default_rng(seed + 1000)
    return [[float(v) for v in rng.uniform(0.25, 4.0, channels).astype(np.float32)] for _ in range(n)]


def band_budget(n, channels, rows):
    """A budget whose bands hold `rows` rows: bands of 3 rows of 13 pixels start off a word."""
    return 2 * 4 * WIDTH * channels * n * rows


CASES = [(n, channels, weighted) for n in (1, 2, 9, 10, 11, 40) for channels in (1, 3) for weighted in (False, True)]


@pytest.mark.parametrize("n,channels,weighted", CASES)
def test_both_drivers_match_the_reference(n, channels, weighted):
    frames = planted_frames(n, channels, seed=n * 10 + channels)
    weights = random_weights(n, channels, n) if weighted else None
    expected = reference.integrate(frames, weights)
    results = {}
    for driver in ("bands", "chunks"):
        got = vt.batch_integrate(frames, weights, band_budget_bytes=band_budget(n, channels, 3), driver=driver,
                                 record_codes=True)
        np.testing.assert_array_equal(got["coverage"], expected["coverage"])
        np.testing.assert_array_equal(got["rejected"], expected["rejected"])
        np.testing.assert_array_equal(got["codes"], expected["codes"])
        assert got["examined"] == expected["examined"]
        assert got["integrated"] == expected["integrated"]
        np.testing.assert_allclose(got["mean"], expected["mean"], rtol=1e-6, equal_nan=True)
        np.testing.assert_allclose(got["variance"], expected["variance"], rtol=1e-6, atol=1e-30)
        results[driver] = got
    for key in ("mean", "variance"):
        assert results["bands"][key].tobytes() == results["chunks"][key].tobytes()


def test_the_planted_outlier_among_ten_equal_values_is_rejected():
    frames = planted_frames(11, 1, seed=3)
    got = vt.batch_integrate(frames, record_codes=True)
    assert got["coverage"][1] == 10 and got["rejected"][1] == 1
    assert got["mean"][1] == np.float32(10.0) and got["variance"][1] == 0.0
    assert got["codes"][5, 1] == 1
    assert np.isnan(got["mean"][0]) and got["coverage"][0] == 0 and not got["codes"][:, 0].any()


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("in_pool", [False, True])
def test_drivers_agree_bit_for_bit_across_workers_and_pool_work(workers, in_pool):
    frames = planted_frames(40, 3, seed=7)
    weights = random_weights(40, 3, 7)
    baseline = vt.batch_integrate(frames, weights, driver="chunks", record_codes=True)
    vt.limit_workers(workers)
    try:
        for driver in ("bands", "chunks"):
            got = vt.batch_integrate(frames, weights, band_budget_bytes=band_budget(40, 3, 2), driver=driver,
                                     record_codes=True, in_pool=in_pool)
            for key in ("mean", "variance", "coverage", "rejected", "codes"):
                assert got[key].tobytes() == baseline[key].tobytes(), (driver, key)
    finally:
        vt.limit_workers(0)



@pytest.mark.parametrize("n,channels,weighted", [(3, 1, False), (12, 1, False), (12, 3, True), (40, 1, True)])
def test_the_sign_of_a_zero_sample_changes_no_result(n, channels, weighted):
    # Reintegration leaves out identity normalization, which would only turn -0 into +0.
    frames = planted_frames(n, channels, seed=n + channels)
    flat = frames.reshape(n, -1)
    rng = np.random.default_rng(n)
    flat[:, 2] = np.float32(0.0)  # positions of zeros only, and zeros among other values
    flat[rng.random(flat.shape) < 0.2] = np.float32(0.0)
    signed = frames.copy()
    signed[(signed == 0) & (rng.random(signed.shape) < 0.5)] = np.float32(-0.0)
    assert np.signbit(signed[signed == 0]).any() and not np.signbit(signed[signed == 0]).all()
    weights = random_weights(n, channels, n) if weighted else None
    for driver in ("bands", "chunks"):
        plain, got = (vt.batch_integrate(f, weights, driver=driver, record_codes=True) for f in (frames, signed))
        for key in ("mean", "variance", "coverage", "rejected", "codes"):
            assert got[key].tobytes() == plain[key].tobytes(), (driver, key)

@pytest.mark.parametrize("budget,expected_bands", [
    (band_budget(4, 1, 3), 4),        # 3 rows a band, the last one 2 rows
    (band_budget(4, 1, 11), 1),       # a single band
    (band_budget(4, 1, 1) - 1, 11),   # a row of all frames beyond the budget: one row a band
    (1, 11),
])
def test_bands_follow_the_budget_and_the_hook_sees_each(budget, expected_bands):
    frames = planted_frames(4, 1, seed=11)
    got = vt.batch_integrate(frames, band_budget_bytes=budget)
    assert got["bands"] == [(b, expected_bands) for b in range(expected_bands)]
    whole = vt.batch_integrate(frames)
    assert got["mean"].tobytes() == whole["mean"].tobytes()


@pytest.mark.parametrize("n,channels", [(2, 1), (12, 1), (12, 3), (40, 1)])
@pytest.mark.parametrize("driver", ["bands", "chunks"])
def test_unit_weights_equal_explicit_weights_of_one(n, channels, driver):
    """Unit tables take their weight sums from the counts; weights of one take the general path."""
    frames = planted_frames(n, channels, seed=5)
    unit = vt.batch_integrate(frames, driver=driver, record_codes=True)
    ones = vt.batch_integrate(frames, [[1.0] * channels] * n, driver=driver, record_codes=True)
    assert unit["rejected"].sum() > 0 or n < 10
    for key in ("mean", "variance", "coverage", "rejected", "codes"):
        assert unit[key].tobytes() == ones[key].tobytes(), key


@pytest.mark.parametrize("driver", ["bands", "chunks"])
@pytest.mark.parametrize("arguments,message", [
    ({"sigma_low": 0.0}, "invalid batch rejection options"),
    ({"sigma_high": float("nan")}, "invalid batch rejection options"),
    ({"minimum_sigma": 0.0}, "invalid batch rejection options"),
    ({"weights": [[1.0]] * 3}, "batch stack has 3 frame weights for 4 frames"),
    ({"weights": [[1.0], [], [1.0], [1.0]]}, "batch frame weights must be finite and positive"),
    ({"weights": [[1.0], [-1.0], [1.0], [1.0]]}, "batch frame weights must be finite and positive"),
    ({"weights": [[1.0], [1.0, 2.0], [1.0], [1.0]]}, "frame 1 has 2 weights for 1 channel(s)"),
])
def test_refusals(driver, arguments, message):
    frames = planted_frames(4, 1, seed=1)
    with pytest.raises(ValueError, match=r"^stacking error: " + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        vt.batch_integrate(frames, driver=driver, **arguments)


def test_colour_frames_with_one_weight_each_are_refused():
    with pytest.raises(ValueError, match=r"frame 0 has 1 weights for 3 channel\(s\)"):
        vt.batch_integrate(planted_frames(3, 3, seed=2), [[1.0]] * 3)


def test_the_smallest_subnormal_sigma_passes():
    tiny = float(np.nextafter(np.float32(0), np.float32(1)))
    vt.batch_integrate(planted_frames(3, 1, seed=2), sigma_low=tiny, minimum_sigma=tiny)


def reference_hash(samples):
    """The chunked fmix32 sum, -0.0 as +0.0."""
    bits = np.asarray(samples, np.float32).view(np.uint32).copy()
    bits[bits == np.uint32(0x80000000)] = 0
    total = 0
    for k in range(0, max(len(bits), 1) if len(bits) else 0, 65536):
        chunk = bits[k:k + 65536].astype(np.uint64)
        x = (chunk ^ ((np.arange(len(chunk), dtype=np.uint64) * 0x9E3779B9) & 0xFFFFFFFF)) & 0xFFFFFFFF
        x ^= x >> 16
        x = (x * 0x85EBCA6B) & 0xFFFFFFFF
        x ^= x >> 13
        x = (x * 0xC2B2AE35) & 0xFFFFFFFF
        x ^= x >> 16
        t = int(x.sum()) & 0xFFFFFFFF
        total = (total + ((((k // 65536) << 32) | t) * 0x9E3779B97F4A7C15)) & 0xFFFFFFFFFFFFFFFF
    return total


@pytest.mark.parametrize("count", [0, 1, 65536, 65537, 200001])
def test_frame_hash(count):
    samples = np.random.default_rng(count).normal(0, 1, count).astype(np.float32)
    assert vt.hash_frame_samples(samples) == reference_hash(samples)


def test_frame_hash_takes_negative_zero_as_zero_and_sees_a_changed_sample():
    samples = np.zeros(70000, np.float32)
    signed = samples.copy()
    signed[::7] = np.float32(-0.0)
    assert vt.hash_frame_samples(signed) == vt.hash_frame_samples(samples)
    signed[65536] = np.float32(1e-30)
    assert vt.hash_frame_samples(signed) != vt.hash_frame_samples(samples)
