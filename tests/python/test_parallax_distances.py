"""Star distances of a parallax field: the "star-distances.bin" reader against an independent
writer, the source choice of scene preparation, the sky cones against astropy, the cache
names, the Hipparcos epoch step and sky matching against a brute-force matcher."""
import math
import struct

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS

import vantu
import vantu_testing as vt
from catalog_files import CODE_MAX, tiles_per_band
from star_distance_files import DistanceStars, brute_force_cone, header_bytes, write_star_distance_catalog

CONES = [(10.0, 20.0, 2.0), (0.3, 88.5, 3.0), (359.6, -30.0, 1.5), (180.0, -89.2, 2.0), (200.0, 60.0, 12.0)]


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    rng = np.random.default_rng(7)
    stars = DistanceStars.around_cones(rng, 3000, CONES)
    files = {}
    for n_bands in (18, 180):
        path = tmp_path_factory.mktemp("dist") / "star-distances.bin"
        files[n_bands] = (path, write_star_distance_catalog(path, stars, n_bands, label=b"test \xff label"))
    return stars, files


@pytest.mark.parametrize("n_bands", [18, 180])
@pytest.mark.parametrize("ra,dec,radius", CONES)
def test_cone_equals_astropy_brute_force_in_tile_order(sky, n_bands, ra, dec, radius):
    stars, files = sky
    path, stored = files[n_bands]
    expected = brute_force_cone(stars, stored, vt.cone_tile_indices(n_bands, ra, dec, radius), ra, dec, radius)
    assert len(expected) > 50
    assert vt.star_distance_cone(path, ra, dec, radius) == expected


def test_header_fields_are_read(sky):
    path = sky[1][18][0]
    assert vt.star_distance_catalog(path) == (18, 16.0, "test \ufffd label")


def one_band_file(path, ra_code, dec_code, g_code, distance_code, flags, depth=16.0):
    """One band of two tiles written by hand: header, the two 12-byte entries, then the five
    columns of the first tile; the second is empty at the end of the file."""
    n = len(ra_code)
    header = header_bytes(1, depth)
    assert len(header) == 40 and tiles_per_band(1) == [2]
    entry = struct.pack("<QIQI", 64, n, 64 + 13 * n, 0)
    body = (struct.pack(f"<{n}I", *ra_code) + struct.pack(f"<{n}I", *dec_code) + struct.pack(f"<{n}H", *g_code) +
            struct.pack(f"<{n}H", *distance_code) + bytes(flags))
    path.write_bytes(header + entry + body)
    return path


def test_golden_one_band_file_decodes_extremes(tmp_path):
    path = one_band_file(tmp_path / "golden.bin", [0, CODE_MAX, 2**31], [2**31, CODE_MAX, 0], [0, 65535, 19000],
                         [0, 1, 65535], [0, 0xFE, 0x01])
    assert path.read_bytes()[:12] == b"VANTUDI1\x01\x00\x00\x00"
    rows = vt.star_distance_cone(path, 0.0, 0.0, 180.0)
    assert rows == [
        (None, 0.0, 180.0 * (2**31 / CODE_MAX) - 90.0, -3.0, False),
        (1.0, 360.0, 90.0, float(np.float32(65535) / np.float32(1000) - np.float32(3)), False),
        (1e5, 360.0 * (2**31 / CODE_MAX), -90.0, 16.0, True),
    ]
    assert vt.star_distance_cone(path, 0.0, 0.0, 180.0)[0][1:] == rows[0][1:]
    middle = one_band_file(tmp_path / "m.bin", [0], [2**31], [0], [32768], [0])
    assert vt.star_distance_cone(middle, 0.0, 0.0, 180.0)[0][0] == pytest.approx(10**2.5, rel=1e-12)


def test_star_on_the_rim_is_kept(tmp_path):
    dec_code = 2**31 + 2**24
    dec = 180.0 * (dec_code / CODE_MAX) - 90.0
    path = one_band_file(tmp_path / "rim.bin", [0], [dec_code], [1000], [0], [0])
    assert len(vt.star_distance_cone(path, 0.0, 0.0, dec)) == 1
    assert vt.star_distance_cone(path, 0.0, 0.0, dec * (1 - 1e-9)) == []


def entry_file(n_bands, label, entries, tail=b""):
    header = header_bytes(n_bands, 16.0, label)
    return header + b"".join(struct.pack("<QI", *e) for e in entries) + tail


