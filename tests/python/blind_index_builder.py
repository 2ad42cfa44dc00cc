"""A blind pattern index over a patch of sky, built from the index format and the pattern-code
rules alone: each catalog star with its brightest neighbours within a ladder of radii forms
four-star patterns, filed under the key of their shape code."""
import itertools

import numpy as np
from scipy.spatial import cKDTree

from catalog_files import blind_index_bytes

def unit_vectors(ra_deg, dec_deg):
    ra, dec = np.radians(ra_deg), np.radians(dec_deg)
    return np.stack([np.cos(dec) * np.cos(ra), np.cos(dec) * np.sin(ra), np.sin(dec)], axis=-1)


def first_within(vectors, chord, per_neighbourhood):
    """For every star, the first `per_neighbourhood` stars (in catalog order) within the chord.
    Searches ever longer leading parts of the catalog, so no answer holds more than a few
    times the stars it needs."""
    found = [None] * len(vectors)
    pending = np.arange(len(vectors))
    prefix = 64
    while pending.size:
        prefix = min(prefix, len(vectors))
        tree = cKDTree(vectors[:prefix])
        still = []
        for star, members in zip(pending, tree.query_ball_point(vectors[pending], chord, return_sorted=True)):
            if len(members) >= per_neighbourhood or prefix == len(vectors):
                found[star] = members[:per_neighbourhood]
            else:
                still.append(star)
        pending = np.array(still, dtype=np.int64)
        prefix *= 4
    return found


def neighbour_quads(vectors, radii_deg, per_neighbourhood=5):
    """Sorted index quadruples: for every star and radius, the first `per_neighbourhood`
    stars (in catalog order) within the radius, taken four at a time."""
    quads = set()
    for radius in radii_deg:
        chord = 2.0 * np.sin(np.radians(radius) / 2.0)
        for members in first_within(vectors, chord, per_neighbourhood):
            if len(members) >= 4:
                quads.update(itertools.combinations(members, 4))
    return np.array(sorted(quads), dtype=np.int64).reshape(-1, 4)


def standard_coordinates(vectors, centre):
    """Gnomonic (xi, eta) in degrees of unit vectors about unit centres; shapes (..., 3)."""
    ra0 = np.arctan2(centre[..., 1], centre[..., 0])
    dec0 = np.arcsin(np.clip(centre[..., 2], -1.0, 1.0))
    east = np.stack([-np.sin(ra0), np.cos(ra0), np.zeros_like(ra0)], axis=-1)
    north = np.stack([-np.sin(dec0) * np.cos(ra0), -np.sin(dec0) * np.sin(ra0), np.cos(dec0)], axis=-1)
    along = np.sum(vectors * centre, axis=-1)
    xi = np.sum(vectors * east, axis=-1) / along
    eta = np.sum(vectors * north, axis=-1) / along
    return np.degrees(xi), np.degrees(eta), np.degrees(ra0) % 360.0, np.degrees(dec0)


PAIRS = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]


def pattern_records_and_keys(vectors, quads):
    """(records, keys): the 11-float record and the primary code key of every quadruple."""
    members = vectors[quads]  # (Q, 4, 3)
    centre = members.sum(axis=1)
    centre /= np.linalg.norm(centre, axis=1, keepdims=True)
    xi, eta, ref_ra, ref_dec = standard_coordinates(members, centre[:, None, :])
    distances = np.stack([np.hypot(xi[:, a] - xi[:, b], eta[:, a] - eta[:, b]) for a, b in PAIRS], axis=1)
    # Each star's summed distance to the other three; the most central star first.
    sums = np.stack([distances[:, [k for k, pair in enumerate(PAIRS) if star in pair]].sum(axis=1)
                     for star in range(4)], axis=1)
    order = np.argsort(sums, axis=1, kind="stable")
    xi = np.take_along_axis(xi, order, axis=1)
    eta = np.take_along_axis(eta, order, axis=1)
    ranked = np.sort(distances, axis=1)
    longest = ranked[:, 5]
    code = ranked[:, :5] / np.maximum(longest, 1e-12)[:, None]
    levels = np.clip(np.trunc(code * 128.0), 0, 255).astype(np.uint64)
    keys = np.zeros(len(quads), dtype=np.uint64)
    for level in levels.T:
        keys = (keys << np.uint64(8)) | level
    records = np.column_stack([np.stack([xi, eta], axis=2).reshape(-1, 8), ref_ra[:, 0], ref_dec[:, 0], longest])
    return records.astype("<f4"), keys


def index_sections(records, keys):
    """The keys, bounds, references and patterns sections: patterns grouped by key."""
    order = np.argsort(keys, kind="stable")
    unique_keys, first = np.unique(keys[order], return_index=True)
    bounds = np.append(first, len(order)).astype(np.uint32)
    return unique_keys, bounds, order.astype(np.uint32), records


def quad_index_bytes(ra_deg, dec_deg, quads):
    """The bytes of a "VANTUBI1" index of the given star quadruples (rows of four indices)."""
    vectors = unit_vectors(np.asarray(ra_deg, dtype=float), np.asarray(dec_deg, dtype=float))
    return blind_index_bytes(*index_sections(*pattern_records_and_keys(vectors, np.asarray(quads).reshape(-1, 4))))


def radius_ladder(smallest_deg, largest_deg):
    """Radii from `smallest_deg` up to `largest_deg`, each sqrt(2) times the last."""
    count = int(np.floor(np.log(largest_deg / smallest_deg) / np.log(np.sqrt(2.0)))) + 1
    return smallest_deg * np.sqrt(2.0) ** np.arange(count)


def build_blind_index(ra_deg, dec_deg, mag, radii_deg):
    """The bytes of a "VANTUBI1" index of the neighbour patterns of the given catalog stars."""
    brightest_first = np.argsort(mag, kind="stable")
    ra, dec = np.asarray(ra_deg)[brightest_first], np.asarray(dec_deg)[brightest_first]
    return quad_index_bytes(ra, dec, neighbour_quads(unit_vectors(ra, dec), radii_deg))
