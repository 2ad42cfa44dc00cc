"""Opening the object catalog in its three layouts with every check, records and detail
records, against files written from the format descriptions."""

import struct

import pytest

import vantu_testing as vt
from catalog_files import tiles_per_band
from object_catalog_files import (canonical_section, detail_record, detail_sections, make_object, section,
                                  sectioned_catalog, v1_catalog, v1_record, v3_table)

M31 = make_object(kind=0, ra_deg=10.6847, dec_deg=41.269, magnitude=3.5, major_axis_arcmin=190.0,
                  minor_axis_arcmin=60.0, position_angle_deg=35.0, designation="M 31", common_name="Andromeda",
                  object_id="M31", source="test", aliases=["NGC 224"], other_names=["Andromeda Galaxy", "UGC 454"],
                  alternate_ids=["NGC224"], related_ids=["M32", "M110"])
NGC7000 = make_object(kind=3, ra_deg=314.75, dec_deg=44.33, magnitude=4.0, major_axis_arcmin=120.0,
                      designation="NGC 7000", common_name="North America Nebula", object_id="NGC7000")
POINT = make_object(kind=5, ra_deg=83.82, dec_deg=-5.39, designation="Point", object_id="P1")
OBJECTS = [M31, NGC7000, POINT]


def write(tmp_path, data):
    # A new file each time: rewriting the file of a mapped catalog still open would change it.
    path = tmp_path / f"objects-{len(list(tmp_path.iterdir()))}.bin"
    path.write_bytes(data)
    return path


def open_bytes(tmp_path, data):
    return vt.open_object_catalog(write(tmp_path, data))


def open_error(tmp_path, data):
    path = write(tmp_path, data)
    with pytest.raises(OSError) as raised:
        vt.open_object_catalog(path)
    message = str(raised.value)
    assert message.startswith(f"{path}: ")
    return message[len(f"{path}: "):]


def table_section(objects=OBJECTS, **options):
    return canonical_section(v3_table(objects), len(objects), **options)


def objects_of(catalog, count):
    return [vt.catalog_object(catalog, i) for i in range(count)]


# First layout


def v1_view(obj):
    """What a first-layout file keeps of an object."""
    kept = {k: obj[k] for k in ("kind", "ra_deg", "dec_deg", "magnitude", "major_axis_arcmin", "minor_axis_arcmin",
                                "position_angle_deg", "designation", "common_name")}
    return make_object(**kept)


def test_first_layout_reads_objects_and_derives_details(tmp_path):
    catalog = open_bytes(tmp_path, v1_catalog(OBJECTS) + b"ignored trailing bytes")
    assert vt.object_catalog_info(catalog) == {"layout": "list", "object_count": 3}
    assert objects_of(catalog, 3) == [v1_view(o) for o in OBJECTS]

    ellipse = vt.object_details(catalog, 0)
    member = "legacy:ordinal:0"
    assert ellipse["object_id"] == ""
    assert ellipse["members"] == [{"member_id": member, "source": "", "object": v1_view(M31), "identifiers": []}]
    assert ellipse["names"] == []  # first-layout objects have no other names
    assert ellipse["links"] == [(0, member, None, ""), (1, member, None, ""), (2, member, member + "#catalog-ellipse", "")]
    assert ellipse["shapes"] == [{
        "shape_id": member + "#catalog-ellipse", "object_ref": member, "shape_kind": 0, "shape_subkind": 0,
        "first_note": "", "second_note": "",
        "geometry": {"type": "ellipse", "ra_deg": 10.6847, "dec_deg": 41.269, "major_axis_arcmin": 190.0,
                     "minor_axis_arcmin": 60.0, "position_angle_deg": 35.0}}]
    point = vt.object_details(catalog, 2)
    assert point["links"][2] == (2, "legacy:ordinal:2", "legacy:ordinal:2#catalog-point", "")
    assert point["shapes"][0]["geometry"] == {"type": "point", "ra_deg": 83.82, "dec_deg": -5.39}


