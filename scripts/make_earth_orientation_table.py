"""Writes src/satellites/toolkit/earth_orientation_builtin.txt, the built-in leap-second and
Earth-orientation table, from the IERS files of the astropy-iers-data package:
Leap_Second.dat (TAI-UTC steps) and finals2000A.all (daily UT1-UTC and polar motion, with
the IERS predictions; Bulletin B values where the file has them, Bulletin A elsewhere).
Usage: python scripts/make_earth_orientation_table.py [output]"""

import sys
from pathlib import Path

import astropy_iers_data

ROOT = Path(__file__).resolve().parents[1]
OUTPUT = ROOT / "src/satellites/toolkit/earth_orientation_builtin.txt"


def number(text):
    """The shortest text of a fixed-column field's value, or None for a blank field."""
    text = text.strip()
    return None if not text else repr(float(text))


def leap_steps(path):
    for line in path.read_text().splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            mjd, _day, _month, _year, offset = line.split()
            yield int(float(mjd)), int(offset)


def daily_rows(path):
    for line in path.read_text().splitlines():
        mjd = int(float(line[7:15]))
        x_b, y_b, dut1_b = number(line[134:144]), number(line[144:154]), number(line[154:165])
        x_a, y_a, dut1_a = number(line[18:27]), number(line[37:46]), number(line[58:68])
        if dut1_b is not None and x_b is not None and y_b is not None:
            yield mjd, dut1_b, x_b, y_b
        elif dut1_a is not None and x_a is not None and y_a is not None:
            yield mjd, dut1_a, x_a, y_a


def main(output):
    data = Path(astropy_iers_data.__file__).parent / "data"
    lines = [
        "# Made by scripts/make_earth_orientation_table.py from the IERS files of astropy-iers-data "
        f"{astropy_iers_data.__version__}; do not edit.",
        "# L <MJD of the UTC midnight> <TAI-UTC from then, s>",
        "# D <MJD> <UT1-UTC, s> <xp, arcsec> <yp, arcsec>",
    ]
    lines += [f"L {mjd} {offset}" for mjd, offset in leap_steps(data / "Leap_Second.dat")]
    lines += [f"D {mjd} {dut1} {x} {y}" for mjd, dut1, x, y in daily_rows(data / "finals2000A.all")]
    output.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else OUTPUT)
