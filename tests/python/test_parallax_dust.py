"""The parallax dust: the star-count map, cell-grid smoothing, the caller's map, the refinement
with the starless light, and sampling, against float32 NumPy references."""

import math

import numpy as np
import pytest
from scipy.ndimage import correlate1d

import vantu_testing as vt

f32 = np.float32


def smooth_reference(values, cols, rows, sigma):
    r = math.ceil(3 * sigma)
    weights = [f32(math.exp(-k * k / (2 * sigma * sigma))) for k in range(-r, r + 1)]
    grid = np.array(values, f32).reshape(rows, cols)
    for axis in (1, 0):
        line_grid = grid if axis == 1 else grid.T
        out = np.empty_like(line_grid)
        n = line_grid.shape[1]
        for i in range(n):
            total = np.zeros(line_grid.shape[0], f32)
            wsum = f32(0)
            for k in range(-r, r + 1):
                if 0 <= i + k < n:
                    total = total + weights[k + r] * line_grid[:, i + k]
                    wsum = f32(wsum + weights[k + r])
            out[:, i] = total / wsum
        grid = out if axis == 1 else out.T.copy()
    return grid.ravel()


def spans(count, edge, extent):
    bounds = [min(extent, int(c * edge)) for c in range(count)] + [extent]
    return [(bounds[c], bounds[c + 1] if c + 1 < count else extent) for c in range(count)]


def area_grid(cols, rows, edge, width, height):
    xs, ys = spans(cols, edge, width), spans(rows, edge, height)
    return np.array([[max(1, (x1 - x0) * (y1 - y0)) for x0, x1 in xs] for y0, y1 in ys], f32)


def count_grid(stars, cols, rows, edge, width, height):
    counts = np.zeros((rows, cols), f32)
    for x, y in stars:
        if 0 <= x < width and 0 <= y < height:
            counts[min(int(math.floor(y / edge)), rows - 1), min(int(math.floor(x / edge)), cols - 1)] += 1
    return counts