def test_first_layout_sizes_and_kinds(tmp_path):
    records = [v1_record(make_object(kind=200, major_axis_arcmin=-1.0, minor_axis_arcmin=0.0)),
               v1_record(make_object(major_axis_arcmin=3.5))]
    catalog = open_bytes(tmp_path, v1_catalog([], records=records))
    first, second = objects_of(catalog, 2)
    assert first["kind"] == 12 and first["major_axis_arcmin"] is None and first["minor_axis_arcmin"] is None
    assert second["major_axis_arcmin"] == 3.5 and second["minor_axis_arcmin"] is None
    shape = vt.object_details(catalog, 1)["shapes"][0]["geometry"]
    assert shape["type"] == "ellipse" and shape["major_axis_arcmin"] == 3.5 and shape["minor_axis_arcmin"] is None


def test_empty_first_layout(tmp_path):
    catalog = open_bytes(tmp_path, v1_catalog([]))
    assert vt.object_catalog_info(catalog)["object_count"] == 0
    assert vt.find_object_shapes(catalog, "") == []


@pytest.mark.parametrize("data, message", [
    (b"VANTUOB1", "failed to fill whole buffer"),
    (b"VANT", "failed to fill whole buffer"),
    (b"VANTUOB2" + b"\0" * 40, "not a vantu object catalog"),
    (b"VANTUOB1" + struct.pack("<I", 2) + b"\0" * 73, "object count cannot fit in the catalog file"),
    (b"VANTUOB1" + struct.pack("<I", 1) + b"\0" * 33 + struct.pack("<H", 10) + b"ab", "failed to fill whole buffer"),
    (v1_catalog([], count=2, records=[v1_record(POINT)]) + b"\0" * 36, "failed to fill whole buffer"),
    (v1_catalog([], records=[v1_record(make_object(designation=b"\xff"))]),
     "invalid utf-8 sequence of 1 bytes from index 0"),
    (v1_catalog([], records=[v1_record(make_object(common_name=b"ab\xe2\x82"))]),
     "incomplete utf-8 byte sequence from index 2"),
    (v1_catalog([], records=[v1_record(make_object(common_name=b"a\xe2\x28b"))]),
     "invalid utf-8 sequence of 1 bytes from index 1"),
])
def test_first_layout_errors(tmp_path, data, message):
    assert open_error(tmp_path, data) == message


def test_system_errors_pass_through(tmp_path):
    with pytest.raises(OSError, match=r"missing\.bin: No such file or directory$"):
        vt.open_object_catalog(tmp_path / "missing.bin")
    with pytest.raises(OSError, match="Is a directory"):
        vt.open_object_catalog(tmp_path)


# Table layout


def test_table_layout_decodes_records_on_demand(tmp_path):
    catalog = open_bytes(tmp_path, v3_table(OBJECTS, band_count=6))
    info = vt.object_catalog_info(catalog)
    assert info["layout"] == "table" and info["object_count"] == 3 and info["band_count"] == 6
    assert objects_of(catalog, 3) == OBJECTS
    assert vt.object_details(catalog, 0) is None  # derived only by the lookups
    with pytest.raises(OSError, match="^object record index is out of bounds$"):
        vt.catalog_object(catalog, 3)


def test_table_layout_keeps_sizes_and_clamps_kinds(tmp_path):
    odd = make_object(kind=13, major_axis_arcmin=-1.0, minor_axis_arcmin=0.0)
    catalog = open_bytes(tmp_path, v3_table([odd, odd], kinds={1: 200}))
    first, second = objects_of(catalog, 2)
    assert first["kind"] == 13 and second["kind"] == 12
    assert first["major_axis_arcmin"] == -1.0 and first["minor_axis_arcmin"] == 0.0


def header_u64(offset, value):
    return {offset: struct.pack("<Q", value)}


@pytest.mark.parametrize("data, message", [
    (b"VANTUOB3" + b"\0" * 90, "not a vantu v3 object catalog"),
    (v3_table(OBJECTS, patch={8: struct.pack("<I", 100)}), "invalid object catalog header"),
    (v3_table(OBJECTS, patch={12: struct.pack("<I", 0)}), "invalid object catalog header"),
    (v3_table(OBJECTS, patch={12: struct.pack("<I", 4097)}), "invalid object catalog header"),
    (v3_table(OBJECTS, patch=header_u64(40, 2**64 - 1)), "object catalog is too large for the v3 format"),
    (v3_table(OBJECTS, patch=header_u64(56, 368)), "object catalog section bounds are inconsistent"),
    (v3_table(OBJECTS, patch=header_u64(48, 96)), "object catalog section bounds are inconsistent"),
    (v3_table(OBJECTS, trailing=b"\0"), "object catalog section bounds are inconsistent"),
    (v3_table(OBJECTS, tile_total=sum(tiles_per_band(4)) - 1), "object catalog tile count is inconsistent"),
])
def test_table_layout_errors(tmp_path, data, message):
    assert open_error(tmp_path, data) == message


