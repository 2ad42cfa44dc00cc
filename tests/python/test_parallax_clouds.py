"""Dust-cloud regions of the star-count dust map, the star-count distance estimate, region
masks and the dust clouds that become depth planes."""

import math

import numpy as np
import pytest
from scipy import ndimage

import vantu_testing as vt

F = np.float32


# Segmentation


def test_regions_match_scipy_labels_with_cores_clear_cells_and_edges():
    rng = np.random.default_rng(7)
    values = rng.uniform(0.0, 1.0, (13, 17)).astype(F)
    values[0, 0], values[1, 1] = 0.5, 0.6  # touching only at a corner
    values[0, 1] = values[1, 0] = 0.95
    got = vt.segment_dust_clouds(values, 17 * 30 + 7, 13 * 30 + 11, 30.0)
    labels, count = ndimage.label(values <= F(0.7), structure=np.ones((3, 3)))
    assert got["region_count"] == count
    np.testing.assert_array_equal(np.array(got["labels"]).reshape(13, 17), labels - 1)
    assert got["labels"][0] == got["labels"][17 + 1]
    core = np.zeros_like(labels, dtype=bool)
    for region in range(1, count + 1):
        inside = labels == region
        limit = max((F(values[inside].min()) + F(0.7)) * F(0.5), F(0.3))
        core |= inside & (values <= limit)
    np.testing.assert_array_equal(np.array(got["core"], bool).reshape(13, 17), core)
    np.testing.assert_array_equal(np.array(got["clear"], bool).reshape(13, 17), values >= F(0.9))
    cells = got["cells"]
    assert cells[0] == (0, 0, 30, 30) and cells[16] == (480, 0, 17 * 30 + 7, 30)
    assert cells[-1] == (480, 360, 17 * 30 + 7, 13 * 30 + 11)


def test_clear_map_has_no_region():
    got = vt.segment_dust_clouds(np.full((3, 4), 0.75, F), 400, 300, 100.0)
    assert got["region_count"] == 0 and set(got["labels"]) == {-1} and not any(got["clear"])


# The star-count estimate


def estimate_reference(cloud, reference, ratio):
    """(estimate or None, why none)."""
    cloud = sorted(v for v in cloud if math.isfinite(v) and v > 0)
    reference = sorted(v for v in reference if math.isfinite(v) and v > 0)
    n, m = len(cloud), len(reference)
    if n < 10 or m < 10:
        return None, "few"
    splits, j = [], 0
    for k in range(1, n + 1):
        if k < n and cloud[k] == cloud[k - 1]:
            continue
        while j < m and reference[j] <= cloud[k - 1]:
            j += 1
        if j == 0 or j == m or ratio * k / j < 0.5:
            continue
        front = k / ((j / m) * n)
        behind = (n - k) / ((1 - j / m) * n)
        if behind >= front:
            continue
        score = k * math.log(front) + ((n - k) * math.log(behind) if k < n else 0.0)
        if k >= 5:
            splits.append((k, j, score, behind / front))
    if not splits:
        return None, "no split"
    best = max(reversed(splits), key=lambda s: s[2])
    best = [s for s in splits if s[2] == best[2]][-1]
    if best[2] < 12:
        return None, "score"
    if best[3] > 0.7:
        return None, "ratio"
    plausible = [s for s in splits if s[2] >= best[2] - 4]

    def past(split, per_step):
        k, j = split[0], split[1]
        step = max(math.ceil(per_step / (k / j)), 1)
        d = max(reference[min(j + step - 1, m - 1)], cloud[k - 1])
        return min(d, cloud[k]) if k < n else d

    return (past(best, math.log(2)), 0.9 * cloud[plausible[0][0] - 1], 1.1 * past(plausible[-1], 3.0), best[0],
            best[3]), "estimate"


def crafted_lists(rng):
    if rng.uniform() < 0.05:  # many stars thinning out mildly behind: high scores at a weak contrast
        cloud = list(rng.uniform(100, 1500, 4000)) + list(rng.uniform(1500, 3000, int(rng.integers(2400, 3600))))
        return cloud, list(rng.uniform(100, 3000, 8000)), 1.0
    front = rng.integers(3, 40)
    behind = rng.integers(0, 30)
    cloud = list(rng.uniform(100, 800, front)) + list(rng.uniform(800, 3000, behind))
    reference = list(rng.uniform(100, 3000, rng.integers(8, 120)))
    if rng.uniform() < 0.2:
        cloud = [float(round(c, -2)) for c in cloud]  # ties
    return cloud, reference, float(rng.uniform(0.3, 3.0))


