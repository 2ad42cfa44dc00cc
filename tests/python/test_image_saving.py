"""Saving through a temporary file beside the destination, renamed over it only when complete."""

import os
import subprocess
import sys

import numpy as np
import pytest
from astropy.io import fits as astropy_fits

import vantu_testing as vt

CARDS = [("OBJECT", "String", "M 42", ""), ("EXPTIME", "Float", 30.0, "s")]


def save(path, width, height, samples, channels=1, cards=CARDS, fmt="fits"):
    vt.save_image(str(path), width, height, channels, np.asarray(samples, np.float32).tobytes(), cards, fmt)


def leftovers(folder, name):
    return [entry for entry in os.listdir(folder) if entry.startswith(f".{name}.")]


def test_saved_file_is_the_writer_bytes(tmp_path):
    samples = np.linspace(0, 1, 2 * 3 * 3, dtype=np.float32)
    path = tmp_path / "stack.fits"
    save(path, 3, 2, samples, channels=3)
    assert path.read_bytes() == vt.fits_write_bytes(3, 2, 3, samples.tobytes(), CARDS)
    with astropy_fits.open(path) as hdus:
        assert hdus[0].header["OBJECT"] == "M 42"
        np.testing.assert_array_equal(hdus[0].data, samples.reshape(2, 3, 3).transpose(2, 0, 1))
    assert leftovers(tmp_path, "stack.fits") == []


def test_large_rgb_file_spans_several_conversion_chunks(tmp_path):
    # 280,000 pixels: each plane takes two 1 MiB chunks of strided samples.
    width, height = 700, 400
    samples = np.random.default_rng(4).standard_normal(width * height * 3).astype(np.float32)
    path = tmp_path / "large.fits"
    save(path, width, height, samples, channels=3)
    with astropy_fits.open(path) as hdus:
        np.testing.assert_array_equal(hdus[0].data, samples.reshape(height, width, 3).transpose(2, 0, 1))


def test_existing_destination_is_replaced(tmp_path):
    path = tmp_path / "master.fits"
    path.write_bytes(b"old contents")
    save(path, 2, 2, [1, 2, 3, 4])
    with astropy_fits.open(path) as hdus:
        assert hdus[0].data.tolist() == [[1, 2], [3, 4]]


def test_bare_file_name_goes_to_the_current_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    save("out.fits", 1, 1, [5])
    assert (tmp_path / "out.fits").stat().st_size == 5760


def test_new_file_mode_follows_the_umask(tmp_path):
    previous = os.umask(0o027)
    try:
        save(tmp_path / "masked.fits", 1, 1, [0])
    finally:
        os.umask(previous)
    assert (tmp_path / "masked.fits").stat().st_mode & 0o777 == 0o640


@pytest.mark.parametrize(
    "width, height, channels, count, message",
    [
        (0, 5, 1, 0, "the image is empty"),
        (5, 0, 3, 0, "the image is empty"),
        (3, 2, 1, 5, "5 samples do not fill a 3\u00d72 image of 1 channel"),
        (2, 2, 3, 10, "10 samples do not fill a 2\u00d72 image of 3 channels"),
        (2**40, 2**40, 1, 1, "1 samples do not fill a 1099511627776\u00d71099511627776 image of 1 channel"),
    ],
)
def test_shape_checks(tmp_path, width, height, channels, count, message):
    with pytest.raises(ValueError) as error:
        save(tmp_path / "x.fits", width, height, np.zeros(count), channels)
    assert str(error.value) == message
    assert os.listdir(tmp_path) == []


def test_refused_card_leaves_the_destination_untouched(tmp_path):
    path = tmp_path / "kept.fits"
    path.write_bytes(b"previous")
    with pytest.raises(ValueError, match="^malformed FITS: NAXIS is managed by the FITS writer$"):
        save(path, 1, 1, [0], cards=[("NAXIS", "Integer", 2, "")])
    assert path.read_bytes() == b"previous"
    assert leftovers(tmp_path, "kept.fits") == []


def test_missing_folder_fails_naming_the_destination(tmp_path):
    destination = tmp_path / "missing" / "out.fits"
    with pytest.raises(ValueError) as error:
        save(destination, 1, 1, [0])
    assert str(error.value) == f'io error: No such file or directory at path "{destination}"'



def test_folder_that_is_a_file_fails(tmp_path):
    blocker = tmp_path / "blocker"
    blocker.write_bytes(b"")
    with pytest.raises(ValueError, match="^io error: Not a directory at path "):
        save(blocker / "out.fits", 1, 1, [0])


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only folders")
def test_read_only_folder_leaves_the_destination_untouched(tmp_path):
    path = tmp_path / "kept.fits"
    path.write_bytes(b"previous")
    tmp_path.chmod(0o555)
    try:
        with pytest.raises(ValueError, match="^io error: Permission denied at path "):
            save(path, 1, 1, [0])
    finally:
        tmp_path.chmod(0o755)
    assert path.read_bytes() == b"previous"


def test_failed_rename_removes_the_temporary_file(tmp_path):
    destination = tmp_path / "taken.fits"
    destination.mkdir()
    (destination / "inside").write_bytes(b"x")
    with pytest.raises(ValueError, match="^io error: Is a directory$"):
        save(destination, 1, 1, [0])
    assert leftovers(tmp_path, "taken.fits") == []
    assert os.listdir(destination) == ["inside"]


def test_full_disk_leaves_no_temporary_file(tmp_path):
    # A file-size limit makes the writes fail as a full disk would (Python ignores SIGXFSZ).
    path = tmp_path / "big.fits"
    path.write_bytes(b"previous")
    script = f"""
import resource, numpy as np, vantu_testing as vt
resource.setrlimit(resource.RLIMIT_FSIZE, (20000, resource.RLIM_INFINITY))
try:
    vt.save_image({str(path)!r}, 100, 100, 1, np.zeros(10000, np.float32).tobytes(), [], "fits")
except ValueError as error:
    print(error)
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(vt.__file__))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert run.stdout.strip() == "io error: File too large", run.stdout + run.stderr
    assert path.read_bytes() == b"previous"
    assert leftovers(tmp_path, "big.fits") == []


@pytest.mark.parametrize("samples, bounds", [
    ([0, 0.5, 1, 0.25], "0:1"), ([0, 0.5, 2, 0.25], "0:2"), ([0.5, np.nan, 0.25, 0.75], "0.25:0.75")])
def test_xisf_saved_with_bounds_and_read_back(tmp_path, samples, bounds):
    path = tmp_path / "stack.XISF"
    path.write_bytes(b"previous")
    save(path, 2, 2, samples, fmt="xisf")
    read = vt.xisf_read(str(path), False)
    assert read["image"]["bounds"] == tuple(float(b) for b in bounds.split(":"))
    np.testing.assert_array_equal(np.frombuffer(read["samples"], np.float32), np.asarray(samples, np.float32))
    assert leftovers(tmp_path, "stack.XISF") == []


@pytest.mark.parametrize("name, cards, message", [
    ("out.xish", [], "unsupported XISF: .xish names a distributed unit's header file; write a .xisf file"),
    ("out.xisf", [("NAXIS1", "Integer", 1, "")], "malformed XISF: NAXIS1 is managed by the XISF writer"),
])
def test_xisf_refusals_leave_no_file(tmp_path, name, cards, message):
    with pytest.raises(ValueError) as raised:
        save(tmp_path / name, 1, 1, [0], cards=cards, fmt="xisf")
    assert str(raised.value) == message
    assert os.listdir(tmp_path) == []
