import struct

import numpy as np
import pytest

import catalog_files
from vantu import StarCatalog
from search_isolation import isolated_search  # noqa: F401  (fixture)

U32_MAX = b"\xff\xff\xff\xff"
ZERO32 = b"\x00\x00\x00\x00"

# One band of two tiles (ra 0-180 and 180-360). Star codes chosen to decode exactly:
# ra 0 -> 0, ra 0xffffffff -> 360, dec 0 -> -90, dec 0xffffffff -> 90,
# mag 500 -> -2.5, 3000 -> 0.0, 4250 -> 1.25.
GOLDEN_ROWS = (
    b"VANTUST1" + b"\x01\x00\x00\x00" + b"\x00" * 8 + b"\x03" + b"\x00" * 7  # header, 28 bytes
    + b"\x34" + b"\x00" * 7 + b"\x02\x00\x00\x00"  # tile 0: at 52, 2 stars
    + b"\x48" + b"\x00" * 7 + b"\x01\x00\x00\x00"  # tile 1: at 72, 1 star
    + ZERO32 + U32_MAX + b"\xf4\x01"  # (0, 90, -2.5)
    + ZERO32 + ZERO32 + b"\xb8\x0b"  # (0, -90, 0.0)
    + U32_MAX + ZERO32 + b"\x9a\x10"  # (360, -90, 1.25)
)
GOLDEN_COLUMNS = (
    b"VANTUST2" + b"\x01\x00\x00\x00" + b"\x00" * 8 + b"\x00" * 8 + b"\x03\x00" + b"abc"
    + b"\x00" * 7  # 33 bytes of header padded to 40
    + b"\x40" + b"\x00" * 7 + b"\x02\x00\x00\x00"  # tile 0: at 64, 2 stars
    + b"\x54" + b"\x00" * 7 + b"\x01\x00\x00\x00"  # tile 1: at 84, 1 star
    + ZERO32 + ZERO32 + U32_MAX + ZERO32 + b"\xf4\x01\xb8\x0b"
    + U32_MAX + ZERO32 + b"\x9a\x10"
)
GOLDEN_STARS = [(0.0, 90.0, -2.5), (0.0, -90.0, 0.0), (360.0, -90.0, 1.25)]


@pytest.mark.parametrize("data, count", [(GOLDEN_ROWS, 3), (GOLDEN_COLUMNS, 0)])
def test_golden_files(tmp_path, data, count):
    path = tmp_path / "stars.bin"
    path.write_bytes(data)
    catalog = StarCatalog.open(path)
    assert catalog.star_count() == count
    assert catalog.cone_search(10.0, 10.0, 180.0, 10) == GOLDEN_STARS
    assert catalog.cone_search(0.0, -90.0, 1.0) == GOLDEN_STARS[1:]
    assert catalog.cone_search(123.0, 89.5, 1.0) == GOLDEN_STARS[:1]
    assert catalog.cone_search(0.0, 0.0, 10.0) == []


def brute_force_cone(stars, ra0, dec0, radius):
    ra, dec, mag = stars
    if radius >= 180:
        inside = np.ones(len(ra), dtype=bool)
    else:
        d, d0 = np.radians(dec), np.radians(dec0)
        cos_distance = np.sin(d) * np.sin(d0) + np.cos(d) * np.cos(d0) * np.cos(np.radians(ra) - np.radians(ra0))
        inside = np.cos(np.radians(radius)) <= cos_distance
    return [(float(a), float(b), float(m)) for a, b, m in zip(ra[inside], dec[inside], mag[inside])]


def assert_brightest_inside(result, inside, limit):
    """result holds the `limit` brightest stars of `inside`, brightest first; which of the
    stars tied at the cut-off magnitude are kept is free."""
    expected_mags = sorted(m for _, _, m in inside)[:limit]
    assert [m for _, _, m in result] == expected_mags
    assert set(result) <= set(inside)
    if limit == 0:
        cut = -np.inf
    else:
        cut = expected_mags[-1] if len(expected_mags) == limit else np.inf
    assert {s for s in inside if s[2] < cut} <= set(result)


CONES = [
    (10.0, 20.0, 5.0, 100),
    (0.3, -10.0, 3.0, 1000),  # wraps through ra 0
    (359.8, 45.0, 2.5, 50),
    (200.0, 89.0, 5.0, 200),  # over the north pole
    (33.0, -88.0, 10.0, 500),  # over the south pole
    (120.0, 75.0, 30.0, 8192),  # wide at high declination
    (250.0, -60.0, 60.0, 3000),
    (10.0, 84.0, 20.0, 100000),
    (77.0, 10.0, 180.0, 300),
    (77.0, 10.0, 200.0, 20000),
    (5.0, 5.0, 0.0, 10),
    (300.0, -30.0, 1.0, 0),
]