def test_estimate_matches_the_reference_for_every_outcome():
    rng = np.random.default_rng(3)
    seen = set()
    for _ in range(600):
        cloud, reference, ratio = crafted_lists(rng)
        want, why = estimate_reference(cloud, reference, ratio)
        seen.add(why)
        got = vt.cloud_distance_from_star_counts(cloud, reference, ratio)
        if want is None:
            assert got is None
        else:
            assert got[3] == want[3] and got[:3] == pytest.approx(want[:3], rel=1e-12)
            assert got[4] == pytest.approx(want[4], rel=1e-12)
    assert seen == {"few", "no split", "score", "ratio", "estimate"}


def test_nine_stars_give_no_estimate_and_equal_distances_never_split():
    clear = list(np.linspace(100, 3000, 60))
    assert vt.cloud_distance_from_star_counts([300.0] * 9, clear, 1.0) is None
    assert vt.cloud_distance_from_star_counts([300.0] * 30, clear[:9], 1.0) is None
    got = vt.cloud_distance_from_star_counts([300.0] * 30, clear, 1.0)
    assert got == estimate_reference([300.0] * 30, clear, 1.0)[0] and got[3] == 30


# Region masks


def test_region_mask_on_the_grid_border_reaches_the_image_border():
    values = np.ones((6, 8), F)
    values[0, 5:] = 0.2
    values[1, 7] = 0.3
    x0, y0, mask = vt.region_plane_mask(values, 8 * 50 + 13, 6 * 50 + 9, 50.0, 0)
    assert y0 == 0 and x0 + mask.shape[1] == 8 * 50 + 13
    assert mask[10, -1] == pytest.approx(1.0, abs=0.2) and mask.max() <= 1
    assert vt.region_plane_mask(values, 413, 309, 50.0, 3) is None


# Cloud planes


def cloud(name, x0, y0, w, h, distance=None, basis=None, focus=False, value=1.0):
    return (name, (x0, y0, np.full((h, w), value, F)), distance or 0.0, basis, focus)


def dust_grid(regions):
    """A 10 × 8 grid of 40-pixel cells, clear but for the given (column, row, width, height) patches."""
    values = np.ones((8, 10), F)
    for c, r, w, h in regions:
        values[r:r + h, c:c + w] = 0.2
    return (values, 400, 320, 40.0)


def plane_names(planes):
    return [(p["name"], p["catalog_name"], p["basis"], p["distance_pc"]) for p in planes]


BACKGROUND = 1000.0


def test_catalogued_clouds_join_their_region_and_name_it():
    dust = dust_grid([(1, 1, 3, 3), (6, 5, 2, 2)])
    clouds = [cloud("LDN 1", 45, 45, 100, 100), cloud("LDN 2", 60, 60, 30, 30, 700.0, "measured"),
              cloud("LDN 3", 50, 50, 20, 20), cloud("LDN 9", 250, 210, 60, 60, 600.0, "parallax, measured")]
    planes, notes = vt.build_cloud_planes(clouds, dust, [], (399.0, 0.0), BACKGROUND)
    assert plane_names(planes) == [("LDN 1", "LDN 1", "measured", 700.0),
                                   ("LDN 9", "LDN 9", "parallax, measured", 600.0)]
    assert notes == ["LDN 2 and LDN 3 lie in LDN 1's dust and move with it"]
    assert all(p["may_dim"] for p in planes)
    x0, y0, mask = planes[0]["mask"]
    assert x0 <= 45 and y0 <= 45 and mask.max() == 1


@pytest.mark.parametrize("distance,kept", [(850.0, True), (850.0000001, False)])
def test_the_nearest_plane_limit(distance, kept):
    dust = dust_grid([(1, 1, 2, 2)])
    planes, _ = vt.build_cloud_planes([cloud("LDN 1", 45, 45, 60, 60, distance, "measured")], dust, [], (399.0, 0.0),
                                      BACKGROUND)
    assert bool(planes) == kept
    planes, _ = vt.build_cloud_planes([cloud("LDN 5", 0, 0, 10, 10, distance, "given")], None, [], (5.0, 5.0),
                                      BACKGROUND)
    assert bool(planes) == kept


