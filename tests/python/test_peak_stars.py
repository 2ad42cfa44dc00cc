import math

import numpy as np
import pytest

import peak_star_reference as reference
import vantu_testing as vt


def detect(light):
    light = np.ascontiguousarray(light, dtype=np.float32)
    return vt.detect_peak_stars(light.tobytes(), light.shape[1], light.shape[0])


def rgb(plane):
    """An RGB image whose channels sum to about `plane`, unequally."""
    plane = np.asarray(plane, dtype=np.float32)
    return np.stack([plane * 0.5, plane * 0.3, plane * 0.2], axis=-1).astype(np.float32)


def blob(height, width, stars, sky=0.1, noise=0.0, seed=0):
    """Gaussian stars (x, y, amplitude, sigma) on a flat sky with optional noise."""
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float64)
    plane = np.full((height, width), sky)
    for x, y, amplitude, sigma in stars:
        plane += amplitude * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma * sigma))
    if noise:
        plane += np.random.default_rng(seed).normal(0, noise, plane.shape)
    return rgb(plane)


def flat_top(height, width, x, y, radius, level, sky=0.1, bump=0.0):
    yy, xx = np.mgrid[0:height, 0:width]
    plane = np.where(np.hypot(xx - x, yy - y) <= radius, level, sky).astype(np.float64)
    plane += np.random.default_rng(3).normal(0, 0.001, plane.shape) * (plane == sky)
    plane[y, x] += bump
    return rgb(plane)


def with_bad_values(light):
    bad = light.copy()
    bad[3, 4, 0] = np.nan
    bad[10, 20, 1] = np.inf
    bad[25, 7, 2] = -np.inf
    zeroed = light.copy()
    zeroed[3, 4] = (0, 0, 0)
    zeroed[10, 20] = (0, 0, 0)
    zeroed[25, 7] = (0, 0, 0)
    return bad, zeroed


FIELD = blob(40, 48, [(12.3, 10.7, 5.0, 1.2), (30.0, 25.5, 3.0, 1.8), (40.2, 8.1, 1.0, 1.0),
                      (8.0, 30.0, 2.0, 2.5)], noise=0.01)
BAD, ZEROED = with_bad_values(FIELD)
equal_pair = np.full((20, 20), 0.1, dtype=np.float32)
equal_pair[9, 9:11] = 5.0
near_edge = np.full((30, 30), 0.1, dtype=np.float32)
near_edge[15, 1] = 5.0
near_edge[28, 15] = 5.0
near_edge[15, 0] = 5.0
near_edge[27, 27] = 5.0
five = np.full((5, 5), 0.1, dtype=np.float32)
five[2, 2] = 4.0
five[0, 4] = 3.0  # a corner maximum, never a candidate

CASES = {
    "4 x 100": rgb(np.random.default_rng(1).uniform(0, 5, (4, 100))),
    "100 x 4": rgb(np.random.default_rng(1).uniform(0, 5, (100, 4))),
    "5 x 5": rgb(five),
    "uniform": rgb(np.full((16, 16), 0.3)),
    "field": FIELD,
    "NaN and inf light": BAD,
    "adjacent equal maxima": rgb(equal_pair),
    "maxima near the edges": rgb(near_edge),
    "flat-topped star": flat_top(48, 48, 24, 24, 5, 3.0),
    # A broad nebula whose core and a faint star on it stand less than 5 % above their local
    # background, and a brighter star on it that does not.
    "nebulosity": blob(300, 300, [(150, 150, 50.0, 40.0), (180.2, 150.3, 1.0, 1.0), (120.0, 150.0, 10.0, 1.0)]),
    "close pair": blob(32, 32, [(14.0, 15.0, 4.0, 1.2), (17.5, 15.0, 2.0, 1.0)]),
}


@pytest.mark.parametrize("light", CASES.values(), ids=CASES.keys())
def test_detector_equals_the_reference(light):
    assert detect(light) == reference.detect(light)


def test_detector_verdicts():
    assert detect(CASES["4 x 100"]) == [] and detect(CASES["100 x 4"]) == []
    assert detect(CASES["uniform"]) == []
    assert len(detect(CASES["5 x 5"])) == 1  # pixel (2, 2), its centroid pulled by the corner
    assert detect(BAD) == detect(ZEROED)
    pair = detect(CASES["adjacent equal maxima"])
    assert len(pair) == 1 and pair[0][0] == pytest.approx(9.5, abs=0.01)
    assert [(x, y) for x, y, _, _ in detect(CASES["maxima near the edges"])] == [(27.0, 27.0)]
    field = detect(FIELD)
    assert sorted((round(x), round(y)) for x, y, _, _ in field) == [(8, 30), (12, 11), (30, 25), (40, 8)]
    assert all(a[2] >= b[2] for a, b in zip(field, field[1:]))
    nebula = detect(CASES["nebulosity"])
    assert len(nebula) == 1 and abs(nebula[0][0] - 120) < 3  # the centroid feels the nebula's slope
    assert len(detect(CASES["close pair"])) == 1


