import math

import numpy as np
import pytest

import tilt_reference as reference
import vantu
import vantu_testing as vt
from measured_star_fields import gaussian

CELL = ["row", "col", "star_count", "median_hfr", "median_eccentricity", "mean_theta", "theta_coherence"]
SUMMARY = ["center_hfr", "corners", "mean_hfr", "tilt_percent", "curvature_percent", "worst_corner", "best_corner"]
TRIANGLE = ["angle_degrees", "inner_radius_pixels", "outer_radius_pixels", "minimum_stars_per_region", "ready",
            "center", "sectors", "overall_median_hfr", "tilt_percent", "best_sector", "worst_sector"]
CENTER = ["star_count", "median_hfr"]
SECTOR = ["sector", "axis_angle_degrees", "star_count", "median_hfr"]


def read(obj, names):
    return {name: getattr(obj, name) for name in names}


def triangle_record(summary):
    record = read(summary, TRIANGLE)
    record["center"] = read(record["center"], CENTER)
    record["sectors"] = [read(sector, SECTOR) for sector in record["sectors"]]
    return record


def exactly_equal(a, b):
    """Equal values of equal types, floats bit for bit (NaN equal to NaN)."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(exactly_equal(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(map(exactly_equal, a, b))
    if isinstance(a, float):
        return isinstance(b, float) and reference.total_order_key(a) == reference.total_order_key(b)
    return type(a) is type(b) and a == b


def star(x, y, hfr=2.0, e=None, theta=None):
    return (float(x), float(y), float(hfr), e, theta)


def at_bearing(cx, cy, r, degrees, hfr=2.0):
    t = math.radians(degrees)
    return star(cx + r * math.sin(t), cy - r * math.cos(t), hfr)


def corners_and_center(width, height, hfrs, center=1.5, skip=()):
    points = [(width / 6, height / 6), (5 * width / 6, height / 6), (width / 6, 5 * height / 6),
              (5 * width / 6, 5 * height / 6)]
    stars = [star(x, y, hfr) for i, ((x, y), hfr) in enumerate(zip(points, hfrs)) if i not in skip]
    return stars + [star(width / 2, height / 2, center)]


def random_stars(count, width, height, seed):
    rng = np.random.default_rng(seed)
    stars = []
    for i in range(count):
        fitted = i % 3 != 0
        stars.append(star(rng.uniform(-5, width + 5), rng.uniform(-5, height + 5), rng.uniform(0.5, 4.0),
                          float(rng.uniform(0, 0.8)) if fitted else None,
                          float(rng.uniform(0, math.pi)) if fitted else None))
    return stars


# (stars, width, height, angle_degrees)
CASES = {
    "no stars": ([], 300, 200, 0.0),
    "on W/3 and at W": ([star(100 / 3, 10), star(100.0, 10), star(50, 200 / 3), star(-0.0, 0.0),
                         star(float("nan"), 5)], 100, 200, 0.0),
    "equal corners": (corners_and_center(300, 300, [2.0] * 4), 300, 300, 0.0),
    "starless corner": (corners_and_center(300, 300, [2.0, 2.5, 3.0], skip=(3,)), 300, 300, 0.0),
    "cancelling directions": ([star(10, 10, 2.0, 0.5, 0.0), star(12, 12, 3.0, 0.5, math.pi / 2),
                               star(150, 150, 2.0), star(160, 150, 2.0)], 300, 300, 0.0),
    "angle -90": ([at_bearing(300, 400, 200, b) for b in (0, 100, 200, 300)], 600, 800, -90.0),
    "angle 360": ([at_bearing(300, 400, 200, b) for b in (0, 100, 200, 300)], 600, 800, 360.0),
    "angle 720 + x": ([at_bearing(300, 400, 200, b) for b in (0, 100, 200, 300)], 600, 800, 720.0 + 37.5),
    "bearings 0, 60, 90, 180": ([star(300, 200), at_bearing(300, 400, 200, 60), star(500, 400), star(300, 600),
                                 star(100, 400)], 600, 800, 0.0),
    "inner and outer radius": ([star(300, 275), star(300, 700), star(300, 276), star(300, 100)], 600, 800, 0.0),
    "aspect sqrt(15)": ([star(x, 50) for x in range(0, 1600, 37)], 1600, 100, 0.0),
    "sector ties": ([at_bearing(300, 400, r, b, 2.0) for b in (0, 120, 240) for r in (150, 200, 250)]
                    + [star(300, 400, 1.0)], 600, 800, 0.0),
    "tilted sectors": ([at_bearing(300, 400, r, b, 1.0 + b / 100) for b in (10, 130, 250) for r in (150, 200, 250)],
                       600, 800, 0.0),
    "random field": (random_stars(400, 613, 457, 42), 613, 457, 211.0),
    "random field, negative angle": (random_stars(300, 457, 613, 7), 457, 613, -1234.5),
}


@pytest.mark.parametrize("stars, width, height, angle", CASES.values(), ids=CASES.keys())
def test_analyses_equal_the_recomputation(stars, width, height, angle):
    result = vt.detection_result(stars, width, height)
    cells, summary = vantu.tilt_analysis(result)
    expected_cells, expected_summary = reference.tilt_grid(stars, width, height)
    assert [read(cell, CELL) for cell in cells] == expected_cells
    assert all(exactly_equal(read(c, CELL), e) for c, e in zip(cells, expected_cells))
    assert exactly_equal(read(summary, SUMMARY), expected_summary)

    triangle = vantu.triangle_tilt_analysis(result, angle_degrees=angle)
    assert exactly_equal(triangle_record(triangle), reference.triangle_tilt(stars, width, height, angle))


def test_edge_verdicts():
    # The cases above as the verdicts a reader expects, not only as recomputed.
    cells, summary = vantu.tilt_analysis(vt.detection_result([], 300, 200))
    assert [(c.row, c.col) for c in cells] == [(r, c) for r in range(3) for c in range(3)]
    assert all(c.star_count == 0 and c.median_hfr is None and c.theta_coherence == 0.0 for c in cells)
    empty = vantu.triangle_tilt_analysis(vt.detection_result([], 300, 200))
    assert not empty.ready and empty.center.star_count == 0 and empty.tilt_percent is None

    cells, _ = vantu.tilt_analysis(vt.detection_result(*CASES["on W/3 and at W"][:3]))
    assert [c.star_count for c in cells] == [1, 1, 0, 0, 1, 0, 0, 0, 0]  # x = W/3 is column 1; x = W, NaN: none

    _, equal = vantu.tilt_analysis(vt.detection_result(*CASES["equal corners"][:3]))
    assert (equal.tilt_percent, equal.best_corner, equal.worst_corner) == (0.0, "top-left", "bottom-right")
    _, missing = vantu.tilt_analysis(vt.detection_result(*CASES["starless corner"][:3]))
    assert missing.corners[3] == ("bottom-right", None) and missing.tilt_percent is None
    assert missing.curvature_percent is None and missing.center_hfr == 1.5 and missing.mean_hfr == 2.25

    cells, _ = vantu.tilt_analysis(vt.detection_result(*CASES["cancelling directions"][:3]))
    assert cells[0].mean_theta is None and cells[0].theta_coherence == 0.0 and cells[0].star_count == 2
    assert cells[4].median_eccentricity == 0.0 and cells[4].mean_theta is None

    angles = {name: vantu.triangle_tilt_analysis(vt.detection_result(*CASES[name][:3]),
                                                 angle_degrees=CASES[name][3]).angle_degrees
              for name in ("angle -90", "angle 360", "angle 720 + x")}
    assert angles == {"angle -90": 270.0, "angle 360": 0.0, "angle 720 + x": 37.5}

    bearings = vantu.triangle_tilt_analysis(vt.detection_result(*CASES["bearings 0, 60, 90, 180"][:3]))
    assert [s.star_count for s in bearings.sectors] == [1, 2, 2]
    assert [s.axis_angle_degrees for s in bearings.sectors] == [0.0, 120.0, 240.0]
    radii = vantu.triangle_tilt_analysis(vt.detection_result(*CASES["inner and outer radius"][:3]))
    assert (radii.inner_radius_pixels, radii.outer_radius_pixels) == (125.0, 300.0)
    assert radii.center.star_count == 1 and sum(s.star_count for s in radii.sectors) == 3
    flat = vantu.triangle_tilt_analysis(vt.detection_result(*CASES["aspect sqrt(15)"][:3]))
    assert flat.outer_radius_pixels < flat.inner_radius_pixels and not flat.ready
    assert sum(s.star_count for s in flat.sectors) == 0
    ties = vantu.triangle_tilt_analysis(vt.detection_result(*CASES["sector ties"][:3]))
    assert (ties.ready, ties.best_sector, ties.worst_sector, ties.tilt_percent) == (True, 1, 1, 0.0)
    tilted = vantu.triangle_tilt_analysis(vt.detection_result(*CASES["tilted sectors"][:3]))
    assert (tilted.ready, tilted.best_sector, tilted.worst_sector) == (True, 1, 3)
    assert tilted.center.star_count == 0


def test_detected_field_with_sizes_per_cell():
    # Stars grow towards the bottom-right corner and are smallest in the centre.
    width = height = 480
    sigma = [[2.2, 1.9, 2.6], [1.9, 1.7, 2.1], [2.5, 2.2, 3.0]]
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float64)
    image = np.full((height, width), 1000.0)
    rng = np.random.default_rng(5)
    for r in range(3):
        for c in range(3):
            for i in range(3):
                for j in range(3):
                    x = c * 160 + 30 + 50 * j + rng.uniform(-3, 3)
                    y = r * 160 + 30 + 50 * i + rng.uniform(-3, 3)
                    image += gaussian(xx, yy, x, y, rng.uniform(6000, 12000), sigma[r][c])
    frame = np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)
    result = vantu.detect_measured_stars(frame)
    stars = [(s.x, s.y, s.hfr, s.eccentricity, s.theta) for s in result.stars]

    cells, summary = vantu.tilt_analysis(result)
    expected_cells, expected_summary = reference.tilt_grid(stars, width, height)
    assert all(exactly_equal(read(c, CELL), e) for c, e in zip(cells, expected_cells))
    assert exactly_equal(read(summary, SUMMARY), expected_summary)
    assert [c.star_count for c in cells] == [9] * 9
    assert (summary.best_corner, summary.worst_corner) == ("top-left", "bottom-right")
    assert summary.curvature_percent > 20 and summary.tilt_percent > 10

    triangle = vantu.triangle_tilt_analysis(result, angle_degrees=135.0)
    assert exactly_equal(triangle_record(triangle), reference.triangle_tilt(stars, width, height, 135.0))


def test_classes_and_entries():
    docs = {
        "TiltCell": "One 3×3 grid cell's aggregate star statistics.",
        "TiltSummary": "Parallelogram corner-vs-center tilt and curvature verdict. Corner names\n"
                       "are kebab-case: ``top-left``, ``top-right``, ``bottom-left``,\n``bottom-right``.",
        "TriangleTiltCenter": "Aggregate statistics for the circular center of a triangle tilt analysis.",
        "TriangleTiltSector": "Aggregate statistics for one triangle adjustment-screw sector.",
        "TriangleTiltSummary": "Native triangle-sector tilt analysis and its confidence provenance.",
    }
    attributes = {"TiltCell": CELL, "TiltSummary": SUMMARY, "TriangleTiltCenter": CENTER,
                  "TriangleTiltSector": SECTOR, "TriangleTiltSummary": TRIANGLE}
    for name, doc in docs.items():
        cls = getattr(vantu, name)
        assert cls.__doc__ == doc
        assert [a for a in vars(cls) if not a.startswith("__")] == attributes[name]
    assert vantu.TiltSummary.corners.__doc__ == "``[(corner, hfr_or_None), ...]`` for the four corners."
    assert vantu.TriangleTiltSector.sector.__doc__ == "Stable 1-based adjustment-screw identifier."
    assert vantu.TriangleTiltSector.axis_angle_degrees.__doc__ == (
        "Image-coordinate degrees: zero points up, positive turns clockwise.")

    assert vantu.tilt_analysis.__doc__.splitlines()[-1] == (
        "verdict. Stars without a fitted PSF contribute HFR but no direction.")
    assert vantu.triangle_tilt_analysis.__doc__.splitlines()[-1] == "``minimum_stars_per_region`` measurements."
    assert "``[0, 360)``. The center disk ends at 25% of the center-to-corner distance;" in (
        vantu.triangle_tilt_analysis.__doc__.splitlines())

    result = vt.detection_result(CASES["tilted sectors"][0], 600, 800)
    summary = vantu.triangle_tilt_analysis(result=result, angle_degrees=np.float32(0.5))
    assert summary.sectors is not summary.sectors and summary.center is not summary.center
    assert isinstance(summary.best_sector, int) and isinstance(summary.minimum_stars_per_region, int)
    with pytest.raises(AttributeError):
        summary.ready = False
    cells, tilt = vantu.tilt_analysis(result=result)
    assert isinstance(cells, list) and len(cells) == 9 and isinstance(tilt, vantu.TiltSummary)


@pytest.mark.parametrize("call, error, message", [
    (lambda: vantu.tilt_analysis(None), TypeError, "^argument 'result'"),
    (lambda: vantu.tilt_analysis([]), TypeError, "^argument 'result'"),
    (lambda: vantu.triangle_tilt_analysis(object()), TypeError, "^argument 'result'"),
    (lambda: vantu.triangle_tilt_analysis(vt.detection_result([], 9, 9), angle_degrees="0"), TypeError,
     "^argument 'angle_degrees'"),
    (lambda: vantu.triangle_tilt_analysis(vt.detection_result([], 9, 9), 0.0), TypeError, None),
    (lambda: vantu.triangle_tilt_analysis(vt.detection_result([], 9, 9), angle_degrees=math.nan), ValueError,
     "^argument 'angle_degrees': must be a finite number, got NaN$"),
    (lambda: vantu.triangle_tilt_analysis(vt.detection_result([], 9, 9), angle_degrees=-math.inf), ValueError,
     "^argument 'angle_degrees': must be a finite number, got -inf$"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()
