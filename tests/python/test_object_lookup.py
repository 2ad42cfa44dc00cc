"""Name keys, the name index search, lookups by name and shapes by identifier in every layout."""

import struct

import pytest

import vantu_testing as vt
from object_catalog_files import (canonical_section, detail_record, detail_sections, make_object, name_key,
                                  section, sectioned_catalog, v1_catalog, v3_table)


@pytest.mark.parametrize("name, key", [
    ("M 31", "M31"), ("m031", "M31"), ("M-031", "M31"), ("NGC 0891", "NGC891"), ("IC 0000", "IC0"),
    ("Sh 2-155", "SH2155"), ("sh2-0155", "SH2155"), ("SH2", "SH2"), ("Sh2 A", "SH20A"),
    ("Sharpless 2-155", "SHARPLESS2155"), ("3C 273", "3C273"), ("NGC 2264-01", "NGC226401"),
    ("Barnard's Loop", "BARNARDSLOOP"), ("Straße 5", "STRASSE5"), ("-- ! --", ""), ("", ""),
    ("NGC 7000 A 007", "NGC7000A007"), ("ﬁ 0012", "FI12"), ("Ωmega ①②", "ΩMEGA①②"), ("٣٠ Dor", "٣٠DOR"),
    ("abc", "ABC"), ("00", "0"),
])
def test_name_keys(name, key):
    assert vt.normalize_object_name(name) == key
    assert name_key(name) == key  # the test writer's keys agree


def obj(designation, object_id="", **fields):
    return make_object(designation=designation, object_id=object_id, **fields)


KEYED = [obj("M 3", "M3"), obj("M 31", "M31", major_axis_arcmin=190.0), obj("M 32", "M32")]
KEYED_NAMES = [("M 3", 0), ("M31", 1), ("m 031", 1), ("M 32", 2)]


@pytest.fixture
def keyed(tmp_path):
    path = tmp_path / "objects.bin"
    path.write_bytes(v3_table(KEYED, names=KEYED_NAMES))
    return vt.open_object_catalog(path)


def test_lower_bound_and_lookup(keyed):
    assert [vt.name_key_lower_bound(keyed, key) for key in ("", "M3", "M31", "M310", "M32", "M4", "\uffff")] == \
        [0, 0, 1, 3, 3, 4, 4]
    matches = vt.lookup_objects_by_name(keyed, "m-31")
    assert [(o["designation"], name) for o, name in matches] == [("M 31", "M31"), ("M 31", "m 031")]
    assert vt.lookup_objects_by_name(keyed, "M 4") == []
    assert vt.lookup_objects_by_name(keyed, "?!") == []


def test_lookup_of_several_objects_under_one_key(tmp_path):
    objects = [obj("Pleiades", "M45"), obj("Seven Sisters", "S7"), obj("Other")]
    path = tmp_path / "objects.bin"
    path.write_bytes(v3_table(objects, names=[("Other", 2), ("PLEIADES", 1), ("pleiades", 0)]))
    catalog = vt.open_object_catalog(path)
    matches = vt.lookup_objects_by_name(catalog, "Pleiades")
    assert [(o["object_id"], name) for o, name in matches] == [("S7", "PLEIADES"), ("M45", "pleiades")]


def patched_catalog(tmp_path, at, raw):
    """KEYED with bytes of name-index entry 2 (an "M31" entry) overwritten from `at`."""
    table = bytearray(v3_table(KEYED, names=KEYED_NAMES))
    start = struct.unpack_from("<Q", table, 72)[0] + 32 + at
    table[start:start + len(raw)] = raw
    path = tmp_path / "objects.bin"
    path.write_bytes(bytes(table))
    return vt.open_object_catalog(path)


