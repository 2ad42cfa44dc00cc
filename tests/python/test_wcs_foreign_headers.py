"""Wcs.from_header on headers other programs write: astropy's own WCS test headers and the
conventions beyond plain TAN-SIP. A header that is read maps like astropy.wcs.WCS over the
image, pixel to sky and back; any other gives None."""

import math
import pathlib
import warnings

import astropy
import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS, InvalidTransformError

import vantu

ASTROPY = pathlib.Path(astropy.__file__).parent
WCS_DATA = ASTROPY / "wcs" / "tests" / "data"
HEADER_FILES = sorted([*WCS_DATA.rglob("*.hdr"), *WCS_DATA.glob("*.fits"), *WCS_DATA.glob("*.fits.gz"),
                       *(ASTROPY / "modeling" / "tests" / "data").glob("*.hdr")])


def read_header_file(path):
    """The headers of a file as (name, header, HDU list or None) with names relative to astropy."""
    name = path.relative_to(ASTROPY).as_posix()
    if path.suffix == ".hdr":
        text = path.read_bytes().decode("latin-1")
        # Some files hold one card a line, others run the 80-column cards together.
        return [(name, fits.Header.fromstring(text, sep="\n" if text.count("\n") > 1 else ""), None)]
    hdus = fits.open(path)
    return [(f"{name}[{i}]", hdu.header, hdus) for i, hdu in enumerate(hdus)]


with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    ASTROPY_HEADERS = [case for path in HEADER_FILES for case in read_header_file(path)]

# The headers of astropy's test data that describe a TAN or TAN-SIP solution this model holds.
READ_HEADERS = {
    "wcs/tests/data/3d_cd.hdr",  # no CRVAL and no CRPIX: both 0
    "wcs/tests/data/validate.fits[2]",  # the same, beside a spectral axis astropy refuses
    "modeling/tests/data/hst_sip.hdr",  # SIP without an inverse
    "modeling/tests/data/irac_sip.hdr",
    "wcs/tests/data/irac_sip.hdr",
    "wcs/tests/data/defunct_keywords.hdr",  # PC001001 ... PC002002
    "wcs/tests/data/header_newlines.fits[0]",  # SIP with the PV terms some pipelines write beside it
    "wcs/tests/data/j94f05bgq_flt.fits[1]",  # SIP without an inverse
    "wcs/tests/data/j94f05bgq_flt.fits[2]",
    "wcs/tests/data/j94f05bgq_flt.fits[3]",
    "wcs/tests/data/j94f05bgq_flt.fits[4]",
    "wcs/tests/data/j94f05bgq_flt.fits[5]",
    "wcs/tests/data/j94f05bgq_flt.fits[6]",
    "wcs/tests/data/locale.hdr",
    "wcs/tests/data/maps/1904-66_TAN.hdr",
    "wcs/tests/data/sip-broken.hdr",
    "wcs/tests/data/sip.fits[0]",
    "wcs/tests/data/sip2.fits[0]",  # SIP without an inverse
    "wcs/tests/data/siponly.hdr",
    "wcs/tests/data/tab-time-last-axis.fits[0]",
    "wcs/tests/data/too_many_pv.hdr",
    "wcs/tests/data/validate.fits[1]",
}


def separation_arcsec(ra1, dec1, ra2, dec2):
    ra1, dec1, ra2, dec2 = map(np.radians, (ra1, dec1, ra2, dec2))
    haversine = np.sin((dec1 - dec2) / 2) ** 2 + np.cos(dec1) * np.cos(dec2) * np.sin((ra1 - ra2) / 2) ** 2
    return np.degrees(2 * np.arcsin(np.sqrt(haversine))) * 3600.0


def image_size(header, ours):
    """NAXIS1 x NAXIS2, or twice the reference pixel where a header carries no image size."""
    sizes = []
    for axis, crpix in zip((1, 2), ours.crpix):
        size = header.get(f"NAXIS{axis}", 0)
        sizes.append(size if size >= 2 else max(64, round(2 * abs(crpix))))
    return sizes