def record_patch(index, offset, raw):
    return {104 + 84 * index + offset: raw}


@pytest.mark.parametrize("patch, message", [
    (record_patch(1, 1, b"\1"), "object record reserved bytes are nonzero"),
    (record_patch(1, 36, struct.pack("<IH", 0xFFFFFFF0, 32)), "object string reference is out of bounds"),
    (record_patch(1, 48, struct.pack("<IH", 0, 0xFFFF)), "object string reference is out of bounds"),
    (record_patch(1, 60, struct.pack("<IH", 3, 100)), "object string list is out of bounds"),
    (record_patch(1, 78, struct.pack("<IH", 0xFFFFFFFF, 1)), "object string list is out of bounds"),
])
def test_record_errors(tmp_path, patch, message):
    catalog = open_bytes(tmp_path, v3_table(OBJECTS, patch=patch))
    assert vt.catalog_object(catalog, 0) == M31
    with pytest.raises(OSError, match=f"^{message}$"):
        vt.catalog_object(catalog, 1)


def test_record_text_must_be_utf8(tmp_path):
    catalog = open_bytes(tmp_path, v3_table([make_object(designation=b"\xc0\x80")], names=[]))
    with pytest.raises(OSError, match="^object string is not UTF-8$"):
        vt.catalog_object(catalog, 0)


# Sectioned layout


def test_sectioned_layout_with_every_known_section(tmp_path):
    index, data = detail_sections([b"\0" * 5] * 3)
    sections = [
        section("CAPABILITIES", struct.pack("<Q", 0xDEADBEEF), item_count=1, item_size=8),
        section("PROVENANCE_JSON", b'{"built": "test"}'),
        table_section(),
        section("OUTLINE_VERTICES", b"\0" * 32, item_count=2, item_size=16),
        section("DETAIL_INDEX", index, item_count=3, item_size=16),
        section("DETAIL_DATA", data),
        section("FUTURE_THING", b"zz", flags=0),
    ]
    catalog = open_bytes(tmp_path, sectioned_catalog(sections, gap=8))
    info = vt.object_catalog_info(catalog)
    assert info["layout"] == "sectioned" and info["object_count"] == 3
    assert info["capabilities"] == 0xDEADBEEF and info["unknown_section_count"] == 1
    assert [name for name, _ in info["sections"]] == ["CAPABILITIES", "PROVENANCE_JSON", "CANONICAL_V3",
                                                      "OUTLINE_VERTICES", "DETAIL_INDEX", "DETAIL_DATA"]
    assert info["provenance_json"][1] == len(b'{"built": "test"}')
    assert objects_of(catalog, 3) == OBJECTS


def test_sectioned_layout_without_optional_sections(tmp_path):
    catalog = open_bytes(tmp_path, sectioned_catalog([table_section()]))
    info = vt.object_catalog_info(catalog)
    assert info["capabilities"] == 0 and info["detail_index"] is None and info["outline_vertices"] is None
    assert vt.object_details(catalog, 0) is None


def test_reserved_bytes_are_free_after_revision_zero(tmp_path):
    sections = [table_section(reserved=(7, 9))]
    data = sectioned_catalog(sections, revision=1, header_reserved=b"\1" * 24)
    assert vt.object_catalog_info(open_bytes(tmp_path, data))["object_count"] == 3
    assert open_error(tmp_path, sectioned_catalog(sections)) == "object section reserved fields are nonzero"


def test_touching_sections_pass(tmp_path):
    # Provenance right after the directory, the table right after it.
    sections = [section("PROVENANCE_JSON", b"{}" * 4), table_section()]
    assert vt.object_catalog_info(open_bytes(tmp_path, sectioned_catalog(sections)))["object_count"] == 3
    sections[0]["length"] = 9
    assert open_error(tmp_path, sectioned_catalog(sections)) == "object catalog sections overlap"


def corrupted(**header):
    """A one-section file with header fields overwritten."""
    data = bytearray(sectioned_catalog([table_section()]))
    for offset, raw in header.items():
        at = int(offset[1:])
        data[at:at + len(raw)] = raw
    return bytes(data)


