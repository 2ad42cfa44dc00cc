"""Star matching and transform fitting (through vantu_testing): synthetic fields registered at
known similarities and distortions, the least-squares fits against scikit-image and NumPy,
and every failure message of the matching."""
import re

import numpy as np
import pytest
from skimage.transform import SimilarityTransform

import vantu_testing as vt
from registration_fields import (apply, frame_points_for, grid_points, render, similarity_matrix,
                                 star_positions)

WIDTH, HEIGHT = 800, 600


@pytest.fixture(scope="module")
def field():
    rng = np.random.default_rng(11)
    points, fluxes = star_positions(240, WIDTH, HEIGHT, rng)
    return points, fluxes, render(points, fluxes, WIDTH, HEIGHT, rng)


def angle_difference(a, b):
    return (a - b + np.pi) % (2 * np.pi) - np.pi


@pytest.mark.parametrize("truth, channels", [
    ((1.0, 0.0, 13.4, -21.7), 1),
    ((1.0, np.radians(0.5), 4.0, -3.0), 1),
    ((1.0, np.pi, WIDTH, HEIGHT), 1),       # meridian flip about the centre
    ((1.01, 0.0, -4.0, 3.0), 1),
    ((1.0, np.radians(0.5), -6.0, 2.5), 3),
], ids=["shift", "rotation", "flip", "scale", "rgb"])
def test_similarity_fields_register_to_the_truth(field, truth, channels):
    points, fluxes, _ = field
    rng = np.random.default_rng(5)
    matrix = similarity_matrix(*truth)
    reference = render(points, fluxes, WIDTH, HEIGHT, rng, channels=channels)
    frame = render(frame_points_for(points, matrix), fluxes, WIDTH, HEIGHT, rng, channels=channels)
    result = vt.register_stars(vt.reference_model(reference), frame)
    found = similarity_matrix(*result["similarity"])
    grid = grid_points(WIDTH, HEIGHT)
    assert np.abs(apply(found, grid) - apply(matrix, grid)).max() < 0.02
    assert abs(angle_difference(result["similarity"][1], truth[1])) < 1e-4
    assert result["warp"] is None
    assert result["matched_stars"] >= 150 and result["rms_pixels"] < 0.05


def test_reference_against_itself_is_the_identity(field):
    _, _, reference = field
    result = vt.register_stars(vt.reference_model(reference), reference)
    scale, rotation, tx, ty = result["similarity"]
    assert result["matched_stars"] == 200
    assert abs(scale - 1) < 1e-12 and abs(rotation) < 1e-12 and abs(tx) < 1e-9 and abs(ty) < 1e-9
    assert result["rms_pixels"] < 1e-9 and result["drift_pixels"] < 1e-9


def affine_warp(points):
    x, y = points[:, 0], points[:, 1]
    return np.column_stack([1.002 * x + 0.003 * y + 3.2, -0.002 * x + 0.998 * y - 1.7])


def quadratic_warp(points):
    x, y = points[:, 0] - WIDTH / 2, points[:, 1] - HEIGHT / 2
    return np.column_stack([points[:, 0] + 2.5 + 4e-6 * x * x + 2e-6 * x * y,
                            points[:, 1] - 1.5 + 3e-6 * y * y - 2e-6 * x * y])


def apply_warp(warp, points):
    order, xc, yc, cx, cy, scale = warp
    u, v = (points[:, 0] - cx) / scale, (points[:, 1] - cy) / scale
    basis = np.array([np.ones_like(u), u, v, u * u, u * v, v * v][: 3 if order == 1 else 6])
    return np.column_stack([np.dot(xc, basis), np.dot(yc, basis)])


