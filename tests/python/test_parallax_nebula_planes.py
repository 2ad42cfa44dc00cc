"""Catalogued nebulae and dark clouds as depth-plane candidates: their distances and the texts
saying where each came from, the objects left out, outline or ellipse masks, the opening
failures; and scene preparation with caller planes and catalogued planes from end to end."""

import hashlib
import struct

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from pool_workers import workers  # noqa: F401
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
    with pytest.raises(FileNotFoundError, match="^they need the object catalog: "):
        place(starless, wcs, str(tmp_path / "missing.bin"))
    table = v3_table([at(wcs, NEBULA, 20, 4, "X")])
    (tmp_path / "objects.bin").write_bytes(table)
    with pytest.raises(ValueError) as raised:
        place(starless, wcs, str(tmp_path / "objects.bin"))
    # The folder of the object catalog is searched first.
    assert str(raised.value).startswith(
        "they need the object distance file: no object distance file found; pass a file or a folder, set "
        f"VANTU_OBJECT_DISTANCES to one, or put object-distances.bin in one of the folders searched ({tmp_path}, ")
    (tmp_path / "object-distances.bin").write_bytes(distance_file(b"\0" * 32, []))
    with pytest.raises(RuntimeError, match="^failed to open .*object-distances.bin: "):
        place(starless, wcs, str(tmp_path / "objects.bin"))


# Scene preparation


