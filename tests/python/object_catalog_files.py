"""Writers of object catalogs ("VANTUOB1", "VANTUOB3", sectioned), of their compact detail
records and of object-distance files ("VANTUDS1"), made from the format descriptions alone so
that the readers are tested against an independent encoder."""

import hashlib
import math
import struct
import unicodedata

from catalog_files import band_first_tile, tiles_per_band

NAN = float("nan")

OBJECT_FIELDS = ("kind", "ra_deg", "dec_deg", "magnitude", "major_axis_arcmin", "minor_axis_arcmin",
                 "position_angle_deg", "designation", "common_name", "object_id", "source", "aliases",
                 "other_names", "alternate_ids", "related_ids")


def make_object(**fields):
    """An object in the form the test module returns: every field, optional ones None."""
    obj = {"kind": 0, "ra_deg": 0.0, "dec_deg": 0.0, "magnitude": None, "major_axis_arcmin": None,
           "minor_axis_arcmin": None, "position_angle_deg": None, "designation": "", "common_name": "",
           "object_id": "", "source": "", "aliases": [], "other_names": [], "alternate_ids": [],
           "related_ids": []}
    unknown = set(fields) - set(obj)
    assert not unknown, unknown
    obj.update(fields)
    return obj


def name_key(name):
    """The name key: letters and digits upper-cased, the first number without leading zeros."""
    s = "".join(c.upper() for c in name
                if c.isalpha() or unicodedata.category(c) in ("Nd", "Nl", "No"))
    if not s:
        return s
    if s.startswith("SH2"):
        if s == "SH2":
            return s
        p = 3
    else:
        p = next((i for i, c in enumerate(s) if c in "0123456789"), None)
        if p is None:
            return s
    end = p
    while end < len(s) and s[end] in "0123456789":
        end += 1
    number = s[p:end].lstrip("0") or "0"
    return s[:p] + number + s[end:]


def f32_or(value, absent):
    return struct.pack("<f", absent if value is None else value)


# First layout


def v1_record(obj, *, major_raw=None):
    """One first-layout record; sizes that are absent are written as 0, others as given."""
    major = obj["major_axis_arcmin"] if major_raw is None else major_raw
    out = struct.pack("<Bdd", obj["kind"], obj["ra_deg"], obj["dec_deg"])
    out += f32_or(obj["magnitude"], NAN) + f32_or(major, 0.0) + f32_or(obj["minor_axis_arcmin"], 0.0)
    out += f32_or(obj["position_angle_deg"], NAN)
    for text in (obj["designation"], obj["common_name"]):
        raw = text if isinstance(text, bytes) else text.encode()
        out += struct.pack("<H", len(raw)) + raw
    return out


def v1_catalog(objects, *, count=None, records=None):
    records = [v1_record(obj) for obj in objects] if records is None else records
    return b"VANTUOB1" + struct.pack("<I", len(records) if count is None else count) + b"".join(records)


# Table layout


def align8(value):
    return (value + 7) // 8 * 8


def tile_of(n_bands, ra, dec):
    counts = tiles_per_band(n_bands)
    firsts = band_first_tile(counts)
    band = min(int(math.floor((dec + 90.0) / (180.0 / n_bands))), n_bands - 1)
    column = min(int(math.floor((ra % 360.0) / (360.0 / counts[band]))), counts[band] - 1)
    return firsts[band] + column


class StringPool:
    def __init__(self):
        self.data = bytearray()

    def add(self, text):
        raw = text if isinstance(text, bytes) else text.encode()
        offset = len(self.data)
        self.data += raw
        return offset, len(raw)