SINGLETON_TABLE = [table_section()]


@pytest.mark.parametrize("data, message", [
    (b"VANTUOB\0" + b"\0" * 40, "not a vantu v4 object catalog"),
    (corrupted(o8=struct.pack("<H", 2)), "unsupported or invalid object container header"),
    (corrupted(o12=struct.pack("<I", 60)), "unsupported or invalid object container header"),
    (corrupted(o16=struct.pack("<Q", 72)), "unsupported or invalid object container header"),
    (corrupted(o28=struct.pack("<I", 88)), "unsupported or invalid object container header"),
    (corrupted(o32=struct.pack("<Q", 12)), "unsupported or invalid object container header"),
    (corrupted(o63=b"\1"), "unsupported or invalid object container header"),
    (corrupted(o24=struct.pack("<I", 1000)), "truncated object section directory"),
    (sectioned_catalog([table_section(), table_section()]), "duplicate object section instance"),
    (sectioned_catalog([table_section(schema_version=4)]), "unsupported object section schema"),
    (sectioned_catalog([table_section(), section("DETAIL_DATA", schema_version=2)]),
     "unsupported object section schema"),
    (sectioned_catalog([table_section(), section("FUTURE_THING", flags=1)]),
     "object catalog requires an unknown section capability"),
    (sectioned_catalog([table_section(), section("FUTURE_THING", offset=64 + 2 * 96 + 8, length=8)]),
     "object catalog sections overlap"),
    (sectioned_catalog([table_section(), section("PROVENANCE_JSON", offset=2**64 - 8, length=16)]),
     "object section range overflow"),
    (sectioned_catalog([table_section(), section("PROVENANCE_JSON", offset=4, length=8)]),
     "object section is out of bounds or unaligned"),
    (sectioned_catalog([table_section(), section("PROVENANCE_JSON", offset=64, length=8)]),
     "object section is out of bounds or unaligned"),
    (sectioned_catalog([table_section(), section("PROVENANCE_JSON", offset=1 << 20, length=8)]),
     "object section is out of bounds or unaligned"),
    (sectioned_catalog([table_section(), section("PROVENANCE_JSON", b"x" * 16),
                        section("CAPABILITIES", offset=64 + 3 * 96 + 8, length=0)]),
     "object catalog sections overlap"),
    (sectioned_catalog([table_section(), section("OUTLINE_VERTICES", b"v" * 16, item_count=1, item_size=16),
                        section("OUTLINE_VERTICES", b"v" * 16, instance=1, item_count=1, item_size=16)]),
     "multiple instances of a singleton object section"),
    (sectioned_catalog([section("PROVENANCE_JSON", b"{}")]), "object catalog has no canonical query section"),
    (sectioned_catalog([table_section(flags=0)]), "canonical object section must be required"),
    (sectioned_catalog([canonical_section(b"VANTUOB1" + b"\0" * 100, 3)]), "not a vantu v3 object catalog"),
    (sectioned_catalog([table_section(item_count=2)]), "canonical object count is inconsistent"),
    (sectioned_catalog([table_section(), section("DETAIL_INDEX", b"\0" * 48, item_count=3, item_size=16)]),
     "object detail sections are incomplete"),
    (sectioned_catalog([table_section(), section("DETAIL_DATA", b"\0" * 8)]),
     "object detail sections are incomplete"),
    (sectioned_catalog([table_section(), section("DETAIL_INDEX", b"\0" * 48, item_count=3, item_size=12),
                        section("DETAIL_DATA")]), "object detail index shape is inconsistent"),
    (sectioned_catalog([table_section(), section("DETAIL_INDEX", b"\0" * 32, item_count=3, item_size=16),
                        section("DETAIL_DATA")]), "object detail index shape is inconsistent"),
    (sectioned_catalog([table_section(), section("OUTLINE_VERTICES", b"\0" * 32, item_count=3, item_size=16)]),
     "outline vertex section shape is inconsistent"),
    (sectioned_catalog([table_section(), section("OUTLINE_VERTICES", b"\0" * 32, item_count=4, item_size=8)]),
     "outline vertex section shape is inconsistent"),
    (sectioned_catalog([table_section(), section("CAPABILITIES", b"\0" * 16, item_count=1, item_size=8)]),
     "object capabilities section is invalid"),
    (sectioned_catalog([table_section(), section("CAPABILITIES", b"\0" * 8, item_count=2, item_size=8)]),
     "object capabilities section is invalid"),
])
def test_sectioned_layout_errors(tmp_path, data, message):
    assert open_error(tmp_path, data) == message


