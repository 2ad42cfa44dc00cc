"""A writer of "VANTUDI1" star-distance catalogs made from the format description alone, and
the cone a reader must return for them, found by brute force with astropy."""
import struct

import numpy as np
from astropy import units as u
from astropy.coordinates import SkyCoord

from catalog_files import TileCodedStars, random_positions, write_tiled_columns


class DistanceStars(TileCodedStars):
    """Stars as codes: ra/dec (uint32), g (uint16), distance (uint16), flags (uint8)."""

    columns = ("ra_code", "dec_code", "g_code", "distance_code", "flags")

    def __init__(self, ra_code, dec_code, g_code, distance_code, flags):
        super().__init__(ra_code, dec_code, g_code)
        self.distance_code = np.asarray(distance_code, dtype=np.uint16)
        self.flags = np.asarray(flags, dtype=np.uint8)

    @classmethod
    def random(cls, rng, count, centre=None, radius=None):
        ra, dec = random_positions(rng, count, centre, radius)
        distance_code = rng.integers(0, 65536, count)
        distance_code[rng.random(count) < 0.1] = 0
        flags = rng.integers(0, 256, count) * (rng.random(count) < 0.2)
        return cls(*cls.position_codes(ra, dec), rng.integers(5000, 22000, count), distance_code, flags)

    def distance(self, i):
        code = int(self.distance_code[i])
        return None if code == 0 else 10.0 ** ((code - 1.0) / 65534.0 * 5.0)


def header_bytes(n_bands, depth, label=b""):
    header = (b"VANTUDI1" + struct.pack("<I", n_bands) + b"\x5a" * 16 + struct.pack("<f", depth) +
              struct.pack("<H", len(label)) + label)
    return header + b"\xcc" * (-len(header) % 8)


def write_star_distance_catalog(path, stars, n_bands, depth=16.0, label=b"", gap=16, index_changes=None):
    """Writes the file; returns {tile: star indices in stored order}. `index_changes` maps
    tile numbers to (offset, count) entries written in place of the true ones."""
    columns = [(stars.ra_code, "<u4"), (stars.dec_code, "<u4"), (stars.g_code, "<u2"), (stars.distance_code, "<u2"),
               (stars.flags, "u1")]
    return write_tiled_columns(path, header_bytes(n_bands, depth, label), stars.ra(), stars.dec(), columns, n_bands,
                               gap, index_changes)


def brute_force_cone(stars, stored, tile_order, ra, dec, radius):
    """The rows of the cone, tile by tile in `tile_order`; membership by astropy's separation,
    except within 1e-9 degrees of the rim, where the reader's own test decides."""
    centre = SkyCoord(ra * u.deg, dec * u.deg)
    ras, decs, gs = stars.ra(), stars.dec(), stars.g()
    rows = []
    for tile in tile_order:
        members = stored.get(tile, [])
        if len(members) == 0:
            continue
        separation = centre.separation(SkyCoord(ras[members] * u.deg, decs[members] * u.deg)).deg
        for i, sep in zip(members, separation):
            if abs(sep - radius) < 1e-9:
                rad = lambda x: x * np.pi / 180.0  # noqa: E731  rounded as the reader rounds
                inside = (np.sin(rad(decs[i])) * np.sin(rad(dec)) + np.cos(rad(decs[i])) * np.cos(rad(dec)) *
                          np.cos(rad(ras[i] - ra))) >= np.cos(rad(radius))
            else:
                inside = sep < radius
            if inside:
                rows.append((stars.distance(i), float(ras[i]), float(decs[i]), float(gs[i]),
                             bool(stars.flags[i] & 1)))
    return rows