def star_field(count, skip=None, extra=()):
    """A jittered grid of faint Moffat stars, none inside `skip` (x0, y0, x1, y1) but the extra ones."""
    from astropy.modeling.models import Moffat2D
    yy, xx = np.mgrid[0:H, 0:W]
    rng = np.random.default_rng(count)
    display = np.full((H, W), 0.02)
    cols = int(np.ceil(np.sqrt(count * W / H)))
    places = [((i % cols + 0.5) * W / cols + rng.uniform(-2, 2), (i // cols + 0.5) * H / int(np.ceil(count / cols))
               + rng.uniform(-2, 2)) for i in range(count)]
    if skip:
        places = [(x, y) for x, y in places if not (skip[0] <= x < skip[2] and skip[1] <= y < skip[3])]
    for x, y in [*places, *extra]:
        display += Moffat2D(0.4, x, y, 1.6, 2.5)(xx, yy)
    return np.repeat(np.clip(display, 0, 1)[..., None], 3, axis=2).astype(F)


def prepare(starless, stars, wcs, **options):
    events = []
    settings = dict(online=False, dust=False, keep_galaxies=True, distance_pc=2000, scene_arrays=True)
    summary, scene = vt.build_prepared_scene(starless, stars, wcs, progress=events.append, **{**settings, **options})
    return summary, scene, [e["message"] for e in events]


def caller_planes_scene():
    yy, xx = np.mgrid[0:H, 0:W]
    sky = np.full((H, W), 0.3)
    sky += 0.4 * np.exp(-((xx - 100) ** 2 + (yy - 100) ** 2) / (2 * 15.0 ** 2))
    sky *= 1 - 0.8 * np.exp(-((xx - 300) ** 2 + (yy - 200) ** 2) / (2 * 15.0 ** 2))
    sky *= 1 - 0.8 * np.exp(-((xx - 190) ** 2 + (yy - 230) ** 2) / (2 * 8.0 ** 2))
    sky += 0.5 * np.exp(-((xx - 215) ** 2 + (yy - 230) ** 2) / (2 * 5.0 ** 2))
    return np.repeat(sky[..., None], 3, axis=2).astype(F)


def disk_mask(shape, cx, cy, r):
    h, w = shape
    yy, xx = np.mgrid[0:h, 0:w]
    return np.clip(r - np.hypot((xx + 0.5) * W / w - 0.5 - cx, (yy + 0.5) * H / h - 0.5 - cy), 0, 1).astype(F)


def test_caller_planes_become_depth_planes_with_their_notes(wcs):
    starless, stars = caller_planes_scene(), star_field(30)
    planes = [("glow", disk_mask((150, 200), 100, 100, 40), 600.0),
              ("cloud", disk_mask((30, 40), 300, 200, 40), 500.0),
              ("flat", disk_mask((300, 400), 250, 60, 20), 700.0),
              ("both", disk_mask((300, 400), 202, 230, 28), 900.0),
              ("empty", np.zeros((3, 4), F), 800.0)]
    summary, scene, messages = prepare(starless, stars, wcs, depth_planes=planes)
    assert "the depth plane empty's mask marks nothing; it is left out" in messages
    assert "nothing in the depth plane flat stands apart from the light around it; it is left out" in messages
    described = {p[0]: p for p in summary["planes"]}
    assert set(described) == {"glow", "cloud", "both"}
    for name, kind in (("glow", ""), ("cloud", ", a dark cloud"), ("both", ", glowing and dark")):
        _, basis, catalog_name, distance, coverage, has_transmission = described[name]
        assert (basis, catalog_name, has_transmission) == ("given", None, kind != "")
        note = f"depth plane {name} at {distance:.0f} pc (given){kind}, over {100 * coverage:.1f}% of the image"
        assert note in messages
    assert described["glow"][4] == pytest.approx(np.pi * 40 ** 2 / (W * H), rel=0.05)
    # Extracted lighter mask first.
    assert [layer[0] for layer in scene["plane_layers"]] == sorted(described, key=lambda n: described[n][4])


@pytest.mark.parametrize("shape,error", [((3, 4), None), ((4, 4), "P: the plane mask is 4×4, not the shape of the 400×300 image")])
def test_caller_plane_shape_rule(wcs, shape, error):
    plane = [("P", np.ones(shape, F), 500.0)]
    if error is None:
        prepare(caller_planes_scene(), star_field(30), wcs, depth_planes=plane)
    else:
        with pytest.raises(ValueError, match=f"^{error}$"):
            prepare(caller_planes_scene(), star_field(30), wcs, depth_planes=plane)


def nebula_field_catalog(tmp_path, wcs):
    corners = [(250.0, 50.0), (350.0, 55.0), (345.0, 150.0), (255.0, 145.0)]
    vertices = b"".join(struct.pack("<dd", *wcs.pixel_to_world(x, y)) for x, y in corners)
    outline = {"shape_id": "o", "object_ref": "id:NGC N", "shape_kind": 2, "shape_subkind": 1, "first_note": "",
               "second_note": "", "geometry": {"type": "outline", "label": None, "rings": [(True, 0, 4)]}}
    records = [detail_record({"object_id": "id:NGC N", "members": [], "names": [], "links": [], "shapes": [outline]}),
               detail_record({"object_id": "id:LDN D", "members": [], "names": [], "links": [], "shapes": []})]
    objects = [at(wcs, (300, 100), 50, 4, "NGC N"), at(wcs, (70, 70), 25, 7, "LDN D")]
    entries = [{"id": "id:LDN D", "distance": 400.0}, {"id": "id:NGC N", "distance": 500.0, "method": 1}]
    return write_catalog(tmp_path, objects, entries, records, vertices)


def nebula_field_images():
    yy, xx = np.mgrid[0:H, 0:W]
    sky = np.full((H, W), 0.3)
    sky += 0.5 * np.exp(-((xx - 300) ** 2 + (yy - 100) ** 2) / (2 * 25.0 ** 2))
    sky *= 1 - 0.99 * np.exp(-((xx - 70) ** 2 + (yy - 70) ** 2) / (2 * 18.0 ** 2))
    starless = np.repeat(sky[..., None], 3, axis=2).astype(F)
    stars = star_field(620, skip=(30, 30, 110, 110), extra=[(70.0, 70.0), (66.0, 74.0)])
    return starless, stars


def test_catalogued_planes_from_end_to_end(tmp_path, wcs, workers):
    catalog = nebula_field_catalog(tmp_path, wcs)
    starless, stars = nebula_field_images()
    runs = []
    for count in (1, 8):
        workers(count)
        runs.append(prepare(starless, stars, wcs, objects=catalog, nebula_planes=True, unmatched_distance_pc=500,
                            distance_focus=(390.0, 290.0)))  # the star-poor patch lies apart from the focus
    (summary, scene, messages), (summary8, scene8, messages8) = runs
    assert messages == messages8 and summary == summary8
    for a, b in zip(scene["plane_layers"], scene8["plane_layers"], strict=True):
        np.testing.assert_array_equal(a[3], b[3])
    nebula, cloud = summary["planes"]
    assert nebula[:4] == ("NGC N", "parallax, measured", "NGC N", 500.0) and not nebula[5]
    assert cloud[:4] == ("LDN D", "measured", "LDN D", 400.0) and cloud[5]
    assert [m for m in messages if "depth plane" in m] == [
        f"depth plane NGC N at 500 pc (parallax, measured), over {100 * nebula[4]:.1f}% of the image",
        f"depth plane LDN D at 400 pc (measured), a dark cloud, over {100 * cloud[4]:.1f}% of the image"]
    assert messages.index("stars without a distance at 500 pc") < messages.index(
        f"depth plane NGC N at 500 pc (parallax, measured), over {100 * nebula[4]:.1f}% of the image")
    # The stars at the nebula's distance inside its outline fly with it; those behind the cloud stay.
    layers = {layer[0]: layer for layer in scene["plane_layers"]}
    assert layers["NGC N"][4] == (True, False) and layers["LDN D"][4] == (False, True)
    inside = lambda star: 260 <= star["x"] <= 340 and 60 <= star["y"] <= 140  # noqa: E731
    assert not any(inside(s) for s in scene["stars"])
    assert any(inside(s) for s in prepare(starless, stars, wcs, unmatched_distance_pc=500)[1]["stars"])
    assert summary["flying_stars"] == len(scene["stars"])
    assert "2 stars seen where a dark cloud's plane is opaque fly in front of it" in messages


def test_a_nebula_failure_is_a_warning(tmp_path, wcs, monkeypatch):
    monkeypatch.setenv("LOCALAPPDATA", str(tmp_path))  # the default search finds no catalog
    summary, scene, messages = prepare(caller_planes_scene(), star_field(30), wcs, nebula_planes=True)
    assert any(m.startswith("no catalogued nebulae as depth planes: they need the object catalog: ") for m in messages)
    assert "no catalogued nebula or dust cloud in the field lies at a distance of its own" in messages
    assert summary["planes"] == [] and scene["planes"] == 0
