"""A reader and writer of live-stack context files, written from the format alone, so tests
can check saved files section by section and hand the engine crafted ones."""

import json
import struct

import numpy as np
import zstandard

MAGIC = b"VANTUSTK"


def compress(payload, checksum=True):
    return zstandard.ZstdCompressor(level=1, write_checksum=checksum).compress(payload)


def container(version, payload_bytes):
    """The file: magic, version word, then already compressed payload bytes."""
    return MAGIC + struct.pack("<I", version) + payload_bytes


def samples(image):
    return image["width"] * image["height"] * image["channels"]


class Varints:
    """A cursor over the records of one binary section."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        chunk = self.data[self.at:self.at + n]
        assert len(chunk) == n, "section ended early"
        self.at += n
        return chunk

    def varint(self):
        value = shift = 0
        while True:
            byte = self.take(1)[0]
            value |= (byte & 127) << shift
            shift += 7
            if byte < 128:
                return value

    def tag(self):
        return self.take(1)[0] == 1

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]

    def f64(self):
        return struct.unpack("<d", self.take(8))[0]

    def text(self):
        return self.take(self.varint()).decode()

    def floats(self, width):
        count = self.varint()
        return list(struct.unpack(f"<{count}{'f' if width == 4 else 'd'}", self.take(width * count)))


def varint(value):
    out = bytearray()
    while value >= 128:
        out.append((value & 127) | 128)
        value >>= 7
    out.append(value)
    return bytes(out)


def decode_ledger(data):
    cursor = Varints(data)
    records = []
    for _ in range(cursor.varint()):
        source = None
        if cursor.tag():
            path = cursor.text()
            scale = cursor.f32() if cursor.tag() else None
            identity = (cursor.varint(), cursor.varint(), cursor.varint()) if cursor.tag() else None
            source = (path, scale, identity)
        record = {"source": source, "calibration_set": cursor.varint(), "mapping_schema": cursor.varint(),
                  "grid": (cursor.varint(), cursor.varint()),
                  "transform": tuple(cursor.f64() for _ in range(4)), "map_schema": cursor.varint(),
                  "map_grid": tuple(cursor.varint() for _ in range(6))}
        record["gains"], record["offsets"] = cursor.floats(4), cursor.floats(4)
        records.append(record)
    sources = []
    for _ in range(cursor.varint()):
        if not cursor.tag():
            sources.append(None)
            continue
        paths = [cursor.text() if cursor.tag() else None for _ in range(3)]
        sources.append((*paths, cursor.f64() if cursor.tag() else None))
    return records, sources


def encode_ledger(records, sources):
    """The inverse of decode_ledger."""
    def tag(present):
        return b"\x01" if present else b"\x00"

    def text(value):
        raw = value.encode()
        return varint(len(raw)) + raw

    def floats(values):
        return varint(len(values)) + struct.pack(f"<{len(values)}f", *values)

    out = bytearray(varint(len(records)))
    for record in records:
        source = record["source"]
        out += tag(source is not None)
        if source is not None:
            path, scale, identity = source
            out += text(path) + tag(scale is not None) + (struct.pack("<f", scale) if scale is not None else b"")
            out += tag(identity is not None) + (b"".join(varint(v) for v in identity) if identity else b"")
        out += varint(record["calibration_set"]) + varint(record["mapping_schema"])
        out += b"".join(varint(v) for v in record["grid"]) + struct.pack("<4d", *record["transform"])
        out += varint(record["map_schema"]) + b"".join(varint(v) for v in record["map_grid"])
        out += floats(record["gains"]) + floats(record["offsets"])
    out += varint(len(sources))
    for source in sources:
        out += tag(source is not None)
        if source is not None:
            for path in source[:3]:
                out += tag(path is not None) + (text(path) if path is not None else b"")
            out += tag(source[3] is not None) + (struct.pack("<d", source[3]) if source[3] is not None else b"")
    return bytes(out)


def decode_weight_records(data):
    cursor = Varints(data)
    return [(cursor.floats(4), cursor.floats(4)) for _ in range(cursor.varint())]


def decode_warps(data):
    cursor = Varints(data)
    warps = []
    for _ in range(cursor.varint()):
        if not cursor.tag():
            warps.append(None)
            continue
        order = cursor.take(1)[0]
        warps.append((order, cursor.f64(), cursor.f64(), cursor.f64(), cursor.floats(8), cursor.floats(8)))
    return warps


# The sections in payload order: (name, kind, present(version, metadata), count or None).
def section_plan(version, metadata):
    reference = metadata["reference"]
    n = samples(reference)
    calibration = metadata["calibration"]
    plan = [("reference", "f4", n), ("mean", "f4", n), ("second_moment", "f4", n),
            ("coverage", "u4", n), ("rejection", "u4", n)]
    if version == 4:
        plan += [("weight_sums", "f4", n), ("reference_noise", "f4", reference["channels"])]
    for key in ("bias", "dark_signal", "flat_response"):
        if calibration.get(key):
            plan.append((key, "f4", samples(calibration[key])))
    if version >= 3:
        plan.append(("ledger", "section", None))
        if version == 4:
            plan.append(("weight_records", "section", None))
        if metadata.get("frame_warps"):
            plan.append(("warps", "section", None))
    if metadata.get("alignment_reference"):
        plan.append(("alignment_reference", "f4", samples(metadata["alignment_reference"])))
    return plan


def parse_payload(version, payload):
    """Metadata text and every section as arrays or bytes; what follows the last is `trailing`."""
    (length,) = struct.unpack_from("<Q", payload, 0)
    text = payload[8:8 + length]
    metadata = json.loads(text)
    at = 8 + length
    sections = {"metadata_text": text}
    for name, kind, count in section_plan(version, metadata):
        if kind == "section":
            (size,) = struct.unpack_from("<Q", payload, at)
            sections[name] = payload[at + 8:at + 8 + size]
            at += 8 + size
        else:
            sections[name] = np.frombuffer(payload, dtype="<" + kind, count=count, offset=at).copy()
            at += 4 * count
    sections["trailing"] = payload[at:]
    return metadata, sections


def read_file(path):
    data = open(path, "rb").read()
    assert data[:8] == MAGIC
    (version,) = struct.unpack_from("<I", data, 8)
    payload = zstandard.ZstdDecompressor().decompressobj().decompress(data[12:])
    return version, payload


def build_payload(version, metadata_text, sections, metadata=None):
    """The payload of a context from its metadata text and the sections of section_plan (laid
    out by `metadata` when the text itself is not to be parsed)."""
    metadata = metadata if metadata is not None else json.loads(metadata_text)
    out = bytearray(struct.pack("<Q", len(metadata_text)) + metadata_text)
    for name, kind, _ in section_plan(version, metadata):
        value = sections[name]
        if kind == "section":
            out += struct.pack("<Q", len(value)) + value
        else:
            out += np.asarray(value, dtype="<" + kind).tobytes()
    return bytes(out)


def write_file(path, version, payload, checksum=True):
    with open(path, "wb") as out:
        out.write(container(version, compress(payload, checksum)))


def write_older_version(path, old, metadata, sections):
    """A version 1 or 2 file of a parsed context (changed in place): the keys those versions
    lack removed; their payload has no ledger."""
    metadata["schema_version"] = old
    metadata["options"].pop("weighting", None)
    if old == 1:
        metadata.pop("reference_metadata")
        metadata["calibration"].pop("bias_signature", None)
    text = json.dumps(metadata, separators=(",", ":")).encode()
    write_file(path, old, build_payload(old, text, sections))
