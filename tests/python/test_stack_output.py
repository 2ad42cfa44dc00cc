"""Stack output files read back by astropy: the stack cards, the reference frame's world
coordinate cards copied behind them, FITS or XISF by name, and names that are refused."""

import warnings

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS

import vantu_testing as vt

IMAGE = np.arange(5 * 7, dtype=np.float32).reshape(5, 7) * 12.5 - 40.0
CORE = [("CRPIX1", "Float", 3.0), ("CRPIX2", "Float", 2.0), ("CRVAL1", "Float", 150.0),
        ("CRVAL2", "Float", 2.0), ("CTYPE1", "String", "RA---TAN"), ("CTYPE2", "String", "DEC--TAN")]
COPIED = "copied from reference frame"


def sip_reference(path):
    header = fits.Header()
    header.update({"CTYPE1": "RA---TAN-SIP", "CTYPE2": "DEC--TAN-SIP", "CRPIX1": 3.5, "CRPIX2": 2.25,
                   "CRVAL1": 83.63, "CRVAL2": 22.01, "CD1_1": -2.1e-4, "CD1_2": 1.3e-5, "CD2_1": 1.1e-5,
                   "CD2_2": 2.0e-4, "CUNIT1": "deg", "CUNIT2": "deg", "RADESYS": "ICRS", "EQUINOX": 2000.0,
                   "A_ORDER": 2, "A_0_2": 1.5e-6, "A_1_1": -2.0e-6, "A_2_0": 3.0e-7,
                   "B_ORDER": 2, "B_0_2": -1.0e-6, "B_1_1": 4.0e-7, "B_2_0": 2.5e-6,
                   "AP_ORDER": 2, "AP_0_2": -1.5e-6, "BP_ORDER": 2, "BP_2_0": -2.5e-6,
                   "OBJECT": "M1", "PIXSCALE": 0.75, "OBJCTRA": "05 34 31"})
    fits.PrimaryHDU(IMAGE, header=header).writeto(path)
    return vt.open_stack_frame(str(path))["cards"]


def test_counts_then_reference_wcs_and_the_same_sky(tmp_path):
    reference = sip_reference(tmp_path / "reference.fits")
    out = tmp_path / "stack.fits"
    vt.write_stack_fits_with_counts(str(out), IMAGE, 12, 3, reference)
    with fits.open(out) as hdul:
        header = hdul[0].header
        np.testing.assert_array_equal(hdul[0].data, IMAGE)
    own = [key for key in header if key not in ("SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND")]
    wcs_keys = [key for key, _, _ in reference if key.startswith(("C", "RADESYS", "EQUINOX", "A_", "B_", "AP_", "BP_"))
                and key not in ("COMMENT",)]
    assert own[:2] == ["STACKCNT", "STACKREJ"] and own[2:] == wcs_keys
    assert header["STACKCNT"] == 12 and header["STACKREJ"] == 3 and isinstance(header["STACKCNT"], int)
    assert header.comments["STACKCNT"] == "accepted input frames"
    assert all(header.comments[key] == COPIED for key in own[2:])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours, theirs = WCS(header), WCS(fits.getheader(tmp_path / "reference.fits"))
    pixels = np.array([[x, y] for x in (0.0, 3.0, 6.0) for y in (0.0, 2.5, 4.0)])
    assert ours.sip is not None
    np.testing.assert_allclose(ours.all_pix2world(pixels, 0), theirs.all_pix2world(pixels, 0), rtol=0, atol=1e-12)


def test_caller_cards_come_first_and_xisf_declares_its_range(tmp_path):
    reference = sip_reference(tmp_path / "reference.fits")
    rgb = np.stack([IMAGE, IMAGE * 2, -IMAGE], axis=2)
    cards = [("STACKCNT", "Integer", 4, "accepted input frames"), ("DRIZSCL", "Integer", 2, "drizzle"),
             ("CRPIX1", "Float", 7.0, "own")]
    out = tmp_path / "stack.XISF"
    vt.write_stack_fits(str(out), rgb, reference, cards)
    read = vt.open_stack_frame(str(out))
    np.testing.assert_array_equal(read["samples"], rgb)
    assert read["declared_bounds"] == (0.0, 65535.0)
    keys = [key for key, _, _ in read["cards"]]
    assert keys.index("STACKCNT") < keys.index("DRIZSCL") < keys.index("CRPIX1") < keys.index("CRPIX2")
    assert dict((k, v) for k, _, v in read["cards"])["CRPIX1"] == 7.0 and keys.count("CRPIX1") == 1