@pytest.mark.parametrize("model, distortion, order", [("affine", affine_warp, 1), ("quadratic", quadratic_warp, 2)])
def test_distorted_fields_fit_their_warp(model, distortion, order):
    rng = np.random.default_rng(21)
    points, fluxes = star_positions(300, WIDTH, HEIGHT, rng)
    reference = render(points, fluxes, WIDTH, HEIGHT, rng)
    frame = render(distortion(points), fluxes, WIDTH, HEIGHT, rng)
    result = vt.register_stars(vt.reference_model(reference, {"model": model}), frame)
    warp = result["warp"]
    assert warp is not None and warp[0] == order
    inner = grid_points(WIDTH, HEIGHT)
    inner = inner[(inner[:, 0] > 40) & (inner[:, 0] < WIDTH - 40) & (inner[:, 1] > 40) & (inner[:, 1] < HEIGHT - 40)]
    assert np.abs(apply_warp(warp, inner) - distortion(inner)).max() < 0.02
    assert result["matched_stars"] >= 250 and result["rms_pixels"] < 0.05


def test_quadratic_with_too_few_refinement_pairs_keeps_the_similarity():
    rng = np.random.default_rng(4)
    points, fluxes = star_positions(29, WIDTH, HEIGHT, rng, spacing=40)
    reference = render(points, fluxes, WIDTH, HEIGHT, rng)
    frame = render(points + [3.0, -2.0], fluxes, WIDTH, HEIGHT, rng)
    result = vt.register_stars(vt.reference_model(reference, {"model": "quadratic"}), frame)
    assert result["warp"] is None and result["matched_stars"] == 29
    assert np.allclose(result["similarity"][2:], [-3.0, 2.0], atol=0.02)


@pytest.mark.filterwarnings("ignore:`estimate` is deprecated")
def test_fit_similarity_matches_scikit_image():
    rng = np.random.default_rng(8)
    source = rng.uniform(0, 1000, (40, 2))
    truth = similarity_matrix(1.03, 0.7, 12.0, -5.0)
    reference = apply(truth, source) + rng.normal(0, 0.5, source.shape)
    scale, rotation, tx, ty = vt.fit_similarity(source.tolist(), reference.tolist())
    oracle = SimilarityTransform()
    assert oracle.estimate(source, reference)
    assert np.allclose(similarity_matrix(scale, rotation, tx, ty), oracle.params, rtol=0, atol=1e-9)


@pytest.mark.parametrize("order", [1, 2])
def test_fit_polynomial_warp_matches_lstsq(order):
    rng = np.random.default_rng(order)
    width, height = 1200, 900
    reference = rng.uniform(0, [width, height], (80, 2))
    source = reference + rng.normal(0, 1.0, reference.shape) + [2.0, -1.0]
    pairs = np.column_stack([reference, source]).tolist()
    warp = vt.fit_polynomial_warp(order, width, height, pairs)
    centre, scale = np.array([width / 2, height / 2]), max(width, height) / 2
    u, v = ((reference - centre) / scale).T
    basis = np.column_stack([np.ones_like(u), u, v, u * u, u * v, v * v][: 3 if order == 1 else 6])
    expected, *_ = np.linalg.lstsq(basis, source, rcond=None)
    assert warp[3:] == (width / 2, height / 2, scale)
    assert np.allclose(warp[1], expected[:, 0], rtol=0, atol=1e-9)
    assert np.allclose(warp[2], expected[:, 1], rtol=0, atol=1e-9)
    # Every reference point in one place: no usable solution.
    assert vt.fit_polynomial_warp(order, width, height, [[5.0, 5.0, 6.0, 6.0]] * 40) is None


def test_matching_takes_each_reference_star_once_closest_first():
    reference = [(100.0, 100.0), (300.0, 300.0)]
    identity = (1.0, 0.0, 0.0, 0.0)
    assert vt.match_stars(identity, [(101.0, 100.0), (100.5, 100.0)], reference, 2.5) == [(1, 0)]
    # Equal distances: the earlier source star wins.
    assert vt.match_stars(identity, [(101.0, 100.0), (99.0, 100.0)], reference, 2.5) == [(0, 0)]


def brute_force_matches(source, reference, shift, radius):
    """Nearest reference point within the radius (lower index on ties) for each moved source
    point, accepted closest first, source order on equal distances, each point once."""
    moved = np.asarray(source) + shift
    reference = np.asarray(reference)
    candidates = []
    for i, point in enumerate(moved):
        d2 = ((reference - point) ** 2).sum(axis=1)
        inside = np.flatnonzero(d2 <= radius * radius)
        if inside.size:
            j = inside[np.argmin(d2[inside])]  # argmin keeps the first of equal minima
            candidates.append((d2[j], i, int(j)))
    candidates.sort(key=lambda c: (c[0], c[1]))
    taken_source, taken_reference, pairs = set(), set(), []
    for _, i, j in candidates:
        if i not in taken_source and j not in taken_reference:
            taken_source.add(i)
            taken_reference.add(j)
            pairs.append((i, j))
    return pairs


