"""Objects in an image footprint: acceptance, scores, order and placement against an
independent model of the query that projects with astropy's WCS."""

import math

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS

import vantu
import vantu_testing as vt
from object_catalog_files import canonical_section, make_object, sectioned_catalog, v1_catalog, v3_table

WIDTH, HEIGHT = 800, 600


def header(crval, scale_arcsec, rotation_deg, flipped=False, sip=None):
    s = scale_arcsec / 3600.0
    t = math.radians(rotation_deg)
    a = s if flipped else -s
    h = fits.Header()
    suffix = "-SIP" if sip else ""
    h["CTYPE1"], h["CTYPE2"] = "RA---TAN" + suffix, "DEC--TAN" + suffix
    h["CRVAL1"], h["CRVAL2"] = crval
    h["CRPIX1"], h["CRPIX2"] = (WIDTH - 1) / 2 + 1, (HEIGHT - 1) / 2 + 1
    h["CD1_1"], h["CD1_2"], h["CD2_1"], h["CD2_2"] = a * math.cos(t), s * math.sin(t), a * math.sin(t), -s * math.cos(t)
    if sip:
        h["A_ORDER"] = h["B_ORDER"] = 3
        for key, value in sip.items():
            h[key] = value
    return h


def linear_wcs(crval, crpix, cd):
    """Any linear Wcs, valid or not (crpix 0-indexed)."""
    return vt.make_solution(crval, crpix, cd, None, 0, 0.0, WIDTH, HEIGHT).wcs


def wcs_pair(*args, **kwargs):
    h = header(*args, **kwargs)
    return vantu.Wcs.from_header(h), WCS(h)


# The model of the query


def unit(ra, dec):
    a, d = math.radians(ra % 360.0), math.radians(dec)
    return np.array([math.cos(a) * math.cos(d), math.sin(a) * math.cos(d), math.sin(d)])


def angle(a, b):
    return math.degrees(math.acos(max(-1.0, min(1.0, float(np.dot(a, b))))))


class Region:
    def __init__(self, wcs):
        pixels = [(0, 0), (WIDTH - 1, 0), (WIDTH - 1, HEIGHT - 1), (0, HEIGHT - 1)]
        self.corners = [unit(*map(float, wcs.all_pix2world(x, y, 0))) for x, y in pixels]
        total = sum(self.corners)
        self.centre = total / np.linalg.norm(total)
        self.radius = max(angle(self.centre, c) for c in self.corners)

    def edges(self):
        return [(self.corners[i], self.corners[(i + 1) % 4]) for i in range(4)]

    def inside(self, o):
        return all(np.dot(np.cross(a, b), o) * np.dot(np.cross(a, b), self.centre) >= -1e-12 for a, b in self.edges())

    def edge_angle(self, p):
        best = math.inf
        for a, b in self.edges():
            best = min(best, angle(p, a), angle(p, b))
            n = np.cross(a, b)
            n = n / np.linalg.norm(n)
            q = p - np.dot(p, n) * n
            q = q / np.linalg.norm(q)
            for foot in (q, -q):
                if abs(angle(foot, a) + angle(foot, b) - angle(a, b)) <= 1e-7:
                    best = min(best, angle(p, foot))
        return best


def model_match(obj, region, match_extent=True):
    """(distance, score, centre_inside) or None."""
    if not (math.isfinite(obj["ra_deg"]) and math.isfinite(obj["dec_deg"]) and abs(obj["dec_deg"]) <= 90.0):
        return None
    o = unit(obj["ra_deg"], obj["dec_deg"])
    d = angle(region.centre, o)
    major = obj["major_axis_arcmin"]
    e = major / 120.0 if major is not None else 0.0
    if d > region.radius + (e if match_extent else 0.0) + 1e-10:
        return None
    inside = region.inside(o)
    if not inside and (not match_extent or e <= 0 or e < region.edge_angle(o)):
        return None
    size = 0.65 * (1 - math.exp(-2 * major / max(120 * region.radius, 1e-9))) if major is not None else 0.0
    mag = obj["magnitude"]
    brightness = 0.3 * min(max((16 - mag) * 0.0625, 0.0), 1.0) if mag is not None else 0.0
    name = 0.05 if obj["common_name"] else 0.0
    return d, min(max((size + brightness + name) * (1.0 if inside else 0.7), 0.0), 1.0), inside


