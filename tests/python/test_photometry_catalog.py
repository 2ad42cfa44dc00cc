"""gaia_photometry_catalog_cone on VANTUPH1 files written from the format description."""
import math
import struct

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from catalog_files import tiles_per_band
from photometry_catalog_files import NO_COLOUR, PhotometryStars, brute_force_cone, write_photometry_catalog

CONES = [(10.0, 20.0, 2.0), (0.3, 88.5, 3.0), (359.6, -30.0, 1.5), (180.0, -89.2, 2.0), (45.0, 0.0, 0.5),
         (200.0, 60.0, 12.0)]


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    rng = np.random.default_rng(11)
    stars = PhotometryStars.around_cones(rng, 3000, CONES)
    files = {}
    for n_bands in (18, 180):
        path = tmp_path_factory.mktemp("phot") / "stars-gaia-photometry.bin"
        files[n_bands] = (path, write_photometry_catalog(path, stars, n_bands, label=b"gaia-dr3 test"))
    return stars, files


@pytest.mark.parametrize("n_bands", [18, 180])
@pytest.mark.parametrize("ra,dec,radius", CONES)
def test_cone_matches_brute_force(sky, n_bands, ra, dec, radius):
    stars, files = sky
    path, stored = files[n_bands]
    expected = brute_force_cone(stars, stored, vt.cone_tile_indices(n_bands, ra, dec, radius), ra, dec, radius)
    got = vantu.gaia_photometry_catalog_cone(path, ra, dec, radius)
    assert got == expected
    assert [list(row) for row in got[:1]] == [["ra", "dec", "pmra", "pmdec", "g", "bp_rp"]] * len(got[:1])
    assert vantu.gaia_photometry_catalog_cone(str(path), ra, dec, radius_deg=radius, max_mag=15) == got
    # Every star of the cone is found: the tile selection misses none.
    s0, c0 = np.sin(np.radians(dec)), np.cos(np.radians(dec))
    d = np.radians(stars.dec())
    inside = (np.sin(d) * s0 + np.cos(d) * c0 * np.cos(np.radians(stars.ra() - ra)) >= np.cos(np.radians(radius)))
    assert len(got) == int(np.sum(inside & (stars.g() <= np.float32(15.0))))


def test_magnitude_limit_and_colour(tmp_path):
    codes = PhotometryStars(ra_code=[2**31] * 5, dec_code=[2**31] * 5, g_code=[18000, 18001, 12000, 12000, 12000],
                            bp_rp_code=[500, 500, NO_COLOUR, 700, -1200], flags=[0, 0, 0, 1, 6])
    path = tmp_path / "p.bin"
    write_photometry_catalog(path, codes, 18)
    rows = vantu.gaia_photometry_catalog_cone(path, 180.0, 0.0, 1.0)
    assert [r["g"] for r in rows] == [15.0, 9.0, 9.0, 9.0]
    assert [r["bp_rp"] for r in rows] == [0.5, None, None, float(np.float32(-1.2))]
    fainter = vantu.gaia_photometry_catalog_cone(path, 180.0, 0.0, 1.0, max_mag=15.001)[1]["g"]
    assert fainter == float(np.float32(18001) / np.float32(1000) - np.float32(3))
    with pytest.raises(ValueError, match="^argument 'max_mag': must be a finite number, got NaN$"):
        vantu.gaia_photometry_catalog_cone(path, 180.0, 0.0, 1.0, math.nan)


def test_a_star_on_the_edge_is_kept(tmp_path):
    # At the south pole cos d is exactly 1, the cosine of a zero radius.
    codes = PhotometryStars([0, 2**30], [0, 0], [12000, 12000], [100, 100], [0, 0])
    path = tmp_path / "p.bin"
    write_photometry_catalog(path, codes, 18)
    assert len(vantu.gaia_photometry_catalog_cone(path, 0.0, -90.0, 0.0)) == 2


@pytest.mark.parametrize("label_length,index_at", [(2, 32), (3, 40), (10, 40), (0, 32)])
def test_label_lengths(tmp_path, label_length, index_at):
    codes = PhotometryStars([2**30], [2**31], [12000], [100], [0])
    path = tmp_path / "p.bin"
    write_photometry_catalog(path, codes, 6, label=b"\xff" * label_length, gap=0)
    data = path.read_bytes()
    assert struct.unpack_from("<Q", data, index_at)[0] == index_at + 12 * sum(tiles_per_band(6))
    assert len(vantu.gaia_photometry_catalog_cone(path, 90.0, 0.0, 5.0)) == 1


