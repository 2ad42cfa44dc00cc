"""The FITS reader against astropy: every BITPIX and scaling, extensions, long strings."""

import warnings

import numpy as np
import pytest
from astropy.io import fits

import vantu_testing as vt

import fits_builder as fb

RNG = np.random.default_rng(9)


def read_f32(path):
    samples, width, height, planes = vt.fits_read_f32(str(path))
    values = np.frombuffer(samples, dtype=np.float32)
    return values.reshape((planes, height, width) if planes > 1 else (height, width))


def astropy_f32(path, ext=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        values = fits.getdata(path, ext=ext) if ext is not None else fits.getdata(path)
        return (values[:3] if values.ndim == 3 else values).astype(np.float32)


def assert_same_values(ours, theirs):
    assert ours.shape == theirs.shape
    assert np.array_equal(np.isnan(ours), np.isnan(theirs))
    keep = ~np.isnan(theirs)
    assert np.array_equal(ours[keep], theirs[keep])


def scaled_hdu(values, dtype, bscale, bzero, blank=None):
    hdu = fits.PrimaryHDU(values.astype(np.float64))
    hdu.scale(dtype, bscale=bscale, bzero=bzero)
    if blank is not None:
        hdu.header["BLANK"] = blank
    return hdu


def small_ints(low, high, shape=(37, 53)):
    return RNG.integers(low, high, size=shape)


# (name, HDU factory, expected stored form)
ASTROPY_CASES = [
    ("u8", lambda: fits.PrimaryHDU(small_ints(0, 256).astype(np.uint8)), "U8"),
    ("u8_blank", lambda: scaled_hdu(np.where(small_ints(0, 3) == 0, 509, 5), "uint8", 2.0, -1.0, 255), "U8"),
    ("i16_signed", lambda: fits.PrimaryHDU(small_ints(-32768, 32768).astype(np.int16)), "F32"),
    ("i16_non_negative", lambda: fits.PrimaryHDU(small_ints(0, 32768).astype(np.int16)), "U16"),
    ("u16", lambda: fits.PrimaryHDU(small_ints(0, 65536).astype(np.uint16)), "U16"),
    ("i16_scaled_blank", lambda: scaled_hdu(small_ints(-100, 100) * 2.0 - 1.0, "int16", 2.0, -1.0, 3), "F32"),
    ("i16_fractional_bzero", lambda: scaled_hdu(small_ints(0, 60000) + 0.5, "int16", 1.0, 32768.5), "F32"),
    ("i32", lambda: fits.PrimaryHDU(small_ints(-2**31, 2**31).astype(np.int32)), "I32"),
    ("u32", lambda: fits.PrimaryHDU(small_ints(0, 2**32).astype(np.uint32)), "I32"),
    ("i32_blank", lambda: fits.PrimaryHDU(np.where(small_ints(0, 4) == 0, -2**31, 12345).astype(np.int32)), "I32"),
    ("i64", lambda: fits.PrimaryHDU(small_ints(-2**52, 2**52).astype(np.int64)), "F64"),
    ("u64", lambda: fits.PrimaryHDU((small_ints(0, 2**20) * 2**20 + 2**40).astype(np.uint64)), "F64"),
    ("f32", lambda: fits.PrimaryHDU(np.concatenate([RNG.standard_normal(200), [np.nan, np.inf, -np.inf, -0.0]]).astype(np.float32).reshape(12, 17)), "F32"),
    ("f64", lambda: fits.PrimaryHDU(np.concatenate([RNG.standard_normal(200) * 1e10, [1e300, -1e-300, np.nan, 3.5]]).reshape(17, 12)), "F64"),
    ("cube2", lambda: fits.PrimaryHDU(small_ints(0, 65536, (2, 9, 11)).astype(np.uint16)), "U16"),
    ("cube5", lambda: fits.PrimaryHDU(small_ints(-500, 500, (5, 9, 11)).astype(np.float32)), "F32"),
]


@pytest.mark.parametrize("name,make,form", ASTROPY_CASES, ids=[c[0] for c in ASTROPY_CASES])
def test_reads_astropy_images_exactly(tmp_path, name, make, form):
    path = tmp_path / f"{name}.fits"
    hdu = make()
    if name == "i32_blank":
        hdu.header["BLANK"] = -2**31
    hdu.writeto(path)
    assert vt.fits_read(str(path))[0] == form
    assert_same_values(read_f32(path), astropy_f32(path))


def cards_of(path):
    return {keyword: value for keyword, _, value in reversed(vt.fits_read(str(path))[5])}


def test_image_extension_inherits_primary_cards(tmp_path):
    path = tmp_path / "ext.fits"
    primary = fits.PrimaryHDU()
    primary.header["OBSERVER"] = "someone"
    primary.header["EXPTIME"] = 30.0
    image = fits.ImageHDU(small_ints(0, 65536).astype(np.uint16), name="SCI")
    image.header["EXPTIME"] = 60.0
    fits.HDUList([primary, image]).writeto(path)
    form, _, width, height, planes, cards = vt.fits_read(str(path))
    keywords = [keyword for keyword, _, _ in cards]
    assert (form, width, height, planes) == ("U16", 53, 37, 1)
    assert keywords[:2] == ["BITPIX", "NAXIS"] and "XTENSION" not in keywords
    assert keywords.count("EXPTIME") == 1 and cards_of(path)["EXPTIME"] == 60.0
    assert keywords[-1] == "OBSERVER"
    assert "BZERO" in keywords and keywords.index("BZERO") < keywords.index("OBSERVER")
    assert_same_values(read_f32(path), astropy_f32(path, ext=1))


def test_image_extension_without_inheritance_and_after_a_table(tmp_path):
    path = tmp_path / "table_then_image.fits"
    primary = fits.PrimaryHDU()
    primary.header["OBSERVER"] = "someone"
    table = fits.BinTableHDU.from_columns([fits.Column(name="A", format="J", array=np.arange(1000))])
    image = fits.ImageHDU(small_ints(-9, 9).astype(np.float64))
    image.header["INHERIT"] = False
    fits.HDUList([primary, table, image]).writeto(path)
    assert "OBSERVER" not in cards_of(path)
    assert_same_values(read_f32(path), astropy_f32(path, ext=2))


def test_long_strings_and_hierarch_cards(tmp_path):
    path = tmp_path / "cards.fits"
    hdu = fits.PrimaryHDU(np.ones((2, 3), dtype=np.uint8))
    long_text = "a long & winding text " * 12
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        hdu.header["LONGSTR"] = long_text
        hdu.header["HIERARCH ESO DET CHIP"] = 3
        hdu.header["HIERARCH ESO TEL NAME"] = "It's here"
    hdu.writeto(path)
    header = fits.getheader(path)
    cards = cards_of(path)
    assert cards["LONGSTR"] == header["LONGSTR"] == long_text.rstrip()
    assert cards["ESO DET CHIP"] == 3 and cards["ESO TEL NAME"] == "It's here"


def test_skips_extensions_that_hold_no_2d_image(tmp_path):
    path = tmp_path / "hand_made.fits"
    image = np.arange(6).reshape(2, 3)
    extension = "XTENSION= 'IMAGE   '"
    path.write_bytes(
        fb.header(*fb.image_cards(8, ()), "EXTEND  = T")
        + fb.header(*fb.image_cards(16, (10,), first=extension)) + fb.data(np.arange(10), 16)
        + fb.header(*fb.image_cards(32, (0, 5), first=extension))
        + fb.header(*fb.image_cards(-64, (2, 3), first=extension), "PCOUNT  = 0", "GCOUNT  = 1")
        + fb.data(image, -64))
    form, _, width, height, _, cards = vt.fits_read(str(path))
    assert (form, width, height) == ("F64", 3, 2)
    assert [k for k, _, _ in cards] == ["BITPIX", "NAXIS", "NAXIS1", "NAXIS2"]
    assert np.array_equal(read_f32(path), image)
