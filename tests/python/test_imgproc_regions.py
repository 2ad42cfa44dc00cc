"""Canny, contours, domain-transform filter, structure removal, a trous passes and
8-connected components."""
import cv2
import numpy as np
import pytest

import imgproc_emulation as emulation
import vantu
import vantu_testing as vt


canny = vantu.canny


def contours(image):
    return [c.tolist() for c in vantu.find_contours(image)]


def area(points):
    return vantu.contour_area(np.asarray(points, np.int32).reshape(-1, 2))


dt_filter = vantu.dt_filter


def remove_structures(image, layers=4, method="filtered"):
    return vantu.remove_structures(image, layers=layers, method=method)


def components(mask):
    h, w = mask.shape
    return vt.imgproc_connected_components(mask, w, h)


@pytest.fixture(scope="module")
def rng():
    return np.random.default_rng(614)


def test_canny_equals_opencv(rng):
    for trial in range(60):
        h, w = rng.integers(1, 60, 2)
        image = rng.integers(0, 256, (h, w), dtype=np.uint8)
        if trial % 2:
            image = cv2.GaussianBlur(image, (5, 5), 1.5)
        low, high = sorted(int(v) for v in rng.integers(0, 700, 2))
        expected = cv2.Canny(image, low, high, apertureSize=3, L2gradient=False)
        assert np.array_equal(canny(image, low, high), expected), (h, w, low, high)


@pytest.mark.parametrize("low, high", [(20, 60), (50, 150), (300, 600)])
def test_canny_over_row_bands_equals_opencv(rng, low, high):
    # Large enough to be split into row bands, with edges that cross the band seams.
    image = cv2.GaussianBlur(rng.integers(0, 256, (613, 257), dtype=np.uint8), (7, 7), 2.0)
    expected = cv2.Canny(image, low, high, apertureSize=3, L2gradient=False)
    assert np.array_equal(canny(image, low, high), expected)


def test_canny_thresholds_and_worked_example():
    step = np.array([[0, 0, 255, 255]] * 3, np.uint8)
    assert canny(step, 50, 100).tolist() == [[0, 255, 0, 0]] * 3
    assert canny(np.ascontiguousarray(step.T), 50, 100).tolist() == [[0, 0, 0], [255, 255, 255], [0, 0, 0], [0, 0, 0]]
    assert not canny(np.full((5, 5), 9, np.uint8), -5, 0).any()
    assert not canny(step, 2**31 - 1, 2**31 - 1).any()
    assert canny(np.zeros((0, 4), np.uint8), 1, 2).shape == (0, 4)
    # low above high: no growth, the thresholds are not swapped.
    ramp = np.tile(np.array([0, 40, 120, 255, 255, 255], np.uint8), (6, 1))
    assert np.array_equal(canny(ramp, 200, 100), canny(ramp, 200, 200))