@pytest.fixture(scope="module", params=[("rows", 9), ("columns", 90), ("rows", 1000)])
def sky_catalog(request, tmp_path_factory):
    layout, n_bands = request.param
    rng = np.random.default_rng(n_bands)
    path = tmp_path_factory.mktemp("sky") / "stars.bin"
    stars = catalog_files.write_star_tile_file(path, *catalog_files.random_sky(rng, 40000), n_bands, layout,
                                               label="Gaia ✓".encode())
    return StarCatalog.open(path), stars


@pytest.mark.parametrize("ra0, dec0, radius, limit", CONES)
def test_tile_cone_equals_brute_force(sky_catalog, ra0, dec0, radius, limit):
    catalog, stars = sky_catalog
    result = catalog.cone_search(ra0, dec0, radius, limit)
    assert_brightest_inside(result, brute_force_cone(stars, ra0, dec0, radius), limit)
    if limit == 20000:
        assert len(result) == 20000


def test_many_random_cones(sky_catalog):
    catalog, stars = sky_catalog
    rng = np.random.default_rng(7)
    for _ in range(60):
        ra0, dec0 = rng.uniform(0, 360), rng.uniform(-90, 90)
        radius, limit = rng.choice([0.5, 4.0, 25.0]), int(rng.choice([1, 30, 400]))
        result = catalog.cone_search(ra0, dec0, radius, limit)
        assert_brightest_inside(result, brute_force_cone(stars, ra0, dec0, radius), limit)


def test_ties_keep_the_star_visited_first(tmp_path):
    # Tile 0 (ra < 180) is visited before tile 1; within a tile, stored order counts.
    path = tmp_path / "stars.bin"
    catalog_files.write_star_tile_file(path, [200.0, 10.0, 20.0, 30.0], [0.0, 0.0, 0.0, 0.0],
                                       [4.0, 4.0, 4.0, 4.0], n_bands=1)
    catalog = StarCatalog.open(path)
    assert [s[0] for s in catalog.cone_search(0, 0, 180, 1)] == pytest.approx([10.0])
    assert [s[0] for s in catalog.cone_search(0, 0, 180, 3)] == pytest.approx([10.0, 20.0, 30.0])


def star_file_with(path, cut=None, corrupt_tiles=()):
    """A 6-band catalog of 5000 stars, its length then set to `cut`(end) bytes; returns the
    bytes and `end`, where its furthest tile of stars ends."""
    catalog_files.write_star_tile_file(path, *catalog_files.random_sky(np.random.default_rng(3), 5000), n_bands=6,
                                       corrupt_tiles=corrupt_tiles)
    data = path.read_bytes()
    entries = np.frombuffer(data, dtype=[("offset", "<u8"), ("count", "<u4")], offset=28,
                            count=sum(catalog_files.tiles_per_band(6)))
    end = int((entries["offset"] + 10 * entries["count"].astype(np.uint64))[entries["count"] > 0].max())
    if cut is not None:
        data = (data + b"\x00" * cut(end))[:cut(end)]
        path.write_bytes(data)
    return data, end


def open_failure(path):
    """The text of the OSError, of that class exactly, that opening `path` raises."""
    with pytest.raises(OSError) as info:
        StarCatalog.open(path)
    assert type(info.value) is OSError
    return str(info.value)


@pytest.mark.parametrize("cut", [
    lambda end: end // 2,  # half the stars gone, the header's count intact
    lambda end: end - 1,
    lambda end: end + 1,
    lambda end: 28 + 12 * sum(catalog_files.tiles_per_band(6)),
], ids=["half", "one byte short", "one byte more", "the index alone"])
def test_a_file_cut_short_or_run_on_is_refused(tmp_path, cut):
    path = tmp_path / "stars.bin"
    data, end = star_file_with(path, cut)
    assert open_failure(path) == f"{path}: file length is {len(data)}, expected {end}"


def test_a_tile_beyond_the_end_is_refused(tmp_path):
    path = tmp_path / "stars.bin"
    data, end = star_file_with(path, corrupt_tiles=(0, 5, 17))
    assert end > len(data)
    assert open_failure(path) == f"{path}: file length is {len(data)}, expected {end}"
    entry = 28 + 12 * 5
    path.write_bytes(data[:entry] + struct.pack("<QI", 2**64 - 5, 1) + data[entry + 12:])
    assert open_failure(path) == f"{path}: tile index points beyond any file length"