def model_placement(obj, wcs, scale):
    x, y = map(float, wcs.all_world2pix(obj["ra_deg"], obj["dec_deg"], 0))
    major, minor, pa = obj["major_axis_arcmin"], obj["minor_axis_arcmin"], obj["position_angle_deg"]
    semi_major = major * 30.0 / scale if major is not None else 0.0
    semi_minor = minor * 30.0 / scale if minor is not None else semi_major
    margin = max(semi_major, 1.0)
    if not (-margin <= x < WIDTH + margin and -margin <= y < HEIGHT + margin):
        return None
    orientation = None
    if pa is not None or minor is None or (major is not None and minor == major):
        ra, dec = obj["ra_deg"], obj["dec_deg"]
        probes = [(ra, min(dec + 1 / 60, 90.0)), (ra + (1 / 60) / max(math.cos(math.radians(dec)), 1e-6), dec)]
        directions = []
        for pra, pdec in probes:
            px, py = map(float, wcs.all_world2pix(pra, pdec, 0))
            v = np.array([px - x, py - y])
            directions.append(v / max(np.linalg.norm(v), 1e-12))
        north, east = directions
        t = math.radians(pa or 0.0)
        orientation = math.degrees(math.atan2(math.sin(t) * east[1] + math.cos(t) * north[1],
                                              math.sin(t) * east[0] + math.cos(t) * north[0]))
    return {"x": x, "y": y, "semi_major_px": semi_major, "semi_minor_px": semi_minor, "orientation_deg": orientation}


def model_query(objects, wcs, scale, match_extent=True):
    """The accepted objects in score order with their placements (None when dropped)."""
    region = Region(wcs)
    accepted = []
    for obj in objects:
        match = model_match(obj, region, match_extent)
        if match is not None:
            accepted.append((obj, *match))
    accepted.sort(key=lambda m: (-m[2], -(m[0]["major_axis_arcmin"] or 0.0)))
    return [(obj, d, score, inside, model_placement(obj, wcs, scale)) for obj, d, score, inside in accepted]


# Catalogs


def random_objects(rng, centre, count, spread_deg):
    ra0, dec0 = centre
    objects = []
    for i in range(count):
        dec = dec0 + rng.uniform(-spread_deg, spread_deg)
        ra = ra0 + rng.uniform(-spread_deg, spread_deg) / math.cos(math.radians(dec))
        major = float(np.float32(rng.uniform(0.5, 50.0)))
        minor = float(np.float32(major * rng.uniform(0.3, 1.0))) if rng.random() < 0.7 else None
        objects.append(make_object(
            kind=int(rng.integers(0, 14)), ra_deg=ra % 360.0, dec_deg=dec, major_axis_arcmin=major,
            minor_axis_arcmin=minor, position_angle_deg=float(np.float32(rng.uniform(0, 180))) if rng.random() < 0.6 else None,
            magnitude=float(np.float32(rng.uniform(-1.0, 18.0))) if rng.random() < 0.8 else None,
            designation=f"OBJ {i:03d}", common_name=f"Name {i}" if rng.random() < 0.4 else ""))
    return objects


def catalog_files(objects, band_count=30):
    # First-layout files keep only the fields of their records; every object here fits them.
    return {
        "list": v1_catalog(objects),
        "table": v3_table(objects, band_count=band_count),
        "sectioned": sectioned_catalog([canonical_section(v3_table(objects, band_count=band_count), len(objects))]),
    }


def open_catalogs(tmp_path, objects, **options):
    catalogs = {}
    for layout, data in catalog_files(objects, **options).items():
        path = tmp_path / f"{layout}.bin"
        path.write_bytes(data)
        catalogs[layout] = vt.open_object_catalog(path)
    return catalogs


