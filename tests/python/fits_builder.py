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
