"""Catalogued labels of a parallax scene: which objects get one, where each sits in the scene,
its text, colour and outline, and the list kept once per scene."""

import numpy as np
import pytest
from astropy.wcs import WCS

import vantu
import vantu_testing as vt
from object_catalog_files import (canonical_section, detail_record, detail_sections, make_object, section,
                                  sectioned_catalog, v3_table)

W, H = 800, 600
SCALE = 2.0  # arcsec a pixel: a major axis of m arcmin is a semi-axis of 15 m pixels
STAR, USER, DEPTH = (3, 4, None)


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), SCALE)


def placed(wcs, designation, x, y, major=None, kind=1, **fields):
    ra, dec = wcs.pixel_to_world(x, y)
    return make_object(kind=kind, ra_deg=ra, dec_deg=dec, major_axis_arcmin=major, designation=designation,
                       **fields)


def write(tmp_path, objects):
    path = tmp_path / "objects.bin"
    path.write_bytes(v3_table(objects))
    return path


def as_dicts(rows):
    keys = ("tag", "numbers", "rings", "text", "designation", "x", "y", "distance", "major", "minor", "on_star",
            "colour")
    return {row[4]: dict(zip(keys, row)) for row in rows}


def test_objects_become_labels_in_the_scene(tmp_path, wcs):
    objects = [
        placed(wcs, "NGC 7000", 150, 150, 10.0, minor_axis_arcmin=6.0, common_name="North America Nebula"),
        placed(wcs, "M 42", 600, 400, 4.0, common_name="M 42", position_angle_deg=30.0, minor_axis_arcmin=2.0),
        placed(wcs, "IC 1", 700, 100, 2.0),
        placed(wcs, "Hidden", 400, 300, 3.0, kind=13),
        placed(wcs, "HD 1", 300, 300, kind=9),
        placed(wcs, "HD 2", 50, 550, kind=10),
        placed(wcs, "NGC 1", 500, 200, 1.0, kind=0),
        placed(wcs, "Knot", 420, 505, 0.5),
    ]
    stars = [(303.0, 301.0, 80.0, 0), (302.0, 302.0, 60.0, 0), (410.0, 500.0, 5.0, 0)]
    lifted = [("NGC 1", (500.0, 200.0, 8.0, 4.0, 0.0), (530.0, 190.0), 1e8),
              ("PGC 9", (420.0, 500.0, 20.0, 10.0, 0.0), (400.0, 520.0), 2e8)]
    rows, _ = vt.label_catalogued_objects(wcs, W, H, objects=write(tmp_path, objects), stars=stars, lifted=lifted,
                                          background_pc=1000.0, unmatched_pc=700.0)
    labels = as_dicts(rows)
    assert "Hidden" not in labels
    # Largest major semi-axis first, star-like objects (no axis) last.
    assert [row[4] for row in rows][:5] == ["NGC 7000", "M 42", "IC 1", "NGC 1", "Knot"]

    nebula = labels["NGC 7000"]
    assert nebula["text"] == "NGC 7000 \u00b7 North America Nebula"
    assert (nebula["tag"], nebula["distance"], nebula["colour"], nebula["on_star"]) == (0, 1000.0, (0x55, 0xCF, 0xFF),
                                                                                        False)
    assert nebula["numbers"] == [pytest.approx(150.0)] and nebula["minor"] == pytest.approx(150.0)
    assert (nebula["x"], nebula["y"]) == (pytest.approx(150.0), pytest.approx(150.0))

    ellipse = labels["M 42"]
    assert ellipse["text"] == "M 42" and ellipse["tag"] == 1
    assert ellipse["numbers"][1:] == [pytest.approx(60.0), pytest.approx(30.0)]
    assert (ellipse["major"], ellipse["minor"]) == (pytest.approx(60.0), pytest.approx(30.0))
    assert labels["IC 1"]["text"] == "IC 1"

    # The nearest star in reach takes the label; without one the unmatched distance.
    star = labels["HD 1"]
    assert (star["tag"], star["x"], star["y"], star["distance"], star["on_star"]) == (STAR, 302.0, 302.0, 60.0, True)
    assert (star["major"], star["minor"], star["colour"]) == (0.0, 0.0, (0xFF, 0xD4, 0x79))
    lone = labels["HD 2"]
    assert (lone["x"], lone["y"], lone["distance"]) == (pytest.approx(50.0), pytest.approx(550.0), 700.0)

    # Lifted galaxies carry their objects: by identifier, else by the ellipse holding the centre.
    galaxy = labels["NGC 1"]
    assert (galaxy["x"], galaxy["y"], galaxy["distance"]) == (pytest.approx(530.0), pytest.approx(190.0), 1e8)
    knot = labels["Knot"]
    assert (knot["x"], knot["y"], knot["distance"]) == (pytest.approx(400.0), pytest.approx(525.0), 2e8)