def check_against_model(result, expected):
    assert [p["object"]["designation"] for p in result] == [o["designation"] for o, *_, place in expected if place]
    for placed, (obj, *_, place) in zip(result, [e for e in expected if e[-1]]):
        assert placed["object"] == obj
        assert placed["x"] == pytest.approx(place["x"], abs=1e-6)
        assert placed["y"] == pytest.approx(place["y"], abs=1e-6)
        assert placed["semi_major_px"] == pytest.approx(place["semi_major_px"], rel=1e-12)
        assert placed["semi_minor_px"] == pytest.approx(place["semi_minor_px"], rel=1e-12)
        if place["orientation_deg"] is None:
            assert placed["orientation_deg"] is None
        else:
            assert placed["orientation_deg"] == pytest.approx(place["orientation_deg"], abs=1e-6)


FIELDS = [
    ((150.0, 30.0), 6.0, 25.0, False),
    ((359.8, -41.0), 9.0, -130.0, True),  # through right ascension 0, mirrored
    ((42.0, 89.4), 5.0, 70.0, False),     # the footprint's cone reaches the pole
]


@pytest.mark.parametrize("field", FIELDS)
def test_query_matches_the_model_in_every_layout(tmp_path, field):
    crval, scale, rotation, flipped = field
    ours, theirs = wcs_pair(crval, scale, rotation, flipped)
    rng = np.random.default_rng(int(abs(crval[1]) * 10))
    objects = random_objects(rng, crval, 300, 1.6)
    if crval[1] > 89:
        objects.append(make_object(kind=4, ra_deg=0.0, dec_deg=90.0, major_axis_arcmin=20.0, designation="POLE"))
    expected = model_query(objects, theirs, scale)
    assert sum(1 for *_, place in expected if place) > 40
    if crval[1] > 89:
        assert any(o["designation"] == "POLE" and place for o, *_, place in expected)
    for layout, catalog in open_catalogs(tmp_path, objects).items():
        matches = vt.footprint_matches(catalog, ours, WIDTH, HEIGHT)
        assert [m[0]["designation"] for m in matches] == [o["designation"] for o, *_ in expected], layout
        for (_, distance, score, inside), (_, d, s, i, _) in zip(matches, expected):
            assert distance == pytest.approx(d, abs=1e-9) and score == pytest.approx(s, abs=1e-12) and inside == i
        check_against_model(vt.objects_in_footprint(catalog, ours, WIDTH, HEIGHT), expected)
        by_size = vt.list_objects_in_footprint(catalog, ours, WIDTH, HEIGHT)
        placed = vt.objects_in_footprint(catalog, ours, WIDTH, HEIGHT)
        assert by_size == sorted(placed, key=lambda p: -p["semi_major_px"])


def edge_objects(wcs):
    """Objects placed from the image's pixel grid: one just outside the right edge whose 60'
    extent reaches 0.2 degrees in, a named one at the centre, and the magnitude bounds."""
    def at(x, y, **fields):
        ra, dec = map(float, wcs.all_pix2world(x, y, 0))
        return make_object(ra_deg=ra, dec_deg=dec, **fields)

    outside = at(WIDTH - 1 + 0.3 * 3600 / 6.0, (HEIGHT - 1) / 2, major_axis_arcmin=60.0, designation="EXTENT")
    return [outside,
            at(400, 300, common_name="Centre", designation="NAMED"),
            at(100, 100, magnitude=16.0, designation="FAINT"),
            at(200, 100, magnitude=-2.0, designation="BRIGHT")]


def test_scores_of_the_edge_cases(tmp_path):
    ours, theirs = wcs_pair((150.0, 30.0), 6.0, 0.0)
    catalog = open_catalogs(tmp_path, edge_objects(theirs))["list"]
    matches = {m[0]["designation"]: m[1:] for m in vt.footprint_matches(catalog, ours, WIDTH, HEIGHT)}
    region = Region(theirs)
    extent_score = 0.7 * 0.65 * (1 - math.exp(-2 * 60.0 / (120 * region.radius)))
    assert matches["EXTENT"][2] is False and matches["EXTENT"][1] == pytest.approx(extent_score, rel=1e-12)
    assert matches["NAMED"][1:] == (0.05, True)
    assert matches["FAINT"][1] == 0.0 and matches["BRIGHT"][1] == pytest.approx(0.3, abs=1e-15)
    strict = vt.footprint_matches(catalog, ours, WIDTH, HEIGHT, match_extent=False)
    assert "EXTENT" not in [m[0]["designation"] for m in strict]
    (extent,) = [p for p in vt.objects_in_footprint(catalog, ours, WIDTH, HEIGHT)
                 if p["object"]["designation"] == "EXTENT"]
    assert extent["x"] > WIDTH and extent["semi_major_px"] == 300.0 and extent["orientation_deg"] is not None


