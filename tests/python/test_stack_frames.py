"""Frame files opened for stacking: samples against astropy, exposure, Bayer layout, bounds,
the WCS of an XISF astrometric solution, and read errors."""

import gzip

import numpy as np
import pytest
from astropy.io import fits

import vantu_testing as vt
import xisf_builder as xb
from test_xisf_solution import BASE, CD


def write_fits(path, data, **cards):
    header = fits.Header()
    for key, value in cards.items():
        header[key.replace("_", "-")] = value
    fits.PrimaryHDU(data, header=header).writeto(path)
    return path


MONO = np.arange(4 * 6, dtype=np.uint16).reshape(4, 6) * 1000


@pytest.mark.parametrize("cards, exposure, bayer", [
    ({}, None, (None, 0, 0)),
    ({"EXPTIME": 0, "EXPOSURE": 30}, None, (None, 0, 0)),
    ({"XPOSURE": "abc", "EXPTIME": 60}, 60.0, (None, 0, 0)),
    ({"EXPTIME": " 12.5 "}, 12.5, (None, 0, 0)),
    ({"EXPTIME": "NaN"}, None, (None, 0, 0)),
    ({"EXPTIME": -3.0}, None, (None, 0, 0)),
    ({"EXPTIME": True, "EXPOSURE": 8}, 8.0, (None, 0, 0)),
    ({"BAYERPAT": "rggb ", "ROWORDER": "BOTTOM-UP"}, None, ("GBRG", 0, 0)),
    ({"BAYERPAT": "GRBG", "ROWORDER": "TOP-DOWN"}, None, ("GRBG", 0, 0)),
    ({"BAYERPAT": "XYZW", "XBAYROFF": 1, "YBAYROFF": 1}, None, (None, 1, 1)),
    ({"BAYERPAT": 5, "XBAYROFF": -1, "YBAYROFF": 1.7}, None, (None, 0, 1)),
    ({"BAYERPAT": "BGGR", "XBAYROFF": "x", "YBAYROFF": " 3 "}, None, ("BGGR", 0, 3)),
    ({"BAYERPAT": "RGGB", "XBAYROFF": 1e30}, None, ("RGGB", 2**64 - 1, 0)),
])
def test_fits_frames(tmp_path, cards, exposure, bayer):
    path = write_fits(tmp_path / "light.fits", MONO, **cards)
    frame = vt.open_stack_frame(str(path))
    np.testing.assert_array_equal(frame["samples"], fits.getdata(path).astype(np.float32))
    assert frame["samples"].dtype == np.float32
    assert frame["exposure_seconds"] == exposure and frame["bayer"] == bayer
    assert frame["declared_bounds"] is None and str(frame["path"]) == str(path)
    assert [keyword for keyword, _, _ in frame["cards"]][:3] == ["SIMPLE", "BITPIX", "NAXIS"]


def test_odd_height_keeps_the_pattern(tmp_path):
    path = write_fits(tmp_path / "odd.fits", MONO[:3], BAYERPAT="RGGB", ROWORDER="BOTTOM-UP")
    assert vt.open_stack_frame(str(path))["bayer"] == ("RGGB", 0, 0)


def test_three_plane_cube_is_interleaved_and_loses_its_pattern(tmp_path):
    cube = (np.arange(3 * 4 * 5, dtype=np.float32).reshape(3, 4, 5) - 7.5) * 3.25
    path = write_fits(tmp_path / "cube.fits", cube, BAYERPAT="RGGB", XBAYROFF=1)
    frame = vt.open_stack_frame(str(path))
    np.testing.assert_array_equal(frame["samples"], np.moveaxis(fits.getdata(path), 0, 2))
    assert frame["bayer"] == (None, 1, 0)


def test_scaled_integers_become_physical_values(tmp_path):
    data = np.array([[-32768, 0, 32767]], np.int16)
    hdu = fits.PrimaryHDU(data)
    hdu.header["BZERO"] = 100.0
    hdu.header["BSCALE"] = 0.5
    path = tmp_path / "scaled.fits"
    hdu.writeto(path)
    frame = vt.open_stack_frame(str(path))
    np.testing.assert_array_equal(frame["samples"], fits.getdata(path).astype(np.float32))


def test_xisf_frame_keeps_bounds_and_gains_tan_cards(tmp_path):
    image = np.linspace(0, 1, 12, dtype=np.float32).reshape(3, 4)
    keyword = '<FITSKeyword name="EXPTIME" value="120." comment=""/>'
    element, blocks = xb.image_element(image, "Float32", attributes={"bounds": "0:1"},
                                       children=keyword + "".join(BASE.values()))
    path = tmp_path / "light.xisf"
    path.write_bytes(xb.monolithic(xb.document(element), blocks))
    frame = vt.open_stack_frame(str(path))
    np.testing.assert_array_equal(frame["samples"], image)
    assert frame["declared_bounds"] == (0.0, 1.0) and frame["exposure_seconds"] == 120.0
    cards = {keyword: value for keyword, _, value in frame["cards"]}
    assert cards["CTYPE1"] == "RA---TAN" and cards["RADESYS"] == "ICRS"
    assert [cards[k] for k in ("CD1_1", "CD1_2", "CD2_1", "CD2_2")] == CD


@pytest.mark.parametrize("name, content, message", [
    ("missing.fits", None, "failed to read FITS frame {path}: io error: "),
    ("text.fits", b"hello" * 1000, "failed to read FITS frame {path}: not a FITS file"),
    ("light.fits.gz", gzip.compress(b"SIMPLE  =                    T" + b" " * 2850, mtime=0),
     "failed to read FITS frame {path}: unsupported FITS: the file is gzip-compressed; decompress it first"),
    ("photo.png", b"\x89PNG\r\n\x1a\n" + bytes(100), "failed to read FITS frame {path}: not a FITS file"),
    ("broken.xisf", b"XISF0100junk", "failed to read XISF frame {path}: "),
])
def test_read_errors(tmp_path, name, content, message):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        vt.open_stack_frame(str(path))
    assert str(raised.value).startswith(message.format(path=path))


def test_two_plane_cube_is_refused(tmp_path):
    path = write_fits(tmp_path / "two.fits", np.zeros((2, 10, 10), np.float32))
    with pytest.raises(ValueError) as raised:
        vt.open_stack_frame(str(path))
    assert str(raised.value) == f"invalid image: {path} has 2 image planes; frames of 1 or 3 planes are stacked"