# Stored detail records

RING_VERTICES = [(1.0, 2.0), (3.0, 4.0), (5.0, 6.0)]

STORED = {
    "object_id": "M31",
    "members": [{"member_id": "m31-core", "source": "survey", "object": M31,
                 "identifiers": [("PGC", "2557", None), ("LEDA", "2557", "alias")]}],
    "names": [(1, "Andromeda Galaxy", "m31-core", ""), (4, "M 31", "m31-core", "Messier")],
    "links": [(0, "m31-core", None, ""), (3, None, "m31-outline", "traced")],
    "shapes": [
        {"shape_id": "m31-ellipse", "object_ref": "m31-core", "shape_kind": 1, "shape_subkind": 3,
         "first_note": "a", "second_note": "b",
         "geometry": {"type": "ellipse", "ra_deg": 10.5, "dec_deg": 41.25, "major_axis_arcmin": 190.0,
                      "minor_axis_arcmin": None, "position_angle_deg": 35.0}},
        {"shape_id": "m31-outline", "object_ref": "m31-core", "shape_kind": 4, "shape_subkind": 0,
         "first_note": "", "second_note": "",
         "geometry": {"type": "outline", "label": "outer", "rings": [(True, 1, 2), (False, 0, 1), (False, 3, 0)]}},
        {"shape_id": "point", "object_ref": "", "shape_kind": 0, "shape_subkind": 0, "first_note": "",
         "second_note": "", "geometry": {"type": "point", "ra_deg": -1.0, "dec_deg": 2.0}},
    ],
}


def resolved(details):
    """The record as read: stored rings become their vertices."""
    out = dict(details, shapes=[])
    for shape in details["shapes"]:
        geometry = shape["geometry"]
        if geometry["type"] == "outline":
            rings = [(flag, RING_VERTICES[first:first + count]) for flag, first, count in geometry["rings"]]
            shape = dict(shape, geometry=dict(geometry, rings=rings))
        out["shapes"].append(shape)
    return out


def detail_catalog(records, *, outline=True, index_revision=0, reserved=None, objects=OBJECTS, data_extra=b""):
    index, data = detail_sections(records, reserved=reserved)
    sections = [canonical_section(v3_table(objects), len(objects)),
                section("DETAIL_INDEX", index, item_count=len(objects), item_size=16, schema_revision=index_revision),
                section("DETAIL_DATA", data + data_extra)]
    if outline:
        vertices = b"".join(struct.pack("<dd", *v) for v in RING_VERTICES)
        sections.append(section("OUTLINE_VERTICES", vertices, item_count=3, item_size=16))
    return sectioned_catalog(sections)


def test_stored_detail_records_are_decoded_and_resolved(tmp_path):
    records = [detail_record(STORED) + b"ignored", detail_record(dict(STORED, shapes=[], object_id="x")), b"\0" * 5]
    catalog = open_bytes(tmp_path, detail_catalog(records))
    assert vt.object_details(catalog, 0) == resolved(STORED)
    assert vt.object_details(catalog, 1) == dict(STORED, shapes=[], object_id="x")
    assert vt.object_details(catalog, 2) == {"object_id": "", "members": [], "names": [], "links": [], "shapes": []}
    with pytest.raises(OSError, match="^object detail index is out of bounds$"):
        vt.object_details(catalog, 3)


def test_empty_ring_without_outline_section(tmp_path):
    empty_ring = {"shape_id": "s", "object_ref": "", "shape_kind": 0, "shape_subkind": 0, "first_note": "",
                  "second_note": "", "geometry": {"type": "outline", "label": None, "rings": [(False, 0, 0)]}}
    record = detail_record(dict(STORED, shapes=[empty_ring]))
    catalog = open_bytes(tmp_path, detail_catalog([record] * 3, outline=False))
    assert vt.object_details(catalog, 0)["shapes"][0]["geometry"]["rings"] == [(False, [])]
    one_vertex = dict(empty_ring, geometry=dict(empty_ring["geometry"], rings=[(False, 0, 1)]))
    catalog = open_bytes(tmp_path, detail_catalog([detail_record(dict(STORED, shapes=[one_vertex]))] * 3,
                                                  outline=False))
    with pytest.raises(OSError, match="^outline vertex range is out of bounds$"):
        vt.object_details(catalog, 0)


