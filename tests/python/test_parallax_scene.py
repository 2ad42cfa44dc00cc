"""Parallax scene preparation: light, halving and pyramids, plane transmission, star
footprints and the star scene, and the preparation stages (through the test-only module
until the video class exists)."""

import numpy as np
import pytest
from astropy.modeling.models import Moffat2D

import vantu
import vantu_testing as vt

CAP = np.float32(1 - 2**-16)


def light_reference(display):
    d = np.clip(np.nan_to_num(display.astype(np.float32), nan=0.0), 0, 1).astype(np.float32)
    brightest = d.max(axis=2)
    cap = np.minimum(brightest, CAP)
    m = (-np.log((np.float32(1) - cap).astype(np.float64))).astype(np.float32)
    with np.errstate(invalid="ignore", divide="ignore"):
        light = (d * m[..., None]) / brightest[..., None]
    light[brightest <= 0] = 0
    return light.astype(np.float32)


def halve_reference(a):
    h, w, _ = a.shape
    s = a[0::2, 0::2].copy()
    count = np.ones(s.shape[:2] + (1,), np.float32)
    # Special values (inf - inf, sums past the float range) are part of what is compared.
    with np.errstate(invalid="ignore", over="ignore"):
        for part in (a[0::2, 1::2], a[1::2, 0::2], a[1::2, 1::2]):
            s[: part.shape[0], : part.shape[1]] += part
            count[: part.shape[0], : part.shape[1]] += 1
        return s / count


def test_light_equals_float64_log_reference():
    rng = np.random.default_rng(3)
    display = rng.uniform(-0.2, 1.2, (37, 53, 3)).astype(np.float32)
    display[0, 0] = np.nan
    display[0, 1] = (1, 1, 1)
    display[0, 2] = (0.5, 0.25, 0)
    light = vt.display_to_light(display)
    np.testing.assert_array_max_ulp(light, light_reference(display), maxulp=1)
    assert np.all(light[0, 0] == 0)
    np.testing.assert_allclose(light[0, 1], np.log(65536), rtol=1e-7)
    np.testing.assert_allclose(light[0, 2], (np.log(2), np.log(2) / 2, 0), rtol=1e-6)


@pytest.mark.parametrize("pixel, expected", [((0, 0, 0), (0, 0, 0)), ((-1, np.nan, -0.0), (0, 0, 0)),
                                             ((np.log(65536),) * 3, (255, 255, 255)),
                                             ((np.log(2), np.log(2) / 2, 0), (128, 64, 0))])
def test_tone_map_worked_values(pixel, expected):
    light = np.array([[pixel]], np.float32)
    assert tuple(vt.tone_map_light(light)[0, 0]) == expected


@pytest.mark.parametrize("width", [1, 3, 4, 5, 255, 256, 257, 515])
def test_tone_map_of_a_row_matches_each_pixel_alone(width):
    # Rows are mapped four pixels at a time in blocks; single pixels take the one-by-one path.
    rng = np.random.default_rng(width)
    light = rng.uniform(-0.5, 6.0, (2, width, 3)).astype(np.float32)
    special = np.array([np.nan, np.inf, -np.inf, -0.0, 1e-45, 1e-38, 104.0, 1e30], np.float32)
    chosen = rng.random(light.shape) < 0.2
    light[chosen] = rng.choice(special, chosen.sum())
    alone = np.array([[vt.tone_map_light(pixel[None, None])[0, 0] for pixel in row] for row in light])
    np.testing.assert_array_equal(vt.tone_map_light(light), alone)


@pytest.mark.parametrize("red_block", range(4))
def test_every_8bit_triple_round_trips(red_block):
    values = np.arange(256, dtype=np.uint8)
    r, g, b = np.meshgrid(np.arange(64 * red_block, 64 * red_block + 64, dtype=np.uint8), values, values,
                          indexing="ij")
    triples = np.stack([r, g, b], axis=-1).reshape(-1, 256, 3)
    display = triples.astype(np.float32) / np.float32(255)
    assert np.array_equal(vt.tone_map_light(vt.display_to_light(display)), triples)


