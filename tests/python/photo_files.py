"""Writers of small photo files with EXIF for the metadata tests (and the fuzz seeds)."""

import io
import struct

import piexif
from PIL import Image


def exif_block(image=None, exif=None, gps=None):
    """A TIFF-structured EXIF block (without the "Exif\\0\\0" prefix) made by piexif."""
    dumped = piexif.dump({"0th": image or {}, "Exif": exif or {}, "GPS": gps or {}})
    assert dumped.startswith(b"Exif\x00\x00")
    return dumped[6:]


def _pillow_file(tiff, kind, size=(16, 8)):
    out = io.BytesIO()
    Image.new("RGB", size, (40, 80, 120)).save(out, kind, exif=b"Exif\x00\x00" + tiff)
    return out.getvalue()


def jpeg_file(tiff, size=(16, 8)):
    return _pillow_file(tiff, "JPEG", size)


def png_file(tiff, size=(16, 8)):
    return _pillow_file(tiff, "PNG", size)


def webp_file(tiff, size=(16, 8), exif_prefix=b""):
    """Pillow's WebP; `exif_prefix` goes before the block inside the EXIF chunk, where older
    writers put JPEG's "Exif\\0\\0"."""
    riff = _pillow_file(tiff, "WEBP", size)
    chunks, at = [], 12
    while at < len(riff):
        kind, length = struct.unpack_from("<4sI", riff, at)
        chunks.append((kind, (exif_prefix if kind == b"EXIF" else b"") + riff[at + 8:at + 8 + length]))
        at += 8 + length + (length & 1)
    body = b"".join(kind + struct.pack("<I", len(data)) + data + b"\0" * (len(data) & 1) for kind, data in chunks)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


def tiff_file(tiff):
    """The block itself is a TIFF file: IFD0 with its Exif and GPS directories."""
    return tiff


def _box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def _full_box(kind, version, payload):
    return _box(kind, struct.pack(">B3x", version) + payload)


def heif_file(tiff, split_at=None, in_idat=False, wide_ids=False):
    """A minimal HEIF: ftyp (mif1), meta with hdlr, iinf (one "Exif" infe), iloc, and the
    item in mdat (or idat). The item is the 4-byte TIFF header offset, "Exif\\0\\0" as
    cameras write it, then the block; `split_at` stores it in two extents; `wide_ids`
    writes 32-bit item IDs (infe version 3, iloc version 2)."""
    item = struct.pack(">I", 6) + b"Exif\0\0" + tiff
    ftyp = _box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    hdlr = _full_box(b"hdlr", 0, b"\0" * 4 + b"pict" + b"\0" * 12 + b"\0")
    infe = _full_box(b"infe", 3, struct.pack(">IH", 1, 0) + b"Exif" + b"\0") if wide_ids else \
        _full_box(b"infe", 2, struct.pack(">HH", 1, 0) + b"Exif" + b"\0")
    iinf = _full_box(b"iinf", 0, struct.pack(">H", 1) + infe)
    cuts = [0, len(item)] if split_at is None else [0, split_at, len(item)]
    pieces = [(cuts[i], cuts[i + 1] - cuts[i]) for i in range(len(cuts) - 1)]

    def iloc(item_start):
        # version 1: offset and length 4 bytes, base offset 4 bytes, no index. A split item
        # is placed through the base offset, a whole one through its extent's offset.
        base, first = (item_start, 0) if split_at is not None else (0, item_start)
        body = struct.pack(">BBI", 0x44, 0x40, 1) if wide_ids else struct.pack(">BBH", 0x44, 0x40, 1)
        body += struct.pack(">I" if wide_ids else ">H", 1)
        body += struct.pack(">HHI", 1 if in_idat else 0, 0, base)
        body += struct.pack(">H", len(pieces))
        for offset, length in pieces:
            body += struct.pack(">II", first + offset, length)
        return _full_box(b"iloc", 2 if wide_ids else 1, body)

    if in_idat:
        return ftyp + _full_box(b"meta", 0, hdlr + iinf + iloc(0) + _box(b"idat", item))
    item_start = len(ftyp) + len(_full_box(b"meta", 0, hdlr + iinf + iloc(0))) + 8
    meta = _full_box(b"meta", 0, hdlr + iinf + iloc(item_start))
    return ftyp + meta + _box(b"mdat", item)


WRITERS = {"jpeg": jpeg_file, "png": png_file, "webp": webp_file, "tiff": tiff_file, "heif": heif_file,
           "webp-exif-prefix": lambda tiff: webp_file(tiff, exif_prefix=b"Exif\0\0")}


BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
_FORMATS = {BYTE: "B", SHORT: "H", LONG: "I", RATIONAL: "II", SBYTE: "b", SSHORT: "h", SLONG: "i", SRATIONAL: "ii"}


def field(tag, kind, values):
    """One directory entry; ASCII and UNDEFINED take bytes as stored, the others a list of
    numbers (pairs for the rational types)."""
    return (tag, kind, values)


def tiff_block(ifd0=(), exif=None, gps=None, order="<", data_before=b""):
    """A TIFF-structured block written field by field, for types and damage piexif will
    not write. Values that do not fit in 4 bytes follow their directory; `data_before`
    (image data, say) goes between the header and IFD0."""
    ifd0 = list(ifd0)
    pointers = [(tag, entries) for tag, entries in ((0x8769, exif), (0x8825, gps)) if entries is not None]
    ifd0 += [(tag, LONG, [0]) for tag, _ in pointers]
    out = bytearray((b"II" if order == "<" else b"MM") + struct.pack(order + "HI", 42, 8 + len(data_before)))
    out.extend(data_before)

    def encode(kind, values):
        if kind in (ASCII, UNDEFINED):
            return bytes(values), len(values)
        flat = [v for value in values for v in (value if isinstance(value, tuple) else (value,))]
        return struct.pack(order + _FORMATS[kind][0] * len(flat), *flat), len(values)

    def write(entries):
        start = len(out)
        out.extend(struct.pack(order + "H", len(entries)))
        value_fields = []
        for tag, kind, values in entries:
            payload, count = encode(kind, values)
            out.extend(struct.pack(order + "HHI", tag, kind, count))
            value_fields.append((len(out), payload))
            out.extend(b"\0\0\0\0")
        out.extend(b"\0\0\0\0")
        for at, payload in value_fields:
            if len(payload) <= 4:
                out[at:at + len(payload)] = payload
            else:
                out[at:at + 4] = struct.pack(order + "I", len(out))
                out.extend(payload)
        return start, [at for at, _ in value_fields]

    _, ifd0_fields = write(ifd0)
    for index, (_, entries) in enumerate(pointers):
        at = ifd0_fields[len(ifd0) - len(pointers) + index]
        out[at:at + 4] = struct.pack(order + "I", len(out))
        write(entries)
    return bytes(out)