def test_contours_equal_opencv(rng):
    for trial in range(150):
        h, w = rng.integers(1, 45, 2)
        image = ((rng.random((h, w)) < rng.uniform(0.1, 0.7)) * rng.integers(1, 256)).astype(np.uint8)
        found, _ = cv2.findContours(image, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        expected = [c.reshape(-1, 2).tolist() for c in found][::-1]  # OpenCV lists the last found first
        ours = contours(image)
        assert ours == expected, (h, w)
        for points in ours:
            assert area(points) == cv2.contourArea(np.asarray(points, np.int32).reshape(-1, 1, 2))


def test_contour_examples():
    image = np.zeros((8, 6), np.uint8)
    image[5, 3] = 1
    assert contours(image) == [[[3, 5]]]
    assert contours(np.array([[1, 1]], np.uint8)) == [[[0, 0], [1, 0]]]
    assert contours(np.ones((2, 2), np.uint8)) == [[[0, 0], [0, 1], [1, 1], [1, 0]]]
    block = contours(np.full((3, 3), 255, np.uint8))
    assert block == [[[0, 0], [0, 2], [2, 2], [2, 0]]] and area(block[0]) == 4.0
    assert contours(np.array([[1, 1, 1]], np.uint8)) == [[[0, 0], [2, 0]]]
    ring = np.zeros((9, 9), np.uint8)
    ring[1:8, 1:8] = 1
    ring[2:7, 2:7] = 0
    ring[4, 4] = 1  # a region inside the hole is not returned
    assert contours(ring) == [[[1, 1], [1, 7], [7, 7], [7, 1]]]
    assert contours(np.zeros((0, 3), np.uint8)) == [] and contours(np.zeros((3, 3), np.uint8)) == []
    assert area([[0, 0], [4, 0], [4, 3]]) == area([[4, 3], [4, 0], [0, 0]]) == 6.0
    assert area([[0, 0], [5, 5]]) == 0.0


@pytest.mark.parametrize("num_iters", [1, 2, 3])
def test_dt_filter_is_exact_to_its_formula(rng, num_iters):
    for h, w in [(1, 1), (1, 9), (7, 1), (12, 17), (70, 37)]:
        guide = rng.random((h, w), dtype=np.float32)
        guide[:, w // 2 :] += 3  # an edge the filter must keep
        src = rng.random((h, w), dtype=np.float32)
        for sigma_spatial, sigma_color in [(0.0, 0.1), (2.0, 0.5), (30.0, 0.2), (5.0, 1e9)]:
            expected = emulation.domain_transform_filter(guide, src, sigma_spatial, sigma_color, num_iters)
            assert np.array_equal(dt_filter(guide, src, sigma_spatial, sigma_color, num_iters=num_iters), expected)


@pytest.mark.parametrize("sigma_spatial, sigma_color", [(4.0, 0.5), (10.0, 0.2), (20.0, 1.0)])
def test_dt_filter_is_close_to_opencv(rng, sigma_spatial, sigma_color):
    ximgproc = pytest.importorskip("cv2.ximgproc")
    guide = rng.random((120, 160), dtype=np.float32)
    guide[:, 80:] += 3.0  # an edge the filter must keep
    src = (guide + rng.normal(0.0, 0.1, guide.shape)).astype(np.float32)
    ours = vantu.dt_filter(guide, src, sigma_spatial, sigma_color)
    theirs = ximgproc.dtFilter(guide, src, sigma_spatial, sigma_color, mode=ximgproc.DTF_NC, numIters=3)
    # OpenCV sums differently and may put a sample lying on a window's edge on the other
    # side: nearly every pixel agrees to rounding, and all far below the smoothing itself.
    difference = np.abs(ours - theirs)
    assert np.mean(difference > 1e-4) < 0.01
    assert difference.max() < 0.05
    assert np.abs(src - theirs).mean() > 0.05


def test_dt_filter_properties(rng):
    src = rng.random((9, 11), dtype=np.float32)
    assert np.array_equal(dt_filter(src, src, 0.0, 0.3), src)
    assert np.array_equal(dt_filter(src, src, 0.5, 1e30, num_iters=1), src)  # radius below one sample
    guide = np.zeros((6, 10), np.float32)
    guide[:, 5:] = 1.0
    flat_sides = np.where(guide > 0, 10.0, 0.0).astype(np.float32)
    assert np.array_equal(dt_filter(guide, flat_sides, 3.0, 0.01), flat_sides)  # no window spans the step


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((1.0, 1.0, 0), "num_iters must be at least 1"),
        ((1.0, 1.0, 65), "num_iters must be at most 64"),
        ((-1.0, 1.0, 3), "sigma_spatial must be finite and at least 0"),
        ((float("inf"), 1.0, 3), "argument 'sigma_spatial': must be a finite number, got inf"),
        ((1.0, 0.0, 3), "sigma_color must be finite and greater than 0"),
        ((1.0, float("nan"), 3), "argument 'sigma_color': must be a finite number, got NaN"),
    ],
)
def test_dt_filter_refuses_out_of_range_arguments(arguments, message):
    image = np.zeros((3, 3), np.float32)
    with pytest.raises(ValueError, match=message):
        dt_filter(image, image, *arguments[:2], num_iters=arguments[2])


def test_dt_filter_keeps_small_values_beside_a_huge_sample(rng):
    src = rng.uniform(0.5, 1.0, (48, 40)).astype(np.float32)
    src[20, 15] = 1e16
    # Guided by itself, the sample is an edge no window crosses: it stays, the rest stays in range.
    smoothed = dt_filter(src, src, 4.0, 0.1)
    assert smoothed[20, 15] == np.float32(1e16)
    rest = np.delete(smoothed.ravel(), 20 * 40 + 15)
    assert rest.min() >= 0.5 and rest.max() < 1.0
    assert np.array_equal(smoothed, emulation.domain_transform_filter(src, src, 4.0, 0.1, 3))
    # Under a smooth guide the filter is linear in its source: the huge sample adds its own share.
    guide = np.zeros_like(src)
    alone = np.zeros_like(src)
    alone[20, 15] = src[20, 15]
    without = np.where(alone > 0, np.float32(0.75), src)
    expected = dt_filter(guide, without, 4.0, 0.1).astype(np.float64) + dt_filter(guide, alone, 4.0, 0.1)
    np.testing.assert_allclose(dt_filter(guide, without + alone, 4.0, 0.1), expected, rtol=1e-5)


def test_dt_filter_pool_gives_the_serial_result(rng):
    guide = rng.random((128, 128), dtype=np.float32)
    src = rng.random((128, 128), dtype=np.float32)
    vt.limit_workers(1)
    try:
        serial = dt_filter(guide, src, 20.0, 0.3)
    finally:
        vt.limit_workers(0)
    assert np.array_equal(dt_filter(guide, src, 20.0, 0.3), serial)


