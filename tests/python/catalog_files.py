"""Writers of star tile files and blind pattern indexes, made from the format description
alone, so that the readers are tested against an independent encoder."""

import math
import struct

import numpy as np

CODE_MAX = 4294967295


def tiles_per_band(n_bands):
    height = 180.0 / n_bands
    counts = []
    for band in range(n_bands):
        centre = (band + 0.5) * height - 90.0
        k = max(math.cos(math.radians(centre)), 0.000001) * 360.0 / height
        counts.append(max(math.ceil(k), 1))
    return counts


def band_first_tile(counts):
    return [sum(counts[:band]) for band in range(len(counts))]


def encode_stars(ra, dec, mag):
    """Codes of stars given in degrees and magnitudes."""
    ra_code = np.clip(np.round(np.asarray(ra) / 360.0 * CODE_MAX), 0, CODE_MAX).astype(np.uint32)
    dec_code = np.clip(np.round((np.asarray(dec) + 90.0) / 180.0 * CODE_MAX), 0, CODE_MAX).astype(np.uint32)
    mag_code = np.clip(np.round((np.asarray(mag) + 3.0) * 1000.0), 0, 65535).astype(np.uint16)
    return ra_code, dec_code, mag_code


def decode_stars(ra_code, dec_code, mag_code):
    """The positions and magnitudes a reader must give for these codes."""
    ra = 360.0 * (ra_code.astype(np.float64) / CODE_MAX)
    dec = -90.0 + 180.0 * (dec_code.astype(np.float64) / CODE_MAX)
    mag = mag_code.astype(np.float32) / np.float32(1000) + np.float32(-3)
    return ra, dec, mag


def tile_numbers(n_bands, ra, dec):
    counts = np.array(tiles_per_band(n_bands), dtype=np.int64)
    firsts = np.array(band_first_tile(list(counts)), dtype=np.int64)
    height = 180.0 / n_bands
    band = np.minimum(np.floor((dec + 90.0) / height).astype(np.int64), n_bands - 1)
    column = np.minimum(np.floor(ra / (360.0 / counts[band])).astype(np.int64), counts[band] - 1)
    return firsts[band] + column


def random_positions(rng, count, centre=None, radius=None):
    """Positions spread evenly over the sphere, or over a box of half-side `radius` about `centre`."""
    if centre is None:
        return rng.uniform(0.0, 360.0, count), np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, count)))
    ra = (centre[0] + rng.uniform(-radius, radius, count) / np.cos(np.radians(centre[1]))) % 360.0
    return ra, np.clip(centre[1] + rng.uniform(-radius, radius, count), -90.0, 90.0)


class TileCodedStars:
    """Stars of a tiled file as their position and G codes, and what a reader decodes them to."""

    def __init__(self, ra_code, dec_code, g_code):
        self.ra_code = np.asarray(ra_code, dtype=np.uint32)
        self.dec_code = np.asarray(dec_code, dtype=np.uint32)
        self.g_code = np.asarray(g_code, dtype=np.uint16)

    @classmethod
    def around_cones(cls, rng, count, cones, per_cone=400):
        """`count` stars over the sky and `per_cone` more about each (ra, dec, radius) cone,
        spread 30 % past its radius; subclasses name their code columns in `columns`."""
        parts = [cls.random(rng, count)]
        parts += [cls.random(rng, per_cone, (ra, dec), radius * 1.3) for ra, dec, radius in cones]
        return cls(*(np.concatenate([getattr(p, name) for p in parts]) for name in cls.columns))

    @staticmethod
    def position_codes(ra, dec):
        return np.round(ra / 360.0 * CODE_MAX), np.round((dec + 90.0) / 180.0 * CODE_MAX)

    def ra(self):
        return self.ra_code.astype(np.float64) / CODE_MAX * 360.0

    def dec(self):
        return self.dec_code.astype(np.float64) / CODE_MAX * 180.0 - 90.0

    def g(self):
        return self.g_code.astype(np.float32) / np.float32(1000) - np.float32(3)


def write_tiled_columns(path, header, ra, dec, columns, n_bands, gap=16, index_changes=None, trailing=b""):
    """Writes `header` (padded to 8 bytes), the 12-byte tile index and each tile's star block, its
    `columns` [(codes, dtype)] one after another; returns {tile: star indices in stored order}.
    `index_changes` maps tile numbers to (offset, count) entries written in place of the true ones."""
    tile_total = sum(tiles_per_band(n_bands))
    tiles = tile_numbers(n_bands, ra, dec)
    order = np.argsort(tiles, kind="stable")
    header += b"\xcc" * (-len(header) % 8)
    data_at = len(header) + 12 * tile_total + gap
    bounds = np.searchsorted(tiles[order], np.arange(tile_total + 1))
    counts = np.diff(bounds)
    record = sum(np.dtype(dtype).itemsize for _, dtype in columns)
    entries = np.zeros(tile_total, dtype=[("offset", "<u8"), ("count", "<u4")])
    # Each tile's records lie where the tiles before it end.
    entries["offset"], entries["count"] = data_at + record * bounds[:-1], counts
    body = bytearray()
    stored = {}
    for tile in np.flatnonzero(counts):
        members = order[bounds[tile]:bounds[tile + 1]]
        stored[int(tile)] = members
        for column, dtype in columns:
            body += np.asarray(column)[members].astype(dtype).tobytes()
    for tile, entry in (index_changes or {}).items():
        entries[tile] = entry
    with open(path, "wb") as file:
        file.write(header + entries.tobytes() + b"\xee" * gap + bytes(body) + trailing)
    return stored


