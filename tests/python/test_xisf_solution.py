"""The astrometric solution of an XISF image: the TAN cards of a gnomonic ICRS solution,
compared with astropy, the variants that give cards or none, and the distortion model checks."""

import base64
import struct

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS

import vantu_testing
import xisf_builder as xb

P = "AstrometricSolution:"
D = "DistortionModel:ImageToProjection:"
B = "DistortionModel:ProjectionToImage:"


def text(key, value, type_name="String"):
    return f'<Property id="{P}{key}" type="{type_name}" value="{value}"/>'


def reals(key, values, rows=None, columns=None):
    data = base64.b64encode(struct.pack(f"<{len(values)}d", *values)).decode()
    shape = f'rows="{rows}" columns="{columns}"' if rows is not None else f'length="{len(values)}"'
    kind = "F64Matrix" if rows is not None else "F64Vector"
    return f'<Property id="{P}{key}" type="{kind}" {shape} location="inline:base64">{data}</Property>'


CD = [-2.5e-4, 1.0e-5, 1.2e-5, 2.5e-4]
BASE = {
    "Version": text("Version", "1.0"),
    "ProjectionSystem": text("ProjectionSystem", "Gnomonic"),
    "LinearTransformationMatrix": reals("LinearTransformationMatrix", CD, 2, 2),
    "ReferenceCelestialCoordinates": reals("ReferenceCelestialCoordinates", [83.8221, -5.3911]),
    "ReferenceImageCoordinates": reals("ReferenceImageCoordinates", [511.5, 383.25]),
}


def solve(tmp_path, properties, keywords=()):
    element, _ = xb.image_element(np.zeros((1, 1), np.uint8), "UInt8", placement="inline:hex",
                                  children="".join(properties))
    path = tmp_path / "solved.xisf"
    path.write_bytes(xb.monolithic(xb.document(element)))
    return vantu_testing.xisf_solution(str(path), list(keywords))


def with_(**changes):
    properties = dict(BASE)
    for key, value in changes.items():
        if value is None:
            properties.pop(key, None)
        else:
            properties[key] = value
    return properties.values()


def test_gnomonic_icrs_cards_read_by_astropy_as_the_same_wcs(tmp_path):
    cards, error, warnings = solve(tmp_path, BASE.values())
    assert error is None and warnings == []
    assert cards == [
        ("CTYPE1", ("String", "RA---TAN")), ("CTYPE2", ("String", "DEC--TAN")),
        ("CRVAL1", ("Float", 83.8221)), ("CRVAL2", ("Float", -5.3911)),
        ("CRPIX1", ("Float", 512.0)), ("CRPIX2", ("Float", 383.75)),
        ("CD1_1", ("Float", CD[0])), ("CD1_2", ("Float", CD[1])), ("CD2_1", ("Float", CD[2])), ("CD2_2", ("Float", CD[3])),
        ("RADESYS", ("String", "ICRS"))]
    header = fits.Header([(keyword, value) for keyword, (_, value) in cards])
    wcs = WCS(header)
    assert list(wcs.wcs.ctype) == ["RA---TAN", "DEC--TAN"] and wcs.wcs.radesys == "ICRS"
    np.testing.assert_array_equal(wcs.wcs.crval, [83.8221, -5.3911])
    np.testing.assert_array_equal(wcs.wcs.crpix, [512.0, 383.75])
    np.testing.assert_array_equal(wcs.wcs.cd, np.array(CD).reshape(2, 2))
    # CRPIX is one-based at pixel centres: the reference point maps to the reference coordinates.
    np.testing.assert_allclose(wcs.all_pix2world([[511.0, 382.75]], 0), [[83.8221, -5.3911]], atol=1e-12)