@pytest.mark.parametrize("at, raw, message", [
    (0, struct.pack("<IH", 0xFFFFFFFF, 3), "object string reference is out of bounds"),
    (6, struct.pack("<IH", 0xFFFFFFFF, 3), "object string reference is out of bounds"),
    (12, struct.pack("<I", 99), "object record index is out of bounds"),
])
def test_lookup_failures_pass_through(tmp_path, at, raw, message):
    catalog = patched_catalog(tmp_path, at, raw)
    with pytest.raises(OSError, match=f"^{message}$"):
        vt.lookup_objects_by_name(catalog, "M31")


def test_shapes_by_identifier_in_a_table(keyed):
    (ellipse,) = vt.find_object_shapes(keyed, "M31")
    assert ellipse["shape_id"] == "M31#catalog-ellipse" and ellipse["object_ref"] == "M31"
    assert ellipse["geometry"]["major_axis_arcmin"] == 190.0
    (point,) = vt.find_object_shapes(keyed, "M32")
    assert point["shape_id"] == "M32#catalog-point" and point["geometry"]["type"] == "point"
    # The key matches but the identifier is compared exactly.
    assert vt.find_object_shapes(keyed, "m31") == []
    assert vt.find_object_shapes(keyed, "M 31") == []
    assert vt.find_object_shapes(keyed, "") == []
    assert vt.derived_object_details(keyed, 1, "M31")["shapes"] == [ellipse]


def test_shapes_in_a_first_layout_catalog(tmp_path):
    path = tmp_path / "objects.bin"
    path.write_bytes(v1_catalog([obj("NGC 7000", major_axis_arcmin=120.0)]))
    catalog = vt.open_object_catalog(path)
    assert vt.find_object_shapes(catalog, "NGC7000") == []  # first-layout objects have no identifiers
    assert vt.find_object_shapes(catalog, "")[0]["shape_id"] == "legacy:ordinal:0#catalog-ellipse"


def outline_record(object_id):
    shape = {"shape_id": object_id + "-outline", "object_ref": object_id, "shape_kind": 2, "shape_subkind": 1,
             "first_note": "", "second_note": "",
             "geometry": {"type": "outline", "label": None, "rings": [(True, 0, 1)]}}
    return detail_record({"object_id": object_id, "members": [], "names": [], "links": [], "shapes": [shape]})


def sectioned(tmp_path, objects, names, records=None):
    sections = [canonical_section(v3_table(objects, names=names), len(objects))]
    if records is not None:
        index, data = detail_sections(records)
        sections += [section("DETAIL_INDEX", index, item_count=len(objects), item_size=16),
                     section("DETAIL_DATA", data),
                     section("OUTLINE_VERTICES", struct.pack("<dd", 314.7, 44.5), item_count=1, item_size=16)]
    path = tmp_path / f"objects-{len(list(tmp_path.iterdir()))}.bin"  # the first stays mapped
    path.write_bytes(sectioned_catalog(sections))
    return vt.open_object_catalog(path)


def test_shapes_by_identifier_in_a_sectioned_catalog(tmp_path):
    objects = [obj("NGC 7000 twin", "NGC7000-B"), obj("NGC 7000", "NGC7000", major_axis_arcmin=120.0)]
    names = [("NGC 7000", 1), ("NGC7000", 1), ("NGC 7000-B", 0)]
    # The second record is broken: reading it would fail, so it is never decoded.
    catalog = sectioned(tmp_path, objects, names, [b"", outline_record("NGC7000")])
    (shape,) = vt.find_object_shapes(catalog, "NGC7000")
    assert shape["shape_id"] == "NGC7000-outline"
    assert shape["geometry"]["rings"] == [(True, [(314.7, 44.5)])]
    assert vt.find_object_shapes(catalog, "ngc7000") == []
    with pytest.raises(OSError, match="^Hit the end of buffer, expected more data$"):
        vt.find_object_shapes(catalog, "NGC7000-B")
    # Without detail sections an object found has no shapes.
    assert vt.find_object_shapes(sectioned(tmp_path, objects, names), "NGC7000") == []