def v3_table(objects, *, band_count=4, names=None, tiles=None, reserved=None, kinds=None, patch=None,
             tile_total=None, trailing=b""):
    """A "VANTUOB3" table. `names`: (name, object index) pairs filed under their keys (default:
    each object's designation, common name and aliases); `tiles`: {tile: [object indices]}
    (default: each object in the tile of its centre); `reserved`/`kinds`: raw record bytes
    per object index; `patch`: {header offset: bytes} written over the header last."""
    pool = StringPool()
    lists = []

    def list_ref(texts):
        first = len(lists)
        for text in texts:
            lists.append(pool.add(text))
        return struct.pack("<IH", first, len(texts))

    records = b""
    for index, obj in enumerate(objects):
        kind = (kinds or {}).get(index, obj["kind"])
        record = struct.pack("<B", kind) + (reserved or {}).get(index, b"\0\0\0")
        record += struct.pack("<dd", obj["ra_deg"], obj["dec_deg"])
        for field in ("magnitude", "major_axis_arcmin", "minor_axis_arcmin", "position_angle_deg"):
            record += f32_or(obj[field], NAN)
        for field in ("designation", "common_name", "object_id", "source"):
            record += struct.pack("<IH", *pool.add(obj[field]))
        for field in ("aliases", "other_names", "alternate_ids", "related_ids"):
            record += list_ref(obj[field])
        assert len(record) == 84
        records += record

    if names is None:
        names = []
        for index, obj in enumerate(objects):
            for name in [obj["designation"], obj["common_name"], *obj["aliases"]]:
                if name:
                    names.append((name, index))
    filed = sorted(((name_key(name).encode(), name, index) for name, index in names), key=lambda e: e[0])
    name_entries = b""
    for key, name, index in filed:
        key_ref = pool.add(key)
        name_ref = pool.add(name)
        name_entries += struct.pack("<IHIHI", key_ref[0], key_ref[1], name_ref[0], name_ref[1], index)

    total_tiles = sum(tiles_per_band(band_count)) if tile_total is None else tile_total
    if tiles is None:
        tiles = {}
        for index, obj in enumerate(objects):
            tiles.setdefault(tile_of(band_count, obj["ra_deg"], obj["dec_deg"]), []).append(index)
    tile_table = b""
    candidates = []
    for tile in range(total_tiles):
        members = tiles.get(tile, [])
        tile_table += struct.pack("<II", len(candidates), len(members))
        candidates += members

    n, t, c, m, l = len(objects), total_tiles, len(candidates), len(filed), len(lists)
    records_at = 104
    tiles_at = align8(records_at + 84 * n)
    candidates_at = tiles_at + 8 * t
    names_at = align8(candidates_at + 4 * c)
    lists_at = names_at + 16 * m
    strings_at = align8(lists_at + 6 * l)
    total = strings_at + len(pool.data)
    header = b"VANTUOB3" + struct.pack("<IIIIIIII", 104, band_count, n, t, c, m, l, 0)
    header += struct.pack("<QQQQQQQQ", len(pool.data), records_at, tiles_at, candidates_at, names_at, lists_at,
                          strings_at, total)
    out = bytearray(total)
    out[0:104] = header
    out[records_at:records_at + len(records)] = records
    out[tiles_at:tiles_at + len(tile_table)] = tile_table
    out[candidates_at:candidates_at + 4 * c] = struct.pack(f"<{c}I", *candidates)
    out[names_at:names_at + len(name_entries)] = name_entries
    out[lists_at:lists_at + 6 * l] = b"".join(struct.pack("<IH", *entry) for entry in lists)
    out[strings_at:] = pool.data
    for offset, raw in (patch or {}).items():
        out[offset:offset + len(raw)] = raw
    return bytes(out) + trailing


# Compact record encoding


def varint(value):
    out = bytearray()
    while value >= 128:
        out.append(value & 127 | 128)
        value >>= 7
    out.append(value)
    return bytes(out)


def text(value):
    raw = value if isinstance(value, bytes) else value.encode()
    return varint(len(raw)) + raw


def option(value, encode):
    return b"\0" if value is None else b"\1" + encode(value)


def sequence(values, encode):
    return varint(len(values)) + b"".join(encode(v) for v in values)


def f32(value):
    return struct.pack("<f", value)


def canonical_object(obj):
    out = varint(obj["kind"]) + struct.pack("<dd", obj["ra_deg"], obj["dec_deg"])
    for field in ("magnitude", "major_axis_arcmin", "minor_axis_arcmin", "position_angle_deg"):
        out += option(obj[field], f32)
    for field in ("designation", "common_name", "object_id", "source"):
        out += text(obj[field])
    for field in ("aliases", "other_names", "alternate_ids", "related_ids"):
        out += sequence(obj[field], text)
    return out


def geometry(shape):
    g = shape["geometry"]
    if g["type"] == "point":
        return varint(0) + struct.pack("<dd", g["ra_deg"], g["dec_deg"])
    if g["type"] == "ellipse":
        return (varint(1) + struct.pack("<ddf", g["ra_deg"], g["dec_deg"], g["major_axis_arcmin"])
                + option(g["minor_axis_arcmin"], f32) + option(g["position_angle_deg"], f32))
    # Stored rings: (flag, first vertex, vertex count).
    return varint(2) + option(g["label"], text) + sequence(
        g["rings"], lambda r: bytes([r[0]]) + varint(r[1]) + varint(r[2]))


def detail_record(details):
    """Encodes a detail record given in the test module's dict form (rings as stored)."""
    def member(m):
        return (text(m["member_id"]) + text(m["source"]) + canonical_object(m["object"])
                + sequence(m["identifiers"], lambda i: text(i[0]) + text(i[1]) + option(i[2], text)))

    def shape(s):
        return (text(s["shape_id"]) + text(s["object_ref"]) + varint(s["shape_kind"]) + varint(s["shape_subkind"])
                + text(s["first_note"]) + text(s["second_note"]) + geometry(s))

    return (text(details["object_id"]) + sequence(details["members"], member)
            + sequence(details["names"], lambda n: varint(n[0]) + text(n[1]) + text(n[2]) + text(n[3]))
            + sequence(details["links"], lambda l: varint(l[0]) + option(l[1], text) + option(l[2], text)
                       + text(l[3]))
            + sequence(details["shapes"], shape))