COLOURS = [
    ("NGC 7000", 0x55CFFF), ("NGC7000", 0x55CFFF), ("NGCX", 0xC1D1D3), ("  NGC 224 ", 0x55CFFF),
    ("pgc 12", 0xA1AED8), ("PGC12", 0xC1D1D3), ("PGC", 0xA1AED8), ("UGC 5", 0x79AFF5), ("LBN 437", 0xA2D96F),
    ("Ced 214", 0x70D7D0), ("Cederblad 214", 0x70D7D0), ("LDN 1622", 0xB4A3F0), ("B 33", 0xB4A3F0),
    ("B33", 0xB4A3F0), ("Barnard 33", 0xC1D1D3), ("SNR G1", 0xF18782), ("Sh2-155", 0xEE9A78),
    ("SH 2-155", 0xEE9A78), ("Sh2 155", 0xEE9A78), ("Sh2155", 0xC1D1D3), ("vdB 142", 0xEE9A78),
    ("M31", 0xF2CA72), ("m 31", 0xF2CA72), ("M", 0xC1D1D3), ("Mel 111", 0xC1D1D3), ("IC 434", 0x72DFB9),
    ("IC\u00a0434", 0x72DFB9), ("PGC\u2003 1", 0xA1AED8), ("Orion", 0xC1D1D3),
]


@pytest.mark.parametrize("identifier, colour", COLOURS)
def test_catalogue_colours(identifier, colour):
    assert vt.catalogue_colour(identifier) == ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)


def outline_catalog(objects, vertices, rings):
    """A sectioned catalog whose first object's detail record has one outline of `rings`."""
    shape = {"shape_id": "outline", "object_ref": "", "shape_kind": 4, "shape_subkind": 0, "first_note": "",
             "second_note": "", "geometry": {"type": "outline", "label": None, "rings": rings}}
    records = [detail_record({"object_id": objects[0]["object_id"], "members": [], "names": [], "links": [],
                              "shapes": [shape]})] + [b""] * (len(objects) - 1)
    index, data = detail_sections(records)
    vertex_bytes = np.array(vertices, "<f8").tobytes()
    return sectioned_catalog([
        canonical_section(v3_table(objects), len(objects)),
        section("DETAIL_INDEX", index, item_count=len(objects), item_size=16),
        section("DETAIL_DATA", data),
        section("OUTLINE_VERTICES", vertex_bytes, item_count=len(vertices), item_size=16)])


def test_outline_rings_follow_the_plate_solution_and_the_lift(tmp_path, wcs):
    sky = [wcs.pixel_to_world(x, y) for x, y in [(380, 280), (440, 290), (430, 340), (370, 330), (500, 100),
                                                 (520, 120)]]
    # A closed ring, an open one, an open one of a single point (dropped) and an empty one.
    rings = [(True, 0, 4), (False, 4, 2), (False, 0, 1), (True, 0, 0)]
    objects = [placed(wcs, "NGC 2000", 400, 300, 4.0, kind=0, object_id="obj:ngc2000", aliases=["obj:ngc2000"])]
    path = tmp_path / "objects.bin"
    path.write_bytes(outline_catalog(objects, sky, rings))
    lifted = [("NGC 2000", (400.0, 300.0, 60.0, 30.0, 0.0), (425.0, 310.0), 1e8)]
    rows, _ = vt.label_catalogued_objects(wcs, W, H, objects=path, lifted=lifted)
    [label] = rows
    assert label[0] == 2
    reference = WCS(wcs.fits_header_cards())
    pixels = reference.all_world2pix(np.array(sky), 0) + [25.0, 10.0]
    closed, open_ring = label[2]
    np.testing.assert_allclose(closed, np.vstack([pixels[:4], pixels[:1]]), atol=1e-6)
    np.testing.assert_allclose(open_ring, pixels[4:], atol=1e-6)


def test_errors_of_the_catalog(tmp_path, wcs):
    missing = tmp_path / "nothing.bin"
    with pytest.raises(RuntimeError, match=r"^labelling objects needs the object catalog: object catalog .*nothing.bin does not exist$"):
        vt.label_catalogued_objects(wcs, W, H, objects=missing)
    broken = tmp_path / "objects.bin"
    broken.write_bytes(b"not a catalog at all")
    with pytest.raises(RuntimeError, match=f"^failed to open {broken}: "):
        vt.label_catalogued_objects(wcs, W, H, objects=broken)


def test_threads_labelling_one_scene_share_the_stored_list(tmp_path, wcs):
    objects = [placed(wcs, f"NGC {i}", 50 + 70 * i, 300, 1.0 + i) for i in range(10)]
    rows, same = vt.label_catalogued_objects(wcs, W, H, objects=write(tmp_path, objects), threads=4)
    assert same and len(rows) == 10
