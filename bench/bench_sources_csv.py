"""Reading a 200 000-row Gaia CSV answer and merging 16 such answers (5 % overlap), beside
astropy's fast CSV reader and a search_around_sky de-duplication."""

import io

import numpy as np
from astropy import units as u
from astropy.coordinates import SkyCoord, search_around_sky
from astropy.io import ascii

import vantu_testing as vt
from timing import median_seconds, seconds_on_two_and_all_workers

HEADER = "ra,dec,pmra,pmdec,phot_g_mean_mag,phot_bp_mean_mag,phot_rp_mean_mag,ruwe"


def answer_text(ra, dec, rng):
    count = len(ra)
    columns = [ra, dec, rng.normal(0, 5, count), rng.normal(0, 5, count), rng.uniform(6, 19, count),
               rng.uniform(6, 19, count), rng.uniform(6, 19, count), rng.uniform(0.8, 1.5, count)]
    rows = np.column_stack(columns)
    out = io.StringIO()
    out.write(HEADER + "\n")
    np.savetxt(out, rows, delimiter=",", fmt="%.15g")
    return out.getvalue()


def merge_inputs(rng, answers=16, rows=200_000, overlap=0.05):
    texts, positions = [], []
    previous = None
    for _ in range(answers):
        ra = rng.uniform(10.0, 12.0, rows)
        dec = rng.uniform(40.0, 42.0, rows)
        if previous is not None:
            shared = int(rows * overlap)
            ra[:shared] = previous[0][-shared:] + 1e-6
            dec[:shared] = previous[1][-shared:]
        previous = (ra, dec)
        texts.append(answer_text(ra, dec, rng))
        positions.append((ra, dec))
    return texts, positions


def astropy_dedup(positions):
    ra = np.concatenate([p[0] for p in positions])
    dec = np.concatenate([p[1] for p in positions])
    coords = SkyCoord(ra * u.deg, dec * u.deg)
    first, second, _, _ = search_around_sky(coords, coords, 1e-5 * u.deg)
    duplicate = np.zeros(len(ra), bool)
    duplicate[second[first < second]] = True
    return int((~duplicate).sum())


def main():
    rng = np.random.default_rng(3)
    one = answer_text(rng.uniform(0, 360, 200_000), rng.uniform(-90, 90, 200_000), rng)
    ours = median_seconds(lambda: vt.sources_count_photometry_stars(one), 7)
    ours_tuples = median_seconds(lambda: vt.sources_parse_photometry_csv(one), 5)
    theirs = median_seconds(lambda: ascii.read(one, format="csv", fast_reader=True), 5)
    print(f"  parse 200000 rows: vantu {ours * 1e3:7.1f} ms (with Python tuples {ours_tuples * 1e3:7.1f} ms), "
          f"astropy fast CSV {theirs * 1e3:7.1f} ms; vantu is {theirs / ours:.1f}x faster "
          f"({theirs / ours_tuples:.1f}x with tuples)")

    texts, positions = merge_inputs(rng)
    kept = len(vt.sources_merge_csv_answers(texts).splitlines()) - 1
    two, every = seconds_on_two_and_all_workers(lambda: vt.sources_merge_csv_answers(texts), repeats=3)
    peer = median_seconds(lambda: astropy_dedup(positions), 1)
    print(f"  merge 16 x 200000 rows (5 % overlap, {kept} kept, astropy {astropy_dedup(positions)}): vantu "
          f"{two:.3f} s on 2 workers, {every:.3f} s on all; astropy search_around_sky {peer:.3f} s; "
          f"vantu is {peer / two:.1f}x faster")


if __name__ == "__main__":
    main()
