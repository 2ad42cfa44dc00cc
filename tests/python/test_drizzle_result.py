"""DrizzleResult (made through vantu_testing until a stack returns one): its read-only
surface, and write_fits read back by astropy: the counts, the reference cards rewritten for
the drizzle grid, the sky of every drizzle pixel, XISF by name, and the refused paths."""

import os
import warnings

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS

import vantu
import vantu_testing as vt

CORE = [("CRVAL1", "Float", 83.63), ("CRVAL2", "Float", 22.01), ("CTYPE1", "String", "RA---TAN-SIP"),
        ("CTYPE2", "String", "DEC--TAN-SIP")]
SIP = CORE + [
    ("CRPIX1", "Float", 10.5), ("CRPIX2", "Float", 7.25), ("CD1_1", "Float", -2.1e-4), ("CD1_2", "Float", 1.3e-5),
    ("CD2_1", "Float", 1.1e-5), ("CD2_2", "Float", 2.0e-4), ("A_ORDER", "Integer", 2), ("A_0_2", "Float", 1.5e-6),
    ("A_1_1", "Float", -2.0e-6), ("A_2_0", "Float", 3.0e-5), ("B_ORDER", "Integer", 2), ("B_0_2", "Float", -1.0e-5),
    ("B_1_1", "Float", 4.0e-6), ("B_2_0", "Float", 2.5e-6), ("A_DMAX", "Float", 1.5), ("B_DMAX", "Float", 1.25)]


def result(scale=2, headers=SIP, inputs=(), channels=1, accepted=12, rejected=3, size=(9, 7)):
    width, height = size[0] * scale, size[1] * scale
    shape = (height, width) if channels == 1 else (height, width, channels)
    image = np.arange(np.prod(shape), dtype=np.float32).reshape(shape) * 0.5 - 3.0
    image.flat[5] = np.nan
    weight = np.full(shape, 0.81, np.float32)
    weight.flat[5] = 0.0
    return vt.drizzle_result(image, weight, scale, list(headers), [str(p) for p in inputs], accepted, rejected), image


def written_header(tmp_path, scale, headers, name="drizzle.fits"):
    drizzled, image = result(scale, headers)
    path = tmp_path / name
    assert drizzled.write_fits(path) is None
    with fits.open(path) as hdul:
        np.testing.assert_array_equal(hdul[0].data, image)
        return hdul[0].header


def test_read_only_surface():
    drizzled, image = result(scale=3, channels=3, accepted=5, rejected=2)
    assert (drizzled.width, drizzled.height, drizzled.channels) == (27, 21, 3)
    assert (drizzled.scale, drizzled.accepted_frames, drizzled.rejected_frames) == (3, 5, 2)
    assert repr(drizzled) == "DrizzleResult(shape=27x21x3, scale=3, accepted_frames=5)"
    first = drizzled.image
    np.testing.assert_array_equal(first, image)
    assert first.dtype == np.float32 and first.shape == (21, 27, 3)
    first[...] = 0
    assert np.isnan(drizzled.image.flat[5]) and drizzled.weight.flat[5] == 0 and drizzled.weight.flat[6] == np.float32(0.81)
    mono, _ = result(scale=1)
    assert mono.image.shape == mono.weight.shape == (7, 9)
    with pytest.raises(AttributeError):
        drizzled.scale = 2
    with pytest.raises(TypeError, match="^No constructor defined for DrizzleResult$"):
        vantu.DrizzleResult()
    assert vantu.DrizzleResult.__doc__ == "A drizzled stack from :meth:`LiveStacker.reintegrate_drizzled`."
    assert vantu.DrizzleResult.scale.__doc__ == "Output pixels per reference pixel along each axis."
    assert vantu.DrizzleResult.image.__doc__.endswith("samples no drop reached are NaN.")
    assert vantu.DrizzleResult.weight.__doc__.startswith("Return a copy of the total weight behind each output sample")
    assert vantu.DrizzleResult.write_fits.__doc__.endswith("with the reference WCS scaled to the drizzle grid.")
    assert drizzled != result(scale=3, channels=3)[0] and drizzled == drizzled


def test_counts_come_first(tmp_path):
    header = written_header(tmp_path, 3, SIP)
    keys = [k for k in header if k not in ("SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND")]
    assert keys[:3] == ["STACKCNT", "STACKREJ", "DRIZSCL"]
    assert (header["STACKCNT"], header["STACKREJ"], header["DRIZSCL"]) == (12, 3, 3)
    assert all(isinstance(header[k], int) for k in keys[:3])
    assert [header.comments[k] for k in keys[:3]] == [
        "accepted input frames", "rejected input frames", "drizzle output pixels per reference pixel"]


