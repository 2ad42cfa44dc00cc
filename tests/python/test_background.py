"""fit_background and BackgroundModel against independent NumPy and SciPy statements of the
same grid, statistics, fits, cross-validation and correction."""
import math

import numpy as np
import pytest
from scipy.interpolate import RBFInterpolator

import vantu


def rounded(value):
    return max(int(math.floor(value + 0.5)), 0)


def grid_positions(width, height, samples_per_axis=12, sample_radius=None, border_fraction=0.03):
    requested = sample_radius if sample_radius is not None else min(max(rounded(0.025 * height), 3), 25)
    r = min(requested, max((min(width, height) - 1) // 4, 1))
    positions = []
    axes = []
    for extent, other in ((width, height), (height, width)):
        margin = max(rounded(border_fraction * extent), r)
        lo = min(max(extent - r - 1, 0), margin)
        hi = max(max(extent - 1 - margin, 0), lo)
        nodes = max(rounded(extent * samples_per_axis / max(width, height)), 3)
        axes.append([lo + rounded(i * (hi - lo) / (nodes - 1)) for i in range(nodes)])
    for y in axes[1]:
        for x in axes[0]:
            if (x, y) not in positions:
                positions.append((x, y))
    return r, positions


def normalized(index, extent):
    return 0.0 if extent < 2 else index * 2.0 / (extent - 1) - 1.0


def basis(u, v, degree):
    return np.stack([np.power(u, t - i) * np.power(v, i) for t in range(degree + 1) for i in range(t + 1)], axis=-1)


def polynomial_fit(samples, width, height, degree, ridge, channel):
    """The weighted normal equations with the scaled ridge, solved by NumPy."""
    accepted = [s for s in samples if s[5] == "accepted"]
    u = np.array([normalized(s[0], width) for s in accepted])
    v = np.array([normalized(s[1], height) for s in accepted])
    w = np.array([s[4] for s in accepted], dtype=np.float64)
    z = np.array([s[2][channel] for s in accepted], dtype=np.float64)
    phi = basis(u, v, degree)
    a = (phi * w[:, None]).T @ phi
    b = (phi * w[:, None]).T @ z
    lam = ridge * max(np.trace(a) / len(a), 1.0)
    a[np.arange(1, len(a)), np.arange(1, len(a))] += lam
    return np.linalg.solve(a, b)


def polynomial_surface(coefficients, width, height, degree):
    u = np.array([normalized(x, width) for x in range(width)])
    v = np.array([normalized(y, height) for y in range(height)])
    uu, vv = np.meshgrid(u, v)
    return basis(uu, vv, degree) @ coefficients


def cell_image(width, height, positions, levels):
    """Constant over the cell of each grid node, so every box has zero spread and weight 1."""
    xs = sorted({p[0] for p in positions})
    ys = sorted({p[1] for p in positions})
    x_edges = [(a + b) / 2 for a, b in zip(xs, xs[1:])]
    y_edges = [(a + b) / 2 for a, b in zip(ys, ys[1:])]
    column = np.searchsorted(x_edges, np.arange(width))
    row = np.searchsorted(y_edges, np.arange(height))
    return levels[row[:, None], column[None, :]].astype(np.float32)


def noisy_gradient(width, height, channels=1, seed=3, stars=60):
    rng = np.random.default_rng(seed)
    u = np.array([normalized(x, width) for x in range(width)])[None, :]
    v = np.array([normalized(y, height) for y in range(height)])[:, None]
    truth = 0.2 + 0.03 * u - 0.02 * v + 0.015 * u * u + 0.01 * u * v - 0.02 * v * v
    image = truth + rng.normal(0, 0.002, (height, width))
    for _ in range(stars):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        yy, xx = np.ogrid[:height, :width]
        image += 0.5 * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * 2.0**2))
    image = image.astype(np.float32)
    if channels == 3:
        image = np.dstack([image, image * 1.1, image * 0.9]).astype(np.float32)
    return truth, image


@pytest.mark.parametrize("width,height,kwargs", [
    (1000, 800, {}), (640, 480, {}), (6000, 4000, {}), (50, 50, {"sample_radius": 100}), (10, 10, {}),
])
def test_grid_positions_on_flat_images(width, height, kwargs):
    image = np.full((height, width), 0.25, np.float32)
    model = vantu.fit_background(image, search_steps=0, **kwargs)
    radius, positions = grid_positions(width, height, **kwargs)
    assert [(s[0], s[1]) for s in model.samples()] == positions
    assert model.diagnostics["sample_radius"] == radius
    assert all(s[2] == [0.25] and s[3] == 0.0 and s[4] == 1.0 for s in model.samples())