@pytest.mark.parametrize("changes, keywords, gives_cards", [
    ({}, ["CRVAL2"], False),
    ({}, ["CTYPE1X"], True),
    ({"CelestialReferenceSystem": text("CelestialReferenceSystem", " ICRS ")}, [], True),
    ({"CelestialReferenceSystem": text("CelestialReferenceSystem", "icrs")}, [], False),
    ({"CelestialReferenceSystem": text("CelestialReferenceSystem", "FK5")}, [], False),
    ({"ReferenceNativeCoordinates": reals("ReferenceNativeCoordinates", [0, 90 - 1e-12])}, [], False),
    ({"ReferenceNativeCoordinates": reals("ReferenceNativeCoordinates", [0, 90])}, [], True),
    ({"CelestialPoleNativeCoordinates": reals("CelestialPoleNativeCoordinates", [180 - 1e-8, 5])}, [], False),
    ({"CelestialPoleNativeCoordinates": reals("CelestialPoleNativeCoordinates", [180 + 1e-10, 5])}, [], True),
    ({"Version": text("Version", "1.7")}, [], True),
    ({"Version": text("Version", "+1.+0")}, [], True),
    ({"ProjectionSystem": text("ProjectionSystem", "Stereographic")}, [], False),
    ({"ProjectiveTransformation:ImageToProjection": reals("ProjectiveTransformation:ImageToProjection", [1] * 9, 3, 3)},
     [], True),
])
def test_variants_give_cards_or_none(tmp_path, changes, keywords, gives_cards):
    cards, error, _ = solve(tmp_path, with_(**changes), keywords)
    assert error is None
    assert len(cards) == (11 if gives_cards else 0)


@pytest.mark.parametrize("changes, message", [
    ({"Version": None}, "malformed XISF: astrometric solution has no Version"),
    ({"Version": text("Version", "2.0")}, "unsupported XISF: astrometric solution version 2.0"),
    *[({"Version": text("Version", v)}, f"malformed XISF: invalid astrometric solution version {v}")
      for v in ["1", "1.", ".1", "-1.0", "1.0.0"]],
    ({"ProjectionSystem": text("ProjectionSystem", "gnomonic")},
     "malformed XISF: astrometric solution layer 1: unrecognized projection system gnomonic"),
    ({"ReferenceImageCoordinates": None},
     "malformed XISF: astrometric solution layer 1: ReferenceImageCoordinates is missing"),
    ({"LinearTransformationMatrix": reals("LinearTransformationMatrix", CD)},
     "malformed XISF: astrometric solution layer 1: LinearTransformationMatrix has inconsistent dimensions"),
])
def test_unusable_solutions_give_no_cards(tmp_path, changes, message):
    cards, error, _ = solve(tmp_path, with_(**changes))
    assert cards == [] and error == message


def test_later_duplicate_wins_and_trimmed_ids_are_found(tmp_path):
    properties = list(BASE.values()) + [
        reals("ReferenceImageCoordinates", [9.5, 19.5]).replace(f'id="{P}', f'id=" {P}')]
    cards, _, _ = solve(tmp_path, properties)
    assert dict(cards)["CRPIX1"] == ("Float", 10.0) and dict(cards)["CRPIX2"] == ("Float", 20.0)


def distortion(prefix, **overrides):
    items = {"BasisFunction": text(prefix + "BasisFunction", "ThinPlateSpline"),
             "Order": text(prefix + "Order", "2", "Float64"),
             "Terms": text(prefix + "Terms", "Global"),
             "Global:X:Coefficients": reals(prefix + "Global:X:Coefficients", [0.0] * 5),
             "Global:X:Nodes": reals(prefix + "Global:X:Nodes", [0, 0, 1, 1], 2, 2),
             "Global:X:Normalization": reals(prefix + "Global:X:Normalization", [0, 0, 1]),
             "Global:Y:Coefficients": reals(prefix + "Global:Y:Coefficients", [0.0] * 5)}
    items.update(overrides)
    return [value for value in items.values() if value is not None]


PROJECTIVE = [reals("ProjectiveTransformation:ImageToProjection", [1, 0, 0, 0, 1, 0, 0, 0, 1], 3, 3),
              reals("ProjectiveTransformation:ProjectionToImage", [1, 0, 0, 0, 1, 0, 0, 0, 1], 3, 3)]