@pytest.mark.parametrize("scale, card, expected", [
    (2, ("CRPIX1", "Float", 10.5), 20.5),
    (2, ("CRPIX1", "Float", 0.5), 0.5),
    (3, ("CRPIX2", "Integer", 4), 11.0),
    (2, ("CRPIX2", "String", "  512 "), (512 - 0.5) * 2 + 0.5),
    (2, ("CRPIX1", "Logical", True), True),
    (2, ("CRPIX1", "String", "12 px"), "12 px"),
    (2, ("CRPIX1", "Raw", "10.5"), None),          # a raw value is copied as it is
    (2, ("CRPIX1", "Float", float("inf")), None),   # not finite: unchanged, and never copied
    (2, ("CDELT1", "Float", 3.0e-4), 1.5e-4),
    (4, ("CDELT2", "Integer", 1), 0.25),
    (2, ("CD1_1", "Float", 2.0e-4), 1.0e-4),
    (2, ("CD2_1", "Float", -6.0e-5), -3.0e-5),
    (2, ("A_DMAX", "Float", 1.5), 3.0),
    (3, ("B_DMAX", "Integer", 2), 6.0),
    (2, ("A_2_0", "Float", 4.0e-6), 2.0e-6),
    (2, ("A_0_1", "Float", 5.0e-3), 5.0e-3),
    (2, ("AP_1_0", "Float", 7.0e-3), 7.0e-3),
    (2, ("BP_0_0", "Float", 1.0e-2), 2.0e-2),
    (4, ("B_1_2", "Float", 3.2e-5), 2.0e-6),
    (2, ("A_-1_1", "Float", 1.0), 2.0),
    (2, ("A_ORDER", "Integer", 3), 3),
    (2, ("A_1_X", "Float", 1.0), 1.0),
    (2, ("A_1_", "Float", 1.0), 1.0),
    (2, ("CRVAL1", "Float", 83.63), 83.63),
    (1, ("CRPIX1", "Integer", 10), 10.0),
    (1, ("CD1_2", "Integer", 0), 0.0),
    (1, ("A_2_0", "Integer", 2), 2.0),
])
def test_reference_card_rewritten_for_the_grid(tmp_path, scale, card, expected):
    others = [c for c in CORE + [("CRPIX1", "Float", 1.0), ("CRPIX2", "Float", 1.0)] if c[0] != card[0]]
    header = written_header(tmp_path, scale, others + [card])
    if expected is None:
        if card[1] == "Raw":
            assert header[card[0]] == 10.5  # astropy reads the raw text as its number
        else:
            assert card[0] not in header
        return
    value = header[card[0]]
    assert value == expected and type(value) is type(expected)


def test_drizzle_pixels_see_the_sky_of_their_reference_pixels(tmp_path):
    reference = fits.Header([(k, v) for k, _, v in SIP])
    for scale in (1, 2, 3, 4):
        header = written_header(tmp_path, scale, SIP, name=f"drizzle-{scale}.fits")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            drizzle, theirs = WCS(header), WCS(reference)
        assert drizzle.sip is not None
        x, y = np.meshgrid(np.linspace(0.5, 9 * scale + 0.5, 13), np.linspace(0.5, 7 * scale + 0.5, 11))
        pixels = np.column_stack([x.ravel(), y.ravel()])
        ours = drizzle.all_pix2world(pixels, 1)
        expected = theirs.all_pix2world((pixels - 0.5) / scale + 0.5, 1)
        np.testing.assert_allclose(ours, expected, rtol=0, atol=1e-9)


def test_xisf_by_name_with_the_same_cards(tmp_path):
    drizzled, image = result(scale=2, channels=3)
    drizzled.write_fits(str(tmp_path / "drizzle.fits"))
    drizzled.write_fits(str(tmp_path / "drizzle.XISF"))
    assert (tmp_path / "drizzle.XISF").read_bytes()[:8] == b"XISF0100"
    read = vt.open_stack_frame(str(tmp_path / "drizzle.XISF"))
    np.testing.assert_array_equal(read["samples"], image)
    cards = {k: v for k, _, v in read["cards"]}
    assert (cards["STACKCNT"], cards["STACKREJ"], cards["DRIZSCL"]) == (12, 3, 2)
    assert cards["CRPIX1"] == 20.5 and cards["CD1_1"] == -1.05e-4
    with fits.open(tmp_path / "drizzle.fits") as hdul:
        assert {k: hdul[0].header[k] for k in ("STACKCNT", "STACKREJ", "DRIZSCL", "CRPIX1", "CD1_1")} == {
            k: cards[k] for k in ("STACKCNT", "STACKREJ", "DRIZSCL", "CRPIX1", "CD1_1")}


def test_two_paths_give_two_identical_files(tmp_path):
    drizzled, _ = result(scale=2)
    drizzled.write_fits(tmp_path / "a.fits")
    drizzled.write_fits(str(tmp_path / "b.fits"))
    assert (tmp_path / "a.fits").read_bytes() == (tmp_path / "b.fits").read_bytes()


def test_an_input_named_another_way_is_refused(tmp_path, monkeypatch):
    light = tmp_path / "lights" / "light.fits"
    light.parent.mkdir()
    light.write_bytes(b"light frame")
    master = tmp_path / "dark.fits"
    master.write_bytes(b"master")
    drizzled, _ = result(inputs=[light.resolve(), master.resolve()])
    monkeypatch.chdir(tmp_path / "lights")
    for path in ("light.fits", "../lights/./light.fits", os.path.relpath(master)):
        with pytest.raises(ValueError, match="^output path must not refer to a stack input or calibration master$"):
            drizzled.write_fits(path)
    assert light.read_bytes() == b"light frame" and master.read_bytes() == b"master"
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["dark.fits", "light.fits", "lights"]


def test_refusals_and_failed_writes(tmp_path):
    drizzled, _ = result()
    with pytest.raises(TypeError, match="path"):
        drizzled.write_fits(3)
    with pytest.raises(vantu.StackError, match="names a PNG file"):
        drizzled.write_fits(tmp_path / "drizzle.png")
    with pytest.raises(FileNotFoundError, match="^cannot write .*missing/drizzle.fits: folder .*missing does not"):
        drizzled.write_fits(tmp_path / "missing" / "drizzle.fits")
    assert list(tmp_path.iterdir()) == []