def test_header_star_count_is_reported_as_is(tmp_path):
    path = tmp_path / "stars.bin"
    catalog_files.write_star_tile_file(path, [1.0, 2.0], [3.0, 4.0], [5.0, 6.0], n_bands=3, star_count=0)
    catalog = StarCatalog.open(path)
    assert catalog.star_count() == 0
    assert len(catalog.cone_search(0, 0, 180)) == 2


def header(magic=b"VANTUST1", n_bands=1):
    return magic + struct.pack("<I", n_bands) + b"\x00" * 16


@pytest.mark.parametrize("data, message", [
    (b"", "file too short for a vantu star tile file"),
    (header()[:27], "file too short for a vantu star tile file"),
    (header(b"VANTUST3"), "not a vantu star tile file"),
    (header(n_bands=0), "implausible band count 0"),
    (header(n_bands=4097), "implausible band count 4097"),
    (header(), "truncated index"),
    (header() + b"\x00" * 23, "truncated index"),
    (header(b"VANTUST2") + b"\x00", "truncated header"),
    (header(b"VANTUST2") + b"\x05\x00abcd", "truncated header"),
    (header(b"VANTUST2") + b"\x03\x00abc" + b"\x00" * 30, "truncated index"),  # index starts at 40
])
def test_open_errors(tmp_path, data, message):
    path = tmp_path / "stars.bin"
    path.write_bytes(data)
    assert open_failure(path) == f"{path}: {message}"


def test_open_accepts_minimal_files(tmp_path):
    path = tmp_path / "stars.bin"
    path.write_bytes(header() + b"\x00" * 24)
    assert StarCatalog.open(path).cone_search(0, 0, 180) == []
    path.write_bytes(header(b"VANTUST2") + b"\x03\x00abc" + b"\x00" * 31)
    assert StarCatalog.open(path).cone_search(0, 0, 180) == []


