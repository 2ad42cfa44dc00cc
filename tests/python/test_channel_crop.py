"""Channel coverage crop (through vantu_testing): regions against a brute-force NumPy search,
the centre offsets, the mode text and every refusal."""
import numpy as np
import pytest

import vantu_testing as vt

NAN = np.float32("nan")


def plane(name, mask, samples_per_pixel=1):
    """A channel finite exactly where `mask` is set."""
    h, w = mask.shape
    samples = np.where(mask, np.float32(1.0), NAN).astype(np.float32)
    if samples_per_pixel == 3:
        samples = np.repeat(samples[:, :, None], 3, axis=2)
    return (name, np.ascontiguousarray(samples).ravel(), w, h, samples_per_pixel)


def box_mask(w, h, box):
    x, y, bw, bh = box
    mask = np.zeros((h, w), bool)
    mask[y : y + bh, x : x + bw] = True
    return mask


def bounds_of(mask):
    ys, xs = np.nonzero(mask)
    return (int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1))


def brute_force_inscribed(mask):
    """Every all-set rectangle by prefix sums; the largest, ties to the uppermost bottom row, then the
    leftmost right edge, then the tallest (the order the row-by-row histogram scan finds them)."""
    h, w = mask.shape
    prefix = np.zeros((h + 1, w + 1), np.int64)
    prefix[1:, 1:] = mask.astype(np.int64).cumsum(0).cumsum(1)
    y0, y1, x0, x1 = np.meshgrid(np.arange(h + 1), np.arange(h + 1), np.arange(w + 1), np.arange(w + 1), indexing="ij")
    valid = (y1 > y0) & (x1 > x0)
    area = (y1 - y0) * (x1 - x0)
    ones = prefix[y1, x1] - prefix[y0, x1] - prefix[y1, x0] + prefix[y0, x0]
    full = valid & (ones == area)
    best = area[full].max()
    candidates = [
        (int(b - 1), int(r - 1), -int(b - t), (int(l), int(t), int(r - l), int(b - t)))
        for t, b, l, r in zip(y0[full & (area == best)], y1[full & (area == best)], x0[full & (area == best)],
                              x1[full & (area == best)])
    ]
    return min(candidates)[3]


def inscribed_by_bottom_rows(mask):
    """The brute force's choice for masks too tall for it: for each bottom row and column range
    the tallest set rectangle; the largest, ties to the uppermost bottom row, then the leftmost
    right edge, then the tallest."""
    h, w = mask.shape
    heights = np.zeros(w, np.int64)
    best_area, best = 0, None
    for bottom in range(h):
        heights = np.where(mask[bottom], heights + 1, 0)
        tallest = np.zeros((w, w), np.int64)  # [left, right]: the lowest column in between
        for left in range(w):
            tallest[left, left:] = np.minimum.accumulate(heights[left:])
        areas = tallest * (np.arange(w)[None, :] - np.arange(w)[:, None] + 1)
        area = int(areas.max())
        if area <= best_area:
            continue
        lefts, rights = np.nonzero(areas == area)
        right = rights.min()
        left = lefts[rights == right][np.argmax(tallest[lefts[rights == right], right])]
        height = int(tallest[left, right])
        best_area, best = area, (int(left), bottom - height + 1, int(right - left + 1), height)
    return best


@pytest.mark.parametrize("seed", range(25))
def test_regions_equal_brute_force_on_random_masks(seed):
    rng = np.random.default_rng(seed)
    masks = [rng.random((12, 12)) < 0.93 for _ in range(3)]
    channels = [plane("r", masks[0]), plane("g", masks[1], 3), plane("b", masks[2])]
    common = masks[0] & masks[1] & masks[2]
    _, _, inscribed, coverages = vt.crop_channels(channels, "inscribed")
    assert inscribed == brute_force_inscribed(common)
    assert vt.crop_channels(channels, "bounds")[2] == bounds_of(common)
    for mask, (name, region, covered, _, _) in zip(masks, coverages):
        assert region == bounds_of(mask) and covered == mask.sum()


