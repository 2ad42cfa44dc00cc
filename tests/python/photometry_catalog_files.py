"""A writer of "VANTUPH1" photometry catalogs made from the format description alone, and
the cone a reader must return for them, found by brute force."""
import struct

import numpy as np

from catalog_files import TileCodedStars, random_positions, write_tiled_columns

NO_COLOUR = -32768


class PhotometryStars(TileCodedStars):
    """Stars as codes: ra/dec (uint32), g (uint16), bp_rp (int16), flags (uint8)."""

    columns = ("ra_code", "dec_code", "g_code", "bp_rp_code", "flags")

    def __init__(self, ra_code, dec_code, g_code, bp_rp_code, flags):
        super().__init__(ra_code, dec_code, g_code)
        self.bp_rp_code = np.asarray(bp_rp_code, dtype=np.int16)
        self.flags = np.asarray(flags, dtype=np.uint8)

    @classmethod
    def random(cls, rng, count, centre=None, radius=None):
        ra, dec = random_positions(rng, count, centre, radius)
        g_code = rng.integers(9000, 21000, count)
        bp_rp_code = rng.integers(-500, 3000, count)
        bp_rp_code[rng.random(count) < 0.1] = NO_COLOUR
        flags = rng.integers(0, 4, count) * (rng.random(count) < 0.2)
        return cls(*cls.position_codes(ra, dec), g_code, bp_rp_code, flags)

    def bp_rp(self):
        return self.bp_rp_code.astype(np.float32) / np.float32(1000)


def write_photometry_catalog(path, stars, n_bands, label=b"", gap=16, index_changes=None, trailing=b""):
    """Writes the file; returns {tile: star indices in stored order}. `index_changes` maps
    tile numbers to (offset, count) entries written in place of the true ones."""
    header = b"VANTUPH1" + struct.pack("<I", n_bands) + b"\x5a" * 16 + struct.pack("<H", len(label)) + label
    columns = [(stars.ra_code, "<u4"), (stars.dec_code, "<u4"), (stars.g_code, "<u2"), (stars.bp_rp_code, "<i2"),
               (stars.flags, "u1")]
    return write_tiled_columns(path, header, stars.ra(), stars.dec(), columns, n_bands, gap, index_changes, trailing)


def brute_force_cone(stars, stored, tile_order, ra, dec, radius, max_mag=15.0):
    """The dicts of the cone, read tile by tile in `tile_order` with the reader's own tests."""
    c = np.cos(radius * np.pi / 180.0)
    s0, c0 = np.sin(dec * np.pi / 180.0), np.cos(dec * np.pi / 180.0)
    g_all, ra_all, dec_all, colour = stars.g(), stars.ra(), stars.dec(), stars.bp_rp()
    rows = []
    for tile in tile_order:
        for i in stored.get(tile, []):
            if g_all[i] > np.float32(max_mag):
                continue
            d = dec_all[i] * np.pi / 180.0
            cos_d = np.sin(d) * s0 + np.cos(d) * c0 * np.cos((ra_all[i] - ra) * np.pi / 180.0)
            if c > cos_d:
                continue
            shown = stars.bp_rp_code[i] != NO_COLOUR and not (stars.flags[i] & 1)
            rows.append({"ra": float(ra_all[i]), "dec": float(dec_all[i]), "pmra": None, "pmdec": None,
                         "g": float(g_all[i]), "bp_rp": float(colour[i]) if shown else None})
    return rows