def detail_sections(records, *, reserved=None):
    """DETAIL_INDEX and DETAIL_DATA bytes for a list of encoded records."""
    index = b""
    data = b""
    for i, record in enumerate(records):
        index += struct.pack("<QI", len(data), len(record)) + (reserved or {}).get(i, b"\0\0\0\0")
        data += record
    return index, data


# Sectioned layout


def section(name, data=b"", *, schema_version=None, schema_revision=0, flags=0, instance=0, item_count=None,
            item_size=None, digest=b"\0" * 32, offset=None, length=None, reserved=(0, 0)):
    versions = {"CANONICAL_V3": 3}
    return {"name": name, "data": data, "schema_version": versions.get(name, 1) if schema_version is None
            else schema_version, "schema_revision": schema_revision, "flags": flags, "instance": instance,
            "item_count": item_count, "item_size": item_size, "digest": digest, "offset": offset,
            "length": length, "reserved": reserved}


def canonical_section(table, object_count, **options):
    options.setdefault("flags", 1)
    options.setdefault("digest", hashlib.sha256(table).digest())
    options.setdefault("item_count", object_count)
    options.setdefault("item_size", 84)
    return section("CANONICAL_V3", table, **options)


def sectioned_catalog(sections, *, format_version=1, revision=0, header_reserved=b"\0" * 24,
                      file_length=None, gap=0):
    """Lays the sections' data out after the directory, 8-aligned and `gap` bytes apart,
    unless a section gives its own offset and length."""
    directory_end = 64 + 96 * len(sections)
    position = align8(directory_end)
    placed = []
    for s in sections:
        offset = position if s["offset"] is None else s["offset"]
        length = len(s["data"]) if s["length"] is None else s["length"]
        placed.append((offset, length))
        if s["offset"] is None:
            position = align8(offset + len(s["data"])) + gap
    size = max([directory_end] + [o + len(s["data"]) for s, (o, _) in zip(sections, placed) if s["data"]])
    out = bytearray(size)
    for s, (offset, _) in zip(sections, placed):
        out[offset:offset + len(s["data"])] = s["data"]
    for i, (s, (offset, length)) in enumerate(zip(sections, placed)):
        name = s["name"].encode().ljust(16, b"\0")
        item_count = s["item_count"] if s["item_count"] is not None else 0
        item_size = s["item_size"] if s["item_size"] is not None else 0
        entry = name + struct.pack("<HHIIIQQQII", s["schema_version"], s["schema_revision"], s["flags"],
                                   s["reserved"][0], s["instance"], offset, length, item_count, item_size,
                                   s["reserved"][1]) + s["digest"]
        out[64 + 96 * i:64 + 96 * (i + 1)] = entry
    length = len(out) if file_length is None else file_length
    out[0:64] = (b"VANTUOB\0" + struct.pack("<HHIQIIQ", format_version, revision, 64, 64, len(sections), 96, length)
                 + header_reserved)
    return bytes(out)


# Object distances


def distance_file(digest, entries, *, label="test distances", sources=(("a", "b", "c", "d"),), strings=None,
                  trailing=b"", source_count=None):
    """`entries`: dicts with id, distance, lower, upper, note, reference (texts or None),
    source, method, basis; written in the order given. Their strings go into one table
    unless `strings` gives the raw table and entries give raw offsets."""
    table = bytearray()
    offsets = {}

    def string_at(value):
        if value is None:
            return 0xFFFFFFFF
        if isinstance(value, int):
            return value
        if value not in offsets:
            raw = value.encode()
            offsets[value] = len(table)
            table.extend(struct.pack("<H", len(raw)) + raw)
        return offsets[value]

    def short_text(value):
        raw = value if isinstance(value, bytes) else value.encode()
        return struct.pack("<H", len(raw)) + raw

    body = b""
    for e in entries:
        body += struct.pack("<IfffIIBBBB", string_at(e["id"]), e["distance"], e.get("lower", NAN),
                            e.get("upper", NAN), string_at(e.get("note")), string_at(e.get("reference")),
                            e.get("source", 0), e.get("method", 0), e.get("basis", 0), 0)
    if strings is not None:
        table = bytearray(strings)
    header = b"VANTUDS1" + struct.pack("<IB3xI", len(entries), len(sources) if source_count is None else source_count,
                                       len(table))
    out = header + digest + short_text(label)
    for source in sources:
        out += b"".join(short_text(t) for t in source)
    return out + body + bytes(table) + trailing


def list_digest(objects):
    """The digest of a first-layout catalog: each object's canonical encoding, length first."""
    h = hashlib.sha256()
    for obj in objects:
        encoded = canonical_object(obj)
        h.update(struct.pack("<Q", len(encoded)) + encoded)
    return h.digest()
