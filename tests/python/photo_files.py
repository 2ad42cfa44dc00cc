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


def webp_file(tiff, size=(16, 8)):
    return _pillow_file(tiff, "WEBP", size)


def tiff_file(tiff):
    """The block itself is a TIFF file: IFD0 with its Exif and GPS directories."""
    return tiff


def _box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def _full_box(kind, version, payload):
    return _box(kind, struct.pack(">B3x", version) + payload)


def heif_file(tiff, split_at=None, in_idat=False):
    """A minimal HEIF: ftyp (mif1), meta with hdlr, iinf (one "Exif" infe), iloc, and the
    item in mdat (or idat). The item is the 4-byte TIFF header offset, two padding bytes,
    then the block; `split_at` stores it in two extents."""
    item = struct.pack(">I", 2) + b"\0\0" + tiff
    ftyp = _box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    hdlr = _full_box(b"hdlr", 0, b"\0" * 4 + b"pict" + b"\0" * 12 + b"\0")
    infe = _full_box(b"infe", 2, struct.pack(">HH", 1, 0) + b"Exif" + b"\0")
    iinf = _full_box(b"iinf", 0, struct.pack(">H", 1) + infe)
    cuts = [0, len(item)] if split_at is None else [0, split_at, len(item)]
    pieces = [(cuts[i], cuts[i + 1] - cuts[i]) for i in range(len(cuts) - 1)]

    def iloc(base):
        # version 1: offset and length 4 bytes, base offset 4 bytes, no index
        body = struct.pack(">BBH", 0x44, 0x40, 1)
        body += struct.pack(">HHHI", 1, 1 if in_idat else 0, 0, base)
        body += struct.pack(">H", len(pieces))
        for offset, length in pieces:
            body += struct.pack(">II", offset, length)
        return _full_box(b"iloc", 1, body)

    idat = _box(b"idat", item) if in_idat else b""
    meta_without_base = _full_box(b"meta", 0, hdlr + iinf + iloc(0) + idat)
    if in_idat:
        return ftyp + meta_without_base
    item_start = len(ftyp) + len(meta_without_base) + 8
    meta = _full_box(b"meta", 0, hdlr + iinf + iloc(item_start) + idat)
    return ftyp + meta + _box(b"mdat", item)


WRITERS = {"jpeg": jpeg_file, "png": png_file, "webp": webp_file, "tiff": tiff_file, "heif": heif_file}