@pytest.mark.parametrize("radius", [0.5, 2.5, 40.0])
def test_matching_in_crowded_cells_agrees_with_a_full_scan(radius):
    # Hundreds of stars in a few cells (long cell chains and table collisions), repeated
    # positions (ties), and stars far out where the cell indices saturate.
    rng = np.random.default_rng(5)
    crowded = rng.uniform(0, 30, (500, 2)).round(1)
    far = [(-3e9, 5.0), (3e9, -3e9), (4e9, 4e9), (-2.5, -1e12)]
    reference = [tuple(p) for p in crowded] + far + [tuple(crowded[7])] * 3
    source = [tuple(p) for p in (crowded[::2] + rng.normal(0, 0.3, crowded[::2].shape) - 1.25)] + far
    pairs = vt.match_stars((1.0, 0.0, 1.25, 0.0), source, reference, radius)
    assert pairs == brute_force_matches(source, reference, (1.25, 0.0), radius)
    assert len(pairs) > 50


def test_triangles_keep_collinear_but_not_tiny_or_needle_shapes():
    # Equal sides keep the order opposite-i, opposite-j, opposite-k.
    assert vt.build_triangles([(0, 0), (10, 0), (20, 0)], 24) == [(0.5, 0.5, (0, 2, 1))]
    assert vt.build_triangles([(0, 0), (3, 0), (6, 1)], 24) == []           # longest side below 8 px
    assert vt.build_triangles([(0, 0), (100, 0), (50, 5)], 24)              # 0.5 and 0.5, flat but usable
    assert vt.build_triangles([(0, 0), (100, 0), (101, 0.5)], 24) == []     # shortest below 0.12


def sparse_reference(points):
    return render(np.array(points, float), np.full(len(points), 3e4), 200, 200, np.random.default_rng(0))


