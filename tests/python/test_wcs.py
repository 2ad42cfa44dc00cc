"""Wcs and Solution against astropy: mappings, header text, header reading, reprs."""

import math

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS, Sip

import vantu
import vantu_testing

ARCSEC = 1.0 / 3600.0


def sip_terms(order, forward):
    return [(p, q) for p in range(order + 1) for q in range(order - p + 1) if not (forward and p + q < 2)]


def cd_matrix(scale_arcsec, rotation_deg, flipped):
    s = scale_arcsec / 3600.0
    t = math.radians(rotation_deg)
    a = s if flipped else -s
    return (a * math.cos(t), s * math.sin(t), a * math.sin(t), -s * math.cos(t))


def astropy_header(crval, crpix, cd, sip):
    """The FITS header of a case; crpix is 0-indexed, missing SIP coefficients are zero."""
    header = fits.Header()
    suffix = "-SIP" if sip else ""
    header["CTYPE1"] = "RA---TAN" + suffix
    header["CTYPE2"] = "DEC--TAN" + suffix
    header["CRVAL1"], header["CRVAL2"] = crval
    header["CRPIX1"], header["CRPIX2"] = crpix[0] + 1.0, crpix[1] + 1.0
    for key, value in zip(("CD1_1", "CD1_2", "CD2_1", "CD2_2"), cd):
        header[key] = value
    if sip:
        order, a, b, ap, bp = sip
        for name in ("A", "B", "AP", "BP"):
            header[name + "_ORDER"] = order
        for name, coefficients in (("A", a), ("B", b), ("AP", ap), ("BP", bp)):
            for (p, q), value in zip(sip_terms(order, name in ("A", "B")), coefficients):
                header[f"{name}_{p}_{q}"] = value
    return header


def astropy_sip(crpix, sip):
    """astropy's own SIP evaluator over the same coefficients (it drops order 0 from headers)."""
    order, *sets = sip
    matrices = []
    for name, coefficients in zip(("A", "B", "AP", "BP"), sets):
        matrix = np.zeros((order + 1, order + 1))
        for (p, q), value in zip(sip_terms(order, name in ("A", "B")), coefficients):
            matrix[p, q] = value
        matrices.append(matrix)
    return Sip(*matrices, (crpix[0] + 1.0, crpix[1] + 1.0))


