"""The readers of TAP CSV answers and their merge, through vantu_testing."""

import math

import numpy as np
import pytest

import vantu_testing

HEADER = "ra,dec,pmra,pmdec,phot_g_mean_mag,phot_bp_mean_mag,phot_rp_mean_mag,ruwe"
MALFORMED = "Gaia TAP chunk response was malformed or truncated"
f32 = lambda value: float(np.float32(value))  # noqa: E731


@pytest.mark.parametrize("text, stars", [
    (HEADER + "\r\n10.5,-20.5,,,12.5,,13.1,1.02\r\n", [(10.5, -20.5, None, None, 12.5, None, f32(13.1), f32(1.02))]),
    (HEADER + "\n1,2,3,4,5,6,7,8", [(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0)]),
    (HEADER + "\n1,2,,,,6,7,8\n1,2,,,nan,6,7,8\n1,2,,,inf,6,7,8\n1,2,,,x,6,7,8\n", []),
    (HEADER + "\n1,2,,,5,6,7,NaN\n", [(1.0, 2.0, None, None, 5.0, 6.0, 7.0, None)]),
    (HEADER + "\n1,2,3,4,5\n", [(1.0, 2.0, 3.0, 4.0, 5.0, None, None, None)]),
    (HEADER + "\n1,2,3,4,5,6,7,8,surplus,fields\n", [(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0)]),
    ("ruwe, phot_rp_mean_mag ,phot_bp_mean_mag,phot_g_mean_mag,pmdec,pmra,dec,ra,ra\n8,7,6,5,4,3,2,1,9\n",
     [(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0)]),
    (HEADER + "\n\n   \n\t\n 1 , +2.5e0 ,,,  5 ,,,\n\n", [(1.0, 2.5, None, None, 5.0, None, None, None)]),
    (HEADER, []),
    (HEADER + "\n", []),
    (HEADER + '\n"1",2,,,5,,,\n1,2,,,"5",,,\n1,2,,,1e400,,,\n', []),
    (HEADER + "\n-1e-400,1e308,-inf,1E2,5.,.5,1x,\n", [(-0.0, 1e308, None, 100.0, 5.0, 0.5, None, None)]),
])
def test_photometry_rows(text, stars):
    read = vantu_testing.sources_parse_photometry_csv(text)
    assert read == stars
    for star, expected in zip(read, stars):
        assert math.copysign(1, star[0]) == math.copysign(1, expected[0])


@pytest.mark.parametrize("text", [
    "", HEADER.upper(), HEADER.replace(",ruwe", ""), '"ra","dec","pmra","pmdec","phot_g_mean_mag",'
    '"phot_bp_mean_mag","phot_rp_mean_mag","ruwe"\n1,2,,,5,,,', "<?xml version='1.0'?>\n<VOTABLE/>",
])
def test_malformed_photometry_answers(text):
    with pytest.raises(ValueError, match=f"^{MALFORMED}$"):
        vantu_testing.sources_parse_photometry_csv(text)


merge = vantu_testing.sources_merge_csv_answers


@pytest.mark.parametrize("answers, merged", [
    ([], ""),
    (["", ""], ""),
    (["ra,dec,g\n10,20,1\n", "ra,dec,g\n10.000001,20,2\n"], "ra,dec,g\n10,20,1\n"),
    (["ra,dec\n359.999999,5\n", "ra,dec\n0.000001,5\n"], "ra,dec\n359.999999,5\n"),
    (["ra,dec\n-0.000001,5\n", "ra,dec\n0.000001,5\n", "ra,dec\n360.000001,5\n"], "ra,dec\n-0.000001,5\n"),
    (["ra,dec\n10,20\n10,20.00002\n"], "ra,dec\n10,20\n10,20.00002\n"),
    (["a,b\nx,1\ny,2\n", "c,d\nx,1\n x,1\ny,2\n"], "a,b\nx,1\ny,2\n x,1\n"),
    (['"ra", "dec"\r\n1,2\r\n\r\n  \r\n', "ignored header\n1.000001,2\n"], '"ra", "dec"\n1,2\n'),
    (["ra,dec\n1,2\nnot,numbers\nnot,numbers\n1,\n1,\n"], "ra,dec\n1,2\nnot,numbers\n1,\n"),
    (["", "dec,ra\n5,10\n", "x\n5,10.000001\n10,5\n"], "dec,ra\n5,10\n10,5\n"),
    # Away from the equator the tolerance spans several RA cells, up to all of them at a pole.
    (["ra,dec\n10,89.9999999\n190,89.9999999\n"], "ra,dec\n10,89.9999999\n"),
    (["ra,dec\n10,60\n10.000018,60\n10.000021,60\n"], "ra,dec\n10,60\n10.000021,60\n"),
    (["ra,dec\nnan,1\nnan,1\n"], "ra,dec\nnan,1\nnan,1\n"),
    (["ra,dec\n1,2"], "ra,dec\n1,2\n"),
    (["\nra,dec\n1,2\n1,2\n"], "\nra,dec\n1,2\n"),
    (["ra,dec\n1,1e300\n1,1e300\n1,-1e300\n0,inf\n"], "ra,dec\n1,1e300\n1,-1e300\n0,inf\n"),
])
def test_merge_cases(answers, merged):
    assert merge(answers) == merged


def greedy_reference(rows):
    """First-kept de-duplication by brute force over every kept star."""
    kept = []
    for ra, dec in rows:
        ra_reduced = ra % 360.0
        duplicate = False
        for kra, kdec in kept:
            gap = abs(ra_reduced - kra)
            if math.hypot(min(gap, 360.0 - gap) * math.cos(math.radians(dec)), dec - kdec) < 1e-5:
                duplicate = True
                break
        if not duplicate:
            kept.append((ra_reduced, dec))
    return kept


def clustered_rows(rng, count):
    centres = [(0.0, 0.0), (359.9999995, 10.0), (45.0, 89.99998), (200.0, -89.99999), (120.0, 30.0)]
    rows = []
    for i in range(count):
        ra, dec = centres[i % len(centres)]
        dec = float(np.clip(dec + rng.normal(0, 1.2e-5), -90, 90))
        ra = float(ra + rng.normal(0, 1.2e-5) / max(math.cos(math.radians(dec)), 1e-3))
        rows.append((ra, dec))
    return rows


def test_merge_matches_the_greedy_reference_on_clustered_stars():
    rng = np.random.default_rng(7)
    rows = clustered_rows(rng, 10_000)
    answers = []
    for part in np.array_split(np.arange(len(rows)), 4):
        answers.append("ra,dec,id\n" + "".join(f"{rows[i][0]!r},{rows[i][1]!r},{i}\n" for i in part))
    merged = merge(answers).splitlines()
    assert merged[0] == "ra,dec,id"
    kept_ids = [int(line.split(",")[2]) for line in merged[1:]]
    reference = greedy_reference(rows)
    assert len(kept_ids) == len(reference)
    assert [(rows[i][0] % 360.0, rows[i][1]) for i in kept_ids] == reference
    assert 100 < len(reference) < 9_000
