"""Writes seed inputs for time_text_fuzz: RFC 3339 texts and a small leap-second and
Earth-orientation table. Usage: python tests/fuzz/make_time_text_seeds.py <corpus-dir>"""

import sys
from pathlib import Path

SEEDS = {
    "zulu.txt": "2024-03-01T12:00:00Z",
    "offset.txt": "2024-03-01T13:00:00.123456789+01:00",
    "leap.txt": "2016-12-31T23:59:60Z",
    "table.txt": "# table\nL 41317 10\nL 57754 37\nD 57752 -0.58 0.10 0.20\nD 57753 -0.59 0.12 0.24\n"
                 "D 57754 0.40 0.14 0.28\n",
}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for name, text in SEEDS.items():
        (out / name).write_text(text)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
