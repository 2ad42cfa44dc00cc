import re
import struct

import numpy as np
import pytest

import vantu
import vantu_testing
from blind_index_builder import build_blind_index, quad_index_bytes, radius_ladder
from interrupt_moments import handled_inside
from synthetic_fields import Field

WIDTH, HEIGHT = 2000, 1500
FUNNEL = re.compile(r"blind-funnel: (\d+) image quads, (\d+) candidates, (\d+) scale-ok")


def half_diagonal_deg(scale):
    return np.hypot(WIDTH, HEIGHT) / 2 * scale / 3600


def patch_field(scale, **field_args):
    """A field whose catalog patch reaches three field radii around it, ~3000 stars in all."""
    return Field(scale=scale, catalog_radius=3 * half_diagonal_deg(scale), catalog_count=3000, width=WIDTH,
                 height=HEIGHT, **field_args)


def open_index(tmp_path_factory, data):
    path = tmp_path_factory.mktemp("index") / "blind-test.idx"
    path.write_bytes(data)
    return vantu.BlindIndex.open(path)


def patch_index_bytes(ra, dec, mag, scale):
    return build_blind_index(ra, dec, mag, radius_ladder(0.01, 3 * half_diagonal_deg(scale)))


@pytest.fixture(scope="module")
def solved_patch(tmp_path_factory):
    field = patch_field(1.5)
    data = patch_index_bytes(field.catalog_ra, field.catalog_dec, field.catalog_mag, 1.5)
    return field, data, open_index(tmp_path_factory, data)


def solve_blind(field, index, catalog=None, stars=None, **options):
    return vantu.solve_blind(field.stars if stars is None else stars, catalog or field.catalog, index, field.width,
                             field.height, **options)


def assert_recovered(field, solution):
    assert type(solution) is vantu.Solution
    assert field.centre_error_arcsec(solution) < 0.2 * field.scale
    assert solution.scale_arcsec_px == pytest.approx(field.scale, rel=1e-3)
    assert solution.flipped == field.truth_flipped
    assert solution.matched_stars >= 12


@pytest.mark.parametrize(
    "scale, field_args",
    [
        (0.5, dict(rotation=40.0)),
        (1.5, dict(rotation=-75.0, flipped=True)),
        (5.0, dict(rotation=120.0, ra=10.0, dec=-45.0)),
        (2.5, dict(rotation=10.0, flipped=True, ra=300.0, dec=65.0, seed=11)),
    ],
)
def test_solves_fields_of_a_sky_patch(tmp_path_factory, scale, field_args):
    field = patch_field(scale, **field_args)
    index = open_index(tmp_path_factory,
                       patch_index_bytes(field.catalog_ra, field.catalog_dec, field.catalog_mag, scale))
    solution = solve_blind(field, index)
    assert_recovered(field, solution)
    assert solution.wcs.sip_order is None


def test_scale_window(solved_patch):
    field, _, index = solved_patch
    assert_recovered(field, solve_blind(field, index, min_scale_arcsec_px=1.45, max_scale_arcsec_px=1.55))
    with pytest.raises(vantu.SolveError) as raised:
        solve_blind(field, index, min_scale_arcsec_px=2.0)
    assert re.fullmatch(r"solve failed: no hypothesis verified \(tried \d+\)", str(raised.value))


