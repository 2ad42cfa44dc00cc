"""Depth planes: caller masks on the image grid, extraction of a plane's light and
transmission from the starless light, the masks of outlines and ellipses, and the stars that
planes carry."""

import numpy as np
import pytest

import vantu_testing as vt
from pool_workers import workers  # noqa: F401
from plane_reference import box_blur, crop, push_pull, resample_caller_mask

F = np.float32


def flat(h, w, level):
    return np.full((h, w, 3), level, F)


def box_mask(x0, y0, w, h, value=1.0):
    return (x0, y0, np.full((h, w), value, F))


def place(image, mask, value):
    x0, y0, values = mask
    h, w = values.shape
    out = image.copy()
    out[y0:y0 + h, x0:x0 + w] = value
    return out


# Caller masks


@pytest.mark.parametrize("shape,image", [((30, 40), (300, 400)), ((75, 100), (300, 400)), ((64, 64), (50, 50))])
def test_caller_mask_resamples_and_crops_like_numpy(shape, image):
    rng = np.random.default_rng(shape[0])
    mask = np.zeros(shape, F)
    mh, mw = shape
    mask[mh // 4:mh // 2, mw // 3:mw // 2 + 3] = rng.uniform(0.2, 1.0, (mh // 2 - mh // 4, mw // 2 + 3 - mw // 3))
    got = vt.caller_plane_mask(mask, image[1], image[0])
    want = resample_caller_mask(mask, image[1], image[0])
    assert got[:2] == want[:2]
    np.testing.assert_array_equal(got[2], want[2])


def test_caller_mask_marking_nothing_is_none():
    assert vt.caller_plane_mask(np.zeros((3, 4), F), 400, 300) is None


def test_crop_of_a_corner_pixel_keeps_the_inner_margin_only():
    values = np.zeros((5, 5), F)
    values[0, 0] = 1
    x0, y0, cropped = vt.crop_plane_mask((0, 0, values), 100, 100)
    assert (x0, y0, cropped.shape) == (0, 0, (3, 3)) and cropped[0, 0] == 1 and cropped.sum() == 1
    assert vt.crop_plane_mask((0, 0, np.zeros((4, 4), F)), 10, 10) is None


def test_merge_takes_the_larger_value_over_both_boxes():
    a = (2, 3, np.full((2, 3), 0.4, F))
    b = (4, 4, np.full((3, 2), 0.7, F))
    x0, y0, merged = vt.merge_plane_masks(a, b)
    assert (x0, y0, merged.shape) == (2, 3, (4, 4))
    want = np.zeros((4, 4), F)
    want[0:2, 0:3] = 0.4
    want[1:4, 2:4] = np.maximum(want[1:4, 2:4], 0.7)
    np.testing.assert_array_equal(merged, want)


# Extraction


def extract(starless, mask, may_dim=True, kept=()):
    return vt.extract_plane_layers(starless, mask, 500.0, may_dim, kept=list(kept))


@pytest.mark.parametrize("inside,weight,may_dim,plane_light,transmission,after", [
    (0.5, 1.0, True, 0.5 - F(0.2) / F(0.95), None, F(0.2) / F(0.95)),
    (0.1, 1.0, True, 0.0, F(0.1) / F(0.2) / F(0.95), 0.19),
    (0.001, 1.0, True, 0.0, 0.01, 0.1),
])
def test_extraction_worked_values(inside, weight, may_dim, plane_light, transmission, after):
    mask = box_mask(28, 28, 8, 8, weight)
    starless = place(flat(64, 64, 0.2), mask, inside)
    light, plane = extract(starless, mask, may_dim)
    assert plane is not None and plane["origin"] == (28, 28) and plane["levels"][0].shape == (8, 8, 3)
    np.testing.assert_allclose(plane["levels"][0], plane_light, rtol=1e-5, atol=1e-7)
    assert plane["has_light"] == (plane_light > 0)
    if transmission is None:
        assert plane["transmission"] is None
    else:
        t = plane["transmission"]
        assert t[:2] == (28, 28)
        np.testing.assert_allclose(t[2], transmission, rtol=1e-5)
    np.testing.assert_allclose(light[28:36, 28:36], after, rtol=1e-5)
    np.testing.assert_array_equal(light[:28], starless[:28])


def test_a_half_weight_mask_moves_half_the_excess_over_the_light_around_it():
    mask = box_mask(28, 28, 8, 8, 0.5)
    starless = place(flat(64, 64, 0.2), mask, 0.5)
    b = vt.light_around_mask(starless, mask)
    excess = np.maximum((F(0.5) - b / F(0.95)) * F(0.5), 0)
    light, plane = extract(starless, mask, may_dim=False)
    np.testing.assert_allclose(plane["levels"][0], excess, rtol=1e-6)
    np.testing.assert_allclose(light[28:36, 28:36], F(0.5) - excess, rtol=1e-6)


@pytest.mark.parametrize("inside,may_dim", [(0.1, False), (0.2 * 1.04, True), (0.2 * 0.96, True)])
def test_nothing_standing_apart_leaves_the_light_unchanged(inside, may_dim):
    mask = box_mask(20, 24, 10, 6)
    starless = place(flat(64, 64, 0.2), mask, inside)
    light, plane = extract(starless, mask, may_dim)
    assert plane is None
    np.testing.assert_array_equal(light, starless)


def test_glow_before_a_half_transparent_plane_keeps_half_of_its_excess():
    mask = box_mask(28, 28, 8, 8)
    starless = place(flat(64, 64, 0.2), mask, 0.5)
    behind = (900.0, (20, 20, np.full((30, 30, 3), 0.5, F)))
    nearer = (100.0, (20, 20, np.full((30, 30, 3), 0.5, F)))
    excess = 0.5 - F(0.2) / F(0.95)
    for kept, share in (([behind], 0.5), ([nearer], 1.0), ([behind, behind], 0.25)):
        light, plane = extract(starless, mask, kept=kept)
        np.testing.assert_allclose(plane["levels"][0], share * excess, rtol=1e-5)
        np.testing.assert_allclose(light[28:36, 28:36], F(0.2) / F(0.95), rtol=1e-6)


def nebula_scene(h=90, w=120):
    yy, xx = np.mgrid[0:h, 0:w]
    sky = 0.1 + 0.0004 * xx + 0.0002 * yy
    glow = 0.6 * np.exp(-((xx - 50) ** 2 + (yy - 40) ** 2) / (2 * 9.0 ** 2))
    cloud = 1 - 0.6 * np.exp(-((xx - 85) ** 2 + (yy - 55) ** 2) / (2 * 6.0 ** 2))
    starless = ((sky + glow) * cloud)[..., None] * np.array([1.0, 0.9, 0.8])
    r = np.hypot(xx - 50, yy - 40)
    mask = np.clip((30 - r) / 8, 0, 1).astype(F)
    return starless.astype(F), mask


def test_fill_matches_a_numpy_push_pull():
    starless, mask = nebula_scene()
    x0, y0, values = crop(mask, 0, 0, mask.shape[1], mask.shape[0])
    filled = vt.light_around_mask(starless, (x0, y0, values))
    h, w = values.shape
    margin = max(16, max(w, h) // 2)
    rx0, ry0 = max(0, x0 - margin), max(0, y0 - margin)
    region = starless[ry0:y0 + h + margin, rx0:x0 + w + margin]
    known = np.ones(region.shape[:2], F)
    known[y0 - ry0:y0 - ry0 + h, x0 - rx0:x0 - rx0 + w] = np.clip(F(1) - values, 0, 1)
    want = push_pull(region, known)[y0 - ry0:y0 - ry0 + h, x0 - rx0:x0 - rx0 + w]
    np.testing.assert_allclose(filled, want, rtol=2e-6, atol=1e-7)


def test_a_glowing_plane_and_the_light_left_add_up_to_the_light_before(workers):
    starless, mask = nebula_scene()
    x0, y0, values = crop(mask, 0, 0, mask.shape[1], mask.shape[0])
    results = []
    for count in (1, 8):
        workers(count)
        results.append(extract(starless, (x0, y0, values), may_dim=False))
    (light, plane), (light8, plane8) = results
    np.testing.assert_array_equal(light, light8)
    np.testing.assert_array_equal(plane["levels"][0], plane8["levels"][0])
    assert plane["has_light"] and plane["transmission"] is None
    level0 = plane["levels"][0]
    assert len(plane["levels"]) == int(np.ceil(np.log2(max(level0.shape[:2])))) + 1
    total = light.copy()
    total[y0:y0 + level0.shape[0], x0:x0 + level0.shape[1]] += level0
    np.testing.assert_allclose(total, starless, rtol=1e-6, atol=1e-7)


# Outline and ellipse masks


def square(x0, y0, side):
    return [(x0, y0), (x0 + side, y0), (x0 + side, y0 + side), (x0, y0 + side)]


def test_small_outline_fills_blurs_and_crops_like_numpy():
    polygons = [square(40.3, 30.7, 50), square(55.2, 45.1, 20)]  # nested: a hole
    x0, y0, got = vt.outline_plane_mask(polygons, 200, 150)
    m, margin, radius = 3.0, 8.0, 2
    gx0, gy0 = int(np.floor(40.3 - margin)), int(np.floor(30.7 - margin))
    gx1, gy1 = int(np.ceil(90.3 + margin)) + 1, int(np.ceil(80.7 + margin)) + 1
    grid = np.zeros((gy1 - gy0, gx1 - gx0), F)
    for row, y in enumerate(range(gy0, gy1)):
        inner = 45.1 <= y < 65.1
        outer = 30.7 <= y < 80.7
        spans = [(40.3, 90.3)] if outer and not inner else [(40.3, 55.2), (75.2, 90.3)] if inner else []
        for a, b in spans:
            grid[row, int(np.ceil(a - gx0)):int(np.ceil(b - gx0))] = 1
    want = crop(box_blur(grid, radius), gx0, gy0, 200, 150)
    assert (x0, y0) == want[:2]
    np.testing.assert_allclose(got, want[2], rtol=1e-6, atol=1e-7)
    assert got[60 - y0, 65 - x0] < 0.01 and got[55 - y0, 48 - x0] == 1


def test_outline_without_points_or_off_the_image_is_none():
    assert vt.outline_plane_mask([], 100, 100) is None
    assert vt.outline_plane_mask([square(500, 500, 10)], 100, 100) is None
    assert vt.outline_plane_mask([square(-3e12, -3e12, 1e12)], 100, 100) is None


def test_an_outline_projected_far_beyond_the_image_is_clipped_to_it():
    for side in (2e12, 1e300):
        x0, y0, mask = vt.outline_plane_mask([square(-side / 2, -side / 2, side)], 60, 40)
        assert (x0, y0, mask.shape) == (0, 0, (40, 60)) and (mask == 1).all()


def test_ellipse_mask_fades_from_the_profile_edge():
    # A flat disk to 1.6 a: the profile falls to the background at s = 1.75.
    a, cx, cy = 40 / (1.15 * 1.75), 100.0, 90.0
    yy, xx = np.mgrid[0:180, 0:200]
    r = np.hypot(xx - cx, yy - cy)
    light = np.where(r <= 1.6 * a, 1.0, 0.0)[..., None].repeat(3, axis=2).astype(F) / 3
    x0, y0, got = vt.ellipse_plane_mask(light, (cx, cy, a, a, 0.0), 1.0)
    q = r / a / 1.75
    t = (1.3 - q) / (1.3 - 1.0)
    want = np.where(q <= 1, 1.0, np.where(q >= 1.3, 0.0, t * t * (3 - 2 * t))).astype(F)
    np.testing.assert_allclose(got, want[y0:y0 + got.shape[0], x0:x0 + got.shape[1]], atol=1e-7)
    assert got[int(cy) - y0, int(cx + 40) - x0] == pytest.approx(0.5, abs=1e-6)
    assert vt.ellipse_plane_mask(light, (cx, cy, a, a, 0.0), -1.0) is None  # dark cloud reading of a glow
    assert vt.ellipse_plane_mask(np.full((180, 200, 3), 0.3, F), (cx, cy, a, a, 0.0), 1.0) is None  # flat


# Stars carried by planes


def sprite(w, h, level=1.0):
    return np.full((h, w, 3), level, F)


def plane_at(distance, mask_value=1.0, transmission=None):
    mask = box_mask(100, 100, 40, 40, mask_value)
    return (distance, mask, np.full((40, 40, 3), 0.1, F), 100, 100, transmission)


@pytest.mark.parametrize("plane_pc,mask_value,x,merges", [
    (1020.0, 0.5, 120.0, True), (1025.0, 1.0, 120.0, False), (1000.0, 0.49, 120.0, False),
])
def test_a_star_merges_at_the_planes_distance_inside_its_mask(plane_pc, mask_value, x, merges):
    stars = [(x, 120.0, 1000.0, 130, 135, sprite(20, 20), False)]
    remaining, planes = vt.merge_stars_into_planes(stars, [plane_at(plane_pc, mask_value)])
    assert (remaining == []) == merges
    level0 = planes[0]["levels"][0]
    if merges:
        assert planes[0]["origin"] == (100, 100) and level0.shape == (55, 50, 3)
        assert level0[0, 0, 0] == pytest.approx(0.1) and level0[40, 35, 0] == 1.0 and level0[50, 45, 0] == 1.0
        assert level0[39, 39, 0] == pytest.approx(1.1)
    else:
        assert level0.shape == (40, 40, 3)


@pytest.mark.parametrize("x,merges", [(-0.5, True), (-0.51, False)])
def test_a_star_left_of_the_image_uses_column_zero_only_within_half_a_pixel(x, merges):
    stars = [(x, 5.0, 1000.0, 0, 0, sprite(3, 3), False)]
    plane = (1000.0, box_mask(0, 0, 10, 10), np.zeros((10, 10, 3), F), 0, 0, None)
    remaining, _ = vt.merge_stars_into_planes(stars, [plane])
    assert (remaining == []) == merges


def test_first_plane_takes_the_star_and_galaxies_never_merge():
    stars = [(120.0, 120.0, 1000.0, 118, 118, sprite(4, 4), False),
             (121.0, 121.0, 1000.0, 119, 119, sprite(4, 4), True)]
    transmission = (100, 100, np.full((40, 40, 3), 0.5, F))
    remaining, planes = vt.merge_stars_into_planes(stars, [plane_at(1000.0, transmission=transmission),
                                                           plane_at(1000.0)])
    assert remaining == [(121.0, 121.0)]
    assert planes[0]["has_light"] and planes[0]["levels"][0][20, 20, 0] == pytest.approx(1.1)
    assert planes[1]["levels"][0][20, 20, 0] == pytest.approx(0.1)
    assert vt.merge_stars_into_planes(stars, []) == ([(120.0, 120.0), (121.0, 121.0)], [])
