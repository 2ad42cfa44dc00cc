"""The canonical catalog digest against hashlib, and the object-distance file tied to its
catalog by it: every check, the lookups and the per-kind defaults."""

import hashlib
import math
import struct

import pytest

import vantu_testing as vt
from object_catalog_files import (canonical_object, canonical_section, distance_file, list_digest, make_object,
                                  sectioned_catalog, v1_catalog, v3_table, varint)

OBJECTS = [
    make_object(kind=2, ra_deg=10.0, dec_deg=20.0, magnitude=0.0, designation="NGC 104", common_name="47 Tuc",
                object_id="NGC104"),
    make_object(kind=7, ra_deg=83.8, dec_deg=-5.4, major_axis_arcmin=65.0, minor_axis_arcmin=60.0,
                position_angle_deg=-12.5, designation="M 42", object_id="M42", source="src",
                aliases=["NGC 1976"], other_names=["Orion"], alternate_ids=["", "ORION", "NGC1976"],
                related_ids=["M43"]),
    make_object(kind=9, ra_deg=1.0, dec_deg=2.0, designation="Nine"),
    make_object(kind=7, ra_deg=3.0, dec_deg=4.0, designation="Seven", object_id="NONE"),
]


def write(tmp_path, data, name):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def open_catalog(tmp_path, data, name="objects.bin"):
    # A mapped catalog's file must not be rewritten while it is open: each gets its own name.
    return vt.open_object_catalog(write(tmp_path, data, name))


@pytest.mark.parametrize("value, encoded", [
    (0, "00"), (127, "7f"), (128, "8001"), (300, "ac02"), (16384, "808001"), (4294967295, "ffffffff0f"),
    (18446744073709551615, "ff" * 9 + "01"),
])
def test_writer_varints(value, encoded):
    # The writer's encoder is the one the C++ test checks against the engine's.
    assert varint(value).hex() == encoded


def test_canonical_encoding_of_a_bare_object():
    bare = make_object(kind=2)
    assert len(canonical_object(bare)) == 29
    assert canonical_object(make_object(magnitude=0.0))[17:22] == b"\1\0\0\0\0"


def v1_view(obj):
    keep = ("kind", "ra_deg", "dec_deg", "magnitude", "major_axis_arcmin", "minor_axis_arcmin",
            "position_angle_deg", "designation", "common_name")
    return make_object(**{k: obj[k] for k in keep})


def test_list_digest(tmp_path):
    catalog = open_catalog(tmp_path, v1_catalog(OBJECTS))
    digest = vt.object_catalog_digest(catalog)
    assert digest == list_digest([v1_view(o) for o in OBJECTS])
    bare = open_catalog(tmp_path, v1_catalog([make_object(kind=2)]))
    expected = hashlib.sha256(bytes.fromhex("1d00000000000000") + b"\2" + b"\0" * 28).digest()
    assert vt.object_catalog_digest(bare) == expected
    assert vt.object_catalog_digest(open_catalog(tmp_path, v1_catalog([]))) == hashlib.sha256(b"").digest()
    reordered = open_catalog(tmp_path, v1_catalog(OBJECTS[::-1]))
    assert vt.object_catalog_digest(reordered) != digest


def test_table_and_sectioned_digests(tmp_path):
    table = v3_table(OBJECTS[:3])
    assert vt.object_catalog_digest(open_catalog(tmp_path, table)) == hashlib.sha256(table).digest()
    # A padding byte changes the digest although every object reads the same.
    padded = bytearray(table)
    padding_at = 104 + 84 * 3
    assert padding_at % 8 != 0
    padded[padding_at] = 1
    catalog = open_catalog(tmp_path, bytes(padded), "padded.bin")
    assert [vt.catalog_object(catalog, i) for i in range(3)] == OBJECTS[:3]
    assert vt.object_catalog_digest(catalog) == hashlib.sha256(bytes(padded)).digest()
    stored = bytes(range(32))
    sectioned = open_catalog(tmp_path, sectioned_catalog([canonical_section(table, 3, digest=stored)]), "v4.bin")
    assert vt.object_catalog_digest(sectioned) == stored