def test_box_statistics_equal_numpy_medians():
    rng = np.random.default_rng(5)
    height, width = 40, 40
    image = rng.normal(1.0, 0.1, (height, width, 3)).astype(np.float32)
    image[10, 12, 1] = np.nan  # one bad channel drops the whole pixel
    mask = np.zeros((height, width), bool)
    mask[20:23, 5:30] = True
    model = vantu.fit_background(image, mask=mask, search_steps=0, sample_radius=1, samples_per_axis=12,
                                 degree=0, fit_rejection_iterations=0)
    samples = model.samples()
    assert samples
    for x, y, values, dispersion, _, _ in samples:
        box = image[max(y - 1, 0):y + 2, max(x - 1, 0):x + 2].reshape(-1, 3)
        keep = ~mask[max(y - 1, 0):y + 2, max(x - 1, 0):x + 2].reshape(-1) & np.isfinite(box).all(axis=1)
        assert keep.all()  # a radius-1 box needs all of its pixels
        medians = np.median(box[keep], axis=0)
        sigmas = np.median(np.abs(box[keep] - medians), axis=0) * np.float32(1.4826)
        assert values == pytest.approx(medians.tolist(), abs=0, rel=0)
        assert dispersion == np.float32(np.mean(sigmas.astype(np.float64)))
    positions = {(s[0], s[1]) for s in samples}
    assert not any(mask[y, x] for x, y in positions)
    assert all(abs(y - 10) > 1 or abs(x - 12) > 1 for x, y in positions)


def test_polynomial_render_matches_numpy_normal_equations():
    _, image = noisy_gradient(320, 240, channels=3)
    model = vantu.fit_background(image)
    samples = model.samples()
    rendered = model.render()
    assert rendered.shape == (240, 320, 3)
    for c in range(3):
        coefficients = polynomial_fit(samples, 320, 240, 2, 1e-8, c)
        expected = polynomial_surface(coefficients, 320, 240, 2)
        np.testing.assert_allclose(rendered[..., c], expected, rtol=1e-6)


def test_degree_two_gradient_is_recovered_under_noise_and_stars():
    truth, image = noisy_gradient(600, 400, stars=150)
    model = vantu.fit_background(image)
    assert np.abs(model.render() - truth).max() < 1e-3
    corrected = model.correct(image)
    flat = corrected - (image - truth)
    assert np.ptp(flat) < 2e-3