def with_ring(first, count):
    shape = dict(STORED["shapes"][1], geometry=dict(STORED["shapes"][1]["geometry"], rings=[(True, first, count)]))
    return detail_record(dict(STORED, shapes=[shape]))


def stored_kind(kind_bytes):
    """A record whose one member's kind is encoded as the given varint bytes."""
    head = b"\0" + b"\1" + b"\0\0"  # object_id "", one member with empty id and source
    return head + kind_bytes + b"\0" * 16 + b"\0" * 4 + b"\0" * 8 + b"\0"


@pytest.mark.parametrize("record, message", [
    (b"", "Hit the end of buffer, expected more data"),
    (detail_record(STORED)[:-1], "Hit the end of buffer, expected more data"),
    (b"\5abc", "Hit the end of buffer, expected more data"),
    (b"\2\xff\xfe", "Tried to parse invalid utf-8"),
    (b"\xff" * 10 + b"\2", "Found a varint that didn't terminate"),
    (stored_kind(b"\x0e"), "Deserialization failed: variant index 14 is out of range"),
    (stored_kind(b"\x80\x80\x80\x80\x10"), "Found a varint that didn't terminate"),
    (stored_kind(b"\x8d\x80\x80\x80\x00") + b"\0", "Hit the end of buffer, expected more data"),
    (b"\0\0\1\5" + b"\0" * 3, "Deserialization failed: variant index 5 is out of range"),
    (b"\0\0\0\1\0\2", "Found an Option discriminant that wasn't 0 or 1"),
    (b"\0\0\0\0\1" + b"\0" * 6 + b"\2\0\1\2\0\0", "Found a bool that wasn't 0 or 1"),
    (with_ring(2**60, 0), "outline vertex offset overflow"),
    (with_ring(4, 0), "outline vertex range is out of bounds"),
    (with_ring(2, 2), "outline vertex range is out of bounds"),
])
def test_detail_record_errors(tmp_path, record, message):
    catalog = open_bytes(tmp_path, detail_catalog([record, detail_record(STORED), b""]))
    with pytest.raises(OSError) as raised:
        vt.object_details(catalog, 0)
    assert str(raised.value) == message
    assert vt.object_details(catalog, 1) == resolved(STORED)


def test_ring_ending_at_the_section_end_is_valid(tmp_path):
    catalog = open_bytes(tmp_path, detail_catalog([with_ring(3, 0), with_ring(1, 2), b""]))
    assert vt.object_details(catalog, 0)["shapes"][0]["geometry"]["rings"] == [(True, [])]
    assert vt.object_details(catalog, 1)["shapes"][0]["geometry"]["rings"] == [(True, RING_VERTICES[1:])]


def test_detail_ranges(tmp_path):
    record = detail_record(STORED)
    catalog = open_bytes(tmp_path, detail_catalog([record] * 3, reserved={1: b"\0\0\0\1"}))
    with pytest.raises(OSError, match="^object detail range is invalid$"):
        vt.object_details(catalog, 1)
    relaxed = open_bytes(tmp_path, detail_catalog([record] * 3, reserved={1: b"\0\0\0\1"}, index_revision=1))
    assert vt.object_details(relaxed, 1) == resolved(STORED)

    index, data = detail_sections([record] * 3)
    past_end = struct.pack("<QI", len(data) - len(record) + 1, len(record))
    overflowing = struct.pack("<QI", 2**64 - 1, 2)
    index = index[:16] + past_end + index[28:32] + overflowing + index[44:]
    vertices = b"".join(struct.pack("<dd", *v) for v in RING_VERTICES)
    sections = [canonical_section(v3_table(OBJECTS), 3), section("DETAIL_INDEX", index, item_count=3, item_size=16),
                section("DETAIL_DATA", data), section("OUTLINE_VERTICES", vertices, item_count=3, item_size=16)]
    catalog = open_bytes(tmp_path, sectioned_catalog(sections))
    assert vt.object_details(catalog, 0) == resolved(STORED)
    for index in (1, 2):
        with pytest.raises(OSError, match="^object detail range is invalid$"):
            vt.object_details(catalog, index)