ENTRIES = [
    {"id": "M42", "distance": 412.0, "lower": 400.0, "upper": float("inf"), "note": "Orion", "reference": None,
     "source": 1, "method": 1, "basis": 0},
    {"id": "NGC104", "distance": 4450.0, "reference": "47 Tuc", "method": 11, "basis": 3},
    {"id": "NGC1976", "distance": 390.0, "basis": 1},
    {"id": "ORION", "distance": 414.0, "method": 10, "basis": 2},
]
SOURCES = [("Gaia", "DR3", "2022", "parallax"), ("Menten", "2007", "", "VLBA")]


@pytest.fixture
def table_catalog(tmp_path):
    return open_catalog(tmp_path, v3_table(OBJECTS))


def read(tmp_path, catalog, data):
    return vt.read_object_distances(write(tmp_path, data, "object-distances.bin"), catalog)


def test_lookups_and_defaults(tmp_path, table_catalog):
    digest = vt.object_catalog_digest(table_catalog)
    distances = read(tmp_path, table_catalog, distance_file(digest, ENTRIES, sources=SOURCES, label="build 7"))
    assert vt.object_distances_info(distances) == {"label": "build 7", "sources": [list(s) for s in SOURCES],
                                                   "entry_count": 4}
    assert vt.find_object_distance_entry(distances, "M42") == {
        "lower_pc": 400.0, "upper_pc": None, "object_id": "M42", "distance_pc": 412.0, "source": 1, "note": "Orion",
        "reference_object": None, "basis": "measured", "method": "parallax"}
    globular = vt.object_distance_for(distances, table_catalog, 0)
    assert globular["reference_object"] == "47 Tuc" and globular["method"] == "unspecified"
    assert globular["basis"] == "nearby-cloud" and globular["lower_pc"] is None and globular["note"] is None
    assert vt.find_object_distance_entry(distances, "ORION")["method"] == "membership"
    for absent in ("M4", "", "M42 ", "m42", "A", "Z"):
        assert vt.find_object_distance_entry(distances, absent) is None

    # Its own entry first; the first alternate found (empty ones skipped); the kind default.
    assert vt.object_distance_for(distances, table_catalog, 1)["object_id"] == "M42"
    by_alternate = make_object(kind=7, object_id="", alternate_ids=["", "NGC1976", "ORION"])
    alternate_catalog = open_catalog(tmp_path, v3_table([by_alternate]), "alternate.bin")
    alternates = read(tmp_path, alternate_catalog,
                      distance_file(vt.object_catalog_digest(alternate_catalog), ENTRIES, sources=SOURCES))
    found = vt.object_distance_for(alternates, alternate_catalog, 0)
    assert found["object_id"] == "NGC1976" and found["basis"] == "contained" and found["distance_pc"] == 390.0
    assert vt.object_distance_for(distances, table_catalog, 2) is None  # kind 9 has no default
    assert vt.object_distance_for(distances, table_catalog, 3) == {
        "lower_pc": 140.0, "upper_pc": 590.0, "object_id": "NONE", "distance_pc": 200.0, "source": None,
        "note": None, "reference_object": None, "basis": "kind-default", "method": "unspecified"}


@pytest.mark.parametrize("kind, default", [
    (0, (167000000, 78000000, 290000000)), (1, (1780, 910, 3130)), (2, (8300, 5300, 14200)),
    (3, (1140, 290, 3100)), (4, (2630, 1200, 4610)), (5, (2690, 1020, 5090)), (6, (4500, 1820, 9550)),
    (7, (200, 140, 590)), (8, (1820, 490, 3120)), (9, None), (10, None), (11, (1400, 860, 2000)), (12, None),
    (13, None),
])
def test_kind_defaults(tmp_path, kind, default):
    catalog = open_catalog(tmp_path, v1_catalog([make_object(kind=kind)]))
    distances = read(tmp_path, catalog, distance_file(vt.object_catalog_digest(catalog), [], sources=[]))
    found = vt.object_distance_for(distances, catalog, 0)
    if default is None:
        assert found is None
    else:
        assert (found["distance_pc"], found["lower_pc"], found["upper_pc"]) == default
        assert found["basis"] == "kind-default" and found["object_id"] == ""


