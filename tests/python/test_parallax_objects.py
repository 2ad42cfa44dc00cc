"""Catalogued objects in parallax preparation: the object at the focus that places the
background and its distance basis, the galaxies to lift, and distances given by name."""

import hashlib

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from object_catalog_files import distance_file, make_object, v1_catalog, v3_table

W, H = 800, 600  # diagonal 1000: near = 50 px, small = 10 px
SCALE = 2.0      # arcsec a pixel; a semi-axis of s px is a major axis of s / 15 arcmin
FOCUS = (400.0, 300.0)


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), SCALE)


def placed(wcs, name, dx, dy, semi_px, kind=1, **fields):
    ra, dec = wcs.pixel_to_world(FOCUS[0] + dx, FOCUS[1] + dy)
    major = semi_px / 15.0 if semi_px else None
    return make_object(kind=kind, ra_deg=ra, dec_deg=dec, major_axis_arcmin=major, designation=name,
                       object_id=fields.pop("object_id", "id:" + name), **fields)


def write_catalog(tmp_path, objects, entries):
    table = v3_table(objects)
    catalog = tmp_path / "objects.bin"
    catalog.write_bytes(table)
    distances = tmp_path / "object-distances.bin"
    distances.write_bytes(distance_file(hashlib.sha256(table).digest(), entries))
    return catalog, distances


def entry(object_id, distance, basis=0, reference=None):
    return {"id": object_id, "distance": distance, "basis": basis, "reference": reference}


CASES = {
    "nested: the smaller wins": (
        [("Big", 0, 0, 200), ("Small", 5, 0, 40)], [], {}, ("Small", 1780.0, "kind-default")),
    "nested: under 1 % loses": (
        [("Big", 0, 0, 200), ("Tiny", 2, 0, 8)], [], {}, ("Big", 1780.0, "kind-default")),
    "edge just within diag / 20": ([("Near", 79.9, 0, 30)], [entry("id:Near", 500)], {}, ("Near", 500.0, "measured")),
    "edge beyond diag / 20": ([("Far", 80.1, 0, 30)], [entry("id:Far", 500)], {}, None),
    "a = 0 beside the focus": ([("Point", 30, 0, 0)], [entry("id:Point", 70)], {}, ("Point", 70.0, "measured")),
    "a = 0 never contains the focus": (
        [("Point", 0, 0, 0), ("Wide", 40, 0, 45)], [], {}, ("Wide", 1780.0, "kind-default")),
    "containing beats the nearer centre": (
        [("Beside", 20, 0, 10), ("Around", 60, 0, 80)], [], {}, ("Around", 1780.0, "kind-default")),
    "kind without a default": ([("Odd", 0, 0, 50, 9)], [], {}, None),
    "given by identifier": ([("M1", 0, 0, 50)], [entry("id:M1", 2000)], {"id:M1": 1234.5}, ("M1", 1234.5, "given")),
    "given by alias": ([("M2", 0, 0, 50, 1, {"alternate_ids": ["alt:M2"]})], [], {"alt:M2": 99.0},
                       ("M2", 99.0, "given")),
    "given for the container": ([("Knot", 0, 0, 50)], [entry("id:Knot", 800, 1, "id:Host")], {"id:Host": 450.0},
                                ("Knot", 450.0, "given")),
    "contained": ([("Knot", 0, 0, 50)], [entry("id:Knot", 800, 1, "id:Host")], {}, ("Knot", 800.0, "contained")),
    "host galaxy": ([("SN", 0, 0, 50)], [entry("id:SN", 9e6, 2)], {}, ("SN", 9e6, "host-galaxy")),
    "nearby cloud": ([("YSO", 0, 0, 50)], [entry("id:YSO", 140, 3)], {}, ("YSO", 140.0, "nearby-cloud")),
    "common name in the label": ([("M42", 0, 0, 50, 1, {"common_name": "Orion Nebula"})], [entry("id:M42", 412)], {},
                                 ("M42 (Orion Nebula)", 412.0, "measured")),
}