@pytest.mark.parametrize("forward, backward, projective, warning", [
    (distortion(D), distortion(B), PROJECTIVE, None),
    (distortion(D), distortion(B), [], "layer 3: layer 2 is unavailable"),
    (distortion(D), [], PROJECTIVE, "layer 3: only one direction of the distortion model is present"),
    (distortion(D, Terms=text(D + "Terms", "Global Local")), distortion(B), PROJECTIVE,
     "layer 3: unrecognized term kind Global Local"),
    (distortion(D, Terms=text(D + "Terms", "Global&#10;Global")), distortion(B), PROJECTIVE,
     "layer 3: term kind Global is listed twice"),
    (distortion(D, Terms=text(D + "Terms", "Global&#10;Fallback")), distortion(B), PROJECTIVE,
     "layer 3: a Fallback term requires Local terms"),
    (distortion(D, Order=text(D + "Order", "2.5", "Float64")), distortion(B), PROJECTIVE,
     "layer 3: invalid order 2.5 for ThinPlateSpline"),
    (distortion(D, BasisFunction=text(D + "BasisFunction", "VariableOrder")), distortion(B), PROJECTIVE,
     "layer 3: invalid order 2 for VariableOrder"),
    (distortion(D, Polynomial=text(D + "Polynomial", "false", "Boolean")), distortion(B), PROJECTIVE,
     "layer 3: ThinPlateSpline requires a polynomial part"),
    (distortion(D, Polynomial=text(D + "Polynomial", "false")), distortion(B), PROJECTIVE,
     f"layer 3: {D}Polynomial has an invalid value false"),
    (distortion(D, **{"Global:Y:Normalization": reals(D + "Global:Y:Normalization", [0, 0, 1])}), distortion(B),
     PROJECTIVE, "layer 3: Y:Normalization is given without Y:Nodes"),
    (distortion(D, **{"Global:Y:Coefficients": reals(D + "Global:Y:Coefficients", [0.0] * 4)}), distortion(B),
     PROJECTIVE, f"layer 3: {D}Global:Y:Coefficients has an inconsistent length"),
    (distortion(D, **{"Global:X:ShapeParameter": text(D + "Global:X:ShapeParameter", "0x10", "Float64")}),
     distortion(B), PROJECTIVE, f"layer 3: {D}Global:X:ShapeParameter is given for ThinPlateSpline"),
    (distortion(D, BasisFunction=text(D + "BasisFunction", " Gaussian "), Order=text(D + "Order", "2", "Float64")),
     distortion(B), PROJECTIVE, f"layer 3: {D}Global:X:ShapeParameter is missing or not positive"),
])
def test_distortion_model_checks_warn_and_never_block_cards(tmp_path, forward, backward, projective, warning):
    cards, error, warnings = solve(tmp_path, list(BASE.values()) + projective + forward + backward)
    assert error is None and len(cards) == 11
    assert warnings == ([] if warning is None else [warning])


def local_terms(offsets, basis="Gaussian", shapes=(1.0, 1.0, 1.0)):
    rows = 5
    nodes = [float(i) for i in range(2 * rows)]
    coefficients = [0.0] * (3 * 3 + rows)  # order 2: three polynomial terms per local term
    return distortion(
        D, BasisFunction=text(D + "BasisFunction", basis), Terms=text(D + "Terms", "Local"),
        **{"Global:X:Coefficients": None, "Global:X:Nodes": None, "Global:X:Normalization": None,
           "Global:Y:Coefficients": None,
           "Local:Center": reals(D + "Local:Center", [0, 0, 1, 1, 2, 2], 3, 2),
           "Local:Radius": reals(D + "Local:Radius", [1, 1, 1]),
           "Local:X:Coefficients": reals(D + "Local:X:Coefficients", coefficients),
           "Local:X:Nodes": reals(D + "Local:X:Nodes", nodes, rows, 2),
           "Local:X:NodeOffsets": reals(D + "Local:X:NodeOffsets", offsets),
           "Local:X:Normalization": reals(D + "Local:X:Normalization", [0, 0, 1] * 3, 3, 3),
           "Local:X:ShapeParameter": reals(D + "Local:X:ShapeParameter", list(shapes)),
           "Local:Y:Coefficients": reals(D + "Local:Y:Coefficients", coefficients)})


@pytest.mark.parametrize("offsets, shapes, warning", [
    ([0, 3, 3, 5], (1.0, 1.0, 1.0), None),
    ([0, 3, 2, 5], (1.0, 1.0, 1.0), "{D}Local:X:NodeOffsets are inconsistent"),
    ([1, 3, 4, 5], (1.0, 1.0, 1.0), "{D}Local:X:NodeOffsets are inconsistent"),
    ([0, 3, 4, 6], (1.0, 1.0, 1.0), "{D}Local:X:NodeOffsets are inconsistent"),
    ([0, 2.5, 3, 5], (1.0, 1.0, 1.0), "{D}Local:X:NodeOffsets are inconsistent"),
    ([0, 3, 3, 5], (1.0, 0.0, 1.0), "{D}Local:X:ShapeParameter does not suit Gaussian"),
])
def test_local_terms(tmp_path, offsets, shapes, warning):
    _, error, warnings = solve(tmp_path, list(BASE.values()) + PROJECTIVE + local_terms(offsets, shapes=shapes)
                               + distortion(B))
    assert error is None
    assert warnings == ([] if warning is None else ["layer 3: " + warning.format(D=D)])
