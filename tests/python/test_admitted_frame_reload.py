"""Admitted frames read again from their source files: the file identity checked before and
after, the full scale restored, calibration and the impulse filter applied as at admission."""

import os

import numpy as np
import pytest
from astropy.io import fits

import vantu_testing as vt

RNG = np.random.default_rng(112)
UNIT = RNG.uniform(0.1, 0.9, (6, 8)).astype(np.float32)


def write_fits(path, data, **cards):
    header = fits.Header()
    header.update(cards)
    fits.PrimaryHDU(np.asarray(data, np.float32), header=header).writeto(path, overwrite=True)
    return str(path)


def write_xisf(path, data):
    vt.save_image(str(path), data.shape[1], data.shape[0], 1, np.asarray(data, np.float32).tobytes(), [], "xisf")
    return str(path)


def test_file_identity_follows_size_and_nanosecond_mtime(tmp_path):
    path = write_fits(tmp_path / "light.fits", UNIT)
    os.utime(path, ns=(0, 1_700_000_000_123_456_789))
    assert vt.read_file_identity(path) == (os.path.getsize(path), 1_700_000_000, 123_456_789)
    os.utime(path, ns=(0, -1_000_000_000))
    assert vt.read_file_identity(path) is None
    assert vt.read_file_identity(str(tmp_path / "absent.fits")) is None


@pytest.mark.parametrize("change", ["one nanosecond", "before 1970", "removed"])
def test_changed_source_is_refused(tmp_path, change):
    path = write_fits(tmp_path / "light.fits", UNIT)
    os.utime(path, ns=(0, 1_700_000_000_000_000_000))
    identity = vt.read_file_identity(path)
    assert vt.reload_admitted_frame(path, identity=identity)["samples"].shape == UNIT.shape
    if change == "one nanosecond":
        os.utime(path, ns=(0, 1_700_000_000_000_000_001))
    elif change == "before 1970":
        os.utime(path, ns=(0, -5))
    else:
        os.remove(path)
    with pytest.raises(ValueError) as raised:
        vt.reload_admitted_frame(path, identity=identity)
    assert str(raised.value) == f"stacking error: {path} changed since it was stacked; rebuild the stack"


def test_without_identity_a_rewritten_file_is_read(tmp_path):
    path = write_fits(tmp_path / "light.fits", UNIT)
    write_fits(path, UNIT * 2)
    np.testing.assert_array_equal(vt.reload_admitted_frame(path)["samples"], UNIT * 2)


def test_no_source_file():
    with pytest.raises(ValueError, match="^stacking error: an admitted frame has no source file$"):
        vt.reload_admitted_frame(None)


@pytest.mark.parametrize("kind, data, full_scale, scaled, bounds", [
    ("xisf", UNIT, 65535.0, True, (0.0, 65535.0)),
    # bounds other than (0, 1): the samples' own range, kept as stored
    ("xisf", UNIT * 2, 65535.0, False, (float((UNIT * 2).min()), float((UNIT * 2).max()))),
    ("fits", UNIT, 65535.0, False, None),
    ("xisf", UNIT, 1.0, False, (0.0, 1.0)),
    ("xisf", UNIT, float("nan"), False, (0.0, 1.0)),
    ("xisf", UNIT, 0.0, False, (0.0, 1.0)),
    ("xisf", UNIT, -3.0, False, (0.0, 1.0)),
    ("xisf", UNIT, None, False, (0.0, 1.0)),
])
def test_full_scale(tmp_path, kind, data, full_scale, scaled, bounds):
    path = (write_xisf if kind == "xisf" else write_fits)(tmp_path / f"light.{kind}", data)
    reloaded = vt.reload_admitted_frame(path, full_scale=full_scale)
    expected = data * np.float32(full_scale) if scaled else data
    np.testing.assert_array_equal(reloaded["samples"], expected)
    assert reloaded["declared_bounds"] == bounds


def test_calibrated_and_filtered_as_at_admission(tmp_path):
    mosaic = (1000 + 10 * RNG.standard_normal((20, 24))).astype(np.float32)
    mosaic[9, 10] = 9000.0
    bias = (100 + RNG.standard_normal(mosaic.shape)).astype(np.float32)
    cards = {"BAYERPAT": "RGGB", "EXPTIME": 30.0}
    light = write_fits(tmp_path / "light.fits", mosaic, **cards)
    masters = dict(bias=write_fits(tmp_path / "bias.fits", bias))
    expected, count = vt.filter_cfa_impulses(mosaic - bias, "RGGB", 5.0, 5.0)
    assert count >= 1
    for workers in (1, 3):
        vt.limit_workers(workers)
        reloaded = vt.reload_admitted_frame(light, cosmetic=(5.0, 5.0), identity=vt.read_file_identity(light),
                                            **masters)
        np.testing.assert_array_equal(reloaded["samples"], expected)
    vt.limit_workers(0)
    with pytest.raises(ValueError, match="^calibration error: a dark frame cannot be used as a light"):
        vt.reload_admitted_frame(write_fits(tmp_path / "dark.fits", mosaic, IMAGETYP="Dark"), **masters)