def test_size_score(tmp_path):
    ours, theirs = wcs_pair((150.0, 30.0), 6.0, 0.0)
    radius = Region(theirs).radius
    ra, dec = map(float, theirs.all_pix2world(400, 300, 0))
    majors = [float(np.float32(60.0 * radius * k)) for k in (1, 2)]
    objects = [make_object(ra_deg=ra, dec_deg=dec, major_axis_arcmin=major, designation=str(major)) for major in majors]
    catalog = open_catalogs(tmp_path, objects)["table"]
    scores = [m[2] for m in vt.footprint_matches(catalog, ours, WIDTH, HEIGHT)]
    # Nearly 0.65 (1 - e^-2) and 0.65 (1 - e^-1): the axes are single-precision.
    assert scores == pytest.approx([0.65 * (1 - math.exp(-2 * major / (120 * radius))) for major in majors[::-1]],
                                   rel=1e-12)
    assert scores == pytest.approx([0.65 * (1 - math.exp(-2)), 0.65 * (1 - math.exp(-1))], rel=1e-6)


def test_ties_keep_size_then_candidate_order(tmp_path):
    ours, theirs = wcs_pair((150.0, 30.0), 6.0, 0.0)
    ra, dec = map(float, theirs.all_pix2world(400, 300, 0))
    # Axes this large saturate the size score: the first three score alike.
    majors = {"A": 3000.0, "B": 5000.0, "C": 5000.0, "D": None, "E": None}
    objects = [make_object(ra_deg=ra, dec_deg=dec + 0.01 * i, major_axis_arcmin=major, common_name="n", designation=name)
               for i, (name, major) in enumerate(majors.items())]
    catalog = open_catalogs(tmp_path, objects)["list"]
    matches = vt.footprint_matches(catalog, ours, WIDTH, HEIGHT)
    assert [m[0]["designation"] for m in matches] == ["B", "C", "A", "D", "E"]
    assert matches[0][2] == matches[2][2] == pytest.approx(0.7) and matches[3][2] == matches[4][2] == 0.05


ORDER_KEYS = {
    1: lambda m: -(m[0]["major_axis_arcmin"] or 0.0),
    2: lambda m: (m[0]["magnitude"] is None, m[0]["magnitude"] or 0.0),
    3: lambda m: m[1],
    4: lambda m: m[0]["designation"].encode(),
}


@pytest.mark.parametrize("options", [
    {"order": 1}, {"order": 2}, {"order": 3}, {"order": 4},
    {"kinds": [0, 3, 7]}, {"max_magnitude": 10.0}, {"min_major_arcmin": 20.0}, {"named_only": True},
    {"max_magnitude": 12.5, "named_only": True, "order": 2, "limit": 5},
])
def test_filters_and_orders(tmp_path, options):
    ours, theirs = wcs_pair((150.0, 30.0), 6.0, 25.0)
    objects = random_objects(np.random.default_rng(7), (150.0, 30.0), 300, 1.6)
    catalog = open_catalogs(tmp_path, objects)["sectioned"]

    def kept(obj):
        return ((not options.get("kinds") or obj["kind"] in options["kinds"])
                and ("max_magnitude" not in options
                     or (obj["magnitude"] is not None and obj["magnitude"] <= options["max_magnitude"]))
                and ("min_major_arcmin" not in options or obj["major_axis_arcmin"] >= options["min_major_arcmin"])
                and (not options.get("named_only") or obj["common_name"]))

    expected = [m for m in model_query(objects, theirs, 6.0) if kept(m[0])]
    order = options.get("order", 0)
    if order:
        expected.sort(key=lambda m: -(m[0]["major_axis_arcmin"] or 0.0))
        expected.sort(key=ORDER_KEYS[order])
    matches = vt.footprint_matches(catalog, ours, WIDTH, HEIGHT, **{k: v for k, v in options.items() if k != "limit"})
    assert [m[0]["designation"] for m in matches] == [m[0]["designation"] for m in expected]
    placed = vt.objects_in_footprint(catalog, ours, WIDTH, HEIGHT, **options)
    limit = options.get("limit")
    check_against_model(placed, [m for m in expected if m[-1]][:limit])


