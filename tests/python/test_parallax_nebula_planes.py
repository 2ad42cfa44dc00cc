"""Catalogued nebulae and dark clouds as depth-plane candidates: their distances and the texts
saying where each came from, the objects left out, outline or ellipse masks, the opening
failures; and scene preparation with caller planes and catalogued planes from end to end."""

import hashlib
import struct

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from object_catalog_files import (canonical_section, detail_record, detail_sections, distance_file, make_object,
                                  section, sectioned_catalog, v3_table)

W, H = 400, 300
F = np.float32
NEBULA, DARK = (100, 100), (300, 200)
BACKGROUND = 2000.0
METHODS = ["parallax", "cluster-parallax", "photometric", "kinematic", "extinction", "statistical",
           "standard-candle", "redshift", "compiled", "membership"]


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), 2.0)


@pytest.fixture(scope="module")
def starless():
    yy, xx = np.mgrid[0:H, 0:W]
    sky = 0.3 + 0.5 * np.exp(-((xx - NEBULA[0]) ** 2 + (yy - NEBULA[1]) ** 2) / (2 * 12.0 ** 2))
    sky -= 0.25 * np.exp(-((xx - DARK[0]) ** 2 + (yy - DARK[1]) ** 2) / (2 * 12.0 ** 2))
    return np.repeat(sky[..., None], 3, axis=2).astype(F)


def at(wcs, place, semi_px, kind, name, **fields):
    ra, dec = wcs.pixel_to_world(*place)
    return make_object(kind=kind, ra_deg=ra, dec_deg=dec, major_axis_arcmin=semi_px / 15.0, designation=name,
                       object_id="id:" + name, **fields)


def write_catalog(tmp_path, objects, entries, records=None, vertices=b""):
    # Shapes are found through the name index by the identifier.
    table = v3_table(objects, names=[(name, i) for i, o in enumerate(objects)
                                     for name in (o["designation"], o["object_id"])])
    if records is None:
        data = table
    else:
        index, details = detail_sections(records)
        data = sectioned_catalog([canonical_section(table, len(objects)),
                                  section("DETAIL_INDEX", index, item_count=len(objects), item_size=16),
                                  section("DETAIL_DATA", details),
                                  section("OUTLINE_VERTICES", vertices, item_count=len(vertices) // 16,
                                          item_size=16)])
    (tmp_path / "objects.bin").write_bytes(data)
    (tmp_path / "object-distances.bin").write_bytes(distance_file(hashlib.sha256(table).digest(), entries))
    return str(tmp_path / "objects.bin")


def place(starless, wcs, catalog, given=None, focus=(200.0, 150.0)):
    return vt.place_nebula_distances(starless, wcs, focus, BACKGROUND, catalog, given=given or {})


MEASURED, CONTAINED, HOST, NEARBY = 0, 1, 2, 3

# (kind, entry or None, given, expected (distance, basis) or None for left out)
CASES = {
    "given": (4, None, {"id:X": 900.0}, (900.0, "given")),
    "given by alias": (4, None, {"alt:X": 800.0}, (800.0, "given")),
    "container given": (4, dict(basis=CONTAINED, reference="group:sub:Orion"), {"group:sub:Orion": 700.0},
                        (700.0, "given for Orion, around it")),
    "container": (4, dict(basis=CONTAINED, reference="Orion"), {}, (500.0, "that of Orion, around it")),
    "measured": (4, dict(basis=MEASURED), {}, (500.0, "measured")),
    "contained without container": (5, dict(basis=CONTAINED, method=5), {}, (500.0, "extinction, contained")),
    "range holds the background": (4, dict(basis=MEASURED, lower=400.0, upper=3000.0), {}, None),
    "at the background": (4, dict(basis=MEASURED, distance=1750.0), {}, None),
    "host galaxy": (6, dict(basis=HOST), {}, None),
    "nearby cloud": (3, dict(basis=NEARBY), {}, None),
    "no entry": (8, None, {}, None),
    "dark measured": (7, dict(basis=MEASURED, method=1), {}, (500.0, "parallax, measured")),
    "dark nearby cloud": (7, dict(basis=NEARBY), {}, (500.0, "nearby-cloud")),
    "dark range": (7, dict(basis=MEASURED, lower=400.0, upper=3000.0), {}, (BACKGROUND, "its range takes in the nebula's")),
    "dark host galaxy": (7, dict(basis=HOST), {}, (None, None)),
    "dark no entry": (7, None, {}, (None, None)),
}
CASES.update({f"method {m}": (4, dict(basis=MEASURED, method=i + 1), {}, (500.0, f"{m}, measured"))
              for i, m in enumerate(METHODS)})


