"""Hand-made FITS bytes for tests: headers from card texts, data from NumPy arrays."""

import numpy as np

BLOCK = 2880


def card(text):
    """One 80-byte card image from its text (str or bytes), blank-padded."""
    raw = text.encode("latin-1") if isinstance(text, str) else text
    assert len(raw) <= 80, text
    return raw.ljust(80, b" ")


def pad(raw, fill=b" "):
    return raw + fill * (-len(raw) % BLOCK)


def header(*cards, end=True):
    """Header blocks from card texts, END appended unless end=False."""
    raw = b"".join(card(c) for c in cards) + (card("END") if end else b"")
    return pad(raw)


def image_cards(bitpix, shape, first="SIMPLE  =                    T"):
    """The structural cards of an image of the given NumPy shape (slowest axis first)."""
    cards = [first, f"BITPIX  = {bitpix:>20}", f"NAXIS   = {len(shape):>20}"]
    cards += [f"NAXIS{i + 1:<3}= {n:>20}" for i, n in enumerate(reversed(shape))]
    return cards


def data(array, bitpix):
    """Big-endian data bytes of `array` stored with `bitpix`, padded to whole blocks with zeros."""
    dtype = {8: ">u1", 16: ">i2", 32: ">i4", 64: ">i8", -32: ">f4", -64: ">f8"}[bitpix]
    return pad(np.ascontiguousarray(array).astype(dtype).tobytes(), b"\0")


def image_file(path, array, bitpix, *extra_cards):
    """A primary-array FITS file of `array` with extra cards after the structural ones."""
    path.write_bytes(header(*image_cards(bitpix, array.shape), *extra_cards) + data(array, bitpix))
    return path


def p_descriptor(count, offset):
    return np.array([count, offset], dtype=">i4").tobytes()


def q_descriptor(count, offset):
    return np.array([count, offset], dtype=">i8").tobytes()


def compressed_file(path, zcards, columns, rows, heap=b"", table_cards=()):
    """A tile-compressed image: an empty primary, then a binary table.

    zcards: the Z keyword cards (ZBITPIX, ZNAXIS, ...); columns: (TTYPE, TFORM) pairs;
    rows: the row bytes (all of one length); heap: bytes after the rows.
    """
    row_length = len(rows[0]) if rows else 0
    cards = [
        "XTENSION= 'BINTABLE'",
        "BITPIX  =                    8",
        "NAXIS   =                    2",
        f"NAXIS1  = {row_length:>20}",
        f"NAXIS2  = {len(rows):>20}",
        f"PCOUNT  = {len(heap):>20}",
        "GCOUNT  =                    1",
        f"TFIELDS = {len(columns):>20}",
    ]
    for i, (name, form) in enumerate(columns, start=1):
        cards += [f"TTYPE{i:<3}= '{name}'", f"TFORM{i:<3}= '{form}'"]
    cards += ["ZIMAGE  =                    T", *zcards, *table_cards]
    primary = header(*image_cards(8, ()), "EXTEND  = T")
    path.write_bytes(primary + header(*cards) + pad(b"".join(rows) + heap, b"\0"))
    return path


def zimage_cards(zbitpix, shape, codec, tile=None):
    """ZBITPIX, ZNAXIS, ZNAXISn (shape slowest axis first), ZTILEn and ZCMPTYPE cards."""
    cards = [f"ZBITPIX = {zbitpix:>20}", f"ZNAXIS  = {len(shape):>20}"]
    cards += [f"ZNAXIS{i + 1:<2}= {n:>20}" for i, n in enumerate(reversed(shape))]
    if tile is not None:
        cards += [f"ZTILE{i + 1:<3}= {n:>20}" for i, n in enumerate(reversed(tile))]
    return cards + [f"ZCMPTYPE= '{codec}'"]


def one_tile_per_row(tiles, element_size=1):
    """Rows holding one P descriptor each, for tile byte strings stored one after another."""
    rows, heap = [], b""
    for tile in tiles:
        rows.append(p_descriptor(len(tile) // element_size, len(heap)))
        heap += tile
    return rows, heap