@pytest.mark.parametrize("shape", [(1, 1), (3, 5), (2, 1), (2, 2), (1, 9), (4, 8), (7, 9), (64, 130), (33, 31)])
def test_halving_equals_reference(shape):
    rng = np.random.default_rng(shape[0] * 100 + shape[1])
    light = rng.random(shape + (3,), dtype=np.float32) * 11
    special = np.array([np.nan, np.inf, -np.inf, -0.0, 1e-45, 3e38], np.float32)
    chosen = rng.random(light.shape) < 0.1
    light[chosen] = rng.choice(special, chosen.sum())
    assert np.array_equal(vt.halve_light(light).view(np.uint32), halve_reference(light).view(np.uint32))


def test_halving_worked_values():
    light = np.arange(5 * 3 * 3, dtype=np.float32).reshape(3, 5, 3)
    half = vt.halve_light(light)
    assert half.shape == (2, 3, 3)
    assert np.array_equal(half[1, 2], light[2, 4])
    assert np.array_equal(half[0, 2], (light[0, 4] + light[1, 4]) / 2)


@pytest.mark.parametrize("shape, plane_shapes, scene_shapes", [
    ((1, 1), [(1, 1)], [(1, 1)]),
    ((1, 2), [(1, 2), (1, 1)], [(1, 2)]),
    ((70, 130), [(70, 130), (35, 65), (18, 33), (9, 17), (5, 9), (3, 5), (2, 3), (1, 2), (1, 1)],
     [(70, 130), (35, 65)]),
    ((300, 200), None, [(300, 200), (150, 100), (75, 50)]),
])
def test_pyramids_stop_by_their_rules(shape, plane_shapes, scene_shapes):
    light = np.random.default_rng(1).random(shape + (3,), dtype=np.float32)
    if plane_shapes is not None:
        levels = vt.plane_levels(light)
        assert [level.shape[:2] for level in levels] == plane_shapes
        for upper, lower in zip(levels, levels[1:]):
            assert np.array_equal(lower, halve_reference(upper))
    assert [level.shape[:2] for level in vt.scene_levels(light)] == scene_shapes


MAP = np.array([[[0.2, 0.4, 0.6], [0.6, 0.8, 1.0]]], np.float32)  # 2 wide, 1 high, at (10, 20)


@pytest.mark.parametrize("x, y, expected", [
    (10, 20, (0.2, 0.4, 0.6)),
    (10.5, 20, (0.4, 0.6, 0.8)),
    (9.5, 20, (0.6, 0.7, 0.8)),
    (11.5, 20, (0.8, 0.9, 1.0)),
    (9, 20, (1, 1, 1)),
    (12, 20, (1, 1, 1)),
    (10, 19.5, (0.6, 0.7, 0.8)),
    (10, 21, (1, 1, 1)),
])
def test_plane_transmission_at_edge_points(x, y, expected):
    np.testing.assert_allclose(vt.sample_plane_transmission(MAP, 10, 20, x, y), expected, rtol=1e-6)


def round_half_away(v):
    return np.sign(v) * np.floor(np.abs(v) + 0.5)