# How far a header's own inverse polynomial (AP, BP), which the mapping takes as written, may lie
# from the exact inverse of its forward polynomial that astropy computes; the headers here come
# within 0.13 px (siponly.hdr), the others within 0.013 px.
INVERSE_POLYNOMIAL_TOLERANCE_PX = 0.15


def assert_maps_like_astropy(ours, theirs, width, height):
    """Over an 11 x 11 grid: pixel to sky within 1e-4 px of the pixel scale; sky to pixel within
    1e-4 px, or, where the header has an inverse polynomial, as astropy evaluates that polynomial.
    Extra axes of the header sit at their reference pixel."""
    x, y = (grid.ravel() for grid in np.meshgrid(np.linspace(0, width - 1, 11), np.linspace(0, height - 1, 11)))
    pixels = np.zeros((x.size, theirs.naxis))
    pixels[:, 0], pixels[:, 1] = x, y
    pixels[:, 2:] = theirs.wcs.crpix[2:] - 1.0
    world = theirs.all_pix2world(pixels, 0)
    exact = theirs.all_world2pix(world, 0, tolerance=1e-9, maxiter=200)[:, :2]
    inverse_polynomial = theirs.sip is not None and theirs.sip.ap is not None
    if inverse_polynomial:
        assert ours.sip_coefficients()["AP"]
        focal = theirs.wcs_world2pix(world, 1)[:, :2] - theirs.wcs.crpix[:2]
        expected = theirs.sip.foc2pix(focal, 1) - 1.0
        assert np.abs(expected - exact).max() < INVERSE_POLYNOMIAL_TOLERANCE_PX
    else:
        expected = exact
    tolerance_arcsec = 1e-4 * ours.scale_arcsec_px
    sky = world[:, [theirs.wcs.lng, theirs.wcs.lat]]  # a header may put declination first
    for (px, py), (ra, dec), (ex, ey) in zip(pixels[:, :2], sky, expected):
        assert separation_arcsec(*ours.pixel_to_world(px, py), ra, dec) < tolerance_arcsec, (px, py)
        mapped = ours.world_to_pixel(ra, dec)
        assert mapped is not None, (px, py)
        assert math.hypot(mapped[0] - ex, mapped[1] - ey) < 1e-4, (px, py, mapped, (ex, ey))


def astropy_wcs(header, hdus):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return WCS(header, fobj=hdus)
        except InvalidTransformError:
            # Refused for a spectral axis (validate.fits[2]): the celestial axes alone.
            return WCS(header, fobj=hdus, naxis=[1, 2])


@pytest.mark.parametrize("name,header,hdus", ASTROPY_HEADERS, ids=[case[0] for case in ASTROPY_HEADERS])
def test_astropy_test_headers_are_read_as_astropy_reads_them_or_refused(name, header, hdus):
    ours = vantu.Wcs.from_header(header)
    assert (ours is not None) == (name in READ_HEADERS)
    if ours is not None:
        assert_maps_like_astropy(ours, astropy_wcs(header, hdus), *image_size(header, ours))


def test_astropy_test_data_is_installed():
    names = {name for name, _, _ in ASTROPY_HEADERS}
    assert READ_HEADERS <= names, f"astropy's WCS test data is missing from {ASTROPY}"
    assert len(names) > 2 * len(READ_HEADERS)


def header_of(cards):
    header = fits.Header()
    for key, value in cards.items():
        header[key] = value
    return header


TAN = {"CTYPE1": "RA---TAN", "CTYPE2": "DEC--TAN", "CRVAL1": 150.0, "CRVAL2": 35.0, "CRPIX1": 800.0,
       "CRPIX2": 600.0, "CD1_1": -2.5e-4, "CD1_2": 4e-5, "CD2_1": 3e-5, "CD2_2": 2.4e-4}