@pytest.mark.parametrize("case", list(CASES))
def test_distance_texts(tmp_path, wcs, starless, case):
    kind, entry, given, expected = CASES[case]
    where = DARK if kind == 7 else NEBULA
    objects = [at(wcs, where, 20, kind, "X", alternate_ids=["", "alt:X"])]
    entries = [] if entry is None else [{"id": "id:X", "distance": 500.0, **entry}]
    nebulae, clouds = place(starless, wcs, write_catalog(tmp_path, objects, entries), given)
    if kind == 7:
        assert nebulae == [] and len(clouds) == 1
        (c,) = clouds
        assert (c["name"], c["contains_focus"]) == ("X", False)
        assert c["basis"] == expected[1] and (expected[0] is None or c["distance"] == expected[0])
        return
    assert clouds == []
    if expected is None:
        assert nebulae == []
    else:
        (n,) = nebulae
        assert (n["distance_pc"], n["basis"], n["name"], n["catalog_name"], n["may_dim"]) == (*expected, "X", "X", False)
        x0, y0, mask = n["mask"]
        assert x0 <= NEBULA[0] < x0 + mask.shape[1] and mask[NEBULA[1] - y0, NEBULA[0] - x0] == 1


def test_size_focus_and_overlap_rules(tmp_path, wcs, starless):
    objects = [at(wcs, NEBULA, 40, 4, "Big"), at(wcs, (110, 100), 13, 4, "Close"), at(wcs, (95, 95), 12, 4, "Apart"),
               at(wcs, (250, 60), 11.9, 4, "Small"), at(wcs, (100, 250), 181, 4, "Wide"), at(wcs, DARK, 20, 7, "Dark")]
    distances = {"Big": 500.0, "Close": 520.0, "Apart": 900.0, "Small": 500.0, "Wide": 500.0, "Dark": 500.0}
    entries = sorted(({"id": "id:" + k, "distance": v} for k, v in distances.items()), key=lambda e: e["id"])
    catalog = write_catalog(tmp_path, objects, entries)
    nebulae, clouds = place(starless, wcs, catalog)
    assert [n["name"] for n in nebulae] == ["Big", "Apart"]
    assert [(c["name"], c["contains_focus"]) for c in clouds] == [("Dark", False)]
    nebulae, clouds = place(starless, wcs, catalog, focus=(301.0, 199.0))
    assert [(c["name"], c["contains_focus"]) for c in clouds] == [("Dark", True)]
    nebulae, _ = place(starless, wcs, catalog, focus=(101.0, 99.0))
    assert "Big" not in [n["name"] for n in nebulae]


def test_an_outline_gives_the_mask(tmp_path, wcs, starless):
    corners = [(60.0, 60.0), (150.0, 70.0), (140.0, 140.0), (70.0, 130.0)]
    vertices = b"".join(struct.pack("<dd", *wcs.pixel_to_world(x, y)) for x, y in corners)

    def shape(label, first, count, flag=True):
        return {"shape_id": "s", "object_ref": "id:X", "shape_kind": 2, "shape_subkind": 1, "first_note": "",
                "second_note": "", "geometry": {"type": "outline", "label": label, "rings": [(flag, first, count)]}}

    # The record without a label sorts first; a ring without the flag or with two vertices is not a polygon.
    record = detail_record({"object_id": "id:X", "members": [], "names": [], "links": [],
                            "shapes": [shape("b", 0, 2), shape(None, 0, 4), shape(None, 0, 4, flag=False)]})
    objects = [at(wcs, NEBULA, 20, 4, "X")]
    catalog = write_catalog(tmp_path, objects, [{"id": "id:X", "distance": 500.0}], [record], vertices)
    (n,), _ = place(starless, wcs, catalog)
    projected = [wcs.world_to_pixel(*wcs.pixel_to_world(x, y)) for x, y in corners]
    want = vt.outline_plane_mask([projected], W, H)
    assert n["mask"][:2] == want[:2]
    np.testing.assert_array_equal(n["mask"][2], want[2])


def test_opening_failures(tmp_path, wcs, starless, monkeypatch):
    monkeypatch.setenv("VANTU_OBJECT_DISTANCES", "")
    with pytest.raises(ValueError, match="^they need the object catalog: "):
        place(starless, wcs, str(tmp_path / "missing.bin"))
    table = v3_table([at(wcs, NEBULA, 20, 4, "X")])
    (tmp_path / "objects.bin").write_bytes(table)
    with pytest.raises(ValueError, match=r"^they need the object distance file \(vantu setup\)$"):
        place(starless, wcs, str(tmp_path / "objects.bin"))
    (tmp_path / "object-distances.bin").write_bytes(distance_file(b"\0" * 32, []))
    with pytest.raises(RuntimeError, match="^failed to open .*object-distances.bin: "):
        place(starless, wcs, str(tmp_path / "objects.bin"))