def test_open_location_and_system_failures(isolated_search, tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        StarCatalog.open(tmp_path / "none.bin")
    assert str(info.value) == f"star catalog {tmp_path / 'none.bin'} does not exist"
    # Paths are bytes; messages show bytes that are not UTF-8 as U+FFFD.
    with pytest.raises(FileNotFoundError) as info:
        StarCatalog.open(str(tmp_path) + "/caf\udce9.bin")
    assert str(info.value) == f"star catalog {tmp_path}/caf\ufffd.bin does not exist"
    with pytest.raises(FileNotFoundError) as info:
        StarCatalog.open()
    assert str(info.value).startswith("no star catalog found; pass a file or a folder")
    (tmp_path / "d" / "stars.bin").mkdir(parents=True)
    assert open_failure(tmp_path / "d") == f"{tmp_path / 'd' / 'stars.bin'}: Is a directory"


def test_from_stars_order_and_cone():
    catalog = StarCatalog.from_stars([(10, 20, 5.0), (11, 20, 3.0)])
    assert catalog.star_count() == 2
    assert catalog.cone_search(10.5, 20, 1) == [(11.0, 20.0, 3.0), (10.0, 20.0, 5.0)]
    assert catalog.cone_search(10.5, 20, 1, limit=0) == []
    assert StarCatalog.from_stars([]).cone_search(0, 0, 180) == []
    # Magnitudes are kept in single precision and sorted stably.
    tied = StarCatalog.from_stars([(1, 0, 2.0000001), (2, 0, 2.0), (3, 0, -1.0)])
    assert tied.cone_search(0, 0, 180) == [(3.0, 0.0, -1.0), (1.0, 0.0, 2.0), (2.0, 0.0, 2.0)]


def memory_brute_force(stars, ra0, dec0, radius, limit):
    """The first `limit` stars, in stable magnitude order, whose distance is within `radius`."""
    ra, dec, mag = (np.asarray(column, dtype=np.float64) for column in zip(*stars))
    mag32 = mag.astype(np.float32)
    order = np.argsort(mag32, kind="stable")
    ra, dec, mag32 = ra[order], dec[order], mag32[order]
    with np.errstate(invalid="ignore"):
        d, d0, delta = np.radians(dec), np.radians(dec0), np.radians(ra - ra0)
        across = np.cos(d) * np.sin(delta)
        along = np.cos(d0) * np.sin(d) - np.sin(d0) * np.cos(d) * np.cos(delta)
        distance = np.degrees(np.arctan2(np.hypot(across, along),
                                         np.sin(d0) * np.sin(d) + np.cos(d0) * np.cos(d) * np.cos(delta)))
        inside = distance <= radius
    return [(float(a), float(b), float(m)) for a, b, m in zip(ra[inside], dec[inside], mag32[inside])][:limit]


@pytest.mark.parametrize("ra0, dec0, radius, limit", CONES)
def test_memory_cone_equals_brute_force(ra0, dec0, radius, limit):
    rng = np.random.default_rng(11)
    stars = list(zip(*(column.tolist() for column in catalog_files.random_sky(rng, 3000))))
    catalog = StarCatalog.from_stars(stars)
    assert catalog.cone_search(ra0, dec0, radius, limit) == memory_brute_force(stars, ra0, dec0, radius, limit)


def test_memory_cones_find_stars_every_index_tile_could_miss():
    # Right ascensions outside 0-360, beyond-pole and not-a-number positions, stars on the
    # poles and on RA 0, and many tied magnitudes, among a dense random sky.
    rng = np.random.default_rng(5)
    ra, dec, _ = catalog_files.random_sky(rng, 20000)
    mag = rng.integers(0, 12, ra.size).astype(np.float64)
    stars = list(zip(ra.tolist(), dec.tolist(), mag.tolist()))
    odd_ra = [-0.25, 359.9999999, 360.0, 365.5, 725.0, -359.0, 1.0e5]
    odd_dec = [-90.0, -89.9999, 0.0, 89.99999, 90.0]
    stars += [(a, b, float(k % 3)) for k, (a, b) in enumerate((a, b) for a in odd_ra for b in odd_dec)]
    rng.shuffle(stars)
    catalog = StarCatalog.from_stars(stars)
    cones = [(0.1, 89.0, 2.0), (359.9, -89.5, 1.0), (0.0, 0.0, 3.0), (5.5, -0.2, 6.0), (180.0, 90.0, 0.5),
             (-10.0, 10.0, 15.0), (725.0, 20.0, 4.0), (1.0e5, 0.0, 5.0), (50.0, 0.0, 179.5)]
    cones += [(rng.uniform(-20, 380), rng.uniform(-90, 90), rng.choice([0.3, 2.0, 9.0])) for _ in range(40)]
    for ra0, dec0, radius in cones:
        for limit in (7, 100000):
            assert catalog.cone_search(ra0, dec0, radius, limit) == memory_brute_force(
                stars, ra0, dec0, radius, limit), (ra0, dec0, radius, limit)


@pytest.mark.parametrize("call, error, message", [
    (lambda: StarCatalog.open(b"/tmp/stars.bin"), TypeError, "argument 'path': 'bytes' object cannot be converted to 'str'"),
    (lambda: StarCatalog.open(5), TypeError, "argument 'path': "),
    (lambda: StarCatalog.from_stars("abc"), TypeError, "argument 'stars': "),
    (lambda: StarCatalog.from_stars({(1, 2, 3)}), TypeError, "argument 'stars': "),
    (lambda: StarCatalog.from_stars([[1, 2, 3]]), TypeError, "argument 'stars': 'list' object cannot be converted to 'tuple'"),
    (lambda: StarCatalog.from_stars([(1, 2)]), ValueError, "argument 'stars': expected tuple of length 3, but got tuple of length 2"),
    (lambda: StarCatalog.from_stars([(1, 2, "x")]), TypeError, "argument 'stars': "),
    (lambda: StarCatalog.from_stars([]).cone_search(1, 2, 3, -1), OverflowError, ""),
    (lambda: StarCatalog.from_stars([]).cone_search(1, 2, 3, 1.5), TypeError, "argument 'limit': "),
    (lambda: StarCatalog.from_stars([]).cone_search("1", 2, 3), TypeError, "argument 'ra': "),
    (lambda: StarCatalog.from_stars([]).cone_search(1, 2), TypeError, "missing"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert message in str(info.value)


def test_concurrent_queries_agree(sky_catalog):
    from concurrent.futures import ThreadPoolExecutor

    catalog, _ = sky_catalog
    cones = [(float(ra), float(dec), 8.0, 500) for ra, dec in zip(np.linspace(0, 360, 48), np.linspace(-89, 89, 48))]
    serial = [catalog.cone_search(*cone) for cone in cones]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(lambda cone: catalog.cone_search(*cone), cones)) == serial