def region_stars(rng, core_cells, in_front=40, behind=2, clear=300):
    """Stars on the core cells (near ones, few behind) and on the clear cells (spread out)."""
    stars = []
    for c, r in core_cells:
        for d in list(rng.uniform(100, 600, in_front // len(core_cells))) + list(rng.uniform(600, 4000, behind)):
            stars.append((c * 40 + rng.uniform(1, 39), r * 40 + rng.uniform(1, 39), float(d)))
    for _ in range(clear):
        stars.append((rng.uniform(0, 400), rng.uniform(280, 320), float(rng.uniform(100, 4000))))
    return stars


def test_unnamed_regions_are_numbered_by_area_and_placed_by_star_counts():
    rng = np.random.default_rng(11)
    dust = dust_grid([(0, 0, 2, 2), (5, 1, 3, 3)])
    stars = region_stars(rng, [(5, 1), (6, 1), (7, 1), (5, 2), (6, 2), (7, 2), (5, 3), (6, 3), (7, 3)], 90, 1)
    stars += region_stars(rng, [(0, 0), (1, 0), (0, 1), (1, 1)], 60, 1, clear=0)
    planes, notes = vt.build_cloud_planes([], dust, stars, (399.0, 279.0), BACKGROUND * 10)
    assert [p["name"] for p in planes] == ["dust cloud 1", "dust cloud 2"] and notes == []
    assert all(p["catalog_name"] is None and p["basis"].startswith("Gaia star counts, ") for p in planes)
    assert planes[0]["mask"][0] > 100  # the larger region first
    # A region that fails its limit does not use up a number.
    planes, _ = vt.build_cloud_planes([cloud("LDN 1", 200, 40, 120, 120, 9500.0, "measured")], dust, stars,
                                      (399.0, 279.0), BACKGROUND * 10)
    assert [p["name"] for p in planes] == ["dust cloud 1"]


@pytest.mark.parametrize("focus,own", [((80.0, 290.0), True), ((80.0 + 40.0, 300.0), False)])
def test_the_dust_near_the_focus_is_the_nebulas_own(focus, own):
    dust = dust_grid([(1, 3, 2, 2)])  # cells (1..2, 3..4); the focus cell row 7 is three rows below at most
    if own:
        dust[0][5:7, 1:3] = 0.2  # reaches down to row 6
    planes, notes = vt.build_cloud_planes([cloud("LDN 4", 45, 125, 70, 70, 500.0, "measured")], dust, [], focus,
                                          BACKGROUND)
    assert (planes == []) == own
    assert notes == (["LDN 4 lies in the nebula's own dust and stays with it"] if own else [])


def test_the_star_counts_place_the_nebulas_own_dust():
    rng = np.random.default_rng(5)
    dust = dust_grid([(4, 3, 3, 2)])
    stars = region_stars(rng, [(4, 3), (5, 3), (6, 3), (4, 4), (5, 4), (6, 4)], 60, 1)
    planes, notes = vt.build_cloud_planes([cloud("LDN 2", 165, 125, 40, 40)], dust, stars, (200.0, 150.0),
                                          BACKGROUND)
    assert planes == [] and len(notes) == 2
    assert notes[0].startswith("the Gaia star counts put the nebula's dust at ") and notes[0].endswith(
        " stars in front of it")
    assert notes[1] == "LDN 2 lies in the nebula's own dust and stays with it"


def test_a_second_cloud_in_a_region_moves_with_the_first():
    dust = dust_grid([(1, 1, 3, 3)])
    clouds = [cloud("LDN 1", 45, 45, 100, 100, 600.0, "measured"), cloud("LDN 2", 60, 60, 30, 30)]
    planes, notes = vt.build_cloud_planes(clouds, dust, [], (399.0, 319.0), BACKGROUND)
    assert [p["name"] for p in planes] == ["LDN 1"]
    assert notes == ["LDN 2 lies in LDN 1's dust and moves with it"]


def test_joined_names_of_three_in_the_focus_dust_and_a_focus_cloud_without_dust():
    dust = dust_grid([(1, 1, 3, 3)])
    clouds = [cloud("A", 45, 45, 100, 100, focus=True), cloud("B", 50, 50, 60, 60), cloud("C", 60, 60, 20, 20)]
    planes, notes = vt.build_cloud_planes(clouds, dust, [], (399.0, 319.0), BACKGROUND)
    assert planes == [] and notes == ["A, B and C lie in the nebula's own dust and stay with it"]
    planes, notes = vt.build_cloud_planes([cloud("A", 45, 45, 100, 100, 500.0, "measured", focus=True)], None, [],
                                          (80.0, 80.0), BACKGROUND)
    assert planes == [] and notes == []


def test_equal_overlap_joins_the_higher_numbered_region():
    dust = dust_grid([(1, 1, 1, 1), (3, 1, 1, 1)])
    # Region 0 holds the dust around the focus; had the cloud joined it, it would get no plane.
    planes, notes = vt.build_cloud_planes([cloud("LDN 6", 40, 40, 120, 40, 500.0, "measured")], dust, [],
                                          (20.0, 60.0), BACKGROUND)
    assert [p["name"] for p in planes] == ["LDN 6"] and notes == []


def test_a_cloud_spread_thin_over_a_region_stays_unmatched():
    dust = dust_grid([(0, 0, 1, 1)])
    spread = cloud("LDN 7", 0, 0, 400, 320, 500.0, "measured")
    planes, _ = vt.build_cloud_planes([spread], dust, [], (399.0, 319.0), BACKGROUND)
    assert len(planes) == 1 and planes[0]["mask"][2].shape == (320, 400)  # its own mask, not the region's
    planes, _ = vt.build_cloud_planes([cloud("LDN 8", 0, 0, 400, 320)], None, [], (399.0, 319.0), BACKGROUND)
    assert planes == []  # no distance and no dust map