def star_map_reference(stars, width, height, opacity):
    edge = min(max(math.sqrt(width * height * 30 / len(stars)), 16), 512)
    cols, rows = max(1, int(width // edge)), max(1, int(height // edge))
    density = count_grid(stars, cols, rows, edge, width, height) / area_grid(cols, rows, edge, width, height)
    smoothed = smooth_reference(density.ravel(), cols, rows, 1.5)
    reference = np.sort(smoothed)[9 * smoothed.size // 10]
    values = np.maximum(np.power(np.minimum(smoothed / reference, f32(1)), f32(opacity)), f32(0.01))
    return edge, cols, rows, reference, values


def sample_reference(layer, x, y):
    cell, cols, rows = layer["cell"], layer["cols"], layer["rows"]
    gx = min(max(x / cell - 0.5, 0.0), cols - 1)
    gy = min(max(y / cell - 0.5, 0.0), rows - 1)
    i0, j0 = int(gx), int(gy)
    i1, j1 = min(i0 + 1, cols - 1), min(j0 + 1, rows - 1)
    fx, fy = f32(gx - i0), f32(gy - j0)
    v = np.array(layer["values"], f32).reshape(rows, cols)
    one = f32(1)
    return (one - fy) * ((one - fx) * v[j0, i0] + fx * v[j0, i1]) + fy * ((one - fx) * v[j1, i0] + fx * v[j1, i1])


@pytest.fixture(scope="module")
def clumpy_stars():
    """Stars over 900 × 700 with a starless lane across the middle."""
    rng = np.random.default_rng(5)
    xy = rng.uniform((0, 0), (900, 700), (4000, 2))
    keep = ~((xy[:, 1] > 300) & (xy[:, 1] < 420) & (rng.random(len(xy)) < 0.9))
    return [tuple(p) for p in xy[keep]]


@pytest.mark.parametrize("cols, rows, sigma", [(9, 7, 1.5), (1, 5, 2.0), (40, 3, 6.0), (5, 5, 0.4)])
def test_smoothing_equals_reference_and_renormalised_scipy(cols, rows, sigma):
    values = np.random.default_rng(cols * rows).random(cols * rows, dtype=f32)
    ours = np.array(vt.smooth_cell_grid(values.tolist(), cols, rows, sigma), f32)
    assert np.array_equal(ours, smooth_reference(values, cols, rows, sigma))
    r = math.ceil(3 * sigma)
    w = np.exp(-np.arange(-r, r + 1) ** 2 / (2 * sigma * sigma))
    grid = values.reshape(rows, cols).astype(np.float64)
    ones = np.ones_like(grid)
    for axis in (1, 0):
        grid = correlate1d(grid, w, axis=axis, mode="constant") / correlate1d(ones, w, axis=axis, mode="constant")
    np.testing.assert_allclose(ours, grid.ravel(), rtol=2e-6)
    constant = vt.smooth_cell_grid([0.25] * (cols * rows), cols, rows, sigma)
    np.testing.assert_allclose(constant, 0.25, rtol=1e-6)


@pytest.mark.parametrize("opacity", [3.0, 1.0, 0.0])
def test_star_count_map_equals_reference(clumpy_stars, opacity):
    layer = vt.map_dust_from_star_counts(clumpy_stars, 900, 700, opacity)
    edge, cols, rows, reference, values = star_map_reference(clumpy_stars, 900, 700, opacity)
    assert (layer["cell"], layer["cols"], layer["rows"]) == (edge, cols, rows)
    assert layer["reference_density"] == reference and layer["opacity"] == opacity
    assert layer["from_given_map"] is False and (layer["width"], layer["height"]) == (900, 700)
    np.testing.assert_array_max_ulp(np.array(layer["values"], f32), values, maxulp=1)
    if opacity == 0:
        assert all(v == 1 for v in layer["values"])
    else:
        assert min(layer["values"]) < 0.7


def test_star_count_thresholds_and_geometry():
    inside = [(float(x % 100) + 0.5, float(x // 100 % 100) + 0.5) for x in range(0, 499 * 37, 37)]
    assert vt.map_dust_from_star_counts(inside, 100, 100, 3.0) is None
    # The 500th star lies outside the image: it counts toward the cell size, not toward any cell.
    layer = vt.map_dust_from_star_counts(inside + [(-1.0, 5.0)], 100, 100, 3.0)
    assert layer["cell"] == math.sqrt(600) and (layer["cols"], layer["rows"]) == (4, 4)
    assert spans(4, math.sqrt(600), 100) == [(0, 24), (24, 48), (48, 73), (73, 100)]
    assert vt.map_dust_from_star_counts(inside + [(1.0, 1.0)], 0, 100, 3.0) is None
    # Stars in one corner only: more than nine tenths of the cells see no star, so no map.
    corner = [(1.0 + i % 10, 1.0 + i // 10 % 10) for i in range(600)]
    assert vt.map_dust_from_star_counts(corner, 20000, 20000, 3.0) is None
    assert vt.map_dust_from_star_counts(corner, 5000, 5000, 3.0)["cell"] == 512
    crowded = [(i % 100 + 0.5, i // 100 % 100 + 0.5) for i in range(5000)]
    layer = vt.map_dust_from_star_counts(crowded, 100, 30, 3.0)
    assert (layer["cell"], layer["cols"], layer["rows"]) == (16, 6, 1)
    assert vt.map_dust_from_star_counts(crowded, 10, 30, 3.0)["cols"] == 1


@pytest.mark.parametrize("map_shape, image, cell, grid, per_cell", [
    ((250, 500), (2000, 1000), 4.0, (500, 250), 1),
    ((2000, 4000), (2000, 1000), 4.0, (500, 250), 8),
    ((50, 100), (2000, 1000), 20.0, (100, 50), 1),
])
def test_layer_from_given_map(map_shape, image, cell, grid, per_cell):
    rng = np.random.default_rng(1)
    opacity = rng.random(map_shape, dtype=f32)
    layer = vt.dust_layer_from_map(opacity.tolist(), *image)
    assert (layer["cell"], (layer["cols"], layer["rows"])) == (cell, grid)
    assert layer["from_given_map"] is True and layer["opacity"] == 1 and layer["reference_density"] == 0
    blocks = opacity.reshape(grid[1], per_cell, grid[0], per_cell)
    total = np.zeros((grid[1], grid[0]), f32)
    for j in range(per_cell):
        for i in range(per_cell):
            total = total + blocks[:, j, :, i]
    expected = (f32(1) - total / f32(per_cell * per_cell)) * f32(0.99) + f32(0.01)
    np.testing.assert_array_max_ulp(np.array(layer["values"], f32).reshape(grid[1], grid[0]), expected, maxulp=2)


@pytest.mark.parametrize("fill, expected", [(0.0, 1.0), (1.0, 0.01)])
def test_given_map_extremes(fill, expected):
    layer = vt.dust_layer_from_map([[fill] * 8] * 4, 80, 40)
    np.testing.assert_allclose(layer["values"], expected, rtol=1e-6)


def test_sampling_at_corners_centres_and_midpoints():
    layer = {"values": [0.1, 0.5, 0.9, 0.2, 0.4, 1.0], "width": 60, "height": 40, "cell": 20.0, "cols": 3,
             "rows": 2, "opacity": 1.0, "reference_density": 0.0, "from_given_map": True}
    cases = {(0, 0): 0.1, (60, 40): 1.0, (-5, 100): 0.2, (10, 10): 0.1, (20, 10): 0.3, (30, 20): (0.5 + 0.4) / 2}
    for (x, y), expected in cases.items():
        got = vt.sample_dust_transmission(layer, x, y)
        assert got == pytest.approx(expected, rel=1e-6)
        assert got == sample_reference(layer, x, y)
    for x, y in np.random.default_rng(2).uniform(-10, 70, (50, 2)):
        assert vt.sample_dust_transmission(layer, x, y) == sample_reference(layer, x, y)


def refine_reference(light, stars, coarse):
    h, w, _ = light.shape
    m = min(coarse["cell"], 16.0)
    cols, rows = max(1, int(w // m)), max(1, int(h // m))
    xs, ys = spans(cols, m, w), spans(rows, m, h)
    brightness = (light[..., 0] + light[..., 1] + light[..., 2]) / f32(3)
    cells = np.zeros((rows, cols), f32)
    for r, (y0, y1) in enumerate(ys):
        for c, (x0, x1) in enumerate(xs):
            total = f32(0)
            for value in brightness[y0:y1, x0:x1].ravel():
                total = f32(total + value)
            cells[r, c] = total / f32(max(1, (x1 - x0) * (y1 - y0)))
    around = smooth_reference(cells.ravel(), cols, rows, 6.0).reshape(rows, cols)
    lo = np.nanmin(cells)
    counts = smooth_reference(count_grid(stars, cols, rows, m, w, h).ravel(), cols, rows, 2.0).reshape(rows, cols)
    expected = smooth_reference((area_grid(cols, rows, m, w, h) * f32(coarse["reference_density"])).ravel(),
                                cols, rows, 2.0).reshape(rows, cols)
    out = np.zeros((rows, cols), f32)
    one = f32(1)
    for r in range(rows):
        for c in range(cols):
            coarse_value = sample_reference(coarse, (c + 0.5) * m, (r + 0.5) * m)
            a = around[r, c]
            hb = np.clip((cells[r, c] - lo) / (a - lo), f32(0), one) if a - lo > f32(0.05) * a else one
            seen = min(counts[r, c] / max(expected[r, c], f32(2.0 ** -126)), one)
            shortfall = min(one, max(f32(0), f32(2) * (one - seen)))
            dim = np.power(f32(one - (one - hb) * shortfall), f32(coarse["opacity"]))
            out[r, c] = max(min(coarse_value, dim), f32(0.01))
    return cols, rows, out.ravel()


@pytest.fixture(scope="module")
def dark_lane_light():
    yy, xx = np.mgrid[0:700, 0:900]
    level = 0.2 + 0.1 * np.sin(xx / 90.0)
    level = np.where((yy > 300) & (yy < 420), 0.03, level)
    return np.repeat(level[..., None], 3, axis=2).astype(f32)


def test_refinement_equals_reference(dark_lane_light, clumpy_stars):
    coarse = vt.map_dust_from_star_counts(clumpy_stars, 900, 700, 3.0)
    layer = vt.build_dust_layer(dark_lane_light, clumpy_stars, [], coarse)
    cols, rows, expected = refine_reference(dark_lane_light, clumpy_stars, coarse)
    assert (layer["cell"], layer["cols"], layer["rows"]) == (16.0, cols, rows)
    assert layer["opacity"] == coarse["opacity"] and layer["reference_density"] == coarse["reference_density"]
    np.testing.assert_array_max_ulp(np.array(layer["values"], f32), expected, maxulp=4)
    lane = np.array(layer["values"]).reshape(rows, cols)[22]
    assert lane.max() < 0.05


def test_cell_light_equals_reshape_mean(dark_lane_light):
    cells = np.array(vt.cell_light_grid(dark_lane_light, 56, 43, 16.0), f32).reshape(43, 56)
    brightness = dark_lane_light.sum(axis=2, dtype=np.float64) / 3
    assert cells.shape == (43, 56)
    np.testing.assert_allclose(cells[:-1, :-1], brightness[:672, :880].reshape(42, 16, 55, 16).mean(axis=(1, 3)),
                               rtol=1e-5)
    np.testing.assert_allclose(cells[-1, -1], brightness[672:, 880:].mean(), rtol=1e-5)


def test_planes_lift_the_dust_under_them(dark_lane_light, clumpy_stars):
    coarse = vt.map_dust_from_star_counts(clumpy_stars, 900, 700, 3.0)
    bare = np.array(vt.build_dust_layer(dark_lane_light, clumpy_stars, [], coarse)["values"], f32)
    opaque = np.full((100, 200, 3), 0.01, f32)
    lifted = np.array(vt.build_dust_layer(dark_lane_light, clumpy_stars, [(opaque, 0, 300)], coarse)["values"], f32)
    grid = lifted.reshape(43, 56), bare.reshape(43, 56)
    covered = (slice(20, 24), slice(1, 11))
    np.testing.assert_allclose(grid[0][covered], grid[1][covered] + (1 - grid[1][covered]) * 0.99, rtol=1e-5)
    assert np.array_equal(grid[0][:15], grid[1][:15])


def test_same_layers_on_one_and_eight_workers(dark_lane_light, clumpy_stars):
    coarse = vt.map_dust_from_star_counts(clumpy_stars, 900, 700, 3.0)
    results = []
    try:
        for workers in (1, 8):
            vt.limit_workers(workers)
            results.append((vt.build_dust_layer(dark_lane_light, clumpy_stars, [], coarse)["values"],
                            vt.dust_layer_from_map(np.random.default_rng(0).random((70, 90)).tolist(), 900, 700)))
    finally:
        vt.limit_workers(0)
    assert results[0] == results[1]
