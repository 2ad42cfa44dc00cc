"""Normalization maps (through vantu_testing): tiled and global applications against a NumPy
statement of the interpolation, with each kernel build and worker count; region application,
the column weights and the checks."""
import numpy as np
import pytest

import vantu_testing as vt

f32 = np.float32


def axis_weights(first, count, tile_size, tiles):
    g = (np.arange(first, first + count).astype(f32) + f32(0.5)) / f32(tile_size) - f32(0.5)
    g = np.minimum(f32(tiles - 1), np.maximum(f32(0), g))
    lower = np.floor(g).astype(np.int64)
    upper = np.minimum(lower + 1, tiles - 1)
    return lower, upper, np.where(lower == upper, f32(0), g - lower.astype(f32)).astype(f32)


def numpy_normalized(image, map_, x0=0, y0=0):
    """Tile-centre weights, clamping, rows blended first; v * g + o in float64 then rounded,
    which differs from the fused form by at most one unit in the last place."""
    _, _, _, channels, tile_size, tiles_x, tiles_y, gains, offsets = map_
    height, width = image.shape[:2]
    grid_g = np.asarray(gains, f32).reshape(tiles_y, tiles_x, channels)
    grid_o = np.asarray(offsets, f32).reshape(tiles_y, tiles_x, channels)
    c0, c1, cw = axis_weights(x0, width, tile_size, tiles_x)
    r0, r1, rw = axis_weights(y0, height, tile_size, tiles_y)
    cw, rw = cw[None, :, None], rw[:, None, None]

    def blended(grid):
        along_upper = grid[r0][:, c1] * cw + grid[r0][:, c0] * (f32(1) - cw)
        along_lower = grid[r1][:, c1] * cw + grid[r1][:, c0] * (f32(1) - cw)
        return along_lower * rw + along_upper * (f32(1) - rw)

    planes = image.reshape(height, width, -1)
    out = (planes.astype(np.float64) * blended(grid_g) + blended(grid_o)).astype(f32)
    out = np.where(np.isfinite(planes), out, planes)
    return out.reshape(image.shape)


def tiled_map(width, height, channels, tile_size, seed):
    rng = np.random.default_rng(seed)
    tiles_x, tiles_y = -(-width // tile_size), -(-height // tile_size)
    count = tiles_x * tiles_y * channels
    return (1, width, height, channels, tile_size, tiles_x, tiles_y,
            list(rng.uniform(0.5, 2.0, count).astype(f32)), list(rng.uniform(-50, 50, count).astype(f32)))


def frame(width, height, channels, seed):
    rng = np.random.default_rng(seed)
    shape = (height, width) if channels == 1 else (height, width, channels)
    image = rng.uniform(-1000, 60000, shape).astype(f32)
    flat = image.reshape(-1)
    flat[rng.random(flat.size) < 0.01] = np.nan
    flat[rng.random(flat.size) < 0.005] = np.inf
    flat[rng.random(flat.size) < 0.005] = -np.inf
    return image


@pytest.fixture
def each_build_and_worker_count():
    """Runs a call under every kernel build with 1 and the default number of workers."""
    def run(call):
        results = []
        try:
            for build in vt.normalization_builds():
                assert vt.force_normalization_build(build)
                for workers in (1, 0):
                    vt.limit_workers(workers)
                    results.append(call())
        finally:
            vt.limit_workers(0)
            vt.force_normalization_build(vt.normalization_builds()[0])
        return results
    return run


def assert_within_one_ulp(ours, expected):
    np.testing.assert_array_equal(np.isfinite(ours), np.isfinite(expected))
    finite = np.isfinite(expected)
    np.testing.assert_array_equal(ours[~finite], expected[~finite])
    np.testing.assert_array_max_ulp(ours[finite], expected[finite], maxulp=1)


@pytest.mark.parametrize("width, height, channels, tile_size", [
    (101, 67, 1, 16), (101, 67, 3, 32), (129, 200, 3, 64), (40, 40, 1, 16), (33, 17, 3, 33),
])
def test_tiled_maps_match_numpy(width, height, channels, tile_size, each_build_and_worker_count):
    image = frame(width, height, channels, seed=width)
    map_ = tiled_map(width, height, channels, tile_size, seed=height)
    results = each_build_and_worker_count(lambda: vt.normalize(image, map_))
    for other in results[1:]:
        np.testing.assert_array_equal(other, results[0])
    assert_within_one_ulp(results[0], numpy_normalized(image, map_))


@pytest.mark.parametrize("channels", [1, 3])
def test_global_maps_match_numpy(channels, each_build_and_worker_count):
    image = frame(257, 131, channels, seed=channels)
    map_ = (1, 257, 131, channels, 257, 1, 1, [1.5, 0.75, 2.0][:channels], [-10.0, 3.5, 0.25][:channels])
    results = each_build_and_worker_count(lambda: vt.normalize(image, map_, how="global"))
    for other in results[1:]:
        np.testing.assert_array_equal(other, results[0])
    assert_within_one_ulp(results[0], numpy_normalized(image, map_))
    np.testing.assert_array_equal(vt.normalize(image, map_), results[0])


def test_region_takes_the_coefficients_of_its_grid_pixels():
    image = frame(150, 90, 3, seed=11)
    map_ = tiled_map(150, 90, 3, 24, seed=12)
    whole = vt.normalize(image, map_)
    part = vt.normalize(np.ascontiguousarray(image[13:70, 41:119]), map_, how="region", x0=41, y0=13)
    np.testing.assert_array_equal(part, whole[13:70, 41:119])


def test_column_weights_between_tile_centres():
    map_ = tiled_map(190, 64, 1, 64, seed=1)
    weights = vt.normalization_axis_weights(map_, 0, 190)
    assert all(w[0] == 0 and w[2] == 0.0 for w in weights[:32])  # tile 0 alone
    assert weights[32] == (0, 1, pytest.approx(1 / 128, abs=0))
    assert weights[159] == (1, 2, pytest.approx(127 / 128, abs=0))
    assert all(w == (2, 2, 0.0) for w in weights[160:])
    assert vt.normalization_axis_weights((1, 190, 64, 1, 190, 1, 1, [1.0], [0.0]), 0, 190) == []


def test_identity_map_of_a_small_image_passes():
    image = frame(5, 3, 1, seed=2)
    out = vt.normalize(image, (1, 5, 3, 1, 5, 1, 1, [1.0], [0.0]))
    np.testing.assert_array_equal(out, image)


@pytest.mark.parametrize("map_, how, message", [
    ((1, 16, 16, 1, 8, 2, 2, [1.0] * 4, [0.0] * 4), "checked", "local normalization tile size must be at least 16 pixels"),
    ((1, 100, 16, 1, 50, 3, 1, [1.0] * 3, [0.0] * 3), "checked", "normalization tile grid does not match image dimensions"),
    ((1, 16, 16, 1, 16, 1, 1, [1.0], [0.0]), "global", None),
    ((1, 32, 32, 1, 16, 2, 2, [1.0] * 4, [0.0] * 4), "global", "normalization map is not global"),
    ((1, 16, 16, 1, 16, 1, 1, [1.0], [0.0]), "global-rgb", "normalization channel count does not match"),
])
def test_map_checks(map_, how, message):
    channels = 3 if how == "global-rgb" else 1
    image = frame(16, 16, channels, seed=3)
    if message is None:
        vt.normalize(image, map_, how=how)
        return
    with pytest.raises(ValueError, match="^normalization failed: " + message + "$"):
        vt.normalize(image, map_, how=how.removesuffix("-rgb"))