def test_radial_basis_render_matches_scipy_thin_plate_spline():
    width, height = 300, 200
    _, image = noisy_gradient(width, height, stars=20)
    model = vantu.fit_background(image, model="rbf", max_control_points=16, rbf_smoothing=0.01)
    accepted = sorted((s for s in model.samples() if s[5] == "accepted"), key=lambda s: (s[1], s[0]))
    n, m = len(accepted), 16
    controls = [accepted[j * (n - 1) // (m - 1)] for j in range(m)] if n > m else accepted
    points = np.array([[normalized(s[0], width), normalized(s[1], height)] for s in controls])
    weights = np.array([s[4] for s in controls], dtype=np.float64)
    values = np.array([s[2][0] for s in controls], dtype=np.float64)
    spline = RBFInterpolator(points, values, kernel="thin_plate_spline", degree=1,
                             smoothing=0.01 / np.maximum(weights, 0.05))
    ys, xs = np.mgrid[0:height:7, 0:width:5]
    query = np.stack([xs.ravel() * 2.0 / (width - 1) - 1, ys.ravel() * 2.0 / (height - 1) - 1], axis=1)
    np.testing.assert_allclose(model.render()[ys, xs].ravel(), spline(query), rtol=1e-6)


def quadratic_sky(width=600, height=400):
    u = np.array([normalized(x, width) for x in range(width)])[None, :]
    v = np.array([normalized(y, height) for y in range(height)])[:, None]
    return 1000 + 300 * u + 200 * v + 400 * u * u - 150 * u * v + 250 * v * v


def centre_rms(image, truth):
    height, width = truth.shape
    middle = (slice(height // 4, 3 * height // 4), slice(width // 4, 3 * width // 4))
    return float(np.sqrt(np.mean((image[middle] - truth[middle]) ** 2)))


@pytest.mark.parametrize("noise", [0.0, 5.0])
def test_radial_basis_residual_rejection_keeps_a_smooth_sky(noise):
    """A thin-plate surface cuts the corners of a curved sky by its own smoothing, far beyond the
    samples' noise; refusing those good samples would only make the surface worse."""
    sky = quadratic_sky()
    height, width = sky.shape
    image = (sky + np.random.default_rng(1).normal(0, noise, sky.shape)).astype(np.float32)
    model = vantu.fit_background(image, model="radial_basis")
    unrejected = vantu.fit_background(image, model="radial_basis", fit_rejection_iterations=0)
    statuses = [s[5] for s in model.samples()]
    assert statuses.count("accepted") >= 0.75 * len(statuses)
    samples = unrejected.samples()
    spline = RBFInterpolator(np.array([[normalized(s[0], width), normalized(s[1], height)] for s in samples]),
                             np.array([s[2][0] for s in samples]), kernel="thin_plate_spline", degree=1)
    ys, xs = np.mgrid[0:height, 0:width]
    query = np.stack([xs.ravel() * 2.0 / (width - 1) - 1, ys.ravel() * 2.0 / (height - 1) - 1], axis=1)
    without_rejection = centre_rms(unrejected.render(), sky)
    assert without_rejection < 1.5 * centre_rms(spline(query).reshape(sky.shape), sky) + 0.1
    assert centre_rms(model.render(), sky) <= 1.1 * without_rejection


@pytest.mark.parametrize("model_name", ["radial_basis", "polynomial"])
def test_residual_rejection_refuses_foreign_discs(model_name):
    sky = quadratic_sky()
    height, width = sky.shape
    yy, xx = np.mgrid[0:height, 0:width]
    discs = [(200, 130), (390, 260)]
    covered = np.zeros(sky.shape, bool)
    for cx, cy in discs:
        covered |= np.hypot(xx - cx, yy - cy) < 60
    image = (sky + 100 * covered + np.random.default_rng(5).normal(0, 5, sky.shape)).astype(np.float32)
    model = vantu.fit_background(image, model=model_name)
    inside = [s[5] for s in model.samples() if covered[s[1], s[0]]]
    assert inside and set(inside) == {"rejected_residual"}
    unrejected = vantu.fit_background(image, model=model_name, fit_rejection_iterations=0)
    assert centre_rms(model.render(), sky) < 0.2 * centre_rms(unrejected.render(), sky)


@pytest.fixture(scope="module")
def nebula_frame():
    sky = quadratic_sky()
    height, width = sky.shape
    yy, xx = np.mgrid[0:height, 0:width]
    nebula = 100 * np.exp(-((((xx - 0.3 * width) / (0.16 * width)) ** 2 +
                              ((yy - 0.5 * height) / (0.25 * height)) ** 2) ** 4) / 2)
    image = (sky + nebula + np.random.default_rng(2).normal(0, 5, sky.shape)).astype(np.float32)
    inside = nebula > 5

    def taken(**options):
        model = vantu.fit_background(image, **options)
        return (model.render() - sky)[inside].sum() / nebula[inside].sum(), model

    return taken


def test_polynomial_residual_rejection_still_keeps_a_nebula_out(nebula_frame):
    assert nebula_frame()[0] < 0.1 and nebula_frame(fit_rejection_iterations=0)[0] > 0.4


def test_automatic_choice_does_not_prefer_a_surface_that_absorbs_a_nebula(nebula_frame):
    """Candidates are scored as they are fitted, with residual rejection: the polynomial that
    refuses the nebula's samples predicts the sky better than a surface that follows them."""
    taken, model = nebula_frame(model="auto", allow_radial_basis=True)
    names = [c["model"] for c in model.diagnostics["model_selection"]["candidates"]]
    assert "radial_basis" in names
    assert taken <= nebula_frame()[0] + 0.02


def test_automatic_choice_takes_the_radial_basis_for_a_sky_no_polynomial_follows():
    height, width = 400, 600
    u = np.array([normalized(x, width) for x in range(width)])[None, :]
    v = np.array([normalized(y, height) for y in range(height)])[:, None]
    sky = 1000 + 100 * np.cos(2.2 * u) + 80 * np.sin(2.5 * v)
    image = (sky + np.random.default_rng(4).normal(0, 5, sky.shape)).astype(np.float32)
    model = vantu.fit_background(image, model="auto", allow_radial_basis=True)
    assert model.diagnostics["model_selection"]["selected"] == "radial_basis"
    assert centre_rms(model.render(), sky) < 0.25 * centre_rms(vantu.fit_background(image).render(), sky)


def cross_validation_error(samples, width, height, degree, ridge):
    accepted = [i for i, s in enumerate(samples) if s[5] == "accepted"]
    folds = min(max(len(accepted) // 4, 2), 4)
    values = np.array([samples[i][2][0] for i in accepted], dtype=np.float64)
    m = np.median(values)
    scale = max(np.median(np.abs(values - m)) * 1.4826, 1e-6 * abs(m), 1e-12)
    residuals = []
    for fold in range(folds):
        held = set(accepted[fold::folds])
        training = [s if i not in held else s[:5] + ("rejected_residual",) for i, s in enumerate(samples)]
        coefficients = polynomial_fit(training, width, height, degree, ridge, 0)
        for i in accepted[fold::folds]:
            x, y = samples[i][0], samples[i][1]
            phi = basis(np.array(normalized(x, width)), np.array(normalized(y, height)), degree)
            residuals.append(abs(samples[i][2][0] - phi @ coefficients) / scale)
    return float(np.median(residuals))


def selected_candidate(candidates, minimum_improvement):
    best = candidates[0]
    for candidate in candidates[1:]:
        if candidate[1] + 0.01 < (1 - minimum_improvement) * best[1]:
            best = candidate
    return best[0]


def test_cross_validation_matches_python_recomputation():
    width, height = 1000, 800
    _, positions = grid_positions(width, height)
    xs = sorted({p[0] for p in positions})
    ys = sorted({p[1] for p in positions})
    rng = np.random.default_rng(11)
    u = np.array([normalized(x, width) for x in xs])[None, :]
    v = np.array([normalized(y, height) for y in ys])[:, None]
    levels = 0.3 + 0.05 * u - 0.04 * v * v + rng.normal(0, 0.002, (len(ys), len(xs)))
    image = cell_image(width, height, positions, levels)
    model = vantu.fit_background(image, model="automatic", degree=3, search_steps=0, fit_rejection_iterations=0)
    selection = model.diagnostics["model_selection"]
    samples = model.samples()
    assert all(s[3] == 0.0 and s[4] == 1.0 for s in samples)
    names = [c["model"] for c in selection["candidates"]]
    assert names == ["polynomial_0", "polynomial_1", "polynomial_2", "polynomial_3"]
    for degree, candidate in enumerate(selection["candidates"]):
        assert candidate["validation_error"] == pytest.approx(
            cross_validation_error(samples, width, height, degree, 1e-8), rel=1e-9)
    scored = [(c["model"], c["validation_error"]) for c in selection["candidates"]]
    assert selection["selected"] == selected_candidate(scored, 0.12)
    assert model.model_kind == "polynomial"


def test_selection_rule_on_the_worked_example():
    # degree 1 replaces degree 0 (0.81 < 0.88); degree 2 does not replace degree 1 (0.79 >= 0.704)
    assert selected_candidate([("polynomial_0", 1.0), ("polynomial_1", 0.8), ("polynomial_2", 0.78)],
                              0.12) == "polynomial_1"
    # with no relative margin a candidate must still win by more than 0.01
    assert selected_candidate([("polynomial_0", 0.5), ("polynomial_1", 0.495)], 0.0) == "polynomial_0"


@pytest.fixture(scope="module")
def fitted():
    _, image = noisy_gradient(200, 150, channels=3, stars=10)
    model = vantu.fit_background(image)
    surface = np.stack([polynomial_surface(polynomial_fit(model.samples(), 200, 150, 2, 1e-8, c), 200, 150, 2)
                        for c in range(3)], axis=-1)
    return model, image, surface


def within_one_ulp(actual, expected):
    expected32 = expected.astype(np.float32)
    gap = np.spacing(np.abs(expected32))
    return np.all(np.abs(actual.astype(np.float64) - expected) <= gap)


@pytest.mark.parametrize("strength", [1.0, 0.4])
def test_correct_matches_numpy_formula_in_both_modes(fitted, strength):
    model, image, surface = fitted
    reference = np.array(model.reference)
    image = image.copy()
    image[5, 7] = [np.nan, np.inf, -np.inf]
    for mode in ("subtract", "Divide"):
        corrected = model.correct(image, mode=mode, strength=strength)
        s = image.astype(np.float64)
        with np.errstate(invalid="ignore"):
            if mode == "subtract":
                expected = s - (surface - reference) * strength
            else:
                expected = s * (strength * (reference / surface - 1) + 1)
        finite = np.isfinite(image)
        assert within_one_ulp(corrected[finite], expected[finite])
        np.testing.assert_array_equal(corrected[~finite], image[~finite])


def test_strength_zero_is_an_exact_copy_and_input_is_untouched(fitted):
    model, image, _ = fitted
    before = image.copy()
    corrected = model.correct(image, mode="divide", strength=0)
    assert corrected.tobytes() == image.tobytes() and corrected is not image
    assert image.tobytes() == before.tobytes()


def test_divide_refuses_a_model_that_crosses_zero_naming_the_first_pixel():
    width, height = 100, 80
    u = np.array([normalized(x, width) for x in range(width)])[None, :]
    v = np.array([normalized(y, height) for y in range(height)])[:, None]
    tilted = np.ascontiguousarray(np.broadcast_to(0.002 - 0.01 * u + 0.003 * v, (height, width)), np.float32)
    model = vantu.fit_background(tilted, degree=1, search_steps=0)
    r = model.reference[0]
    assert r > 0
    with pytest.raises(vantu.EngineError) as failure:
        model.correct(tilted, mode="divide")
    surface = polynomial_surface(polynomial_fit(model.samples(), width, height, 1, 1e-8, 0), width, height, 1)
    unsafe = (np.abs(surface) <= 1e-9 * abs(r) + 1e-12) | (np.signbit(surface) != np.signbit(r))
    y, x = np.argwhere(unsafe)[0]
    assert (y, x) != (0, 0)
    assert str(failure.value) == f"multiplicative background is unsafe at ({x}, {y}), channel 0"
    # the same slope on a raised level stays positive everywhere: safe
    raised = vantu.fit_background(tilted + np.float32(0.5), degree=1)
    assert raised.correct(tilted, mode="divide").shape == tilted.shape


def test_reference_of_zero_is_named():
    image = np.zeros((60, 60), np.float32)
    model = vantu.fit_background(image, degree=0)
    with pytest.raises(vantu.EngineError, match=r"^multiplicative background reference is zero or non-finite "
                                                r"for channel 0$"):
        model.correct(image, mode="divide")


def test_getters_diagnostics_and_repr(fitted):
    model, _, _ = fitted
    assert (model.width, model.height, model.channels, model.model_kind) == (200, 150, 3, "polynomial")
    d = model.diagnostics
    assert list(d) == ["candidate_samples", "accepted_samples", "rejected_noise", "rejected_residual",
                       "rejection_iterations", "sample_radius", "protected_regions"]
    assert d["accepted_samples"] + d["rejected_noise"] + d["rejected_residual"] == d["candidate_samples"]
    assert d["protected_regions"] == 0
    assert repr(model) == f"BackgroundModel(width=200, height=150, channels=3, model=polynomial, " \
                          f"accepted_samples={d['accepted_samples']})"
    assert type(model).__doc__ is None
    assert model.samples.__doc__.endswith("for model diagnostics.")
    with pytest.raises(TypeError):
        type(model)()
    mono = vantu.fit_background(np.full((30, 40), 1.0, np.float32), degree=0)
    assert mono.render().shape == (30, 40)


def test_local_search_walks_to_darker_boxes_within_its_travel():
    # Darker to the right, level along y: each node walks right (and, by the scan order, up).
    width, height, steps = 1000, 800, 2
    row = ((1000 - np.arange(width)) * 2.0**-10).astype(np.float32)
    image = np.ascontiguousarray(np.broadcast_to(row, (height, width)))
    r, nodes = grid_positions(width, height)
    x_hi = max(p[0] for p in nodes)
    y_lo = min(p[1] for p in nodes)
    expected = []
    for x0, y0 in nodes:
        x, y = x0, y0
        for _ in range(steps):
            if x >= x_hi:
                break
            x, y = min(x + r, x_hi), max(y - r, y_lo)
        if (x, y) not in expected:
            expected.append((x, y))
    model = vantu.fit_background(image, search_steps=steps, degree=1)
    assert [(s[0], s[1]) for s in model.samples()] == expected