@pytest.mark.parametrize("seed", range(4))
def test_tall_masks_find_rectangles_across_row_bands(seed):
    # Tall, narrow and nearly full: the largest rectangles run through many rows, and equal
    # areas are found in different parts of the grid.
    rng = np.random.default_rng(100 + seed)
    mask = rng.random((140, 5)) < 0.985
    _, _, inscribed, _ = vt.crop_channels([plane("c", mask)], "inscribed")
    assert inscribed == brute_force_inscribed(mask)


@pytest.mark.parametrize("seed", range(6))
def test_masks_taller_than_several_row_bands(seed):
    # Columns set through whole bands of rows, and runs that end in one band and start in the
    # next: the rectangles run across the bands' edges. The last mask is set but for one pixel.
    rng = np.random.default_rng(400 + seed)
    mask = rng.random((700, 6)) < 0.999
    mask[rng.integers(0, 700, 2), :] = rng.random((2, 6)) < 0.5
    mask[:, seed] = True
    if seed == 5:
        mask[:] = True
        mask[3, 2] = False
    _, _, inscribed, _ = vt.crop_channels([plane("c", mask)], "inscribed")
    assert inscribed == inscribed_by_bottom_rows(mask)


@pytest.mark.parametrize("seed", range(6))
def test_wide_masks_with_long_runs_find_rectangles_across_row_bands(seed):
    # Rows set over long runs of columns, with a few clear pixels and a clear border: columns of
    # equal height side by side, whole blocks of set pixels, and clear pixels at the block edges.
    rng = np.random.default_rng(200 + seed)
    mask = rng.random((70, 21)) < 0.997
    mask[: seed % 3, :] = False
    mask[:, 21 - seed % 4 :] = False
    mask[rng.integers(0, 70, 2), rng.integers(0, 21, 2)] = False
    _, _, inscribed, _ = vt.crop_channels([plane("c", mask)], "inscribed")
    assert inscribed == brute_force_inscribed(mask)


@pytest.mark.parametrize("width", [63, 64, 65, 129])
@pytest.mark.parametrize("seed", range(3))
def test_masks_wider_than_a_word_find_rectangles_across_word_edges(width, seed):
    # The mask is kept 64 columns to a word: clear pixels beside the word edges, whole words
    # set or clear, and runs of equal height that cross an edge.
    rng = np.random.default_rng(300 + seed)
    mask = rng.random((9, width)) < 0.995
    edges = [x for x in (0, 62, 63, 64, 65, 127, 128, width - 1) if x < width]
    mask[rng.integers(0, 9, 3), rng.choice(edges, 3)] = False
    mask[seed, : 64 * (seed % 2) + 1] = False
    mask[8 - seed, min(width, 64) - 1 :] = False
    _, _, inscribed, _ = vt.crop_channels([plane("c", mask)], "inscribed")
    assert inscribed == brute_force_inscribed(mask)


def test_l_shape_inscribed_takes_the_first_of_two_equal_rectangles():
    mask = np.zeros((10, 10), bool)
    mask[:2, :] = True
    mask[:, :2] = True
    channels = [plane("l", mask)]
    assert vt.crop_channels(channels, "bounds")[2] == (0, 0, 10, 10)
    assert vt.crop_channels(channels, "inscribed")[2] == (0, 0, 10, 2)
    assert brute_force_inscribed(mask) == (0, 0, 10, 2)


def test_full_channel_keeps_the_grid_in_every_mode():
    channels = [plane("l", np.ones((5, 7), bool))]
    for mode in ("none", "bounds", "inscribed"):
        width, height, region, [(name, own, covered, offset, off)] = vt.crop_channels(channels, mode)
        assert (width, height, region, own, covered) == (7, 5, (0, 0, 7, 5), (0, 0, 7, 5), 35)
        assert (name, offset, off) == ("l", (0.0, 0.0), False)


def test_one_nan_sample_of_three_uncovers_the_pixel():
    name, samples, w, h, spp = plane("rgb", np.ones((4, 4), bool), 3)
    samples[(1 * 4 + 2) * 3 + 1] = NAN
    _, _, region, [(_, _, covered, _, _)] = vt.crop_channels([(name, samples, w, h, spp)], "inscribed")
    mask = np.ones((4, 4), bool)
    mask[1, 2] = False
    assert covered == 15
    assert region == brute_force_inscribed(mask) == (0, 0, 2, 4)