def header(n_bands=6, label=b""):
    raw = b"VANTUPH1" + struct.pack("<I", n_bands) + bytes(16) + struct.pack("<H", len(label)) + label
    return raw + bytes(-len(raw) % 8)


def whole_file(entries, n_bands=6, trailing=b""):
    return header(n_bands) + b"".join(struct.pack("<QI", o, c) for o, c in entries) + trailing


TILES = sum(tiles_per_band(6))
INDEX_END = 32 + 12 * TILES


def empty_tiles(**changes):
    entries = [(INDEX_END, 0)] * TILES
    for tile, entry in changes.items():
        entries[int(tile[1:])] = entry
    return entries


BAD_FILES = [
    ("empty", b"", "not a VANTUPH1 photometry catalog"),
    ("29 bytes", header()[:29], "not a VANTUPH1 photometry catalog"),
    ("other magic", b"VANTUPH2" + header()[8:] + bytes(12 * TILES), "not a VANTUPH1 photometry catalog"),
    ("no bands", header(0), "photometry catalog has an invalid band count"),
    ("10001 bands", header(10001), "photometry catalog has an invalid band count"),
    ("label past the end", header()[:28] + struct.pack("<H", 9) + b"abc", "photometry catalog header is truncated"),
    ("short index", header() + bytes(12 * TILES - 1), "photometry catalog index is truncated"),
    ("tile overflows", whole_file(empty_tiles(t5=(2**64 - 13, 1))), "photometry catalog tile overflows"),
    ("unread tile inside the index", whole_file(empty_tiles(t7=(INDEX_END - 1, 0))),
     "photometry catalog tile lies outside the file"),
    ("tile past the end", whole_file(empty_tiles(t0=(INDEX_END, 1)), trailing=bytes(12)),
     "photometry catalog tile lies outside the file"),
    ("empty tile past the end", whole_file(empty_tiles(t3=(INDEX_END + 1, 0))),
     "photometry catalog tile lies outside the file"),
]


@pytest.mark.parametrize("name,data,message", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_validation_messages(tmp_path, name, data, message):
    path = tmp_path / "bad.bin"
    path.write_bytes(data)
    with pytest.raises(ValueError) as raised:
        vantu.gaia_photometry_catalog_cone(path, 10.0, 20.0, 1.0)
    assert str(raised.value) == f"photometry catalog {path}: {message}"


def test_files_that_pass(tmp_path):
    path = tmp_path / "ok.bin"
    # An empty tile exactly at the end, the last tile of the index included.
    path.write_bytes(whole_file(empty_tiles(**{f"t{TILES - 1}": (INDEX_END + 13, 0)}, t0=(INDEX_END, 1)),
                                trailing=bytes(13)))
    assert vantu.gaia_photometry_catalog_cone(path, 10.0, 20.0, 1.0) == []
    assert len(vantu.gaia_photometry_catalog_cone(path, 0.0, -90.0, 180.0)) == 1


def test_open_failures(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        vantu.gaia_photometry_catalog_cone(tmp_path / "missing.bin", 1.0, 2.0, 3.0)
    assert str(raised.value) == f"photometry catalog {tmp_path / 'missing.bin'} does not exist"
    with pytest.raises(ValueError) as raised:
        vantu.gaia_photometry_catalog_cone(tmp_path, 1.0, 2.0, 3.0)
    assert str(raised.value) == f"photometry catalog {tmp_path}: Is a directory (os error 21)"
    with pytest.raises(TypeError, match="path"):
        vantu.gaia_photometry_catalog_cone(None, 1.0, 2.0, 3.0)
    with pytest.raises(TypeError, match="radius_deg"):
        vantu.gaia_photometry_catalog_cone(tmp_path, 1.0, 2.0, "3")


def test_numbers_that_are_not_finite_are_refused_before_the_map_is_read(sky):
    stars, files = sky
    path, _ = files[180]
    for args, name in (((math.nan, 20.0, 1.0), "ra"), ((10.0, math.nan, 1.0), "dec"),
                       ((10.0, 20.0, math.nan), "radius_deg"), ((math.inf, -math.inf, 1e300), "ra")):
        with pytest.raises(ValueError, match=f"^argument '{name}': must be a finite number"):
            vantu.gaia_photometry_catalog_cone(path, *args)
    assert isinstance(vantu.gaia_photometry_catalog_cone(path, 10.0, 20.0, 1e300), list)