def ring_median_reference(sums, cx, cy, radius, n=None):
    h, w = sums.shape
    n = n or max(8 * radius, 8)
    theta = (np.arange(n, dtype=np.float64) / n) * 2 * np.pi
    px = round_half_away(cx + radius * np.cos(theta))
    py = round_half_away(cy + radius * np.sin(theta))
    inside = (px >= 0) & (py >= 0) & (px < w) & (py < h)
    samples = np.sort(sums[py[inside].astype(int), px[inside].astype(int)])
    return samples[len(samples) // 2] if len(samples) else np.float32(0)


def footprints_reference(light, positions):
    sums = (light[..., 0] + light[..., 1]) + light[..., 2]
    flat = sums.ravel()
    stride = max(flat.size // 200000, 1)
    samples = flat[::stride]
    level = np.sort(samples)[len(samples) // 2]
    spread = np.sort(np.abs(samples - level))[len(samples) // 2]
    noise = spread * np.float32(1.4826) * np.float32(4)
    threshold = np.float32(max(np.float32(0.004), noise) + level)
    rows = []
    for x, y in positions:
        outer = ring_median_reference(sums, x, y, 200, 256)
        t = np.float32(threshold + max(np.float32(outer - level), np.float32(0)))
        r = 3
        while r < 200 and ring_median_reference(sums, x, y, r) >= t:
            r += 1
        light_radius = r + 1.5
        rows.append((x, y, 0.6 * light_radius, light_radius, float(ring_median_reference(sums, x, y, r + 2))))
    return (float(level), float(threshold)), rows


STAR_FIELD = [  # x, y, amplitude, gamma, distance (None: no distance of its own)
    (60.0, 50.0, 0.9, 3.0, 120.0),
    (64.0, 52.0, 0.5, 2.0, 200.0),       # overlaps the first one's halo
    (60.4, 50.3, 0.2, 1.5, 300.0),       # on the first one's core: discarded
    (1.0, 70.0, 0.8, 2.0, 80.0),         # on the border
    (150.0, 100.0, 0.95, 12.0, None),    # large, without a distance
    (165.0, 104.0, 0.3, 2.0, None),      # near the large one, without a distance
    (110.0, 30.0, 0.6, 2.0, 500.0),      # at the background: returns to the field
    (30.0, 110.0, 0.4, 1.8, 2000.0),
]
BACKGROUND_PC, UNMATCHED_PC = 500.0, 700.0


@pytest.fixture(scope="module")
def moffat_field():
    h, w = 128, 192
    yy, xx = np.mgrid[0:h, 0:w]
    display = np.full((h, w), 0.01)
    for x, y, amplitude, gamma, _ in STAR_FIELD:
        display += Moffat2D(amplitude, x, y, gamma, 2.5)(xx, yy)
    colours = np.array([1.0, 0.8, 0.6])
    display = np.clip(display[..., None] * colours, 0, 1).astype(np.float32)
    stars_light = vt.display_to_light(display)
    starless_light = vt.display_to_light(np.full((h, w, 3), 0.1, np.float32))
    return starless_light, stars_light


def star_rows():
    return [(x, y, UNMATCHED_PC if d is None else d) for x, y, _, _, d in STAR_FIELD]


def test_footprints_equal_reference(moffat_field):
    _, stars_light = moffat_field
    positions = [(x, y) for x, y, *_ in STAR_FIELD]
    level, rows = footprints_reference(stars_light, positions)
    assert vt.star_level(stars_light) == pytest.approx(level, rel=0, abs=0)
    ours = vt.star_footprints(stars_light, positions)
    for got, expected in zip(ours, rows):
        assert got[:4] == expected[:4]
        assert got[4] == np.float32(expected[4])
    assert ours[4][3] >= 30  # the large star


def paint(image, star, sign=1.0):
    x0, y0, w, h = star["box"]
    image[y0:y0 + h, x0:x0 + w] += sign * star["sprite"]


@pytest.mark.parametrize("max_stars, drop", [(None, True), (2, False), (0, False)])
def test_star_scene_conserves_light(moffat_field, max_stars, drop):
    starless, stars_light = moffat_field
    scene = vt.build_star_scene(starless, stars_light, star_rows(), BACKGROUND_PC, UNMATCHED_PC, 1000.0, max_stars,
                                drop)
    rebuilt = scene["star_field_layer"][0].astype(np.float64) + (scene["field_layer"][0] - starless)
    for star in scene["stars"]:
        paint(rebuilt, star)
    np.testing.assert_allclose(rebuilt, stars_light, atol=2e-5)
    assert scene["planes"] == 0 and scene["dust"] is False
    assert np.all(scene["star_field_layer"][0] >= 0)


def test_star_scene_retains_flies_and_returns_to_the_field(moffat_field):
    starless, stars_light = moffat_field
    scene = vt.build_star_scene(starless, stars_light, star_rows(), BACKGROUND_PC, UNMATCHED_PC, 1000.0, None, True)
    flying = {(s["x"], s["y"]): s for s in scene["stars"]}
    assert (60.4, 50.3) not in flying          # on a brighter core
    assert (110.0, 30.0) not in flying         # within the background band
    assert (60.0, 50.0) in flying and (1.0, 70.0) in flying and (150.0, 100.0) in flying
    assert flying[(1.0, 70.0)]["box"][0] == 0  # clipped at the border
    large = flying[(150.0, 100.0)]
    assert large["distance_pc"] == UNMATCHED_PC and max(large["box"][2:]) > 150  # widened halo
    assert scene["far_pc"] == 2000.0 and scene["dust_pc"] == 0.9 * BACKGROUND_PC
    field_gain = scene["field_layer"][0] - starless
    assert field_gain[30, 110].sum() > 0 and field_gain[100, 30].sum() == 0


def isolated(distances, spacing=20):
    return [(10 + spacing * (i % 9), 10 + spacing * (i // 9), d) for i, d in enumerate(distances)]


@pytest.mark.parametrize("distances, background, max_stars, flying, far, dust", [
    ([], 500.0, None, 0, 500.0, 450.0),
    ([100.0 * k for k in range(1, 11)], 450.0, None, 10, 1000.0, 405.0),
    ([100.0 * k for k in range(1, 11)], 2000.0, None, 10, 2000.0, 600.0),
    ([510.0, 511.0], 500.0, None, 1, 511.0, 450.0),
    ([10.0 * k for k in range(1, 10)], 500.0, None, 9, 500.0, 450.0),
    ([10.0 * k for k in range(1, 11)], 500.0, None, 10, 500.0, 60.0),
    ([100.0, 200.0], 500.0, 0, 0, 500.0, 450.0),
])
def test_star_scene_depths(distances, background, max_stars, flying, far, dust):
    h, w = 64, 200
    yy, xx = np.mgrid[0:h, 0:w]
    rows = isolated(distances)
    display = np.full((h, w), 0.01)
    for x, y, _ in rows:
        display += Moffat2D(0.8, x, y, 1.2, 2.5)(xx, yy)
    stars_light = vt.display_to_light(np.repeat(display[..., None], 3, 2).astype(np.float32))
    starless = np.zeros_like(stars_light)
    scene = vt.build_star_scene(starless, stars_light, [tuple(map(float, r)) for r in rows], background, 9999.0,
                                1.0, max_stars, True)
    assert len(scene["stars"]) == flying
    assert (scene["far_pc"], scene["dust_pc"]) == (far, dust)


def test_star_scene_refuses_other_sizes():
    with pytest.raises(ValueError, match="^the starless and star images must be the same size$"):
        vt.build_star_scene(np.zeros((4, 4, 3), np.float32), np.zeros((4, 5, 3), np.float32), [], 1.0, 2.0, 1.0,
                            None, True)


# Scene preparation on a 640 x 480 TAN field.

H, W = 480, 640


@pytest.fixture(scope="module")
def field_images():
    yy, xx = np.mgrid[0:H, 0:W]
    rng = np.random.default_rng(11)
    display = np.full((H, W), 0.02)
    for _ in range(60):
        display += Moffat2D(rng.uniform(0.1, 0.9), rng.uniform(0, W), rng.uniform(0, H), rng.uniform(1.5, 3), 2.5)(
            xx, yy)
    display += rng.normal(0, 1e-3, display.shape)
    stars = np.clip(display[..., None] * np.array([1.0, 0.9, 0.8]), 0, 1).astype(np.float32)
    starless = (0.05 + 0.05 * np.sin(xx / 50.0)[..., None] * np.ones(3)).astype(np.float32)
    return starless, stars


@pytest.fixture(scope="module")
def tan_wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), 2.0)


BASE = dict(distance_pc=300, online=False, dust=False, keep_galaxies=True)


def prepare(starless, stars, wcs, events=None, **options):
    progress = events.append if events is not None else None
    return vt.build_prepared_scene(starless, stars, wcs, progress=progress, **{**BASE, **options})


def test_preparation_events_and_summary(field_images, tan_wcs):
    starless, stars = field_images
    events = []
    summary, scene = prepare(starless, stars, tan_wcs, events, max_stars=12)
    detected = summary["detected_stars"]
    assert 40 <= detected <= 60
    assert [e["message"] for e in events] == [
        f"{detected} stars found in the stars image",
        "no star distance file deep enough for the field, and fetching online is off: every star sits at one "
        "distance",
        "0 matched to Gaia, 0 with a distance",
        "background at 300 pc, given",
        "stars without a distance at 309 pc",
        "the 12 brightest stars fly; the rest are dropped",
    ]
    assert [e["kind"] for e in events] == ["note", "warning"] + ["note"] * 4
    assert summary == {
        "detected_stars": detected, "gaia_stars": 0, "hipparcos_stars": 0, "gaia_matches": 0, "with_distance": 0,
        "background_distance_pc": 300.0, "background_basis": "given", "background_focus": (319.5, 239.5),
        "unmatched_distance_pc": 309.0, "flying_stars": 12, "galaxies_lifted": [], "dust_transmission": None,
        "planes": [],
    }
    assert len(scene["stars"]) == 12 and all(s["distance_pc"] == 309.0 for s in scene["stars"])
    assert scene["pixels_per_radian"] == pytest.approx(206264.806 / 2.0)


def test_preparation_without_max_stars_has_no_flying_note(field_images, tan_wcs):
    starless, stars = field_images
    events = []
    summary, scene = prepare(starless, stars, tan_wcs, events, small_stars="field")
    assert not any("brightest stars fly" in e["message"] for e in events)
    assert summary["flying_stars"] == len(scene["stars"]) > 12


def test_eight_bit_warning_forms(field_images, tan_wcs):
    starless, stars = field_images
    quantised = lambda image: (np.round(image * 255) / 255).astype(np.float32)
    tail = (" only 8 bits a channel: a bright star's core flattens, which can misplace it and lose its distance, and "
            "smooth nebula bands as the camera nears it; split and export at 16 bits (TIFF or PNG) for the best video")
    for pair, names in [((quantised(starless), stars), "the starless image has"),
                        ((starless, quantised(stars)), "the stars image has"),
                        ((quantised(starless), quantised(stars)), "the starless and stars images have")]:
        events = []
        prepare(*pair, tan_wcs, events)
        assert events[0] == {"kind": "warning", "message": names + tail}
    events = []
    prepare(starless, (stars * 255).astype(np.uint8), tan_wcs, events)
    assert events[0]["message"] == "the stars image has" + tail


def test_preparation_stage_errors(field_images, tan_wcs):
    starless, stars = field_images
    with pytest.raises(ValueError, match=r"^the starless image is \(640, 480\) but the stars image is \(639, 480\)$"):
        prepare(starless, stars[:, :639], tan_wcs)
    with pytest.raises(ValueError, match=r"^the focus point \(640.0, 1.0\) is outside the 640x480 image$"):
        prepare(starless, stars, tan_wcs, focus=(640, 1))
    zero = vt.make_solution((83.8, -5.4), (10.0, 10.0), (0.0, 0.0, 0.0, 0.0), None, 0, 0.0, W, H).wcs
    with pytest.raises(ValueError, match=r"^the plate solution's scale \(0 arcsec a pixel\) is unusable$"):
        prepare(starless, stars, zero)
    with pytest.raises(ValueError, match=r"^the distance focus \(640.0, 10.0\) is outside the 640x480 image$"):
        prepare(starless, stars, tan_wcs, distance_focus=(640, 10), focus=(3, 3))
    with pytest.raises(RuntimeError, match="^no catalogued object or Gaia distances near the focus point"):
        prepare(starless, stars, tan_wcs, distance_pc=None)
    with pytest.raises(ValueError, match="^dolly must be at least 0 and below 1$"):
        prepare(starless, stars, tan_wcs, dolly=1.0)
    prepare(starless, stars, tan_wcs, distance_focus=(639.5, 10))


@pytest.mark.parametrize("stop_at, events_seen", [(1, 1), (2, 3), (3, 5), (4, 6)])
def test_cancel_at_each_poll(field_images, tan_wcs, stop_at, events_seen):
    starless, stars = field_images
    calls = []
    events = []

    def cancel():
        calls.append(1)
        return len(calls) == stop_at

    with pytest.raises(RuntimeError, match="^stopped before finishing$"):
        vt.build_prepared_scene(starless, stars, tan_wcs, progress=events.append, cancel=cancel, max_stars=3, **BASE)
    assert len(calls) == stop_at and len(events) == events_seen


def test_raising_progress_is_kept(field_images, tan_wcs):
    starless, stars = field_images
    seen = []

    def progress(event):
        seen.append(event)
        raise KeyError("first")

    with pytest.raises(KeyError, match="first"):
        vt.build_prepared_scene(starless, stars, tan_wcs, progress=progress, **BASE)
    assert len(seen) == 1


def test_preparation_is_identical_on_1_and_8_workers(field_images, tan_wcs):
    starless, stars = field_images
    results = []
    for workers in (1, 8):
        vt.limit_workers(workers)
        try:
            results.append(prepare(starless, stars, tan_wcs))
        finally:
            vt.limit_workers(0)
    (s1, a), (s8, b) = results
    assert s1 == s8 and len(a["stars"]) == len(b["stars"])
    for key in ("field_layer", "star_field_layer"):
        assert all(np.array_equal(x, y) for x, y in zip(a[key], b[key]))
    for x, y in zip(a["stars"], b["stars"]):
        assert x["box"] == y["box"] and np.array_equal(x["sprite"], y["sprite"])


def claims_reference(footprint, width, height):
    """Box, claimed mask, weights (float32) and q² (float32) of one footprint."""
    x, y, core, light_radius, _ = footprint
    x0, x1 = int(max(np.floor(x - light_radius), 0)), int(min(np.ceil(x + light_radius) + 1, width))
    y0, y1 = int(max(np.floor(y - light_radius), 0)), int(min(np.ceil(y + light_radius) + 1, height))
    rows, cols = np.mgrid[y0:y1, x0:x1].astype(np.float64)
    d2 = (cols - x) ** 2 + (rows - y) ** 2
    d = np.sqrt(d2)
    t = (d - core) / (light_radius - core)
    weight = np.where(d <= core, 1.0, 1.0 - (3.0 - 2.0 * t) * t * t)
    claimed = (d <= core) | ((d < light_radius) & (weight > 2.0**-150))
    s = max(core / 3.0, 1.0)
    q = 1.0 / (1.0 + d2 / (s * s))
    return (x0, y0, x1, y1), claimed, weight.astype(np.float32), (q * q).astype(np.float32)


def retained_reference(rows, footprints):
    kept = []
    for i, ((x, y, distance), f) in enumerate(zip(rows, footprints)):
        large = distance == UNMATCHED_PC and f[3] >= 30
        if not any(np.hypot(footprints[k][0] - x, footprints[k][1] - y) < max(footprints[k][2] / 3, 1)
                   or (large and np.hypot(footprints[k][0] - x, footprints[k][1] - y) < 2 * footprints[k][3])
                   for k in kept):
            kept.append(i)
    return kept


def test_sprites_equal_the_share_reference(moffat_field):
    starless, stars_light = moffat_field
    height, width, _ = stars_light.shape
    rows = star_rows()
    footprints = vt.star_footprints(stars_light, [(x, y) for x, y, _ in rows])
    retained = retained_reference(rows, footprints)
    sums = (stars_light[..., 0] + stars_light[..., 1]) + stars_light[..., 2]
    weight_sum = np.zeros((height, width), np.float32)
    model_sum = np.zeros((height, width), np.float32)
    peaks = {}
    for i in retained:
        x, y = footprints[i][:2]
        px, py = (min(max(int(round_half_away(v)), 0), size - 1) for v, size in ((x, width), (y, height)))
        peaks[i] = max(sums[py, px], np.float32(1e-6))
        (x0, y0, x1, y1), claimed, weight, q2 = claims_reference(footprints[i], width, height)
        weight_sum[y0:y1, x0:x1] += np.where(claimed, weight, 0)
        model_sum[y0:y1, x0:x1] += np.where(claimed, weight * q2 * peaks[i], 0).astype(np.float32)
    scene = vt.build_star_scene(starless, stars_light, rows, BACKGROUND_PC, UNMATCHED_PC, 1000.0, None, True)
    compared = 0
    for star in scene["stars"]:
        i = next(k for k in retained if (rows[k][0], rows[k][1]) == (star["x"], star["y"]))
        (x0, y0, x1, y1), claimed, weight, q2 = claims_reference(footprints[i], width, height)
        if star["box"] != (x0, y0, x1 - x0, y1 - y0):
            continue  # a widened halo
        ws, ms, own = weight_sum[y0:y1, x0:x1], model_sum[y0:y1, x0:x1], sums[y0:y1, x0:x1]
        with np.errstate(invalid="ignore", divide="ignore"):
            distributed = np.where(ms > 0, np.minimum(ws, 1) * weight * q2 * peaks[i] / ms, 0).astype(np.float32)
            above_sky = np.where(own > 0, np.maximum((own - np.float32(footprints[i][4])) / own, 0), 0)
        share = np.where(claimed, above_sky.astype(np.float32) * distributed, 0).astype(np.float32)
        np.testing.assert_allclose(star["sprite"], share[..., None] * stars_light[y0:y1, x0:x1], rtol=2e-6, atol=1e-9)
        compared += 1
    assert compared >= 4