def random_sky(rng, count, mag_range=(-1.0, 17.0)):
    """Stars spread evenly over the sphere."""
    ra = rng.uniform(0.0, 360.0, count)
    dec = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, count)))
    mag = rng.uniform(*mag_range, count)
    return ra, dec, mag


def write_star_tile_file(path, ra, dec, mag, n_bands, layout="rows", label=b"", star_count=None,
                         reserved=b"\x11" * 8, corrupt_tiles=()):
    """Writes a "VANTUST1" (rows) or "VANTUST2" (columns) file and returns the stars as the
    reader must decode them (ra, dec, mag arrays). Tiles in `corrupt_tiles` get an index
    entry pointing past the end of the file."""
    ra_code, dec_code, mag_code = encode_stars(ra, dec, mag)
    d_ra, d_dec, d_mag = decode_stars(ra_code, dec_code, mag_code)
    tiles = tile_numbers(n_bands, d_ra, d_dec)
    tile_total = sum(tiles_per_band(n_bands))
    order = np.lexsort((mag_code, tiles))  # by tile, then brightest first
    ra_code, dec_code, mag_code, tiles = ra_code[order], dec_code[order], mag_code[order], tiles[order]
    if star_count is None:
        star_count = len(ra_code)
    header = (b"VANTUST1" if layout == "rows" else b"VANTUST2") + struct.pack("<I", n_bands) + reserved
    header += struct.pack("<Q", star_count)
    if layout == "columns":
        header += struct.pack("<H", len(label)) + label
        header += b"\x00" * (-len(header) % 8)
    # A gap between the index and the records: files need not be contiguous.
    records_at = len(header) + 12 * tile_total + 16
    bounds = np.searchsorted(tiles, np.arange(tile_total + 1))
    counts = np.diff(bounds)
    if layout == "rows":
        records = np.zeros(len(tiles), dtype=[("ra", "<u4"), ("dec", "<u4"), ("mag", "<u2")])
        records["ra"], records["dec"], records["mag"] = ra_code, dec_code, mag_code
        body = records.tobytes()
    else:
        # Each tile holds its ra codes, then its dec codes, then its mag codes.
        tile_start = 10 * bounds[tiles]
        rank = np.arange(len(tiles)) - bounds[tiles]
        count = counts[tiles]
        buffer = np.zeros(10 * len(tiles), dtype=np.uint8)
        for codes, width, column_start in ((ra_code.astype("<u4"), 4, 0), (dec_code.astype("<u4"), 4, 4 * count),
                                           (mag_code.astype("<u2"), 2, 8 * count)):
            at = tile_start + column_start + width * rank
            buffer[at[:, None] + np.arange(width)] = codes.view(np.uint8).reshape(-1, width)
        body = buffer.tobytes()
    entries = np.zeros(tile_total, dtype=[("offset", "<u8"), ("count", "<u4")])
    entries["offset"], entries["count"] = records_at + 10 * bounds[:-1], counts
    for tile in corrupt_tiles:
        entries[tile] = (records_at + len(body) + 1, max(entries["count"][tile], 1))
    index = entries.tobytes()
    with open(path, "wb") as file:
        file.write(header + index + b"\xee" * 16 + body)
    keep = np.ones(len(tiles), dtype=bool)
    for tile in corrupt_tiles:
        keep &= tiles != tile
    return decode_stars(ra_code[keep], dec_code[keep], mag_code[keep])


def blind_index_bytes(keys, bounds, references, patterns, key_count=None, reference_count=None,
                      pattern_count=None, parameters=(1.5, 2.5), descriptor_schema=128, tier_schema=1):
    """A "VANTUBI1" index; the counts default to the sections' lengths."""
    patterns = np.asarray(patterns, dtype="<f4").reshape(-1, 11)
    header = b"VANTUBI1" + struct.pack(
        "<QQQffIIQQ",
        len(keys) if key_count is None else key_count,
        len(references) if reference_count is None else reference_count,
        len(patterns) if pattern_count is None else pattern_count,
        parameters[0], parameters[1], descriptor_schema, tier_schema, 0xABCDEF, 0)
    assert len(header) == 64
    return (header + np.asarray(keys, dtype="<u8").tobytes() + np.asarray(bounds, dtype="<u4").tobytes()
            + np.asarray(references, dtype="<u4").tobytes() + patterns.tobytes())


def pattern_key(q1, q2, q3, q4, q5):
    return (q1 << 32) | (q2 << 24) | (q3 << 16) | (q4 << 8) | q5
