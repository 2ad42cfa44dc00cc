"""Master bias, dark and flat frames: the public entries against NumPy and astropy oracles, their
request and preparation checks, the master header, cancellation, and the engine options the
entries never set (star masks, dark level screening) through vantu_testing."""

import glob
import os
import random
import tempfile
import threading
import time
import warnings
import _thread
from pathlib import Path

import numpy as np
import pytest
from astropy.io import fits
from astropy.stats import sigma_clip
from scipy import ndimage

import vantu
import vantu_testing as vt
from interrupt_moments import interrupt_at

FLOOR = 8.0 / 8388608.0  # eight single-precision units


def write_frame(path, data, cards=None, bitpix=None):
    """An astropy-written FITS frame; cards is a dict of keyword -> value or (value, comment)."""
    header = fits.Header()
    for keyword, value in (cards or {}).items():
        header[keyword] = value
    data = np.asarray(data)
    fits.PrimaryHDU(data.astype(np.float32) if bitpix is None else data, header).writeto(path)
    return str(path)


def frame_set(tmp_path, stack, cards=None, name="f", per_frame=None):
    paths = []
    for i, frame in enumerate(stack):
        extra = dict(cards or {})
        extra.update((per_frame or {}).get(i, {}))
        paths.append(write_frame(tmp_path / f"{name}{i}.fits", frame, extra))
    return paths


def leave_one_out_oracle(stack, sigma_low=3.0, sigma_high=3.0):
    """Float64 leave-one-out rejection, one sample at a time with np.delete."""
    stack = np.asarray(stack, dtype=np.float64)
    n = stack.shape[0]
    flat = stack.reshape(n, -1)
    output = np.empty(flat.shape[1])
    accepted = np.zeros(n, dtype=np.int64)
    fallback = 0
    for j in range(flat.shape[1]):
        kept = []
        for i in range(n):
            x = flat[i, j]
            if n >= 3:
                others = np.delete(flat[:, j], i)
                mean, spread = others.mean(), others.std(ddof=1)
                d = x - mean
                if spread <= 2.0 ** -52:
                    rejected = abs(d) > max(abs(mean), 1.0) * FLOOR
                else:
                    rejected = d < -sigma_low * spread or d > sigma_high * spread
                if rejected:
                    continue
            kept.append(x)
            accepted[i] += 1
        if kept:
            output[j] = np.mean(kept)
        else:
            output[j] = flat[:, j].mean()
            fallback += 1
    return output.reshape(stack.shape[1:]), accepted, fallback


def bias_like_stack(seed, frames=8, shape=(12, 16)):
    """Per-pixel levels with offsets -3..3 in a random order, and a hot value on some pixels:
    every leave-one-out decision is far from its threshold."""
    rng = np.random.default_rng(seed)
    level = rng.uniform(500, 2000, shape)
    offsets = np.array([-3, -2, -1, 0, 0, 1, 2, 3][:frames], dtype=np.float64)
    stack = np.empty((frames,) + shape)
    for y in range(shape[0]):
        for x in range(shape[1]):
            stack[:, y, x] = level[y, x] + rng.permutation(offsets)
    hot = rng.random(shape) < 0.3
    which = rng.integers(0, frames, shape)
    for y, x in zip(*np.nonzero(hot)):
        stack[which[y, x], y, x] += 400
    return stack.astype(np.float32)


def read_master(path):
    with fits.open(path) as hdul:
        return hdul[0].data.astype(np.float32), hdul[0].header


# ---------------------------------------------------------------------------------------------
# Integration against oracles


def test_bias_and_dark_match_the_leave_one_out_oracle(tmp_path):
    biases = bias_like_stack(1)
    bias_paths = frame_set(tmp_path, biases, {"IMAGETYP": "Bias"}, "bias")
    bias = vantu.build_bias(bias_paths, tmp_path / "master_bias.fits")
    expected, accepted, fallback = leave_one_out_oracle(biases)
    master, _ = read_master(tmp_path / "master_bias.fits")
    np.testing.assert_allclose(master, expected, rtol=2e-6)
    assert [a for a, _ in bias.input_statistics] == list(accepted)
    assert bias.rejected_samples == biases.size - accepted.sum() > 0
    assert bias.accepted_samples == accepted.sum() and bias.fallback_pixels == fallback == 0

    darks = bias_like_stack(2) + 300
    dark_paths = frame_set(tmp_path, darks, {"IMAGETYP": "Dark", "EXPTIME": 60.0}, "dark")
    dark = vantu.build_dark(dark_paths, tmp_path / "master_dark.fits", bias=tmp_path / "master_bias.fits")
    expected, accepted, _ = leave_one_out_oracle(darks.astype(np.float64) - master.astype(np.float64))
    dark_master, header = read_master(tmp_path / "master_dark.fits")
    np.testing.assert_allclose(dark_master, expected, rtol=2e-5, atol=2e-4)
    assert [a for a, _ in dark.input_statistics] == list(accepted)
    assert (dark.kind, dark.bias_subtracted, dark.exposure_seconds) == ("dark", True, 60.0)
    assert header["BIASSUB"] is True and header["REJMETH"] == "LEAVE_ONE_OUT"


