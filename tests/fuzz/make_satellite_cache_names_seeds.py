"""Writes seed inputs for satellite_cache_names_fuzz: cache file names of every family and
retry-after values. Usage: python tests/fuzz/make_satellite_cache_names_seeds.py <corpus-dir>"""

import sys
from pathlib import Path

SEEDS = {
    "snapshot.txt": "celestrak-active-1765800000.json",
    "plus_stamp.txt": "celestrak-active-+17.json",
    "satchecker.txt": "satchecker-epoch-1765800000000-cached-1765800000.5.tle",
    "mirror.txt": "vantu-mirror-epoch-1765800000000-cached-1765800000-" + "ab" * 32 + ".tle",
    "partial.txt": ".celestrak-active-1765800000-4242.partial",
    "retry.txt": " +120\t",
    "date.txt": "Wed, 21 Oct 2015 07:28:00 GMT",
}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for name, text in SEEDS.items():
        (out / name).write_text(text)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