def test_limit_counts_placed_objects(tmp_path):
    # A radial distortion pushes the corners out further than the middles of the edges: the
    # footprint's straight edges pass outside the image there, so the best objects of the
    # footprint, between an edge and the chord of its corners, fall outside the image and are dropped.
    k = 2e-6
    sip = {"A_3_0": k, "A_1_2": k, "B_0_3": k, "B_2_1": k}
    h = header((150.0, 30.0), 6.0, 0.0, sip=sip)
    ours, linear = vantu.Wcs.from_header(h), WCS(header((150.0, 30.0), 6.0, 0.0))
    edge_objects = []
    for i, (x, y) in enumerate([(-170.5, 299.5), (969.5, 299.5), (399.5, -100.5)]):
        ra, dec = map(float, linear.all_pix2world(x, y, 0))
        px, py = ours.world_to_pixel(ra, dec)
        assert min(px, py, WIDTH - 1 - px, HEIGHT - 1 - py) < -10.0
        edge_objects.append(make_object(ra_deg=ra, dec_deg=dec, magnitude=1.0, major_axis_arcmin=0.5,
                                        common_name="best", designation=f"BEST{i}"))
    inside = []
    for i, (x, y) in enumerate([(100, 100), (300, 200), (500, 400), (700, 500)]):
        ra, dec = map(float, linear.all_pix2world(x, y, 0))
        inside.append(make_object(ra_deg=ra, dec_deg=dec, magnitude=10.0 + i, major_axis_arcmin=1.0,
                                  designation=f"IN{i}"))
    catalog = open_catalogs(tmp_path, edge_objects + inside)["list"]
    matches = vt.footprint_matches(catalog, ours, WIDTH, HEIGHT)
    assert [m[0]["designation"] for m in matches[:3]] == ["BEST0", "BEST1", "BEST2"]
    limited = vt.objects_in_footprint(catalog, ours, WIDTH, HEIGHT, limit=3)
    assert [p["object"]["designation"] for p in limited] == ["IN0", "IN1", "IN2"]
    assert vt.objects_in_footprint(catalog, ours, WIDTH, HEIGHT, limit=0) == []


def test_query_failures(tmp_path):
    ours, _ = wcs_pair((150.0, 30.0), 6.0, 0.0)
    catalog = open_catalogs(tmp_path, [make_object(designation="x")])["list"]
    collapsed = linear_wcs((150.0, 30.0), (399.5, 299.5), (0.0, 0.0, 0.0, 0.0))
    with pytest.raises(ValueError, match="^polygon vertices must form a non-degenerate convex region in boundary order$"):
        vt.objects_in_footprint(catalog, collapsed, WIDTH, HEIGHT)
    beyond_pole = linear_wcs((10.0, 95.0), (0.0, 0.0), (-0.001, 0.0, 0.0, 0.001))
    with pytest.raises(ValueError, match=r"^invalid ICRS coordinate \(10, 95\)$"):
        vt.objects_in_footprint(catalog, beyond_pole, WIDTH, HEIGHT)

    path = tmp_path / "bad-candidate.bin"
    obj = make_object(ra_deg=150.0, dec_deg=30.0, designation="x")
    path.write_bytes(v3_table([obj], band_count=30, tiles={tile: [0, 7] for tile in range(2000)}))
    with pytest.raises(ValueError, match="^object catalog query failed: object tile candidate is out of bounds$"):
        vt.objects_in_footprint(vt.open_object_catalog(path), ours, WIDTH, HEIGHT)
