"""Writes seed inputs for tle_reader_fuzz: three-line records of near-earth, deep-space and
resonant orbits, an Alpha-5 number and a record with blank exponent fields, and one text of
them all with CRLF line ends, a two-line record and an orphan line 2.
Usage: python tests/fuzz/make_tle_reader_seeds.py <corpus-dir>"""

import sys
from pathlib import Path

RECORDS = [
    ("0 ISS (ZARYA)", "1 25544U 98067A   19343.69339541  .00001764  00000-0  38792-4 0  9991",
     "2 25544  51.6439 211.2001 0007417  17.6667  85.6398 15.50103472202482"),
    ("MOLNIYA", "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
     "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656"),
    ("GEO", "1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
     "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891"),
    ("ALPHA5", "1 A0001U 98067A   19343.69339541  .00001764          38792-4 0  9991",
     "2 A0001  51.6439 211.2001 0007417  17.6667  85.6398 15.50103472202482"),
]


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for i, lines in enumerate(RECORDS):
        (out / f"record_{i}.tle").write_text("\n".join(lines) + "\n")
    mixed = [line for lines in RECORDS for line in lines] + list(RECORDS[0][1:]) + [RECORDS[1][2]]
    (out / "mixed.tle").write_bytes("\r\n".join(mixed).encode())


if __name__ == "__main__":
    main(Path(sys.argv[1]))
