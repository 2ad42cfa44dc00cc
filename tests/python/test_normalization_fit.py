"""Normalization fitting (through vantu_testing) against NumPy oracles of its sampling grids
and float32 median/MAD statistics, the tile filling, the background-sample layout, and the
star photometric gains against photutils aperture photometry."""
import math

import numpy as np
import pytest
from photutils.aperture import CircularAnnulus, CircularAperture, ApertureStats, aperture_photometry

import vantu_testing as vt
from registration_fields import render, star_positions

F32 = np.float32
NAN = F32("nan")


def odd_step(step, length):
    step = min(max(step, 1), max(length, 2) - 1)
    return step - 1 if step % 2 == 0 else step


def grid(x0, y0, w, h, target):
    """Lattice with odd steps: the shorter side's step from the square root of n / target, the
    longer side's the one that brings the count up to the target."""
    wide = w >= h
    shorter, longer = (h, w) if wide else (w, h)
    across = odd_step(math.isqrt(shorter * longer // target), shorter)
    along = odd_step(longer * -(-shorter // across) // target, longer)
    step_x, step_y = (along, across) if wide else (across, along)
    ys, xs = np.meshgrid(y0 + np.arange(0, h, step_y), x0 + np.arange(0, w, step_x), indexing="ij")
    return ys.ravel(), xs.ravel()


def median32(values):
    v = np.sort(values.astype(F32))
    n = v.size
    return v[n // 2] if n % 2 else F32((v[n // 2 - 1] + v[n // 2]) * F32(0.5))


def pairs(reference, frame, c, region, target):
    ys, xs = grid(*region, target)
    r, f = reference[ys, xs, c], frame[ys, xs, c]
    usable = np.isfinite(r) & np.isfinite(f)
    return r[usable], f[usable]


def region_fit(reference, frame, c, region):
    r, f = pairs(reference, frame, c, region, 1_000_000)
    assert r.size >= 32
    mr, mf = median32(r), median32(f)
    sr = F32(1.4826) * median32(np.abs(r - mr))
    sf = F32(1.4826) * median32(np.abs(f - mf))
    gain = F32(sr / sf)
    return gain, F32(mr - F32(mf * gain))


def background_medians(reference, frame, c, region):
    r, f = pairs(reference, frame, c, region, 4000)
    return (median32(r), median32(f)) if r.size >= 64 else None


def neighbourhood_mean(values, tx, ty, tiles_x, tiles_y):
    found = [values[y * tiles_x + x] for y in range(max(ty - 1, 0), min(ty + 2, tiles_y))
             for x in range(max(tx - 1, 0), min(tx + 2, tiles_x)) if values[y * tiles_x + x] is not None]
    return F32(sum(float(v) for v in found) / len(found)) if found else None


def fill(values, tiles_x, tiles_y, fallback, smooth):
    values = list(values)
    if all(v is None for v in values):
        return [F32(fallback)] * len(values)
    while any(v is None for v in values):
        snapshot = list(values)
        values = [v if v is not None else neighbourhood_mean(snapshot, t % tiles_x, t // tiles_x, tiles_x, tiles_y)
                  for t, v in enumerate(snapshot)]
    if smooth:
        snapshot = list(values)
        values = [neighbourhood_mean(snapshot, t % tiles_x, t // tiles_x, tiles_x, tiles_y) for t in range(len(values))]
    return values


def tiles(width, height, tile_size):
    tiles_x, tiles_y = -(-width // tile_size), -(-height // tile_size)
    regions = [(tx * tile_size, ty * tile_size, min(tile_size, width - tx * tile_size),
                min(tile_size, height - ty * tile_size)) for ty in range(tiles_y) for tx in range(tiles_x)]
    return tiles_x, tiles_y, regions


def planes(image):
    return image if image.ndim == 3 else image[:, :, None]


@pytest.fixture(scope="module")
def pair():
    rng = np.random.default_rng(9)
    points, fluxes = star_positions(150, 300, 220, rng, margin=20, spacing=10)
    reference = render(points, fluxes, 300, 220, rng, noise=3.0, channels=3)
    sky = np.linspace(0, 20, 300, dtype=F32)[None, :, None]
    frame = render(points, fluxes * 0.8, 300, 220, rng, noise=2.5, channels=3) * F32(1.1) + F32(7.0) + sky
    return reference, np.ascontiguousarray(frame.astype(F32))


def test_global_matches_the_oracle(pair):
    reference, frame = pair
    map_ = vt.fit_normalization(reference, frame, "global")
    assert map_[:7] == (1, 300, 220, 3, 300, 1, 1)
    fits = [region_fit(reference, frame, c, (0, 0, 300, 220)) for c in range(3)]
    assert map_[7] == [float(g) for g, _ in fits] and map_[8] == [float(o) for _, o in fits]


def bilinear_demosaic(mosaic, column_offset):
    height, width = mosaic.shape
    out = np.empty((height, width, 3), F32)
    vt.debayer_row_band(mosaic.tobytes(), width, height, "RGGB", column_offset, 0, 0, out)
    return out


# Sizes of some millions of pixels, as colour cameras give, where a row-major grid of up to a
# million samples would step by an even stride on an even width (one column parity), by an
# even stride on an odd width (the two diagonal phases) and by an odd stride.
@pytest.mark.parametrize("width, height", [(2000, 1100), (2001, 1100), (2000, 1600)])
def test_global_gains_do_not_follow_the_mosaic_phase(width, height):
    """Noise-only colour lights of one brightness: demosaicing leaves measured samples on some
    phases and smoother interpolated ones on the others, and a light whose mosaic lies one
    column over on the reference grid must still get gains of 1."""
    rng = np.random.default_rng(4)

    def light(column_offset):
        return bilinear_demosaic(rng.normal(1000, 20, (height, width)).astype(F32), column_offset)

    reference = light(0)
    for column_offset in (0, 1):
        gains = vt.fit_normalization(reference, light(column_offset), "global")[7]
        assert np.abs(np.array(gains) - 1).max() < 0.01, (column_offset, gains)


def test_local_matches_the_oracle_tile_by_tile(pair):
    reference, frame = pair
    map_ = vt.fit_normalization(reference, frame, "local", 64)
    tiles_x, tiles_y, regions = tiles(300, 220, 64)
    assert map_[4:7] == (64, tiles_x, tiles_y)
    expected = [region_fit(reference, frame, c, region) for region in regions for c in range(3)]
    assert map_[7] == [float(g) for g, _ in expected] and map_[8] == [float(o) for _, o in expected]


@pytest.mark.parametrize("star_gains", [None, [0.8, 0.9, 1.0]])
def test_local_background_matches_the_oracle(pair, star_gains):
    reference, frame = pair
    frame = frame.copy()
    frame[:64, 64:128] = NAN  # one tile without data: filled from its neighbours
    map_ = vt.fit_normalization(reference, frame, "local-background", 64, star_gains)
    tiles_x, tiles_y, regions = tiles(300, 220, 64)
    whole = (0, 0, 300, 220)
    if star_gains is None:
        channel = [region_fit(reference, frame, c, whole) for c in range(3)]
    else:
        channel = []
        for c, gain in enumerate(star_gains):
            mr, mf = background_medians(reference, frame, c, whole)
            channel.append((F32(gain), F32(mr - F32(mf * F32(gain)))))
    offsets = [[None] * len(regions) for _ in range(3)]
    for t, region in enumerate(regions):
        for c in range(3):
            medians = background_medians(reference, frame, c, region)
            if medians is not None:
                offsets[c][t] = F32(medians[0] - F32(medians[1] * channel[c][0]))
    assert offsets[0][1] is None
    filled = [fill(offsets[c], tiles_x, tiles_y, channel[c][1], smooth=True) for c in range(3)]
    assert map_[7] == [float(channel[c][0]) for t in range(len(regions)) for c in range(3)]
    assert map_[8] == [float(filled[c][t]) for t in range(len(regions)) for c in range(3)]


def test_local_keeps_a_frame_shifted_by_one_and_a_half_tiles(pair):
    reference, frame = pair
    shifted = frame.copy()
    shifted[:, :96] = NAN  # tiles of column 0 have no overlap, column 1 half of it
    map_ = vt.fit_normalization(reference, shifted, "local", 64)
    tiles_x, tiles_y, regions = tiles(300, 220, 64)
    fallback = [region_fit(reference, shifted, c, (0, 0, 300, 220)) for c in range(3)]
    gains, offsets = [[None] * len(regions) for _ in range(3)], [[None] * len(regions) for _ in range(3)]
    for t, region in enumerate(regions):
        if region[0] == 0:
            continue
        for c in range(3):
            gains[c][t], offsets[c][t] = region_fit(reference, shifted, c, region)
    filled_gains = [fill(gains[c], tiles_x, tiles_y, fallback[c][0], smooth=False) for c in range(3)]
    filled_offsets = [fill(offsets[c], tiles_x, tiles_y, fallback[c][1], smooth=False) for c in range(3)]
    assert map_[7] == [float(filled_gains[c][t]) for t in range(len(regions)) for c in range(3)]
    assert map_[8] == [float(filled_offsets[c][t]) for t in range(len(regions)) for c in range(3)]
    # With no overlap at all the global fit fails and so does the frame.
    with pytest.raises(ValueError, match="^normalization failed: too few overlapping finite pixels"):
        vt.fit_normalization(reference, np.full_like(frame, NAN), "local", 64)


def test_fill_tiles_grows_then_smooths():
    entries = [None, None, None, 4.0, None, None]  # 3 x 2 grid, one channel
    assert vt.fill_tiles(entries, 3, 2, 1, 0, 9.0, False) == [4.0] * 6
    assert vt.fill_tiles([None] * 6, 3, 2, 1, 0, 9.0) == [9.0] * 6
    entries = [1.0, 2.0, 3.0, 4.0, None, 6.0]
    assert vt.fill_tiles(entries, 3, 2, 1, 0, 0.0) == [float(v) for v in fill(entries, 3, 2, 0.0, smooth=True)]


@pytest.mark.parametrize("case, expected", [
    ("size", "reference and source dimensions must match"),
    ("tile 15", "local normalization tile size must be at least 16 pixels"),
    ("small overlap", "too few overlapping finite pixels for normalization"),
    ("constant frame", "normalization region has no usable dispersion"),
])
def test_fit_failures(pair, case, expected):
    reference, frame = pair
    mode, tile = "global", 256
    if case == "size":
        frame = np.ascontiguousarray(frame[:100])
    elif case == "tile 15":
        mode, tile = "local", 15
    elif case == "small overlap":
        frame = np.full_like(frame, NAN)
        frame[:5, :5] = 1.0
    else:
        frame = np.full_like(frame, 3.0)
    with pytest.raises(ValueError) as failure:
        vt.fit_normalization(reference, frame, mode, tile)
    assert str(failure.value) == "normalization failed: " + expected


def test_constant_reference_gives_gain_zero(pair):
    reference, frame = pair
    map_ = vt.fit_normalization(np.full_like(reference, 5.0), frame, "global")
    assert map_[7] == [0.0, 0.0, 0.0] and map_[8] == [5.0, 5.0, 5.0]


@pytest.mark.parametrize("tile, per_channel", [(10, 100), (64, 4096), (100, 10000), (256, 4472)])
def test_background_layout_counts(tile, per_channel):
    offsets = vt.background_layout(tile, tile, 3, tile)
    assert offsets == [0, per_channel, 2 * per_channel, 3 * per_channel]


def test_gathering_follows_the_layout_and_refuses_other_shapes():
    image = np.arange(40 * 30, dtype=F32).reshape(30, 40)
    layout = (40, 30, 1, 16)
    samples = vt.gather_background_samples(layout, image)
    _, _, regions = tiles(40, 30, 16)
    expected = np.concatenate([image[grid(*region, 4000)] for region in regions])
    assert samples == expected.tolist()
    with pytest.raises(ValueError, match="^normalization failed: image does not match its background sample layout$"):
        vt.gather_background_samples(layout, np.zeros((30, 41), F32))


def photometry_gain(reference, frame, points):
    ratios = []
    for image_ratio in zip(*[photometry(image, points) for image in (reference, frame)]):
        ratios.append(image_ratio[0] / image_ratio[1])
    return np.median(ratios)


def photometry(image, points):
    aperture = CircularAperture(points, r=5.0)
    annulus = CircularAnnulus(points, r_in=8.0, r_out=12.0)
    sky = ApertureStats(image, annulus).median
    table = aperture_photometry(image, aperture, method="center")
    return table["aperture_sum"] - sky * aperture.area_overlap(image, method="center")


def test_star_gains_agree_with_photutils():
    rng = np.random.default_rng(12)
    points, fluxes = star_positions(60, 400, 300, rng, margin=30, spacing=28)
    reference = render(points, fluxes, 400, 300, rng, noise=1.0)
    frame = render(points, fluxes * 0.8, 400, 300, rng, noise=1.0, sky=60.0)
    gains = vt.star_photometric_gains(reference, frame, points.tolist())
    assert len(gains) == 1
    assert abs(gains[0] - photometry_gain(reference, frame, points)) < 0.01 * gains[0]
    assert abs(gains[0] - 1.25) < 0.02


@pytest.fixture(scope="module")
def twelve_stars():
    """Twelve faint stars on a grid and one bright star that sets the saturation level."""
    points = np.array([(40.0 + 45 * (i % 4), 40.0 + 60 * (i // 4)) for i in range(12)])
    image = render(np.vstack([points, [[260.0, 260.0]]]), np.append(np.full(12, 1e4), 1e5), 300, 300,
                   np.random.default_rng(13))
    return points, image


@pytest.mark.parametrize("case", ["all count", "one near the edge", "one box touches NaN", "one saturated"])
def test_star_gains_need_twelve_usable_stars(twelve_stars, case):
    points, image = twelve_stars
    frame, stars = image.copy(), points.tolist()
    if case == "one near the edge":
        stars[0] = [12.0, 150.0]
    elif case == "one box touches NaN":
        frame[int(points[0][1]) + 13, int(points[0][0])] = NAN
    elif case == "one saturated":
        stars[0] = [260.0, 260.0]
    gains = vt.star_photometric_gains(image, frame, stars)
    assert gains == ([1.0] if case == "all count" else None)