@pytest.mark.parametrize(
    "values, sigma, output, accepted, rejected, fallback, method",
    [
        ([10, 10, 100], 3.0, 10.0, 2, 1, 0, "LEAVE_ONE_OUT"),
        ([0, 0, 10, 10], 0.1, 5.0, 0, 4, 1, "LEAVE_ONE_OUT"),
        ([7, 7, 7], 3.0, 7.0, 3, 0, 0, "LEAVE_ONE_OUT"),
        ([1, 3], 3.0, 2.0, 2, 0, 0, "NONE"),
    ],
)
def test_leave_one_out_cases(tmp_path, values, sigma, output, accepted, rejected, fallback, method):
    # One pixel that follows the case and one constant pixel beside it.
    stack = [np.array([[value, 50.0]]) for value in values]
    paths = frame_set(tmp_path, stack)
    result = vantu.build_bias(paths, tmp_path / "m.fits", sigma_low=sigma, sigma_high=sigma)
    master, header = read_master(tmp_path / "m.fits")
    assert master[0, 0] == pytest.approx(output, rel=1e-6)
    assert result.fallback_pixels == fallback
    assert result.rejected_samples == rejected
    assert result.accepted_samples == accepted + len(values)
    assert header["REJMETH"] == method


def flat_stack(seed, frames=7, shape=(14, 18)):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[: shape[0], : shape[1]]
    vignette = 1.0 - 0.3 * ((xx - shape[1] / 2) ** 2 + (yy - shape[0] / 2) ** 2) / (shape[0] ** 2)
    offsets = np.linspace(-0.03, 0.03, frames)
    stack = np.empty((frames,) + shape)
    for y in range(shape[0]):
        for x in range(shape[1]):
            stack[:, y, x] = vignette[y, x] * (1 + rng.permutation(offsets))
    stack *= rng.uniform(20000, 30000, frames)[:, None, None]
    hot = rng.random(shape) < 0.2
    which = rng.integers(0, frames, shape)
    for y, x in zip(*np.nonzero(hot)):
        stack[which[y, x], y, x] *= 1.5
    return stack.astype(np.float32)


def test_flat_matches_astropy_sigma_clip_then_mean(tmp_path):
    flats = flat_stack(3)
    paths = frame_set(tmp_path, flats, {"IMAGETYP": "Flat", "FILTER": "L"})
    result = vantu.build_flat(paths, tmp_path / "master_flat.fits")
    normalized = np.stack([f.astype(np.float32) / np.float32(np.median(f)) for f in flats]).astype(np.float64)
    clipped = sigma_clip(normalized, sigma=3.0, maxiters=1, cenfunc="median", stdfunc="mad_std", axis=0)
    master, header = read_master(tmp_path / "master_flat.fits")
    np.testing.assert_allclose(master, clipped.mean(axis=0).filled(np.nan), rtol=1e-6)
    assert result.rejected_samples == clipped.mask.sum() > 0
    assert [r for _, r in result.input_statistics] == list(clipped.mask.sum(axis=(1, 2)))
    assert (result.normalized, result.bias_subtracted, result.dark_subtracted) == (True, False, False)
    assert header["REJMETH"] == "MEDIAN_MAD" and header["FLATNORM"] is True