@pytest.mark.parametrize("third_x, offset, off_center", [(80, 40.0, True), (70, 30.0, False)])
def test_off_centre_channel_of_three(third_x, offset, off_center):
    boxes = [(40, 40, 120, 120), (40, 40, 120, 120), (third_x, 40, 120, 120)]
    channels = [plane(f"c{i}", box_mask(200, 200, box)) for i, box in enumerate(boxes)]
    _, _, region, coverages = vt.crop_channels(channels, "bounds")
    assert region == (third_x, 40, 160 - third_x, 120)
    assert [c[3] for c in coverages] == [(0.0, 0.0), (0.0, 0.0), (offset, 0.0)]
    assert [c[4] for c in coverages] == [False, False, off_center]


def test_two_channels_get_no_offsets():
    channels = [plane("a", box_mask(200, 200, (0, 0, 50, 50))), plane("b", box_mask(200, 200, (0, 0, 200, 200)))]
    coverages = vt.crop_channels(channels, "none")[3]
    assert [(c[3], c[4]) for c in coverages] == [((0.0, 0.0), False)] * 2


def test_disjoint_channels_succeed_only_without_a_crop():
    channels = [plane("a", box_mask(8, 8, (0, 0, 3, 3))), plane("b", box_mask(8, 8, (5, 5, 3, 3)))]
    assert vt.crop_channels(channels, "none")[2] == (0, 0, 8, 8)
    for mode in ("bounds", "inscribed"):
        with pytest.raises(ValueError, match="^color composition error: no pixel is covered by every channel$"):
            vt.crop_channels(channels, mode)


def full(name, w, h, spp=1, count=None):
    count = spp * w * h if count is None else count
    return (name, np.ones(count, np.float32), w, h, spp)


@pytest.mark.parametrize(
    "channels, message",
    [
        ([], "at least one channel is required"),
        ([full("red", 100, 100), full("green", 100, 99)], "green dimensions 100x99 do not match 100x100"),
        ([full("red", 4, 4), full("blue", 4, 4, spp=2)], "blue must have one or three samples per pixel"),
        ([full("red", 4, 4), full("blue", 4, 4, spp=3, count=47)], "blue has 47 samples; expected 48"),
        # the checks of every channel come before any coverage
        ([plane("void", np.zeros((4, 4), bool)), full("x", 4, 5)], "x dimensions 4x5 do not match 4x4"),
    ],
)
def test_refusals(channels, message):
    with pytest.raises(ValueError, match=f"^color composition error: {message}$"):
        vt.crop_channels(channels, "none")


@pytest.mark.parametrize("mode", ["none", "bounds", "inscribed"])
def test_channel_covering_nothing_fails_in_every_mode(mode):
    channels = [full("red", 4, 4), plane("void", np.zeros((4, 4), bool))]
    with pytest.raises(ValueError, match="^color composition error: void covers no pixel of the grid$"):
        vt.crop_channels(channels, mode)


@pytest.mark.parametrize("text, canonical", [("none", "none"), ("BOUNDS", "bounds"), ("InScRiBeD", "inscribed")])
def test_mode_text_in_any_case(text, canonical):
    assert vt.parse_crop_mode(text) == canonical


@pytest.mark.parametrize("text", ["", "bound", " none", "inscribedx"])
def test_other_mode_texts_refused(text):
    with pytest.raises(ValueError, match="^crop must be 'none', 'bounds', or 'inscribed'$"):
        vt.parse_crop_mode(text)


def test_same_result_with_one_and_many_workers():
    rng = np.random.default_rng(7)
    channels = [plane(f"c{i}", rng.random((300, 257)) < 0.999) for i in range(3)]
    many = vt.crop_channels(channels, "inscribed")
    vt.limit_workers(1)
    try:
        assert vt.crop_channels(channels, "inscribed") == many
    finally:
        vt.limit_workers(0)