WITHOUT_CD = {key: value for key, value in TAN.items() if not key.startswith("CD")}
SIP_FORWARD = {"CTYPE1": "RA---TAN-SIP", "CTYPE2": "DEC--TAN-SIP", "A_ORDER": 3, "B_ORDER": 3, "A_2_0": 2e-5,
               "A_0_2": -1.5e-5, "A_1_1": 1e-5, "A_3_0": 4e-9, "B_0_2": 2.5e-5, "B_1_2": -3e-9, "B_2_0": 8e-6}

# TAN with the world axes in the other order: CRVAL, CDELT, CROTA and the rows of CD and PC go with
# them, CRPIX and the pixel axes stay.
DECLINATION_FIRST = {"CTYPE1": "DEC--TAN", "CTYPE2": "RA---TAN", "CRVAL1": 35.0, "CRVAL2": 150.0,
                     "CRPIX1": 800.0, "CRPIX2": 600.0, "CD1_1": 3e-5, "CD1_2": 2.4e-4, "CD2_1": -2.5e-4,
                     "CD2_2": 4e-5}
DECLINATION_FIRST_WITHOUT_CD = {key: value for key, value in DECLINATION_FIRST.items() if not key.startswith("CD")}

# Headers read as astropy reads them, each unlike a plain TAN header with the same CD matrix.
CONVENTIONS = {
    "LONPOLE 0": {**TAN, "LONPOLE": 0.0},
    "LONPOLE 90": {**TAN, "LONPOLE": 90.0},
    "LONPOLE 170": {**TAN, "LONPOLE": 170.0},
    "LONPOLE 270 with SIP": {**TAN, **SIP_FORWARD, "LONPOLE": 270.0},
    "LONPOLE -45 with CDELT": {**WITHOUT_CD, "CDELT1": -2.5e-4, "CDELT2": 2.5e-4, "LONPOLE": -45.0},
    "north pole without LONPOLE": {**TAN, "CRVAL2": 90.0},
    "old-style PC": {**WITHOUT_CD, "CDELT1": 2.5e-4, "CDELT2": 2.5e-4, "PC001001": -1.0, "PC001002": 0.1,
                     "PC002001": 0.12, "PC002002": 1.0},
    "old-style CD": {**WITHOUT_CD, "CD001001": -2.5e-4, "CD001002": 4e-5, "CD002001": 3e-5, "CD002002": 2.4e-4},
    "CD beside the same matrix as old-style PC": {**TAN, "CDELT1": -2.5e-4, "CDELT2": 2.4e-4, "PC001002": -0.16,
                                                  "PC002001": 0.125},
    "SIP without an inverse": {**TAN, **SIP_FORWARD},
    "CUNIT degree and Degrees": {**TAN, "CUNIT1": "degree", "CUNIT2": "Degrees"},
    "CUNIT DEG and DEGREES": {**TAN, "CUNIT1": " DEG", "CUNIT2": "DEGREES"},
    "declination first": DECLINATION_FIRST,
    "declination first with CUNIT": {**DECLINATION_FIRST, "CUNIT1": "deg", "CUNIT2": "degree"},
    "declination first with SIP": {**DECLINATION_FIRST, **SIP_FORWARD, "CTYPE1": "DEC--TAN-SIP",
                                   "CTYPE2": "RA---TAN-SIP"},
    "declination first with LONPOLE": {**DECLINATION_FIRST, "LONPOLE": 150.0},
    "declination first with old-style CD": {**{key: value for key, value in DECLINATION_FIRST.items()
                                               if not key.startswith("CD")},
                                            "CD001001": 3e-5, "CD001002": 2.4e-4, "CD002001": -2.5e-4,
                                            "CD002002": 4e-5},
    # CROTA belongs to the latitude axis: CROTA1 here, and CROTA2 is not read.
    "declination first with CROTA1": {**DECLINATION_FIRST_WITHOUT_CD, "CDELT1": 2.5e-4, "CDELT2": -2.4e-4,
                                      "CROTA1": 25.0, "CROTA2": 70.0},
    "declination first with PC": {**DECLINATION_FIRST_WITHOUT_CD, "CDELT1": 2.5e-4, "CDELT2": -2.4e-4,
                                  "PC1_1": 0.1, "PC1_2": 1.0, "PC2_1": 1.0, "PC2_2": -0.16},
    "PV1_3 as LONPOLE": {**TAN, "PV1_3": 90.0},
    "PV1_3 180": {**TAN, "PV1_3": 180.0},
    "PV1_3 over LONPOLE": {**TAN, "PV1_3": 120.0, "LONPOLE": 90.0},
    "PV1_3 with SIP": {**TAN, **SIP_FORWARD, "PV1_3": 200.0},
    "declination first with PV2_3": {**DECLINATION_FIRST, "PV2_3": 60.0},
    "no CRPIX": {key: value for key, value in TAN.items() if not key.startswith("CRPIX")},
    "no CRVAL1": {key: value for key, value in TAN.items() if key != "CRVAL1"},
    "no CRVAL": {key: value for key, value in TAN.items() if not key.startswith("CRVAL")},
}