@pytest.mark.parametrize("data, message", [
    (b"VANTUDI1" + b"\0" * 25, "not a VANTUDI1 star distance catalog"),
    (b"VANTUPH1" + b"\1\0\0\0" + b"\0" * 30, "not a VANTUDI1 star distance catalog"),
    (b"", "not a VANTUDI1 star distance catalog"),
    (header_bytes(0, 16.0) + b"\0" * 64, "star distance catalog has an invalid band count"),
    (header_bytes(10001, 16.0) + b"\0" * 64, "star distance catalog has an invalid band count"),
    (header_bytes(1, 16.0, b"abcdefgh")[:36], "star distance catalog header is truncated"),
    (b"VANTUDI1\1\0\0\0" + b"\0" * 22, "star distance catalog index is truncated"),
    (header_bytes(1, 16.0) + b"\0" * 23, "star distance catalog index is truncated"),
    (entry_file(1, b"", [(40, 0), (64, 0)]), "star distance catalog tile lies outside the file"),
    (entry_file(1, b"", [(63, 0), (64, 0)]), "star distance catalog tile lies outside the file"),
    (entry_file(1, b"", [(64, 1), (64, 0)], b"\0" * 12), "star distance catalog tile lies outside the file"),
    (entry_file(1, b"", [(64, 0), (2**64 - 5, 1)]), "star distance catalog tile overflows"),
])
def test_open_check_messages(tmp_path, data, message):
    path = tmp_path / "bad.bin"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=f"^{message}$"):
        vt.star_distance_catalog(path)


@pytest.mark.parametrize("n_bands, label, data_at", [(1, b"", 40), (1, b"abcdef", 40), (1, b"a" * 14, 48),
                                                     (10000, b"", None)])
def test_accepted_layouts(tmp_path, n_bands, label, data_at):
    tiles = sum(tiles_per_band(n_bands))
    header = header_bytes(n_bands, 15.5, label)
    if data_at is not None:
        assert len(header) == data_at
    end = len(header) + 12 * tiles
    path = tmp_path / "ok.bin"
    # Empty tiles that point at the end of the file are accepted.
    path.write_bytes(header + struct.pack("<QI", end, 0) * tiles)
    assert vt.star_distance_catalog(path)[:2] == (n_bands, 15.5)
    assert vt.star_distance_cone(path, 10.0, 10.0, 5.0) == []


def test_missing_file_is_a_system_error(tmp_path):
    with pytest.raises(ValueError, match=r"\(os error 2\)$"):
        vt.star_distance_catalog(tmp_path / "none.bin")


def test_local_rows_become_gaia_and_hipparcos_rows(tmp_path):
    g16 = (16 + 3) * 1000
    path = one_band_file(tmp_path / "rows.bin", [2**31] * 5, [2**31] * 5, [g16, g16 + 1, 28000, 28000, 9000],
                         [32768, 32768, 1, 0, 0], [0, 0, 1, 1, 0])
    gaia, hipparcos = vt.field_rows_from_catalog(path, 180.0, 0.0, 1.0, 16.0)
    assert gaia == [(360.0 * (2**31 / CODE_MAX), 180.0 * (2**31 / CODE_MAX) - 90.0, 16.0, pytest.approx(10**2.5)),
                    (gaia[1][0], gaia[1][1], 6.0, None)]
    assert hipparcos == [(gaia[0][0], gaia[0][1], 1000.0, 0.0, 25.0), (gaia[0][0], gaia[0][1], None, 0.0, 25.0)]


# Sky cones against astropy.

W, H = 640, 480


def tan_header(crval, scale_arcsec, rotation_deg, width, height, sip=None):
    s, t = scale_arcsec / 3600.0, math.radians(rotation_deg)
    h = fits.Header()
    suffix = "-SIP" if sip else ""
    h["CTYPE1"], h["CTYPE2"] = "RA---TAN" + suffix, "DEC--TAN" + suffix
    h["CRVAL1"], h["CRVAL2"] = crval
    h["CRPIX1"], h["CRPIX2"] = width / 2 + 0.5, height / 2 + 0.5
    h["CD1_1"], h["CD1_2"], h["CD2_1"], h["CD2_2"] = -s * math.cos(t), s * math.sin(t), -s * math.sin(t), -s * math.cos(t)
    if sip:
        h["A_ORDER"] = h["B_ORDER"] = 2
        for key, value in sip.items():
            h[key] = value
    return h


def astropy_box_cone(w, x0, y0, cw, ch):
    (ra, dec), = w.all_pix2world([[x0 + cw / 2, y0 + ch / 2]], 0)
    corners = w.all_pix2world([[x0, y0], [x0 + cw, y0], [x0, y0 + ch], [x0 + cw, y0 + ch]], 0)
    from astropy.coordinates import SkyCoord
    import astropy.units as u
    sep = SkyCoord(ra * u.deg, dec * u.deg).separation(SkyCoord(corners[:, 0] * u.deg, corners[:, 1] * u.deg)).deg
    return ra % 360.0, dec, 1.02 * sep.max()