@pytest.mark.parametrize("output, reference, copied", [
    # the output already has the six core cards: nothing, not even CD1_1
    (CORE, CORE + [("CD1_1", "Float", 1e-4)], []),
    # only CRPIX1: everything else of the reference, but not its CRPIX1
    (CORE[:1], CORE + [("CD1_1", "Float", 1e-4)], [k for k, _, _ in CORE[1:]] + ["CD1_1"]),
    # a reference lacking CTYPE2 gives nothing
    ([], CORE[:5] + [("CD1_1", "Float", 1e-4)], []),
    # non-finite reals and empty raws are dropped, integers and empty strings kept, others never copied
    ([], CORE + [("CDELT1", "Float", float("nan")), ("A_ORDER", "Integer", 2), ("CUNIT1", "String", ""),
                 ("PV2_1", "Raw", ""), ("PIXSCALE", "Float", 1.0), ("CRPIX1X", "Float", 1.0),
                 ("A_LONGNAME", "Float", 1.0), ("LATPOLE", "Logical", True)],
     [k for k, _, _ in CORE] + ["A_ORDER", "CUNIT1", "LATPOLE"]),
    # an empty raw CTYPE1 is dropped; the later CTYPE1 card still fills the gap
    ([], [("CTYPE1", "Raw", "")] + CORE, [k for k, _, _ in CORE]),
    # a duplicate in the reference is copied once, the first
    ([], CORE + [("CRVAL1", "Float", 9.0)], [k for k, _, _ in CORE]),
])
def test_copy_reference_wcs_cards(output, reference, copied):
    cards = [(k, kind, v, "own") for k, kind, v in output]
    result = vt.copy_reference_wcs_cards(cards, reference)
    assert result[:len(cards)] == cards
    added = result[len(cards):]
    assert [k for k, _, _, _ in added] == copied and all(c == COPIED for _, _, _, c in added)
    assert all((k, kind, v) in reference for k, kind, v, _ in added)
    assert all(v == 150.0 for k, _, v, _ in added if k == "CRVAL1")


@pytest.mark.parametrize("name, refusal", [
    ("stack.png", "PNG"), ("stack.JPG", "JPEG"), ("stack.jpeg", "JPEG"), ("stack.tif", "TIFF"), ("stack.TIFF", "TIFF"),
    ("stack.fit", None), ("stack.fits", None), ("stack", None), ("stack.dat", None), ("stack.xisf", None),
])
def test_output_names(tmp_path, name, refusal):
    path = tmp_path / name
    if refusal:
        message = (f"stacking error: stack output {path} names a {refusal} file; "
                   "stacked images are written as FITS or XISF")
        for call in (lambda: vt.check_stack_output_name(str(path)), lambda: vt.write_stack_image_file(str(path), IMAGE, [])):
            with pytest.raises(ValueError, match="^" + message.replace(".", r"\.") + "$"):
                call()
        assert list(tmp_path.iterdir()) == []
        return
    vt.check_stack_output_name(str(path))
    vt.write_stack_image_file(str(path), IMAGE, [("OBJECT", "String", "M1", "target")])
    if name.endswith("xisf"):
        assert vt.open_stack_frame(str(path))["declared_bounds"] == (0.0, 65535.0)
    else:
        with fits.open(path) as hdul:
            np.testing.assert_array_equal(hdul[0].data, IMAGE)
            assert hdul[0].header["OBJECT"] == "M1" and "ROWORDER" not in hdul[0].header


def test_failed_write_names_the_stack_and_path(tmp_path):
    path = tmp_path / "missing" / "stack.fits"
    with pytest.raises(ValueError, match="^failed to write the stack .*missing/stack.fits: io error: "):
        vt.write_stack_image_file(str(path), IMAGE, [])
    with pytest.raises(ValueError, match="^failed to write the stack .*bad.fits: .*"):
        vt.write_stack_image_file(str(tmp_path / "bad.fits"), IMAGE, [("BAD=KEY", "Integer", 1, "")])
    assert list(tmp_path.iterdir()) == []