@pytest.mark.parametrize("name", CONVENTIONS)
def test_conventions_are_read_as_astropy_reads_them(name):
    header = header_of(CONVENTIONS[name])
    ours = vantu.Wcs.from_header(header)
    assert ours is not None
    assert_maps_like_astropy(ours, astropy_wcs(header, None), 1600, 1200)


def hst_sip():
    header = read_header_file(ASTROPY / "modeling" / "tests" / "data" / "hst_sip.hdr")[0][1]
    return vantu.Wcs.from_header(header), header


def test_sip_without_an_inverse_is_written_and_listed_without_one():
    ours, header = hst_sip()
    assert "AP_ORDER" not in header
    coefficients = ours.sip_coefficients()
    assert coefficients["AP"] == {} and coefficients["BP"] == {}
    assert coefficients["A"][(2, 0)] == header["A_2_0"]
    cards = ours.fits_header_cards()
    assert not {"AP_ORDER", "BP_ORDER"} & set(cards)
    assert cards["A_ORDER"] == 4
    # Both readings of the written cards map as the header does.
    back = vantu.Wcs.from_header(cards)
    assert back.sip_coefficients() == coefficients
    assert_maps_like_astropy(back, astropy_wcs(header_of(cards), None), header["NAXIS1"], header["NAXIS2"])


def test_sip_without_an_inverse_inverts_to_a_millionth_of_a_pixel():
    ours, header = hst_sip()
    for x in np.linspace(-500.0, header["NAXIS1"] + 500.0, 9):
        for y in np.linspace(-500.0, header["NAXIS2"] + 500.0, 9):
            back = ours.world_to_pixel(*ours.pixel_to_world(x, y))
            assert math.hypot(back[0] - x, back[1] - y) < 1e-6, (x, y)


def test_a_forward_distortion_that_cannot_be_inverted_gives_none():
    # u + 1e-3 u^2 never falls below -250 px: no pixel maps 400 px left of the reference pixel.
    folding = {**TAN, "CTYPE1": "RA---TAN-SIP", "A_ORDER": 2, "B_ORDER": 2, "A_2_0": 1e-3}
    ours = vantu.Wcs.from_header(folding)
    linear = vantu.Wcs.from_header(TAN)
    assert ours.world_to_pixel(*linear.pixel_to_world(TAN["CRPIX1"] - 401.0, TAN["CRPIX2"] - 1.0)) is None
    x, y = ours.world_to_pixel(*ours.pixel_to_world(500.0, 40.0))  # on this side of the fold
    assert math.hypot(x - 500.0, y - 40.0) < 1e-6