SIP = {"A_2_0": 2e-6, "A_0_2": -1e-6, "B_1_1": 1.5e-6}


@pytest.mark.parametrize("crval, scale, width, height, sip, cells", [
    ((83.8, -5.4), 2.0, 640, 480, None, 1),
    ((10.0, 40.0), 20.0, 2000, 1500, None, 42),
    ((359.9, 80.0), 30.0, 1200, 900, SIP, 35),
])
def test_sky_cones_equal_astropy(crval, scale, width, height, sip, cells):
    h = tan_header(crval, scale, 17.0, width, height, sip)
    ours, theirs = vantu.Wcs.from_header(h), WCS(h)
    ra, dec, radius = vt.image_sky_cone(ours, width, height)
    ref = astropy_box_cone(theirs, 0, 0, width, height)
    assert (ra, dec) == pytest.approx(ref[:2], abs=1e-7) and radius == pytest.approx(ref[2], rel=1e-6)
    grid = vt.field_cone_grid(ours, width, height)
    cell = max(1.6 / (scale / 3600.0), 1.0)
    nx, ny = max(math.ceil(width / cell), 1), max(math.ceil(height / cell), 1)
    assert len(grid) == nx * ny == cells
    cw, ch = width / nx, height / ny
    for k, (gra, gdec, gradius) in enumerate(grid):
        ref = astropy_box_cone(theirs, (k % nx) * cw, (k // nx) * ch, cw, ch)
        assert (gra, gdec) == pytest.approx(ref[:2], abs=1e-7) and gradius == pytest.approx(ref[2], rel=1e-6)
        assert gradius <= 1.02 * 1.6 * math.sqrt(2) / 2 * 1.01


def test_sky_cone_centre_is_the_half_size_pixel():
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (500.0, 500.0), 2.0)
    ra, dec, _ = vt.image_sky_cone(wcs, 1000, 1000)
    assert (ra, dec) == (83.8, -5.4)


@pytest.mark.parametrize("cone, g, names", [
    ((10.5, -2.25, 0.5), 16.0, ("gaia-dr3-distances-10.5000-2.2500-r0.5000-g16.csv",
                                "gaia-dr3-distances-cone-10.5000-2.2500-r0.5000-g16.csv",
                                "hipparcos-pm-10.5000-2.2500-r0.5000.csv")),
    ((10.5, 2.25, 0.5), 16.5, ("gaia-dr3-distances-10.5000+2.2500-r0.5000-g16.5.csv",
                               "gaia-dr3-distances-cone-10.5000+2.2500-r0.5000-g16.5.csv",
                               "hipparcos-pm-10.5000+2.2500-r0.5000.csv")),
    ((0.00005, -0.0, 1.23456), 17.1, ("gaia-dr3-distances-0.0001-0.0000-r1.2346-g17.1.csv",
                                      "gaia-dr3-distances-cone-0.0001-0.0000-r1.2346-g17.1.csv",
                                      "hipparcos-pm-0.0001-0.0000-r1.2346.csv")),
])
def test_cache_names(cone, g, names):
    assert vt.gaia_cache_names(cone, g) == names


def test_default_cache_dir_is_beside_the_catalogs(monkeypatch, tmp_path):
    monkeypatch.setenv("VANTU_CATALOG_DIR", str(tmp_path / "catalogs"))
    assert vt.default_gaia_cache_dir() == str(tmp_path / "gaia-fields")
    monkeypatch.setenv("VANTU_CATALOG_DIR", "catalogs")
    assert vt.default_gaia_cache_dir() == "catalogs/gaia-fields"


def test_hipparcos_proper_motion_equals_numpy():
    rows = [(10.0, 0.0, 1000.0, 0.0), (359.9999, 0.0, 100.0, 0.0), (5.0, 90.0, 1.0, 0.0), (0.0001, -10.0, -50.0, 5.0),
            (20.0, 89.9999, 0.0, 40.0), (30.0, 10.0, None, 3.0), (40.0, 10.0, 3.0, None)]
    got = vt.move_hipparcos_to_gaia_epoch(rows)
    for (ra, dec, pmra, pmdec), moved in zip(rows, got):
        if pmra is None or pmdec is None:
            assert moved == (ra, dec)
            continue
        t = 24.75
        new_ra = np.fmod(ra + pmra * t / 3600000.0 / max(np.cos(np.radians(dec)), 1e-6), 360.0)
        new_ra = new_ra + 360.0 if new_ra < 0 else new_ra
        assert moved == (new_ra, min(max(dec + pmdec * t / 3600000.0, -90.0), 90.0))
    assert got[0][0] == 10.0 + 1000 * 24.75 / 3600000 and got[1][0] < 0.001 and got[3][0] > 359.0
    assert got[4][1] == 90.0