def ra_difference(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


# (crval, 0-indexed crpix, cd, sip as (order, a, b, ap, bp) or None, test pixels)
GRID = [(0.0, 0.0), (1023.0, 767.0), (-250.5, 1200.25), (4000.0, -3500.0)]
MAPPING_CASES = {
    "linear": ((83.63, 22.01), (511.5, 383.5), cd_matrix(1.5, 0.0, False), None, GRID),
    "rotated": ((201.3, -43.0), (100.0, 200.0), cd_matrix(2.06, 37.5, False), None, GRID),
    "rotated flipped": ((10.6847, 41.269), (640.0, 480.0), cd_matrix(0.9, -123.0, True), None, GRID),
    "upside down": ((300.0, 10.0), (0.0, 0.0), cd_matrix(3.0, 180.0, False), None, GRID),
    "ra wrap near 0": ((0.05, 5.0), (500.0, 500.0), cd_matrix(10.0, 5.0, False), None, GRID),
    "ra wrap near 360": ((359.97, -12.0), (500.0, 500.0), cd_matrix(10.0, -5.0, True), None, GRID),
    "near the pole": ((45.0, 89.9), (1000.0, 1000.0), cd_matrix(4.0, 60.0, False), None, GRID),
    "wide field far points": ((120.0, -30.0), (0.0, 0.0), cd_matrix(60.0, 20.0, False), None,
                              [(3000.0, 2000.0), (-4000.0, 1000.0), (100.0, -4500.0)]),
    "sip order 0": ((150.0, 2.2), (1000.0, 700.0), cd_matrix(1.2, 15.0, False),
                    (0, [], [], [0.3], [-0.2]), GRID),
    "sip order 2": ((150.0, 2.2), (1000.0, 700.0), cd_matrix(1.2, 15.0, False),
                    (2, [1e-6, -2e-6, 3e-6], [-1.5e-6, 2.5e-6],
                     [0.01, -1e-4, -1e-6, 2e-4, 2e-6, -3e-6], [-0.02, 3e-4]), GRID),
    "sip order 3": ((33.3, -66.6), (2000.0, 1500.0), cd_matrix(0.6, -80.0, True),
                    (3, [1e-6, 1e-10, -2e-6, 3e-10, 3e-6, -1e-10, 2e-10],
                     [-1.5e-6, 2e-10, 2.5e-6, -2e-10, 1e-6],
                     [0.0, 1e-5, -1e-6, -1e-10, 2e-5, 2e-6, -3e-10], [0.0, -2e-5, 1.5e-6]), GRID),
    "sip order 5": ((271.0, 45.0), (3000.0, 2000.0), cd_matrix(0.35, 100.0, False),
                    (5, [2e-6, 1e-10, -1e-14, 2e-18, -3e-6, 2e-10, 1e-14, -1e-18],
                     [1e-6, -1e-10, 3e-14, 1e-18, 2e-6, -2e-10, 2e-14, 3e-18, 1e-6, 1e-10],
                     [0.1, -1e-4, -2e-6, 1e-10], [-0.1, 1e-4, 1e-6, -2e-10, 5e-15, -1e-18]), GRID),
}


def make_wcs(crval, crpix, cd, sip):
    solution = vantu_testing.make_solution(crval, crpix, cd, sip, 0, 0.0, 100, 100)
    return solution.wcs


@pytest.mark.parametrize("name", MAPPING_CASES)
def test_mappings_agree_with_astropy(name):
    crval, crpix, cd, sip, pixels = MAPPING_CASES[name]
    ours = make_wcs(crval, crpix, cd, sip)
    theirs = WCS(astropy_header(crval, crpix, cd, sip))
    for x, y in pixels:
        ra, dec = ours.pixel_to_world(x, y)
        assert 0.0 <= ra <= 360.0
        (ra_ref, dec_ref), = theirs.all_pix2world([[x, y]], 0)
        assert ra_difference(ra, ra_ref) < 1e-10 and abs(dec - dec_ref) < 1e-10, (x, y)

        pixel = ours.world_to_pixel(ra, dec)
        linear = theirs.wcs_world2pix([[ra, dec]], 1)[0]
        if sip and sip[3]:
            focal = linear - np.array([crpix[0] + 1.0, crpix[1] + 1.0])
            expected = astropy_sip(crpix, sip).foc2pix(np.array([focal]), 1)[0] - 1.0
        else:
            expected = linear - 1.0
        assert abs(pixel[0] - expected[0]) < 1e-8 and abs(pixel[1] - expected[1]) < 1e-8, (x, y)


def test_reference_pixel_and_far_hemisphere():
    crval, crpix, cd, sip, _ = MAPPING_CASES["sip order 2"]
    wcs = make_wcs((-30.0, crval[1]), crpix, cd, sip)
    assert wcs.pixel_to_world(*crpix) == (-30.0, crval[1])  # stored right ascension, unreduced
    assert wcs.world_to_pixel(-30.0, crval[1]) == (crpix[0] + 0.01, crpix[1] - 0.02)
    assert wcs.world_to_pixel(150.0, crval[1]) is None
    linear = vantu.Wcs.from_center_scale_rotation((0.0, 0.0), (10.0, 10.0), 1.0)
    assert linear.world_to_pixel(90.0, 0.0) is None
    assert linear.world_to_pixel(89.0, 0.0) is not None


def test_singular_and_zero_matrices():
    singular = make_wcs((10.0, 20.0), (5.0, 5.0), (1e-4, 2e-4, 2e-4, 4e-4), None)
    assert singular.world_to_pixel(10.0, 20.0) is None
    assert singular.flipped is False
    zero = make_wcs((400.0, -95.0), (1.0, 2.0), (-0.0, 0.0, -0.0, -0.0), None)
    assert zero.cd == ((-0.0, 0.0), (-0.0, -0.0))
    assert zero.pixel_to_world(1000.0, -7.0) == (400.0, -95.0)
    assert zero.world_to_pixel(40.0, -85.0) is None


def test_low_order_distortion_keeps_the_forward_mapping_linear():
    linear = make_wcs((5.0, 5.0), (10.0, 10.0), cd_matrix(2.0, 0.0, False), None)
    order_one = make_wcs((5.0, 5.0), (10.0, 10.0), cd_matrix(2.0, 0.0, False), (1, [9.0], [9.0], [0.5, 0.25], []))
    assert order_one.sip_order == 1
    assert order_one.pixel_to_world(300.0, -40.0) == linear.pixel_to_world(300.0, -40.0)
    assert order_one.world_to_pixel(5.0, 5.0) == (10.5, 10.0)


# Header text and keyword dictionary

def test_linear_header_text_layout():
    wcs = vantu.Wcs.from_center_scale_rotation((10.6847, 41.269), (99.5, 49.0), 1.0)
    solution = vantu_testing.make_solution((10.6847, 41.269), (99.5, 49.0), wcs.cd[0] + wcs.cd[1], None, 3, 0.5,
                                           200, 100)
    text = solution.fits_header_text()
    assert len(text) == 1120
    cards = [text[i:i + 80] for i in range(0, len(text), 80)]
    assert cards[5] == "CRVAL1  =    1.0684700000000E1" + " " * 50
    assert cards[4].startswith("EQUINOX =    2.0000000000000E3")
    assert cards[0] == "CTYPE1  =           'RA---TAN'" + " " * 50
    assert cards[11].startswith("CD2_1   =   -0.0000000000000E0")
    assert cards[-1] == "END" + " " * 77


@pytest.mark.parametrize("name", ["linear", "sip order 2", "sip order 3", "sip order 5"])
def test_header_text_parses_in_astropy_to_the_same_values(name):
    crval, crpix, cd, sip, _ = MAPPING_CASES[name]
    solution = vantu_testing.make_solution(crval, crpix, cd, sip, 10, 0.4, 2000, 1500)
    cards = solution.fits_header_cards()
    parsed = fits.Header.fromstring(solution.fits_header_text())
    assert list(parsed.keys()) == list(cards.keys())
    for keyword, value in cards.items():
        if isinstance(value, float):
            assert parsed[keyword] == pytest.approx(value, rel=1e-13, abs=1e-300), keyword
        else:
            assert parsed[keyword] == value and type(parsed[keyword]) is type(value), keyword
    # The parsed header describes the same mapping.
    theirs = WCS(parsed)
    ours = solution.wcs
    for x, y in GRID:
        (ra_ref, dec_ref), = theirs.all_pix2world([[x, y]], 0)
        ra, dec = ours.pixel_to_world(x, y)
        assert ra_difference(ra, ra_ref) < 1e-9 and abs(dec - dec_ref) < 1e-9


def test_keyword_dictionary_of_a_distortion():
    crval, crpix, cd, sip, _ = MAPPING_CASES["sip order 2"]
    wcs = make_wcs(crval, crpix, cd, (2, [1e-6, -2e-6, 3e-6, 99.0], [-1.5e-6], [], []))
    cards = wcs.fits_header_cards()
    assert list(cards) == ["CTYPE1", "CTYPE2", "CUNIT1", "CUNIT2", "EQUINOX", "CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2",
                           "CD1_1", "CD1_2", "CD2_1", "CD2_2", "A_ORDER", "B_ORDER", "A_0_2", "A_1_1", "A_2_0",
                           "B_0_2"]
    assert cards["CTYPE1"] == "RA---TAN-SIP" and cards["CUNIT2"] == "deg"
    assert cards["A_ORDER"] == 2 and type(cards["A_ORDER"]) is int
    assert cards["CRPIX1"] == crpix[0] + 1.0 and cards["EQUINOX"] == 2000.0
    assert wcs.sip_coefficients() == {
        "A": {(0, 2): 1e-6, (1, 1): -2e-6, (2, 0): 3e-6},
        "B": {(0, 2): -1.5e-6},
        "AP": {},
        "BP": {},
    }
    back = vantu.Wcs.from_header(cards)
    assert back.sip_coefficients()["AP"] == {} and back.sip_coefficients()["BP"] == {}
    assert back.world_to_pixel(*crval) == wcs.world_to_pixel(*crval)


def test_linear_solution_keywords():
    wcs = vantu.Wcs.from_center_scale_rotation((10.0, 20.0), (99.5, 99.5), 2.0)
    assert wcs.sip_order is None and wcs.sip_coefficients() is None
    assert len(wcs.fits_header_cards()) == 13


# Reading headers

def round_trip(header):
    """A header as astropy writes it to a file and reads it back."""
    return fits.Header.fromstring(header.tostring())


def astropy_written_headers():
    pc = WCS(naxis=2)
    pc.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    pc.wcs.crval = [210.5, -12.25]
    pc.wcs.crpix = [812.0, 640.5]
    pc.wcs.cdelt = [-3.1e-4, 3.1e-4]
    pc.wcs.pc = [[math.cos(0.4), -math.sin(0.4)], [math.sin(0.4), math.cos(0.4)]]
    yield "pc", pc.to_header()

    crota = fits.Header()
    for key, value in {"CTYPE1": "RA---TAN", "CTYPE2": "DEC--TAN", "CRVAL1": 359.9, "CRVAL2": 30.0,
                       "CRPIX1": 100.0, "CRPIX2": 150.0, "CDELT1": -2.5e-4, "CDELT2": 2.0e-4,
                       "CROTA2": 33.0}.items():
        crota[key] = value
    yield "crota2", crota

    cdelt = crota.copy()
    del cdelt["CROTA2"]
    yield "cdelt only", cdelt

    cd = astropy_header((45.0, 60.0), (511.5, 383.5), cd_matrix(1.7, -20.0, True), None)
    yield "cd", cd

    crval, crpix, matrix, sip, _ = MAPPING_CASES["sip order 3"]
    yield "sip", WCS(astropy_header(crval, crpix, matrix, sip)).to_header(relax=True)


@pytest.mark.parametrize("name,header", list(astropy_written_headers()))
def test_astropy_written_headers_read_back(name, header):
    header = round_trip(header)
    ours = vantu.Wcs.from_header(header)
    assert ours is not None
    theirs = WCS(header)
    for x, y in GRID:
        (ra_ref, dec_ref), = theirs.all_pix2world([[x, y]], 0)
        ra, dec = ours.pixel_to_world(x, y)
        assert ra_difference(ra, ra_ref) < 1e-10 and abs(dec - dec_ref) < 1e-10, (x, y)
    assert ours.crpix == (header["CRPIX1"] - 1.0, header["CRPIX2"] - 1.0)
    assert ours.sip_order == (3 if name == "sip" else None)


def test_own_dictionary_reads_back_exactly():
    crval, crpix, cd, sip, _ = MAPPING_CASES["sip order 5"]
    wcs = make_wcs(crval, crpix, cd, sip)
    back = vantu.Wcs.from_header(wcs.fits_header_cards())
    assert back.crval == wcs.crval and back.cd == wcs.cd
    assert back.crpix == pytest.approx(wcs.crpix, rel=1e-15)
    ours, theirs = back.sip_coefficients(), wcs.sip_coefficients()
    for name in ("A", "B", "AP", "BP"):
        assert {k: v for k, v in ours[name].items() if k in theirs[name]} == theirs[name]
    low = make_wcs(crval, crpix, cd, (1, [], [], [0.5], [0.5]))
    assert vantu.Wcs.from_header(low.fits_header_cards()).sip_order is None


BASE = {"CTYPE1": "RA---TAN", "CTYPE2": "DEC--TAN", "CRVAL1": 10.0, "CRVAL2": 20.0, "CRPIX1": 1.0, "CRPIX2": 1.0,
        "CD1_1": -1e-4, "CD1_2": 0.0, "CD2_1": 0.0, "CD2_2": 1e-4}

REFUSALS = {
    "no CTYPE1": {"CTYPE1": None},
    "CTYPE1 as bytes": {"CTYPE1": b"RA---TAN"},
    "wrong projection": {"CTYPE1": "RA---SIN", "CTYPE2": "DEC--SIN"},
    "lower-case type": {"CTYPE2": "dec--tan"},
    "CRVAL with a comma": {"CRVAL1": "12,5"},
    "CRVAL with a D exponent": {"CRVAL2": "1.0D1"},
    "non-finite CRVAL": {"CRVAL2": float("nan")},
    # Values that are no finite number, which astropy reads as absent or as something else:
    "text CRVAL": {"CRVAL1": "150.1"},
    "text CRPIX": {"CRPIX1": " 1.0 "},
    "text CD": {"CD1_1": "-1e-4"},
    "text CDELT": {"CD1_1": None, "CD1_2": None, "CD2_1": None, "CD2_2": None, "CDELT1": "-1e-4", "CDELT2": 1e-4},
    "text CROTA2": {"CD1_1": None, "CD1_2": None, "CD2_1": None, "CD2_2": None, "CDELT1": -1e-4, "CDELT2": 1e-4,
                    "CROTA2": "30"},
    "text LONPOLE": {"LONPOLE": "90"},
    "text SIP coefficient": {"CTYPE1": "RA---TAN-SIP", "A_ORDER": 2, "A_2_0": "1e-6"},
    "text SIP order": {"CTYPE1": "RA---TAN-SIP", "A_ORDER": "2", "A_2_0": 1e-6},
    "boolean CRVAL": {"CRVAL1": True},
    "boolean CRPIX": {"CRPIX2": False},
    "boolean CD": {"CD2_2": True},
    "boolean SIP coefficient": {"CTYPE1": "RA---TAN-SIP", "A_ORDER": 2, "A_2_0": True},
    "object without a float conversion": {"CRPIX1": [1.0]},
    "NaN CRPIX": {"CRPIX1": float("nan")},
    "infinite CRPIX": {"CRPIX2": float("-inf")},
    "NaN SIP coefficient": {"CTYPE1": "RA---TAN-SIP", "A_ORDER": 2, "B_0_2": float("nan")},
    "NaN SIP order": {"CTYPE1": "RA---TAN-SIP", "A_ORDER": float("nan")},
    "CD1_2 alone": {"CD1_1": None, "CD2_1": None, "CD2_2": None, "CD1_2": 1e-4},
    "singular CD": {"CD1_1": 1e-4, "CD1_2": 2e-4, "CD2_1": 2e-4, "CD2_2": 4e-4},
    "infinite CD": {"CD1_1": float("inf")},
    "no CD and one CDELT": {"CD1_1": None, "CD1_2": None, "CD2_1": None, "CD2_2": None, "CDELT1": 1e-4},
    "zero CDELT": {"CD1_1": None, "CD1_2": None, "CD2_1": None, "CD2_2": None, "CDELT1": 0.0, "CDELT2": 1e-4},
    # Conventions this model cannot hold, which other programs read as something else than TAN:
    "TPV terms on TAN": {"PV1_0": 1.4e-4, "PV1_1": 0.9998, "PV1_4": 2.7e-3, "PV2_1": 1.0, "PV2_5": -1.3e-4},
    "one TPV term": {"PV2_39": 1e-9},
    "arcsecond units": {"CUNIT1": "arcsec", "CUNIT2": "arcsec"},
    "velocity unit": {"CUNIT2": "m/s"},
    "lookup-table distortion": {"CPDIS1": "Lookup", "CPDIS2": "Lookup"},
    "detector distortion table": {"D2IMDIS1": "LOOKUP"},
    "digitized-survey plate polynomial": {"AMDX1": 67.2, "AMDY1": 67.2, "PLTRAH": 14},
    "SIP orders without -SIP": {"CTYPE2": "DEC--TAN-SIP", "A_ORDER": 2, "B_ORDER": 2, "A_2_0": 1e-5},
    "CD and PC disagree": {"CDELT1": 1e-4, "CDELT2": 1e-4, "PC1_1": 1.0},
    "CD and old PC disagree": {"CDELT1": -1e-4, "CDELT2": 1e-4, "PC001002": 0.5},
    "non-finite LONPOLE": {"LONPOLE": float("nan")},
}


def edited(changes):
    header = dict(BASE)
    for key, value in changes.items():
        if value is None:
            header.pop(key, None)
        else:
            header[key] = value
    return header


@pytest.mark.parametrize("name", REFUSALS)
def test_refused_headers(name):
    assert vantu.Wcs.from_header(edited(REFUSALS[name])) is None


def test_unusable_header_objects_give_none():
    assert vantu.Wcs.from_header(None) is None
    assert vantu.Wcs.from_header(42) is None
    assert vantu.Wcs.from_header([1, 2, 3]) is None


class Number:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Index:
    def __index__(self):
        return 2


@pytest.mark.parametrize("changes,check", [
    ({"CRVAL1": np.float32(12.5), "CRPIX1": 2, "CRPIX2": Number(3.5)},
     lambda w: w.crval[0] == 12.5 and w.crpix == (1.0, 2.5)),
    ({"CRVAL1": None, "CRVAL2": None, "CRPIX1": None, "CRPIX2": None},
     lambda w: w.crval == (0.0, 0.0) and w.crpix == (-1.0, -1.0)),
    ({"CTYPE1": "  RA---TAN-SIP", "A_ORDER": 3.7, "A_2_0": 1e-6, "AP_0_0": 0.5, "AP_1_0": 0.25},
     lambda w: w.sip_order == 3 and w.sip_coefficients()["A"][(2, 0)] == 1e-6
     and w.sip_coefficients()["AP"] == {} and w.sip_coefficients()["BP"] == {}),
    ({"CTYPE1": "RA---TAN-SIP", "A_ORDER": 2, "BP_ORDER": 0, "AP_0_0": 0.5, "AP_1_0": 0.25},
     lambda w: w.sip_order == 2 and w.sip_coefficients()["AP"][(0, 0)] == 0.5
     and w.sip_coefficients()["AP"][(1, 0)] == 0.0),
    ({"CTYPE1": "RA---TAN-SIP", "A_ORDER": 1, "AP_ORDER": 4}, lambda w: w.sip_order is None),
    ({"CTYPE1": "RA---TAN-SIP", "A_ORDER": 10}, lambda w: w.sip_order is None),
    ({"CTYPE1": "RA---TAN-SIP", "B_ORDER": Index()}, lambda w: w.sip_order == 2),
    ({"CTYPE2": "DEC--TAN-SIP", "A_ORDER": 1}, lambda w: w.sip_order is None),
    ({"CD1_1": None, "CD1_2": None, "CD2_1": None, "CD2_2": None, "CDELT1": -1e-4, "CDELT2": 2e-4, "CROTA2": 90},
     lambda w: w.cd == ((-1e-4 * math.cos(math.pi / 2), -2e-4), (-1e-4, 2e-4 * math.cos(math.pi / 2)))),
    ({"CD1_1": None, "CD1_2": None, "CD2_1": None, "CD2_2": None, "CDELT1": -1e-4, "CDELT2": 2e-4, "PC1_2": 0.5},
     lambda w: w.cd == ((-1e-4, -5e-5), (0.0, 2e-4))),
])
def test_header_value_forms(changes, check):
    wcs = vantu.Wcs.from_header(edited(changes))
    assert wcs is not None and check(wcs)


class RaisingHeader(dict):
    def __init__(self, raising, error):
        super().__init__(BASE)
        self.raising = raising
        self.error = error

    def __getitem__(self, key):
        if key == self.raising:
            raise self.error
        return super().__getitem__(key)


class Explodes:
    def __float__(self):
        raise KeyboardInterrupt


def test_lookup_errors_count_as_absent_but_interrupts_propagate():
    assert vantu.Wcs.from_header(RaisingHeader("CDELT1", ValueError("odd"))) is not None
    assert vantu.Wcs.from_header(RaisingHeader("CRVAL1", RuntimeError("odd"))).crval == (0.0, 20.0)
    assert vantu.Wcs.from_header(RaisingHeader("CTYPE2", RuntimeError("odd"))) is None
    with pytest.raises(KeyboardInterrupt):
        vantu.Wcs.from_header(RaisingHeader("CRVAL1", KeyboardInterrupt()))
    with pytest.raises(SystemExit):
        vantu.Wcs.from_header(RaisingHeader("CD1_2", SystemExit(3)))
    with pytest.raises(KeyboardInterrupt):
        vantu.Wcs.from_header(edited({"CRPIX1": Explodes()}))


def test_astropy_header_lookups_are_case_insensitive():
    header = fits.Header()
    for key, value in BASE.items():
        header[key.lower()] = value
    assert vantu.Wcs.from_header(header).crval == (10.0, 20.0)


# Classes, getters and reprs

def test_from_center_scale_rotation():
    wcs = vantu.Wcs.from_center_scale_rotation((10, 20), (99.5, 99.5), 2)
    assert wcs.cd == ((-2 / 3600, 0.0), (-0.0, -2 / 3600))
    assert math.copysign(1.0, wcs.cd[1][0]) == -1.0 and math.copysign(1.0, wcs.cd[0][1]) == 1.0
    assert wcs.crval == (10.0, 20.0) and wcs.crpix == (99.5, 99.5)
    assert wcs.rotation_deg == 0.0 and wcs.flipped is False and wcs.scale_arcsec_px == 2.0
    flipped = vantu.Wcs.from_center_scale_rotation(center=(10, 20), crpix=(99.5, 99.5), scale_arcsec_px=2,
                                                   rotation_deg=400.0, flipped=True)
    assert flipped.cd[0][0] > 0 and flipped.flipped is True
    assert flipped.rotation_deg == pytest.approx(40.0) and flipped.scale_arcsec_px == pytest.approx(2.0)


# Where north and east point in the image drawn with row 0 at the top, by astropy's mapping.
STEPS = {"up": (0, -1), "down": (0, 1), "left": (-1, 0), "right": (1, 0)}


@pytest.mark.parametrize("cd,rotation,flipped,north,east", [
    # north up and east left as FITS viewers show it, row 1 at the bottom
    ((-ARCSEC, 0.0, 0.0, ARCSEC), 180.0, True, "down", "left"),
    ((-ARCSEC, -0.0, 0.0, ARCSEC), -180.0, True, "down", "left"),
    ((-ARCSEC, 0.0, 0.0, -ARCSEC), 0.0, False, "up", "left"),
    (cd_matrix(1.0, 90.0, False), 90.0, False, "left", "down"),
    (cd_matrix(1.0, 0.0, True), 0.0, True, "up", "right"),
])
def test_orientation_against_the_cd_matrix(cd, rotation, flipped, north, east):
    header = astropy_header((10.0, 20.0), (50.0, 50.0), cd, None)
    wcs = vantu.Wcs.from_header(header)
    assert wcs.rotation_deg == pytest.approx(rotation, abs=1e-9) and wcs.flipped is flipped
    sky = WCS(header)
    ra0, dec0 = sky.pixel_to_world_values(50.0, 50.0)
    moves = {name: sky.pixel_to_world_values(50.0 + dx, 50.0 + dy) for name, (dx, dy) in STEPS.items()}
    assert max(moves, key=lambda name: moves[name][1] - dec0) == north
    assert max(moves, key=lambda name: moves[name][0] - ra0) == east


def test_footprint_corner_order():
    wcs = vantu.Wcs.from_center_scale_rotation((200.0, -30.0), (511.5, 383.5), 1.5, 30.0)
    corners = wcs.footprint(1024, 768)
    assert corners == [wcs.pixel_to_world(0, 0), wcs.pixel_to_world(1023, 0), wcs.pixel_to_world(1023, 767),
                       wcs.pixel_to_world(0, 767)]
    zero = wcs.footprint(0, 0)
    assert zero == [wcs.pixel_to_world(0, 0), wcs.pixel_to_world(-1, 0), wcs.pixel_to_world(-1, -1),
                    wcs.pixel_to_world(0, -1)]


def test_solution_getters():
    cd = cd_matrix(1.5, 10.0, False)
    solution = vantu_testing.make_solution((30.0, 0.5), (10.0, 10.0), cd, None, 42, 0.375, 1001, 801)
    assert type(solution) is vantu.Solution
    assert solution.center == (solution.ra, solution.dec)
    assert solution.center == solution.wcs.pixel_to_world(500.0, 400.0)
    assert solution.center != (30.0, 0.5)
    assert solution.matched_stars == 42 and solution.rms_arcsec == 0.375
    assert solution.scale_arcsec_px == solution.wcs.scale_arcsec_px
    assert solution.rotation_deg == solution.wcs.rotation_deg and solution.flipped is False
    first, second = solution.wcs, solution.wcs
    assert first is not second and first.cd == second.cd and first.crpix == second.crpix
    assert solution.fits_header_cards() == first.fits_header_cards()


@pytest.mark.parametrize("crval,scale,rotation,expected", [
    ((10.6847, 41.269), 1.5, 12.0, 'Wcs(crval=(10.68470, +41.26900), scale=1.500"/px, rotation=12.00°)'),
    ((0.0, -0.0), 2.0, 0.0, 'Wcs(crval=(0.00000, -0.00000), scale=2.000"/px, rotation=0.00°)'),
    ((359.999995, -5e-6), 0.0625, -90.0, 'Wcs(crval=(360.00000, -0.00001), scale=0.062"/px, rotation=-90.00°)'),
    ((359.999994, 12.345675), 1e-4, 45.0, 'Wcs(crval=(359.99999, +12.34567), scale=0.000"/px, rotation=45.00°)'),
    ((-0.0, 0.0), 1.0, 180.0, 'Wcs(crval=(-0.00000, +0.00000), scale=1.000"/px, rotation=180.00°)'),
])
def test_wcs_repr(crval, scale, rotation, expected):
    assert repr(vantu.Wcs.from_center_scale_rotation(crval, (0.0, 0.0), scale, rotation)) == expected


@pytest.mark.parametrize("center,matched,rms,expected", [
    ((10.0, 0.0), 12, 0.125, 'Solution(ra=10.00000, dec=+0.00000, scale=1.500"/px, matched=12, rms=0.12")'),
    ((250.5, -33.333333), 7, 0.375, 'Solution(ra=250.50000, dec=-33.33333, scale=1.500"/px, matched=7, rms=0.38")'),
    ((1.0, 2.0), 0, float("nan"), 'Solution(ra=1.00000, dec=+2.00000, scale=1.500"/px, matched=0, rms=NaN")'),
])
def test_solution_repr(center, matched, rms, expected):
    # crpix at the image centre of a 101 x 51 image, so the centre is crval exactly.
    solution = vantu_testing.make_solution(center, (50.0, 25.0), cd_matrix(1.5, 0.0, False), None, matched, rms,
                                           101, 51)
    assert repr(solution) == expected


def test_docs_and_signatures():
    assert vantu.Wcs.__doc__ == ("A TAN-projection WCS. `crpix` is 0-indexed; FITS keyword output converts\n"
                                 "to the 1-indexed FITS convention.")
    assert vantu.Solution.__doc__ == "A successful plate solution."
    assert vantu.Wcs.pixel_to_world.__doc__ == "Map a 0-indexed pixel coordinate to `(ra_deg, dec_deg)`."
    assert vantu.Wcs.pixel_to_world.__text_signature__ == "($self, x, y)"
    assert vantu.Wcs.world_to_pixel.__text_signature__ == "($self, ra, dec)"
    assert vantu.Wcs.from_center_scale_rotation.__text_signature__ == (
        "(center, crpix, scale_arcsec_px, rotation_deg=0.0, flipped=False)")
    assert vantu.Wcs.from_header.__text_signature__ == "(header)"
    assert vantu.Solution.fits_header_text.__text_signature__ == "($self)"
    with pytest.raises(TypeError, match="No constructor defined for Wcs"):
        vantu.Wcs()
    wcs = vantu.Wcs.from_center_scale_rotation((1.0, 2.0), (0.0, 0.0), 1.0)
    with pytest.raises(AttributeError):
        wcs.crval = (0.0, 0.0)


def test_argument_errors_name_the_argument():
    wcs = vantu.Wcs.from_center_scale_rotation((1.0, 2.0), (0.0, 0.0), 1.0)
    with pytest.raises(TypeError, match="argument 'y'"):
        wcs.pixel_to_world(1.0, "2")
    with pytest.raises(OverflowError):
        wcs.footprint(-1, 10)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'header'"):
        vantu.Wcs.from_header()
    with pytest.raises(TypeError, match="argument 'center'"):
        vantu.Wcs.from_center_scale_rotation([1.0, 2.0], (0.0, 0.0), 1.0)
    with pytest.raises(TypeError):
        vantu.Wcs.pixel_to_world(vantu_testing.make_solution((1.0, 2.0), (0.0, 0.0), (1, 0, 0, 1), None, 0, 0.0,
                                                             1, 1), 1.0, 2.0)


def test_repr_numbers_match_pythons_own_rounding():
    # Python's format rounds the exact binary value half to even, as the reprs must.
    rng = np.random.default_rng(7)
    values = np.concatenate([rng.uniform(-400, 400, 300), np.round(rng.uniform(-90, 90, 200), 6),
                             np.arange(-2.0, 2.0, 0.0625)])
    for ra, dec in zip(values, values[::-1]):
        wcs = vantu.Wcs.from_center_scale_rotation((float(ra), float(dec)), (0.0, 0.0), abs(float(dec)) or 1.0, float(ra))
        assert repr(wcs) == (f"Wcs(crval=({ra:.5f}, {dec:+.5f}), scale={wcs.scale_arcsec_px:.3f}\"/px, "
                             f"rotation={wcs.rotation_deg:.2f}°)")