def test_remove_structures_filtered_composes_blurs_and_the_dt_filter(rng):
    image = rng.normal(100, 5, (20, 23))
    residual = image.astype(np.float32)
    route = vt.imgproc_blur_route() == "fused"
    for i in range(5):
        scale = 2.0**i
        if i < 3:
            smoothed = emulation.gaussian_blur_f32(residual, 2 ** (i + 1) + 1, 0.8 * scale, "reflect", route)
        else:
            smoothed = emulation.domain_transform_filter(residual, residual, scale * 10, 0.1, 1)
        residual = residual - smoothed
    assert np.array_equal(remove_structures(image, 5), residual.astype(np.float64))


def test_remove_structures_atrous_is_exact_to_its_formula(rng):
    image = rng.normal(50, 3, (11, 14))
    image[4, 6] += 80
    assert np.array_equal(remove_structures(image, 4, "ATROUS"), emulation.remove_structures_atrous(image, 4))


def test_remove_structures_edges():
    image = np.linspace(0, 1, 30).reshape(5, 6)
    assert np.array_equal(remove_structures(image, 0, "atrous"), image)
    assert np.array_equal(remove_structures(image, 0), image.astype(np.float32).astype(np.float64))
    assert np.abs(remove_structures(np.full((16, 16), 7.0), 5, "atrous")).max() < 1e-12
    assert remove_structures(np.zeros((0, 4)), 3).shape == (0, 4)
    huge = np.array([[1e300, -1e39, 3.0]])
    assert np.isinf(remove_structures(huge, 0)[0, :2]).all()
    for method, layers, message in [("wavelet", 4, "method must be filtered or atrous"),
                                    ("", 4, "method must be filtered or atrous"),
                                    ("atrous", 64, "layers must be at most 63")]:
        with pytest.raises(ValueError, match=message):
            remove_structures(image, layers, method)


def test_atrous_passes(rng):
    for width in [1, 3, 9, 40]:
        row = rng.random(width, dtype=np.float32)
        for step in [1, 2, 4, 16]:
            assert np.array_equal(vt.imgproc_atrous_horizontal_row(row, step), emulation.atrous_row_mirrored(row, step))
    plane = rng.random((7, 5), dtype=np.float32)
    for y in range(7):
        column_rows = np.array([emulation.atrous_row_mirrored(plane[:, x], 2) for x in range(5)]).T
        assert np.array_equal(vt.imgproc_atrous_vertical_row(plane, 5, 7, 2, y), column_rows[y])
    image = np.array([1.0, 2.0, np.nan, 5.0, -0.0], np.float32)
    plane = np.array([0.5, 3.0, 1.0, np.nan, 0.0], np.float32)
    assert vt.imgproc_subtract_planes_clamped(image, plane).tolist() == [0.5, 0.0, 0.0, 0.0, 0.0]


def test_components_match_opencv(rng):
    for trial in range(40):
        h, w = rng.integers(1, 50, 2)
        mask = ((rng.random((h, w)) < 0.4) * 255).astype(np.uint8)
        count, labels, stats, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
        regions = components(mask)
        assert len(regions) == count - 1
        firsts = [region[0][0] for region in regions]
        assert firsts == sorted(firsts)  # raster order of first pixels; OpenCV numbers differently
        for pixels, min_x, max_x, min_y, max_y, cx, cy, elongation in regions:
            label = labels.flat[pixels[0]]
            assert sorted(pixels) == np.flatnonzero(labels == label).tolist()
            left, top, width, height, size = stats[label]
            assert (min_x, max_x, min_y, max_y) == (left, left + width - 1, top, top + height - 1)
            assert len(pixels) == size and elongation >= 1


def test_component_examples():
    mask = np.zeros((5, 5), np.uint8)
    mask[1:4, 2] = mask[2, 1:4] = 1
    (plus,) = components(mask)
    assert [(p % 5, p // 5) for p in plus[0]] == [(2, 1), (3, 2), (2, 3), (2, 2), (1, 2)]
    (block,) = components(np.full((3, 3), 9, np.uint8))
    assert block[0] == [0, 4, 8, 7, 6, 5, 2, 3, 1] and block[5:] == (1.0, 1.0, 1.0)
    (line,) = components(np.array([[0, 1, 1, 1]], np.uint8))
    assert line[7] == pytest.approx((((2 / 3) + 0.25) / 0.25) ** 0.5, rel=1e-6)
    pair = np.zeros((2, 5), np.uint8)
    pair[1, 0] = pair[0, 4] = 1  # the end of row 0 does not touch the start of row 1
    assert len(components(pair)) == 2
    corner = np.array([[1, 0], [0, 1]], np.uint8)
    assert len(components(corner)) == 1
    assert components(np.zeros((0, 3), np.uint8)) == []