def test_flat_larger_than_the_scratch_rounds_matches_the_oracle(tmp_path):
    """Nine 1048576-sample scratch chunks a frame, the last one short: the second round of
    writes puts only one chunk in the first file, and every tile must read back its own samples."""
    shape = (2900, 3000)
    rng = np.random.default_rng(8)
    pattern = 20000.0 + np.arange(shape[0] * shape[1], dtype=np.float64).reshape(shape) % 4099
    # Each pixel's four values are one set of offsets in its own order: no value near a limit.
    offsets = rng.permuted(np.tile(np.linspace(-0.03, 0.03, 4), (pattern.size, 1)), axis=1).T.reshape((4,) + shape)
    flats = (pattern * (1 + offsets)).astype(np.float32)
    flats[2, 1500:1510, 100:200] *= 1.5
    result = vantu.build_flat(frame_set(tmp_path, flats), tmp_path / "large.fits")
    # The normalization's median is taken over every (pixels // 200000)-th pixel.
    normalized = np.stack([f / np.float32(np.median(f.ravel()[:: f.size // 200000])) for f in flats])
    clipped = sigma_clip(normalized.astype(np.float64), sigma=3.0, maxiters=1, cenfunc="median", stdfunc="mad_std",
                         axis=0)
    master, _ = read_master(tmp_path / "large.fits")
    np.testing.assert_allclose(master, clipped.mean(axis=0).filled(np.nan), rtol=1e-6)
    assert result.rejected_samples == clipped.mask.sum() >= 1000


def test_flat_rejection_needs_three_values_and_falls_back_to_the_median(tmp_path):
    # Two flats: nothing is rejected however far apart; 0/0/10/10-like spreads fall back.
    flats = [np.full((4, 4), 100.0), np.full((4, 4), 100.0)]
    flats[1][0, 0] = 300.0
    result = vantu.build_flat(frame_set(tmp_path, flats), tmp_path / "two.fits")
    master, header = read_master(tmp_path / "two.fits")
    assert master[0, 0] == pytest.approx(2.0) and result.rejected_samples == 0
    assert header["REJMETH"] == "NONE"
    split = [np.full((4, 4), v) for v in (100.0, 100.0, 100.0, 100.0)]
    for frame, value in zip(split, (1.0, 1.0, 3.0, 3.0)):
        frame[0, 0] = 100.0 * value
    result = vantu.build_flat(frame_set(tmp_path, split, name="s"), tmp_path / "split.fits", sigma_low=0.5, sigma_high=0.5)
    master, _ = read_master(tmp_path / "split.fits")
    assert master[0, 0] == pytest.approx(2.0) and result.fallback_pixels == 1


# ---------------------------------------------------------------------------------------------
# Request and preparation checks


def simple_frames(tmp_path, count=3, value=100.0, cards=None, name="f", per_frame=None, shape=(4, 5)):
    stack = [np.full(shape, value + i) for i in range(count)]
    return frame_set(tmp_path, stack, cards, name, per_frame)


def test_duplicates_in_three_spellings_are_refused(tmp_path, monkeypatch):
    paths = simple_frames(tmp_path)
    monkeypatch.chdir(tmp_path)
    doubled = str(tmp_path) + "//f0.fits"
    for twin in (paths[0], doubled, "f0.fits"):
        with pytest.raises(ValueError, match=f"^duplicate input path {twin}$"):
            vantu.build_bias([paths[0], paths[1], twin], tmp_path / "m.fits")
        with pytest.raises(ValueError, match=f"^calibration error: duplicate calibration input {twin}$"):
            vt.build_master_frame([paths[0], paths[1], twin], "bias")
    assert not (tmp_path / "m.fits").exists()


def test_output_naming_an_input_or_master_is_refused(tmp_path, monkeypatch):
    paths = simple_frames(tmp_path, cards={"IMAGETYP": "Flat"})
    monkeypatch.chdir(tmp_path)
    for output in (paths[1], "./f1.fits"):
        with pytest.raises(ValueError, match="^output path must not refer to an input frame$"):
            vantu.build_flat(paths, output)
    with pytest.raises(ValueError, match="^output path must not refer to an input frame$"):
        vantu.build_flat(paths[:2], "bias.fits", bias="bias.fits")
    with pytest.raises(ValueError, match="^dark_flat_exposure_seconds requires dark_flat$"):
        vantu.build_flat(paths, "m.fits", dark_flat_exposure_seconds=2.0)
    with pytest.raises(vantu.StackError, match="PNG"):
        vantu.build_flat(paths, "m.png")


def message(call):
    with pytest.raises(vantu.StackError) as raised:
        call()
    assert isinstance(raised.value, RuntimeError) and len(raised.value.args) == 1
    return raised.value.args[0]


def test_request_messages(tmp_path):
    paths = simple_frames(tmp_path)
    out = tmp_path / "m.fits"
    cases = [
        (lambda: vantu.build_bias(paths[:1], out), "calibration error: at least two calibration frames are required"),
        (lambda: vantu.build_bias(paths, out, sigma_low=0.0), "argument 'sigma_low': must be a finite number > 0.0, got 0.0"),
        (lambda: vt.build_master_frame(paths, "bias", sigma_low=0.0),
         "calibration error: master rejection sigmas must be positive finite numbers"),
        (lambda: vantu.build_dark(paths, out, exposure_seconds=-1.0),
         "argument 'exposure_seconds': must be a finite number > 0.0, got -1.0"),
        (lambda: vt.build_master_frame(paths, "dark", dark_level_screening=0.0),
         "calibration error: dark level screening needs a positive finite sigma limit"),
        (lambda: vt.build_master_frame(paths, "bias", dark_level_screening=3.0),
         "calibration error: level screening is only supported for dark masters"),
        (lambda: vt.build_master_frame(paths, "dark", star_mask=(None, 2, 5.0, 1.5, 3.0)),
         "calibration error: star masking is only supported for flat masters"),
        (lambda: vt.build_master_frame(paths, "flat", star_mask=(None, 1, 5.0, 1.5, 3.0)),
         "flat star masking failed: invalid star-mask thresholds, radius, or minimum coverage "
         "(at least two retained inputs required)"),
    ]
    for call, text in cases:
        try:
            call()
        except (vantu.StackError, ValueError) as error:
            assert str(error) == text
        else:
            pytest.fail(text)
    assert not out.exists()


def test_masters_given_to_the_entries_are_checked(tmp_path):
    paths = simple_frames(tmp_path, cards={"IMAGETYP": "Flat"})
    dark_master = write_frame(tmp_path / "md.fits", np.zeros((4, 5)), {"VANTUMST": "DARK", "BIASSUB": True})
    assert message(lambda: vantu.build_flat(paths, tmp_path / "m.fits", bias=dark_master)) == (
        f"calibration error: expected a BIAS master but {dark_master} declares DARK in VANTUMST")
    assert message(lambda: vantu.build_flat(paths, tmp_path / "m.fits", dark_flat=dark_master)) == (
        "calibration error: a bias-subtracted dark-flat also requires a master bias")
    assert message(lambda: vantu.build_dark(paths[:2] + [dark_master], tmp_path / "m.fits")).startswith(
        "calibration error: ")


def test_preparation_messages(tmp_path):
    out = tmp_path / "m.fits"
    light = write_frame(tmp_path / "light.fits", np.full((4, 5), 9.0), {"IMAGETYP": "Light"})
    bias = simple_frames(tmp_path, cards={"IMAGETYP": "Bias"}, name="b")
    assert message(lambda: vantu.build_bias([light] + bias[:2], out)) == (
        f"calibration error: {light} is a light frame, not a raw bias calibration input")
    odd = write_frame(tmp_path / "odd.fits", np.full((4, 6), 9.0), {"IMAGETYP": "Bias"})
    assert message(lambda: vantu.build_bias([bias[0], odd, light], out)) == (
        "calibration error: only 1 of 3 calibration frames could be combined, fewer than the 2 required \u2014 "
        f"{odd} is 6x4x1 but the calibration set is 5x4x1; {light} is a light frame, not a raw bias calibration input")

    gains = simple_frames(tmp_path, 2, cards={"IMAGETYP": "Bias"}, name="g",
                          per_frame={0: {"GAIN": 100}, 1: {"GAIN": 100.001}})
    assert message(lambda: vantu.build_bias(gains, out)).endswith(
        f"\u2014 {gains[1]} has incompatible GAIN metadata (100.001 instead of 100)")
    agreeing = simple_frames(tmp_path, 3, cards={"IMAGETYP": "Bias"}, name="a",
                             per_frame={0: {"GAIN": 100, "CCD-TEMP": -10.0},
                                        1: {"GAIN": 100.00005, "CCD-TEMP": -10.9},
                                        2: {"CCD-TEMP": -10.5, "OFFSET": 30}})
    assert vantu.build_bias(agreeing, tmp_path / "agree.fits").input_frames == 3

    short = simple_frames(tmp_path, 2, cards={"IMAGETYP": "Dark"}, name="e",
                          per_frame={0: {"EXPTIME": 10.0}, 1: {"EXPTIME": 10.06}})
    assert message(lambda: vantu.build_dark(short, out)).endswith(
        f"{short[1]} has exposure 10.060000s but the dark set uses 10.000000s")
    long = simple_frames(tmp_path, 2, cards={"IMAGETYP": "Dark"}, name="l",
                         per_frame={0: {"EXPTIME": 300.0}, 1: {"EXPTIME": 300.1}})
    assert vantu.build_dark(long, tmp_path / "long.fits").exposure_seconds == 300.0
    missing = simple_frames(tmp_path, 2, cards={"IMAGETYP": "Dark"}, name="x", per_frame={0: {"EXPTIME": 30.0}})
    assert message(lambda: vantu.build_dark(missing, out)).endswith(
        f"{missing[1]} is missing exposure metadata present on the other dark frames; use an exposure override")
    bare = simple_frames(tmp_path, 2, cards={"IMAGETYP": "Dark"}, name="n")
    assert vantu.build_dark(bare, tmp_path / "bare.fits", exposure_seconds=45.0).exposure_seconds == 45.0

    dark_flats = simple_frames(tmp_path, 3, cards={"IMAGETYP": "Dark Flat", "EXPTIME": 2.0}, name="df")
    assert vantu.build_dark(dark_flats, tmp_path / "df.fits").input_frames == 3
    assert message(lambda: vantu.build_flat(dark_flats, out)) == (
        f"calibration error: {dark_flats[0]} is a dark-flat frame, not a raw flat calibration input")
    flats = simple_frames(tmp_path, 2, value=20000.0, cards={"IMAGETYP": "Flat", "EXPTIME": 3.0}, name="fl")
    assert message(lambda: vantu.build_flat(flats, out, dark_flat=tmp_path / "df.fits")) == (
        f"calibration error: {flats[0]} uses a 3.000000s flat with a 2.000000s dark-flat that still contains bias; "
        "matching exposures or a master bias are required")
    matched = vantu.build_flat(flats, tmp_path / "matched.fits", dark_flat=tmp_path / "df.fits", exposure_seconds=2.0)
    assert (matched.bias_subtracted, matched.dark_subtracted) == (True, True)

    master_input = write_frame(tmp_path / "mi.fits", np.ones((4, 5)), {"VANTUMST": "BIAS"})
    assert message(lambda: vantu.build_bias([master_input] + bias[:1], out)) == (
        f"calibration error: {master_input} is already an integrated calibration master; raw calibration inputs are required")
    calibrated = write_frame(tmp_path / "cal.fits", np.ones((4, 5)), {"BIASSUB": True})
    assert message(lambda: vantu.build_bias([calibrated] + bias[:1], out)) == (
        f"calibration error: {calibrated} declares prior calibration; applying master-build calibration again "
        "would double-calibrate it")
    assert not out.exists()


SET_ASIDE = [
    # a light among bias frames, a dark of another exposure among darks, a flat of another size
    ("bias", {"IMAGETYP": "Bias"}, {"IMAGETYP": "Light"}, (4, 5),
     "{odd} is a light frame, not a raw bias calibration input"),
    ("dark", {"IMAGETYP": "Dark", "EXPTIME": 30.0}, {"IMAGETYP": "Dark", "EXPTIME": 60.0}, (4, 5),
     "{odd} has exposure 60.000000s but the dark set uses 30.000000s"),
    ("flat", {"IMAGETYP": "Flat"}, {"IMAGETYP": "Flat"}, (4, 6),
     "{odd} is 6x4x1 but the calibration set is 5x4x1"),
]


@pytest.mark.parametrize("kind, cards, odd_cards, odd_shape, reason", SET_ASIDE, ids=[c[0] for c in SET_ASIDE])
def test_inputs_set_aside_are_reported_with_one_warning(tmp_path, kind, cards, odd_cards, odd_shape, reason):
    good = simple_frames(tmp_path, 4, value=1000.0, cards=cards)
    odd = write_frame(tmp_path / "odd.fits", np.full(odd_shape, 1000.0), odd_cards)
    late = write_frame(tmp_path / "late.fits", np.full((4, 5), 1000.0), {"IMAGETYP": "Light"})
    build = {"bias": vantu.build_bias, "dark": vantu.build_dark, "flat": vantu.build_flat}[kind]
    with pytest.warns(UserWarning) as warned:
        result = build(good[:2] + [odd] + good[2:] + [late], tmp_path / "m.fits")
    reason = reason.format(odd=odd)
    assert [str(w.message) for w in warned] == [
        f"set aside 2 of 6 calibration frames, listed in rejected_inputs; the first: {reason}"]
    assert result.rejected_inputs == [
        (Path(odd), reason), (Path(late), f"{late} is a light frame, not a raw {kind} calibration input")]
    assert result.input_frames == 4 and len(result.input_statistics) == 4
    with fits.open(tmp_path / "m.fits") as master:
        assert master[0].header["NCOMBINE"] == 4


def test_a_full_set_builds_without_a_warning(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = vantu.build_bias(simple_frames(tmp_path, 3, cards={"IMAGETYP": "Bias"}), tmp_path / "m.fits")
    assert result.rejected_inputs == []


def test_a_warning_turned_into_an_error_is_raised(tmp_path):
    paths = simple_frames(tmp_path, 2, cards={"IMAGETYP": "Bias"})
    light = write_frame(tmp_path / "light.fits", np.full((4, 5), 9.0), {"IMAGETYP": "Light"})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^set aside 1 of 3 calibration frames"):
            vantu.build_bias(paths + [light], tmp_path / "m.fits")


def test_a_keyword_only_later_inputs_carry_is_not_compared(tmp_path):
    paths = simple_frames(tmp_path, 2, per_frame={1: {"GAIN": 300}})
    assert vantu.build_bias(paths, tmp_path / "m.fits").input_frames == 2


def test_raw_card_values_read_as_their_debug_form(tmp_path):
    first = tmp_path / "r0.fits"
    second = tmp_path / "r1.fits"
    for path, text in ((first, "DSLR"), (second, "OTHER")):
        hdu = fits.PrimaryHDU(np.ones((4, 5), dtype=np.float32))
        hdu.header["READOUTM"] = 1
        hdu.writeto(path)
        raw = path.read_bytes().replace(b"READOUTM=                    1", f"READOUTM= {text:<20}".encode())
        path.write_bytes(raw)
    assert message(lambda: vantu.build_bias([str(first), str(second)], tmp_path / "m.fits")).endswith(
        f'{second} has incompatible READOUTM metadata (Raw("OTHER") instead of Raw("DSLR"))')


# ---------------------------------------------------------------------------------------------
# The master file


def test_master_header_reads_back_card_for_card(tmp_path):
    cards = {"IMAGETYP": "Dark", "CAMERA": ("ZWO ASI2600MC", "camera name"), "CCDXBIN": 1, "CCDYBIN": 1,
             "GAIN": 100, "EXPTIME": 120.0, "BAYERPAT": "GBRG", "ROWORDER": "BOTTOM-UP", "DATE-OBS": "2024-01-15T22:30:00"}
    paths = simple_frames(tmp_path, 3, cards=cards, shape=(4, 6))
    result = vantu.build_dark(paths, tmp_path / "m.fits")
    header = fits.getheader(tmp_path / "m.fits")
    fixed = [("VANTUMST", "DARK", "Vantu master frame kind"), ("VANTUVR", 1, "Vantu master header schema"),
             ("NCOMBINE", 3, "integrated calibration frames"), ("BIASSUB", False, "bias pedestal already removed"),
             ("DARKSUB", False, "dark or dark-flat already removed"),
             ("FLATNORM", False, "flat response normalized before combine"),
             ("REJMETH", "LEAVE_ONE_OUT", "temporal sample rejection method"),
             ("CLIPLOW", 3.0, "low sigma threshold"), ("CLIPHIGH", 3.0, "high sigma threshold"),
             ("CLIPREJ", result.rejected_samples, "rejected input samples"),
             ("CLIPACC", result.accepted_samples, "accepted input samples"),
             ("CLIPFBK", 0, "pixels using the fallback center"), ("STARMASK", False, "native per-input flat star masks"),
             ("MASKSAMP", 0, "input samples excluded by masks"), ("EXPTIME", 120.0, "master dark exposure seconds"),
             ("BAYERPAT", "GBRG", "raw color-filter-array layout"), ("XBAYROFF", 0, "CFA horizontal origin offset"),
             ("YBAYROFF", 0, "CFA vertical origin offset"),
             ("INSTRUME", "ZWO ASI2600MC", "copied from reference frame"),
             ("XBINNING", 1, "copied from reference frame"), ("YBINNING", 1, "copied from reference frame"),
             ("GAIN", 100, "copied from reference frame"), ("DATE-OBS", "2024-01-15T22:30:00", "copied from reference frame"),
             ("ROWORDER", "BOTTOM-UP", "copied from reference frame")]
    written = [(card.keyword, card.value, card.comment) for card in header.cards][6:]
    assert written == fixed
    for keyword, value, _ in fixed:
        assert type(header[keyword]) is type(value), keyword
    assert list(header.keys()).count("EXPTIME") == 1


def test_bias_and_flat_masters_copy_the_exposure_and_cfa_cards(tmp_path):
    paths = simple_frames(tmp_path, 2, cards={"EXPTIME": 0.001, "BAYERPAT": "RGGB", "ROWORDER": "TOP-DOWN"}, shape=(3, 4))
    vantu.build_bias(paths, tmp_path / "m.fits")
    header = fits.getheader(tmp_path / "m.fits")
    assert header.comments["EXPTIME"] == "copied from reference frame"
    assert header["BAYERPAT"] == "RGGB" and header.comments["BAYERPAT"] == "raw color-filter-array layout"


def test_master_result_and_xisf_output(tmp_path):
    paths = simple_frames(tmp_path, 3, cards={"IMAGETYP": "Bias"})
    result = vantu.build_bias(paths, str(tmp_path / "m.xisf"))
    assert (result.width, result.height, result.channels, result.input_frames) == (5, 4, 1, 3)
    assert result.output == tmp_path / "m.xisf" and type(result.output).__name__.endswith("Path")
    assert sum(a for a, _ in result.input_statistics) == result.accepted_samples
    assert repr(result) == (f'MasterResult(kind="bias", output="{tmp_path / "m.xisf"}", input_frames=3, '
                            f'rejected_samples={result.rejected_samples})')
    assert result.exposure_seconds is None and not result.normalized
    with pytest.raises(TypeError):
        vantu.MasterResult()
    with pytest.raises(TypeError):
        vantu.build_bias(paths, tmp_path / "x.fits", sigma_low=None)
    with pytest.raises(TypeError):
        vantu.build_bias("f0.fits", tmp_path / "x.fits")


# ---------------------------------------------------------------------------------------------
# Cancellation and cleanup


def scratch_files():
    return set(glob.glob(os.path.join(tempfile.gettempdir(), "vantu-flat-*")))


@pytest.fixture
def flats(tmp_path):
    return simple_frames(tmp_path, 3, value=20000.0, cards={"IMAGETYP": "Flat"})


def test_cancel_true_stops_the_build(tmp_path, flats):
    before = scratch_files()
    assert message(lambda: vantu.build_flat(flats, tmp_path / "m.fits", cancel=lambda: True)) == "cancelled by the caller"
    assert message(lambda: vantu.build_flat(flats, tmp_path / "m.fits", cancel=lambda: [1])) == "cancelled by the caller"
    assert vantu.build_flat(flats, tmp_path / "m.fits", cancel=lambda: 0).input_frames == 3
    assert scratch_files() == before


def test_an_exception_a_cancel_raises_is_raised(tmp_path, flats):
    class Refused(Exception):
        pass

    polls = []

    def cancel():
        polls.append(1)
        if len(polls) == 5:
            raise Refused()
        return False

    before = scratch_files()
    with pytest.raises(Refused):
        vantu.build_flat(flats, tmp_path / "m.fits", cancel=cancel)
    assert scratch_files() == before
    with pytest.raises(TypeError):
        vantu.build_flat(flats, tmp_path / "m.fits", cancel=42)
    assert not (tmp_path / "m.fits").exists()


def test_keyboard_interrupt_stops_the_build(tmp_path, default_sigint):
    frames = simple_frames(tmp_path, 40, value=20000.0, cards={"IMAGETYP": "Flat"}, shape=(64, 64))
    before = scratch_files()
    timer = threading.Timer(0.05, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            while True:
                vantu.build_flat(frames, tmp_path / "m.fits")
    finally:
        timer.cancel()
    assert scratch_files() == before


@pytest.mark.parametrize("builder, imagetyp", [(vantu.build_bias, "Bias"), (vantu.build_flat, "Flat")])
def test_ctrl_c_at_any_moment_leaves_the_older_master_or_the_new_one(tmp_path, default_sigint, builder, imagetyp):
    # Large frames and few of them: much of each build is the writing of the master.
    rng = np.random.default_rng(7)
    older_frames, newer_frames = (
        frame_set(tmp_path, 1000.0 + rng.standard_normal((2, 800, 800)), {"IMAGETYP": imagetyp}, name)
        for name in "ab")
    output = tmp_path / "master.fits"
    builder(older_frames, output)
    older = output.read_bytes()
    started = time.monotonic()
    builder(newer_frames, tmp_path / "timing.fits")
    duration = time.monotonic() - started
    files = sorted(os.listdir(tmp_path))
    moments = random.Random(7)
    for _ in range(16):
        interrupt_at(lambda: builder(newer_frames, output), output, older, moments.uniform(0, duration))
    assert sorted(os.listdir(tmp_path)) == files  # no temporary file left, whatever its name


@pytest.mark.parametrize("kind", ["bias", "flat"])
def test_no_scratch_file_or_master_survives_a_cancel_at_any_poll(tmp_path, kind):
    frames = simple_frames(tmp_path, 3, value=20000.0, cards={"IMAGETYP": kind.capitalize()})
    before = scratch_files()
    polls = vt.build_master_frame(frames, kind)["polls"]
    assert polls >= 6
    for stop_after in range(1, polls + 1):
        with pytest.raises(ValueError, match="^cancelled by the caller$"):
            vt.build_master_frame(frames, kind, stop_after_polls=stop_after, output=str(tmp_path / "m.fits"))
        assert scratch_files() == before
    assert not (tmp_path / "m.fits").exists()


def test_progress_reports_every_stage(tmp_path, flats):
    flat = vt.build_master_frame(flats, "flat")
    assert flat["progress"] == [(0, 3, 0), (1, 3, 0), (2, 3, 0), (3, 3, 0), (0, 1, 3), (1, 1, 3)]
    biases = simple_frames(tmp_path, 2, name="b")
    bias = vt.build_master_frame(biases, "bias")
    assert bias["progress"] == [(0, 2, 0), (1, 2, 0), (2, 2, 0), (0, 2, 2), (1, 2, 2), (2, 2, 2)]


def test_an_input_that_changes_between_passes_fails_the_build(tmp_path):
    paths = simple_frames(tmp_path, 3, cards={"IMAGETYP": "Bias"})

    class Swap:
        polls = 0

        def __call__(self):
            self.polls += 1
            if self.polls == 4:  # the first poll of the integration pass
                os.remove(paths[2])
                write_frame(paths[2], np.ones((4, 5)), {"IMAGETYP": "Light"})
            return False

    assert message(lambda: vantu.build_bias(paths, tmp_path / "m.fits", cancel=Swap())) == (
        f"calibration error: {paths[2]} is a light frame, not a raw bias calibration input")


@pytest.mark.parametrize("count", [2, 3])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_samples_are_refused_in_either_pass(tmp_path, count, bad):
    stained = np.full((4, 5), 100.0)
    stained[2, 3] = bad
    paths = simple_frames(tmp_path, count, cards={"IMAGETYP": "Bias"})
    with pytest.warns(UserWarning, match="contains non-finite samples after calibration$"):
        read_pass = vantu.build_bias(paths + [write_frame(tmp_path / "stained.fits", stained, {"IMAGETYP": "Bias"})],
                                     tmp_path / "m.fits")
    assert read_pass.input_frames == count
    os.remove(tmp_path / "m.fits")

    class Stain:
        polls = 0

        def __call__(self):
            self.polls += 1
            if self.polls == count + 1:  # the first poll of the integration pass
                os.remove(paths[-1])
                write_frame(paths[-1], stained, {"IMAGETYP": "Bias"})
            return False

    assert message(lambda: vantu.build_bias(paths, tmp_path / "m.fits", cancel=Stain())) == (
        f"calibration error: {paths[-1]} contains non-finite samples after calibration")


# ---------------------------------------------------------------------------------------------
# Dark level screening


def test_dark_level_screening_leaves_out_stray_light(tmp_path):
    rng = np.random.default_rng(7)
    darks = [100 + rng.normal(0, 2, (32, 32)) for _ in range(4)]
    darks[2] += 40
    paths = frame_set(tmp_path, darks, {"IMAGETYP": "Dark", "EXPTIME": 30.0})
    result = vt.build_master_frame(paths, "dark", dark_level_screening=5.0)
    assert result["input_frames"] == 3 and [p for p, _ in result["rejected_inputs"]] == [paths[2]]
    reason = result["rejected_inputs"][0][1]
    assert reason.startswith("stray light: level 1") and "more than 5 times its pixel noise of" in reason
    stages = [stage for _, _, stage in result["progress"]]
    assert stages.count(1) == 4  # three kept darks folded again
    kept = np.stack([d for i, d in enumerate(darks) if i != 2])
    expected, _, _ = leave_one_out_oracle(kept.astype(np.float32))
    np.testing.assert_allclose(result["image"], expected, rtol=1e-5)


# ---------------------------------------------------------------------------------------------
# Flat star masks


def test_saturation_ceiling_sources(tmp_path):
    def ceiling(cards, explicit=None, data=None, name="c.fits"):
        path = tmp_path / name
        if path.exists():
            path.unlink()
        hdu = fits.PrimaryHDU(np.zeros((2, 2), dtype=np.uint16) if data is None else data)
        for k, v in cards.items():
            hdu.header[k] = v
        hdu.writeto(path)
        return vt.saturation_ceiling(str(path), explicit)

    assert ceiling({}) == 65535.0  # astropy stores uint16 as BITPIX 16, BZERO 32768
    assert ceiling({}, explicit=1000.0) == 1000.0
    assert ceiling({"SATURATE": 40000}) == 40000.0
    assert ceiling({"SATURATE": 0, "SATLEVEL": 50000.0}) == 50000.0
    assert ceiling({"SATURATE": "n/a"}) == 65535.0
    assert ceiling({"SATURATE": 1e39}) is None
    assert ceiling({}, data=np.zeros((2, 2), dtype=np.float32)) is None
    assert ceiling({}, data=np.zeros((2, 2), dtype=np.uint8)) == 255.0


def reference_mask(raw, calibrated, ceiling, halo, minimum_radius, discs_from_stars):
    """Saturation discs from scipy.ndimage.label components, then the given star discs."""
    height, width = raw.shape[:2]
    saturated = (raw >= ceiling) if raw.ndim == 2 else (raw >= ceiling).any(axis=2)
    labels, count = ndimage.label(saturated, structure=np.ones((3, 3)))
    discs, isolated = [], []
    for index, box in enumerate(ndimage.find_objects(labels), start=1):
        pixels = np.argwhere(labels == index)
        if len(pixels) >= 3:
            ys, xs = box
            span = np.hypot(xs.stop - xs.start, ys.stop - ys.start) * 0.5
            discs.append(((xs.start + xs.stop - 1) * 0.5, (ys.start + ys.stop - 1) * 0.5,
                          max(halo * span, minimum_radius)))
        else:
            isolated += [int(y * width + x) for y, x in pixels]
    marked = np.zeros((height, width), bool)
    yy, xx = np.mgrid[:height, :width]
    for x, y, r in discs + list(discs_from_stars):
        marked |= r * r >= (xx - x) ** 2 + (yy - y) ** 2
    return discs, sorted(isolated), marked


def test_star_mask_matches_labelled_components_and_discs():
    rng = np.random.default_rng(5)
    raw = rng.normal(30000, 50, (48, 64)).astype(np.float32)
    raw[10:15, 20:25] = 65535  # 5 x 5 block
    raw[30, 40:43] = 65535  # a line of three
    raw[5, 5] = 65535  # isolated pixel
    raw[40, 60:62] = 65535  # isolated pair
    calibrated = raw / 30000.0
    masked, discs, isolated, unmasked = vt.flat_star_mask(raw, calibrated, 65535.0, 1.5, 3.0, 50.0)
    expected_discs, expected_isolated, _ = reference_mask(raw, calibrated, 65535.0, 1.5, 3.0, [])
    np.testing.assert_allclose(discs[: len(expected_discs)], expected_discs)
    np.testing.assert_allclose(discs[0], (22.0, 12.0, max(1.5 * np.hypot(5, 5) / 2, 3.0)))
    assert sorted(p for p, _ in isolated) == expected_isolated
    _, _, marked = reference_mask(raw, calibrated, 65535.0, 1.5, 3.0, discs[len(expected_discs):])
    np.testing.assert_array_equal(np.isnan(masked), marked)
    assert np.isnan(masked[12, 22]) and unmasked == 3  # the single pixel and the pair stay unmasked


def test_star_mask_without_spread_or_saturation_changes_nothing():
    flat = np.full((20, 30), 1.0, np.float32)
    masked, discs, isolated, unmasked = vt.flat_star_mask(flat, flat, None, 1.5, 3.0, 5.0)
    np.testing.assert_array_equal(masked, flat)
    assert (discs, isolated, unmasked) == ([], [], 0)


def test_star_masked_flats_report_coverage(tmp_path):
    rng = np.random.default_rng(9)
    base = rng.normal(30000, 30, (40, 40))
    stack = [base + rng.normal(0, 30, base.shape) for _ in range(3)]
    stack[0][10:14, 10:14] = 65535
    paths = frame_set(tmp_path, stack, {"IMAGETYP": "Flat", "SATURATE": 65000})
    result = vt.build_master_frame(paths, "flat", star_mask=(None, 2, 50.0, 1.0, 1.0), output=str(tmp_path / "m.fits"))
    assert result["masked_samples"] > 0 and result["minimum_coverage"] == 2 and result["maximum_coverage"] == 3
    assert result["unknown_saturation_inputs"] == 0
    header = fits.getheader(tmp_path / "m.fits")
    assert header["STARMASK"] is True and header["COVREQ"] == 2 and header["MASKSAMP"] == result["masked_samples"]
    keys = list(header.keys())
    assert keys[keys.index("MASKSAMP") + 1: keys.index("MASKSAMP") + 11] == [
        "MASKPIX", "COVMIN", "COVMAX", "COVLOW", "COVREQ", "SATUNMSK", "SATUNKN", "MSKSIG", "MSKRAD", "MSKMINR"]
    with pytest.raises(ValueError) as raised:
        vt.build_master_frame(paths, "flat", star_mask=(None, 3, 50.0, 1.0, 1.0))
    shortfall = result["low_coverage_samples"]
    assert str(raised.value) == (
        f"flat master has insufficient coverage: {shortfall} samples have fewer than 3 unmasked retained inputs "
        f"(observed range 2..3, {result['masked_samples']} masked input samples); capture more sky flats with "
        "greater star motion or use a different flat set; masked samples were not used to fill gaps")


# ---------------------------------------------------------------------------------------------
# Sizes and paths


@pytest.mark.parametrize(
    "samples, inputs, expected",
    [
        (10_000_000, 4, 3355442),
        (100, 4, 100),
        (1, 16777216, "calibration error: flat integration tile budget cannot hold one pixel across all inputs"),
        (1, 16777217, "calibration error: flat master scratch dimensions exceed the supported size"),
        (0, 4, "calibration error: flat integration requires at least two nonempty frames"),
        (2**40, 2**30, "calibration error: flat master scratch dimensions exceed the supported size"),
    ],
)
def test_flat_tile_length(samples, inputs, expected):
    if isinstance(expected, int):
        assert vt.flat_tile_length(samples, inputs) == expected
    else:
        with pytest.raises(ValueError, match=f"^{expected}$"):
            vt.flat_tile_length(samples, inputs)


def test_path_identity(tmp_path, monkeypatch):
    (tmp_path / "d").mkdir()
    real = tmp_path / "d" / "a.fits"
    real.write_bytes(b"")
    (tmp_path / "link.fits").symlink_to(real)
    monkeypatch.chdir(tmp_path)
    assert vt.same_file_path("d//./a.fits", "d/a.fits")
    assert vt.same_file_path("link.fits", str(real))
    assert vt.same_file_path("new.fits", str(tmp_path / "new.fits"))
    assert vt.same_file_path("d/../a.fits", "a.fits")  # both new files of one folder
    assert not vt.same_file_path("missing/../x.fits", "x.fits")  # ".." counts as a component
    assert not vt.same_file_path("D/a.fits", "d/a.fits")
    assert not vt.same_file_path("missing/x.fits", "missing//y.fits")
    assert vt.canonical_path_or_given("new.fits") == str(tmp_path / "new.fits")
    assert vt.canonical_path_or_given("missing/x.fits") == "missing/x.fits"
    with pytest.raises(ValueError, match="^duplicate input path link.fits$"):
        vt.reject_duplicate_inputs(["d/a.fits", "link.fits"])
    vt.reject_duplicate_inputs(["d/a.fits", "other.fits"])