def test_file_ending_after_its_label(tmp_path, table_catalog):
    data = distance_file(vt.object_catalog_digest(table_catalog), [], sources=[], label="")
    assert len(data) == 54
    distances = read(tmp_path, table_catalog, data)
    assert vt.find_object_distance_entry(distances, "M42") is None
    assert vt.object_distance_for(distances, table_catalog, 1)["basis"] == "kind-default"


def test_distance_file_for_another_build(tmp_path, table_catalog):
    other = bytes(range(1, 33))
    with pytest.raises(OSError) as raised:
        read(tmp_path, table_catalog, distance_file(other, ENTRIES, sources=SOURCES))
    own = vt.object_catalog_digest(table_catalog).hex()
    assert str(raised.value) == (
        f"the object distance file was built for object catalog {other.hex()}, but this object catalog is {own}; "
        "object IDs change between catalog builds, so use the distance file published with this objects.bin or "
        "rebuild it with `vantu build-data object-distances`")


def entry(**fields):
    return dict({"id": "A", "distance": 1.0}, **fields)


GOOD = [entry(id="M31"), entry(id="M31A")]


def file_cases(digest):
    good = distance_file(digest, GOOD)
    raw_strings = struct.pack("<H", 3) + b"M31"
    return [
        (good[:7], "not a VANTUDS1 object distance file"),
        (b"VANTUDS2" + good[8:], "not a VANTUDS1 object distance file"),
        (good[:19], "distance file is truncated"),
        (good[:51], "distance file is truncated"),
        (good[:-1], "distance file is truncated"),
        (distance_file(digest, GOOD, source_count=2), "distance file is truncated"),
        (distance_file(digest, GOOD, trailing=b"\0"), "distance file has trailing bytes"),
        (distance_file(digest, GOOD, label=b"\xff"), "distance file string is not UTF-8"),
        (distance_file(digest, GOOD, sources=[("a", "b", "c", b"\xc3")]), "distance file string is not UTF-8"),
        (distance_file(digest, [entry(id=4)], strings=raw_strings + b"\0"),
         "distance entry ID lies outside the string table"),
        (distance_file(digest, [entry(id=0)], strings=raw_strings[:4]),
         "distance entry ID lies outside the string table"),
        (distance_file(digest, [entry(id=0)], strings=struct.pack("<H", 1) + b"\xff"),
         "distance entry ID lies outside the string table"),
        (distance_file(digest, [entry(id="NGC7000"), entry(id="NGC7000")]),
         "distance entries are not sorted by unique ID"),
        (distance_file(digest, [entry(id="M31A"), entry(id="M31")]), "distance entries are not sorted by unique ID"),
        (distance_file(digest, [entry(id=0, note=4)], strings=raw_strings),
         "distance entry string lies outside the table"),
        (distance_file(digest, [entry(id=0, reference=3)], strings=raw_strings + b"\0"),
         "distance entry string lies outside the table"),
        (distance_file(digest, [entry(id="X", distance=-5.0)]), "distance for X is not positive"),
        (distance_file(digest, [entry(id="X", distance=0.0)]), "distance for X is not positive"),
        (distance_file(digest, [entry(id="X", distance=math.inf)]), "distance for X is not positive"),
        (distance_file(digest, [entry(id="X", distance=math.nan)]), "distance for X is not positive"),
        (distance_file(digest, [entry(id="X", source=1)]), "distance for X names an unknown source"),
        (distance_file(digest, [entry(id="X", basis=4)]), "distance for X has an unknown basis"),
    ]


def test_distance_file_checks(tmp_path, table_catalog):
    digest = vt.object_catalog_digest(table_catalog)
    good = read(tmp_path, table_catalog, distance_file(digest, GOOD + [entry(id="N", lower=math.nan, note=None)]))
    assert vt.find_object_distance_entry(good, "M31A")["object_id"] == "M31A"
    assert vt.find_object_distance_entry(good, "N")["lower_pc"] is None
    for data, message in file_cases(digest):
        with pytest.raises(OSError) as raised:
            read(tmp_path, table_catalog, data)
        assert str(raised.value) == message, message
    with pytest.raises(OSError, match="No such file or directory"):
        vt.read_object_distances(tmp_path / "absent.bin", table_catalog)
