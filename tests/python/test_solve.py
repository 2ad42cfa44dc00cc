import math

import numpy as np
import pytest

import vantu
import vantu_testing
from synthetic_fields import Field


def assert_recovered(field, solution):
    assert type(solution) is vantu.Solution
    assert field.centre_error_arcsec(solution) < 0.5
    assert solution.scale_arcsec_px == pytest.approx(field.scale, rel=1e-3)
    assert solution.matched_stars >= 12


@pytest.mark.parametrize(
    "field_args, hint",
    [
        pytest.param({}, dict(ra=150.0, dec=20.0), id="narrow try at the centre"),
        pytest.param(dict(ra=150.75, dec=20.6, rotation=-75.0), dict(ra=150.0, dec=20.0), id="trial centres"),
        pytest.param(dict(flipped=True, rotation=120.0), dict(ra=150.1, dec=19.9), id="mirrored"),
        # The 64 brightest are false, so triangle matching fails and the rank-robust search solves.
        pytest.param(dict(shuffle_ranks=True, bright_distractors=64, seed=5), dict(ra=150.0, dec=20.0, radius_deg=0.3),
                     id="rank-robust"),
        pytest.param(dict(ra=359.9, dec=-30.0), dict(ra=0.1, dec=-30.1), id="right ascension wrap"),
    ],
)
def test_solves_synthetic_fields(field_args, hint):
    field = Field(**field_args)
    solution = vantu.solve(field.stars, field.catalog, field.width, field.height, scale_arcsec_px=field.scale, **hint)
    assert_recovered(field, solution)
    assert solution.flipped == field.truth_flipped
    assert solution.wcs.sip_order is None


def test_sip_fit_lowers_the_residuals_of_a_distorted_field():
    field = Field(distortion=3.0)
    common = dict(ra=150.0, dec=20.0, scale_arcsec_px=field.scale)
    linear = vantu.solve(field.stars, field.catalog, field.width, field.height, **common)
    distorted = vantu.solve(field.stars, field.catalog, field.width, field.height, sip_order=3, **common)
    assert distorted.wcs.sip_order in (2, 3)
    assert distorted.rms_arcsec < linear.rms_arcsec
    assert "-SIP" in distorted.fits_header_text()


# One trial centre is split by image triangles on several workers, many centres by centre.
@pytest.mark.parametrize("field_args", [dict(), dict(ra=150.75, dec=20.6, rotation=-75.0)],
                         ids=["one trial centre", "many trial centres"])
def test_results_do_not_depend_on_the_worker_count(field_args):
    field = Field(**field_args)
    args = (field.stars, field.catalog, field.width, field.height)
    hint = dict(ra=150.0, dec=20.0, scale_arcsec_px=field.scale)
    try:
        vantu_testing.limit_workers(1)
        one = vantu.solve(*args, **hint)
    finally:
        vantu_testing.limit_workers(0)
    many = vantu.solve(*args, **hint)
    assert one.wcs.cd == many.wcs.cd and one.wcs.crpix == many.wcs.crpix
    assert (one.matched_stars, one.rms_arcsec) == (many.matched_stars, many.rms_arcsec)


def random_sky(rng, count):
    """`count` stars over 2.6 x 1.5 degrees: a deep catalog's 1,500-5,000 stars a square degree."""
    return vantu.StarCatalog.from_stars([(210.8 + rng.uniform(-1.3, 1.3), 54.35 + rng.uniform(-0.75, 0.75), m)
                                         for m in rng.uniform(8, 18.5, count)])


def random_detections(rng, count):
    return [vantu.Star(float(rng.uniform(0, 2000)), float(rng.uniform(0, 1500)), float(10 ** rng.uniform(3, 6)))
            for _ in range(count)]


# A dense catalog and a free choice among correspondences meet the matched-count and rms rule by
# chance; only a match far beyond what chance gives may solve.
@pytest.mark.parametrize(
    "seed, catalog_count, star_count, hint_scale, reason",
    [
        (9, 6000, 300, 3.0, "match not significant: 13 of 300 stars matched where chance gives 5.3"),
        (3, 6000, 100, 3.0,
         "weak fit: 9 matched stars with rms 6.01 arcsec; need at least 12 matched stars with rms under 6.00 arcsec"),
        (4, 20000, 100, 2.0, "weak fit: 13 matched stars with rms 4.04 arcsec"),
    ],
    ids=["meets the rule by chance", "too few matches", "rms too high"],
)
def test_random_detections_against_a_dense_sky_do_not_solve(seed, catalog_count, star_count, hint_scale, reason):
    rng = np.random.default_rng(seed)
    catalog = random_sky(rng, catalog_count)
    stars = random_detections(rng, star_count)
    with pytest.raises(vantu.SolveError) as raised:
        vantu.solve(stars, catalog, 2000, 1500, ra=210.8, dec=54.35, scale_arcsec_px=hint_scale)
    assert str(raised.value).startswith("solve failed: triangle matching: " + reason)
    assert str(raised.value).count("solve failed") == 1