def test_identical_across_runs_and_worker_counts(tmp_path_factory):
    # The patch twice, 30 degrees apart in ra: two equally good answers, so the winner must
    # come from the ranking and not from which worker finishes first.
    field = patch_field(1.5)
    ra = np.concatenate([field.catalog_ra, field.catalog_ra + 30.0])
    dec = np.concatenate([field.catalog_dec, field.catalog_dec])
    mag = np.concatenate([field.catalog_mag, field.catalog_mag])
    catalog = vantu.StarCatalog.from_stars(list(zip(ra.tolist(), dec.tolist(), mag.tolist())))
    index = open_index(tmp_path_factory, patch_index_bytes(ra, dec, mag, 1.5))

    def figures(solution):
        return solution.wcs.crval, solution.wcs.crpix, solution.wcs.cd, solution.matched_stars, solution.rms_arcsec

    results = []
    try:
        for workers in (1, 2, 0, 0):
            vantu_testing.limit_workers(workers)
            results.append(figures(solve_blind(field, index, catalog=catalog)))
    finally:
        vantu_testing.limit_workers(0)
    assert all(result == results[0] for result in results)
    assert min(abs(results[0][0][0] - 150.0), abs(results[0][0][0] - 180.0)) < 0.1


def spread_stars(stars, width, height):
    """Up to 32 stars, at most two per cell of a 6 x 6 grid, in list order."""
    taken, per_cell = [], {}
    for x, y, _ in stars:
        cell = (min(int(x / width * 6), 5), min(int(y / height * 6), 5))
        per_cell[cell] = per_cell.get(cell, 0) + 1
        if per_cell[cell] <= 2:
            taken.append((x, y))
        if len(taken) == 32:
            break
    return taken


def test_second_pass_uses_more_spread_stars(solved_patch, tmp_path_factory, monkeypatch, capfd):
    field, _, _ = solved_patch
    # One pattern only, of spread stars 9 to 12: the first pass (8 spread stars) cannot form it.
    x, y = np.array(spread_stars(field.stars, field.width, field.height)[8:12]).T
    ra, dec = field.truth.all_pix2world(x, y, 0)
    index = open_index(tmp_path_factory, quad_index_bytes(ra, dec, [[0, 1, 2, 3]]))
    monkeypatch.setenv("VANTU_DEBUG", "")
    assert_recovered(field, solve_blind(field, index))
    first, second = [tuple(map(int, m)) for m in FUNNEL.findall(capfd.readouterr().err)]
    assert second[0] > first[0]
    assert second[1] > 0


def test_both_passes_failing_report_the_second(solved_patch, tmp_path_factory, monkeypatch, capfd):
    field, _, _ = solved_patch
    index = open_index(tmp_path_factory, quad_index_bytes([10.0, 10.1, 10.0, 10.2], [5.0, 5.0, 5.1, 5.2],
                                                          [[0, 1, 2, 3]]))
    monkeypatch.setenv("VANTU_DEBUG", "1")
    with pytest.raises(vantu.SolveError) as raised:
        solve_blind(field, index)
    assert str(raised.value) == "solve failed: no hypothesis verified (tried 0)"
    assert len(FUNNEL.findall(capfd.readouterr().err)) == 2


def corrupt(data, section, value):
    """The index with every entry but the first of the bounds, or every reference, set to `value`."""
    keys, references = struct.unpack_from("<QQ", data, 8)
    if section == "bounds":
        start, count, skip = 64 + 8 * keys, keys + 1, 1
    else:
        start, count, skip = 68 + 12 * keys, references, 0
    entries = np.frombuffer(data, "<u4", count, start).copy()
    entries[skip:] = value(keys, references)
    return data[:start] + entries.tobytes() + data[start + 4 * count:]


@pytest.mark.parametrize(
    "section, value, fault",
    [
        ("bounds", lambda keys, references: references + 1, "candidate range is out of bounds or reversed"),
        ("references", lambda keys, references: 2**32 - 1, "candidate refers past the pattern array"),
    ],
)
def test_index_faults_end_the_solve(solved_patch, tmp_path_factory, monkeypatch, capfd, section, value, fault):
    field, data, _ = solved_patch
    index = open_index(tmp_path_factory, corrupt(data, section, value))
    monkeypatch.setenv("VANTU_DEBUG", "1")
    with pytest.raises(vantu.SolveError) as raised:
        solve_blind(field, index)
    assert str(raised.value) == "catalog error: invalid blind index: " + fault
    assert "blind-funnel" not in capfd.readouterr().err
    # Fewer than 6 stars are refused before the index is read.
    with pytest.raises(vantu.SolveError) as raised:
        solve_blind(field, index, stars=field.stars[:5])
    assert str(raised.value) == "solve failed: only 5 stars detected; need at least 6"