def test_plateau_past_radius_99():
    # A bump on a plateau that every circle up to radius 99 still sees at 99.9 % of the peak:
    # its background comes from the circle of radius 202, on the sky.
    light = flat_top(420, 420, 210, 210, 104, 2.0, bump=0.0005)
    found = detect(light)
    assert found == reference.detect(light)
    assert len(found) == 1 and found[0][3] in (round(math.pi * 103.5 ** 2), round(math.pi * 104.5 ** 2))


def test_merge_is_inclusive_and_keeps_order():
    radius = 1.5 * math.sqrt(7 / math.pi) + 1
    beyond = math.nextafter(radius, math.inf)
    records = [(0.0, 0.0, 9.0, 7), (radius, 0.0, 5.0, 1), (0.0, beyond, 4.0, 1), (100.0, 100.0, 3.0, 20),
               (101.0, 100.0, 2.0, 1), (-40.0, 300.5, 1.0, 1)]
    merged = vt.merge_peak_candidates(records)
    assert merged == [records[0], records[2], records[3], records[5]]
    assert merged == reference.merge(records)
    assert vt.merge_peak_candidates([]) == []


def test_merge_equals_the_reference_on_a_crowd():
    rng = np.random.default_rng(11)
    records = [(float(x), float(y), float(f), int(a)) for x, y, f, a in
               zip(rng.uniform(0, 300, 600), rng.uniform(0, 200, 600), -np.sort(-rng.uniform(0, 9, 600)),
                   rng.integers(1, 400, 600))]
    assert vt.merge_peak_candidates(records) == reference.merge(records)


def test_flux_order():
    nan, neg_nan = float("nan"), -float("nan")
    fluxes = [1.0, neg_nan, 0.0, math.inf, -0.0, nan, 1.0, -math.inf, 2.0, 1.0]
    records = [(float(i), 0.0, f, 1) for i, f in enumerate(fluxes)]
    ordered = vt.sort_stars_by_flux_desc(records)
    assert [r[0] for r in ordered] == [5.0, 3.0, 8.0, 0.0, 6.0, 9.0, 2.0, 4.0, 7.0, 1.0]
    assert math.copysign(1, ordered[-1][2]) < 0 and math.copysign(1, ordered[0][2]) > 0
    many = [(float(i), 0.0, float(i % 7), 1) for i in range(50)]  # past the short-list path
    assert vt.sort_stars_by_flux_desc(many) == reference.sort_by_flux(many)


def dense_field(width, height, count, seed):
    rng = np.random.default_rng(seed)
    plane = rng.normal(0.05, 0.003, (height, width))
    for _ in range(count):
        x, y = rng.uniform(0, width), rng.uniform(0, height)
        sigma, amplitude = rng.uniform(0.8, 2.5), rng.uniform(0.05, 3.0)
        x0, x1, y0, y1 = int(max(x - 10, 0)), int(min(x + 11, width)), int(max(y - 10, 0)), int(min(y + 11, height))
        yy, xx = np.mgrid[y0:y1, x0:x1]
        plane[y0:y1, x0:x1] += amplitude * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma * sigma))
    return rgb(plane)


def test_worker_count_does_not_change_the_result():
    light = dense_field(700, 500, 3000, 9)
    vt.limit_workers(1)
    try:
        one = detect(light)
    finally:
        vt.limit_workers(0)
    assert len(one) > 1000
    assert detect(light) == one
    merged = vt.merge_peak_candidates(one)
    assert merged == reference.merge(one)


@pytest.mark.parametrize("pixels, width, height", [(11, 3, 4), (13, 3, 4), (0, 2 ** 40, 2 ** 40)])
def test_light_length_must_match(pixels, width, height):
    light = np.zeros((pixels, 3), dtype=np.float32).tobytes()
    with pytest.raises(BaseException, match=rf"^light must be width \* height values: {pixels} pixels for") as raised:
        vt.detect_peak_stars(light, width, height)
    assert type(raised.value).__name__ == "InternalFailure"