def test_a_failing_rank_robust_search_gives_up_at_its_probe_limit():
    rng = np.random.default_rng(1)
    catalog = random_sky(rng, 6000)
    stars = random_detections(rng, 500)
    with pytest.raises(vantu.SolveError) as raised:
        vantu.solve(stars, catalog, 2000, 1500, ra=210.8, dec=54.35, scale_arcsec_px=1.5)
    assert str(raised.value).endswith("; rank-robust search: no verified transform within its 10000000-probe limit")


def test_a_field_against_another_fields_catalog_does_not_solve():
    field = Field(seed=13)
    other = Field(seed=113, catalog_count=20000)
    with pytest.raises(vantu.SolveError):
        vantu.solve(field.stars[:100], other.catalog, field.width, field.height, ra=150.0, dec=20.0,
                    scale_arcsec_px=field.scale)


# The true scale, 1.5"/px, lies outside each hint's 20 % tolerance.
@pytest.mark.parametrize("catalog_count, hint_scale", [(4000, 1.9), (20000, 2.5)])
def test_a_scale_hint_outside_the_tolerance_does_not_solve(catalog_count, hint_scale):
    field = Field(catalog_count=catalog_count)
    with pytest.raises(vantu.SolveError):
        vantu.solve(field.stars[:100], field.catalog, field.width, field.height, ra=150.0, dec=20.0,
                    scale_arcsec_px=hint_scale)


@pytest.fixture(scope="module")
def field():
    return Field()


def solve_error(field, stars=None, catalog=None, **hint):
    hint = dict(dict(ra=150.0, dec=20.0, scale_arcsec_px=1.5), **hint)
    with pytest.raises(vantu.SolveError) as raised:
        vantu.solve(field.stars if stars is None else stars, catalog or field.catalog, field.width, field.height,
                    **hint)
    return str(raised.value)


@pytest.mark.parametrize(
    "stars, hint, message",
    [
        (3, {}, "solve failed: triangle matching: only 3 stars detected; need at least 4; "
                "rank-robust search: not run on 3 stars, it searches 30 or more"),
        (10, dict(ra=10.0), "solve failed: triangle matching: only 0 catalog stars within 2.62° of the hint; "
                            "rank-robust search: not run on 10 stars, it searches 30 or more"),
        (None, dict(ra=10.0), "solve failed: triangle matching: only 0 catalog stars within 2.62° of the hint; "
                              "rank-robust search: only 0 catalog stars within 2.62° of the hint"),
    ],
    ids=["too few stars", "no catalog stars, too few stars", "no catalog stars"],
)
def test_solver_errors_name_each_matcher(field, stars, hint, message):
    assert solve_error(field, stars=None if stars is None else field.stars[:stars], **hint) == message


def test_a_sparse_catalog_fails_the_narrow_try(field):
    sparse = vantu.StarCatalog.from_stars([(150.0 + i * 0.01, 20.0, 10.0) for i in range(5)])
    assert solve_error(field, catalog=sparse, radius_deg=0.0).endswith(
        "; rank-robust search: only 5 catalog stars within 0.62° of the hint")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(sip_order=6, stars=5), ValueError, "sip_order must be between 0 and 5"),
        (dict(sip_order=-1), OverflowError, "argument 'sip_order': out of range integral type conversion attempted"),
        (dict(radius_deg=math.nan), ValueError, "argument 'radius_deg': must be a finite number in [0.0, 180.0], got NaN"),
        (dict(radius_deg=181.0), ValueError, "argument 'radius_deg': must be a finite number in [0.0, 180.0], got 181.0"),
        (dict(radius_deg=-1.0), ValueError, "argument 'radius_deg': must be a finite number in [0.0, 180.0], got -1.0"),
        (dict(scale_arcsec_px=0.0), ValueError, "argument 'scale_arcsec_px': must be a finite number > 0.0, got 0.0"),
        (dict(scale_arcsec_px=math.inf), ValueError, "argument 'scale_arcsec_px': must be a finite number > 0.0, got inf"),
        (dict(scale_tolerance=-0.1), ValueError, "argument 'scale_tolerance': must be a finite number >= 0.0, got -0.1"),
        (dict(catalog=None), TypeError, "argument 'catalog': 'NoneType' object cannot be converted to 'StarCatalog'"),
        (dict(width=-1), OverflowError, "argument 'width': can't convert negative int to unsigned"),
        (dict(stars=[(1, 2)]), ValueError, "stars must be vantu.Star objects or (x, y, flux) tuples"),
        (dict(stars=5), TypeError, "argument 'stars': 'int' object is not iterable"),
    ],
)
def test_argument_errors(field, kwargs, error, message):
    call = dict(stars=field.stars, catalog=field.catalog, width=field.width, height=field.height, ra=150.0,
                dec=20.0, scale_arcsec_px=1.5)
    call.update(kwargs)
    with pytest.raises(error) as raised:
        vantu.solve(**call)
    assert str(raised.value) == message


def test_missing_hint_is_a_binding_error(field):
    with pytest.raises(TypeError) as raised:
        vantu.solve(field.stars, field.catalog, 100, 100)
    assert str(raised.value) == (
        "solve() missing 3 required keyword arguments: 'ra', 'dec', and 'scale_arcsec_px'")