@pytest.mark.parametrize("case", CASES)
def test_background_object(tmp_path, wcs, case):
    specs, entries, given, expected = CASES[case]
    objects = []
    for spec in specs:
        name, dx, dy, semi = spec[:4]
        kind = spec[4] if len(spec) > 4 else 1
        extra = spec[5] if len(spec) > 5 else {}
        objects.append(placed(wcs, name, dx, dy, semi, kind, **extra))
    catalog, distances = write_catalog(tmp_path, objects, entries)
    found = vt.find_background_object(wcs, W, H, FOCUS, objects=str(catalog), object_distances=str(distances),
                                      given=given)
    if expected is None:
        assert found is None
    else:
        assert found[0] == expected[0] and found[2] == expected[2]
        assert found[1] == pytest.approx(expected[1], rel=1e-7)


def test_background_object_failures(tmp_path, wcs):
    catalog, distances = write_catalog(tmp_path, [placed(wcs, "M1", 0, 0, 50)], [])
    # A named place without a catalog is an error, where the default search would be silent.
    with pytest.raises(RuntimeError):
        vt.find_background_object(wcs, W, H, FOCUS, objects=str(tmp_path / "missing.bin"))
    other = tmp_path / "other.bin"
    other.write_bytes(distance_file(b"\0" * 32, []))
    with pytest.raises(RuntimeError, match="^failed to open .*other.bin: "):
        vt.find_background_object(wcs, W, H, FOCUS, objects=str(catalog), object_distances=str(other))
    broken = tmp_path / "broken.bin"
    broken.write_bytes(b"VANTUOB3 not a table")
    with pytest.raises(RuntimeError, match="^failed to open .*broken.bin: "):
        vt.find_background_object(wcs, W, H, FOCUS, objects=str(broken), object_distances=str(distances))


def test_galaxies_for_lifting_keeps_200(tmp_path, wcs):
    big = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (1500, 1000), SCALE)
    objects = []
    for i in range(201):
        x, y = 70 + 140 * (i % 20), 70 + 140 * (i // 20)
        ra, dec = big.pixel_to_world(x, y)
        objects.append(make_object(kind=0, ra_deg=ra, dec_deg=dec, major_axis_arcmin=(9 + 0.15 * i) / 15,
                                   designation=f"G{i}", object_id=f"g{i}"))
    catalog = tmp_path / "objects.bin"
    catalog.write_bytes(v3_table(objects))
    listed = vt.galaxies_for_lifting(big, 3000, 2000, (2999.0, 1999.0), objects=str(catalog))
    assert [name for name, _ in listed] == [f"G{i}" for i in range(200, 0, -1)]
    name, (x, y, a, b, angle) = listed[0]
    assert (x, y) == pytest.approx((70 + 140 * 0, 70 + 140 * 10), abs=1e-6) and a == pytest.approx(39, rel=1e-6)
    assert b == a


def test_galaxy_candidates_skip_the_focus_and_crowded_centres(tmp_path, wcs):
    objects = [
        placed(wcs, "AtFocus", 15, 0, 10, 0),                      # focus within twice its ellipse
        placed(wcs, "Large", 200, 0, 60, 0),
        placed(wcs, "Crowded", 200 + 85, 0, 20, 0),                 # within 1.5 × Large
        placed(wcs, "Free", 200 + 95, 0, 20, 0),
        placed(wcs, "Small", -200, 0, 3.5, 0),                      # below 4 px
        placed(wcs, "Nebula", -200, 100, 30, 1),
        placed(wcs, "Tilted", -150, -150, 40, 0, minor_axis_arcmin=1.0, position_angle_deg=30.0),
    ]
    catalog = tmp_path / "objects.bin"
    catalog.write_bytes(v3_table(objects))
    listed = dict(vt.galaxies_for_lifting(wcs, W, H, FOCUS, objects=str(catalog)))
    assert list(listed) == ["Large", "Tilted", "Free"]
    assert listed["Tilted"][3] == pytest.approx(15.0, rel=1e-6) and listed["Tilted"][4] != 0
    with pytest.raises(RuntimeError):
        vt.galaxies_for_lifting(wcs, W, H, FOCUS, objects=str(tmp_path / "none.bin"))