@pytest.mark.parametrize("case, expected", [
    ("invalid options",
     "registration failed: invalid registration options: registration.triangle_stars must be at least 3, got 2"),
    ("too few reference stars", "registration failed: reference frame has only 4 usable stars; need at least 6"),
    ("degenerate triangles",
     "registration failed: reference stars do not form a usable nondegenerate triangle"),
    ("constant frame", "registration failed: source frame has only 0 usable stars; need at least 6"),
    ("drift past the limit",
     "registration failed: no registration transform within the configured 256.0px drift reached the match "
     "threshold"),
], ids=lambda value: value if " " in value and len(value) < 30 else None)
def test_matching_failures(field, case, expected):
    points, fluxes, reference = field
    with pytest.raises(ValueError) as failure:
        if case == "invalid options":
            vt.reference_model(reference, {"triangle_stars": 2})
        elif case == "too few reference stars":
            vt.reference_model(sparse_reference([(40, 40), (150, 40), (40, 150), (150, 150)]))
        elif case == "degenerate triangles":
            # Needle-shaped: the shortest side is 15 / 145 of the longest.
            vt.reference_model(sparse_reference([(20, 100), (150, 100), (165, 100)]), {"minimum_matches": 3})
        elif case == "constant frame":
            vt.register_stars(vt.reference_model(reference), np.full((HEIGHT, WIDTH), 7.0, np.float32))
        else:
            # Shifted by 300 px, beyond the 256 px limit: no pair votes and every triangle
            # hypothesis drifts too far.
            big = 3000
            rng = np.random.default_rng(2)
            wide_points, wide_fluxes = star_positions(150, big // 2, big // 4, rng)
            wide = render(wide_points, wide_fluxes, big // 2, big // 4, rng)
            model = vt.reference_model(wide, {"maximum_drift_fraction": 0.0})
            vt.register_stars(model, render(wide_points + [300.0, 0.0], wide_fluxes, big // 2, big // 4, rng))
    assert str(failure.value) == expected


def test_fit_similarity_failures():
    with pytest.raises(ValueError, match="^registration failed: need at least two point pairs$"):
        vt.fit_similarity([(1, 2)], [(3, 4)])
    with pytest.raises(ValueError, match="^registration failed: degenerate matched star geometry$"):
        vt.fit_similarity([(1, 2), (1, 2)], [(3, 4), (5, 6)])
    with pytest.raises(ValueError, match="^registration failed: invalid similarity scale$"):
        vt.fit_similarity([(0, 0), (10, 0)], [(3, 3), (3, 3)])


@pytest.mark.parametrize("largest_side, limit", [(4000, 600.0), (1000, 256.0)])
def test_drift_limit_follows_the_larger_side(largest_side, limit):
    rng = np.random.default_rng(3)
    points, fluxes = star_positions(40, largest_side, 200, rng, margin=20, spacing=20)
    model = vt.reference_model(render(points, fluxes, largest_side, 200, rng))
    assert vt.model_summary(model)["drift_limit_pixels"] == limit


def test_non_finite_samples_do_not_disturb_the_plane(field):
    points, fluxes, reference = field
    rng = np.random.default_rng(6)
    frame = render(points + [2.25, -1.5], fluxes, WIDTH, HEIGHT, rng)
    frame[:40, :40] = np.nan
    frame[500, 700] = np.inf
    frame[550, 10] = -np.inf
    result = vt.register_stars(vt.reference_model(reference), frame)
    assert np.allclose(result["similarity"], (1.0, 0.0, -2.25, 1.5), atol=0.01)


# ---- a registration must owe far more than chance to its field ----

UNRELATED = r"^registration failed: (match not significant: \d+ of \d+ stars matched where chance gives [\d.]+ " \
            r"\(false-alarm probability [\d.eE+-]+ over \d+ transforms tried\)|no registration transform within .*)$"


def crowded_field(width, height, count, seed):
    """`count` stars on a small frame: a dozen chance matches are common under a wrong transform."""
    rng = np.random.default_rng(seed)
    points, fluxes = star_positions(count, width, height, rng, margin=8, spacing=8)
    return points, fluxes, render(points, fluxes, width, height, rng, noise=2.0)


@pytest.fixture(scope="module", params=[(400, 400), (640, 480)], ids=["400x400", "640x480"])
def crowded(request):
    width, height = request.param
    points, fluxes, image = crowded_field(width, height, 300, 31)
    return width, height, points, fluxes, vt.reference_model(image)


@pytest.mark.parametrize("seed", range(8))
def test_a_field_of_other_stars_is_refused(crowded, seed):
    width, height, _, _, model = crowded
    _, _, other = crowded_field(width, height, 300, 1000 + seed)
    with pytest.raises(ValueError) as failure:
        vt.register_stars(model, other)
    assert re.fullmatch(UNRELATED, str(failure.value)), str(failure.value)


@pytest.mark.parametrize("truth, noise, stars", [
    ((1.0, 0.0, 13.4, -21.7), 2.0, None),
    ((1.0, np.radians(3.0), 6.0, -4.0), 2.0, None),
    ((1.0, np.radians(-1.0), -3.0, 2.0), 12.0, None),   # noisier: fewer of the faint stars are found
    ((1.0, np.radians(2.0), 8.0, 5.0), 2.0, 25),         # sparse
], ids=["shifted", "rotated", "noisier", "sparse"])
def test_the_same_field_is_still_registered(crowded, truth, noise, stars):
    width, height, points, fluxes, model = crowded
    if stars is not None:
        points, fluxes = points[:stars], fluxes[:stars]
        model = vt.reference_model(render(points, fluxes, width, height, np.random.default_rng(3), noise=2.0))
    matrix = similarity_matrix(*truth)
    frame = render(frame_points_for(points, matrix), fluxes, width, height, np.random.default_rng(4), noise=noise)
    result = vt.register_stars(model, frame)
    grid = grid_points(width, height)
    assert np.abs(apply(similarity_matrix(*result["similarity"]), grid) - apply(matrix, grid)).max() < 0.3