def test_sip_refit_of_a_distorted_field(tmp_path_factory):
    field = patch_field(1.5, distortion=3.0)
    index = open_index(tmp_path_factory,
                       patch_index_bytes(field.catalog_ra, field.catalog_dec, field.catalog_mag, 1.5))
    linear = solve_blind(field, index, sip_order=1)
    assert linear.wcs.sip_order is None
    refit = solve_blind(field, index, sip_order=3)
    assert refit.wcs.sip_order in (2, 3)
    assert refit.matched_stars >= linear.matched_stars
    assert refit.rms_arcsec < linear.rms_arcsec
    assert field.centre_error_arcsec(refit) < 0.5


@pytest.mark.parametrize(
    "truth, line_written",
    [("150,20", True), ("150,20,north", True), ("150, 20", False), ("150", False), ("1,2,3", False)],
)
def test_debug_lines(solved_patch, monkeypatch, capfd, truth, line_written):
    field, _, index = solved_patch
    monkeypatch.setenv("VANTU_DEBUG", "yes")
    monkeypatch.setenv("VANTU_DEBUG_TRUTH", truth)
    solve_blind(field, index)
    lines = capfd.readouterr().err.splitlines()
    assert FUNNEL.fullmatch(lines[0])
    quads, candidates, scale_ok = map(int, FUNNEL.fullmatch(lines[0]).groups())
    assert quads > 0 and candidates >= scale_ok > 0
    if line_written:
        assert re.fullmatch(r"blind-debug: \d+ hypotheses; nearest-to-truth rank 0 \(hits \d+, votes \d+, "
                            r"centre \(1[45]\d\.\d+, [12]\d\.\d+\), scale 1\.\d+\)", lines[1])
    assert len(lines) == (2 if line_written else 1)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(sip_order=6, stars=5), ValueError, "sip_order must be between 0 and 5"),
        (dict(index=None), TypeError, "argument 'index': 'NoneType' object cannot be converted to 'BlindIndex'"),
        (dict(catalog=None, index=None), TypeError,
         "argument 'catalog': 'NoneType' object cannot be converted to 'StarCatalog'"),
        (dict(height=-1), OverflowError, "argument 'height': can't convert negative int to unsigned"),
        (dict(min_scale_arcsec_px="1"), TypeError,
         "argument 'min_scale_arcsec_px': must be real number, not str"),
        (dict(stars=[(1, 2)]), ValueError, "stars must be vantu.Star objects or (x, y, flux) tuples"),
    ],
)
def test_argument_errors(solved_patch, kwargs, error, message):
    field, _, index = solved_patch
    call = dict(stars=field.stars, catalog=field.catalog, index=index, width=field.width, height=field.height)
    call.update(kwargs)
    with pytest.raises(error) as raised:
        vantu.solve_blind(**call)
    assert str(raised.value) == message


def test_signature():
    assert vantu.solve_blind.__text_signature__ == (
        "(stars, catalog, index, width, height, *, min_scale_arcsec_px=0.1, max_scale_arcsec_px=20.0, sip_order=0)")
    assert vantu.solve_blind.__doc__.endswith("Plate solve with no position hint using a whole-sky pattern index.")
    assert vantu.__all__.index("solve_blind") == vantu.__all__.index("solve") + 1


def test_ctrl_c_stops_a_search_that_would_verify_nothing(solved_patch):
    field, _, index = solved_patch
    hopeless = lambda: solve_blind(field, index, min_scale_arcsec_px=2.0)  # noqa: E731
    assert any(handled_inside(hopeless, vantu.solve_blind) == "inside" for _ in range(30))
    assert_recovered(field, solve_blind(field, index))
