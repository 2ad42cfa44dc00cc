"""Writes a small seed corpus for the TAP CSV fuzz target: photometry, distance and Hipparcos
answers and merges."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from tap_fake import DISTANCE_COLUMNS, csv_text, synthetic_stars, with_distances  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
stars = synthetic_stars(12, 359.99999, 89.9, 0.001)
seeds = {
    "photometry": csv_text(stars),
    "crlf": csv_text(stars, line_end="\r\n"),
    "merge": csv_text(stars[:8]) + "\0" + csv_text(stars[4:]) + "\0\0" + "a,b\nx,1\nx,1\n",
    "distance": csv_text(with_distances(stars), DISTANCE_COLUMNS),
    "hipparcos": ('"HIP",RArad,DErad,Plx,e_Plx,Hpmag,pmRA,pmDE\r\n12.9,88.79,7.4,6.55,0.83,0.49,27.5,11.3\r\n'
                  "-0.5,1,2,,,,\r\n4294967296,1,2,3,4,5,6,7\r\n-1,1,2\r\n"),
    "odd": 'ra , "dec",ruwe\n\n  \n1e999,nan,-inf\n1,,\n"1",2,3\n',
}
for name, text in seeds.items():
    (out / name).write_bytes(text.encode())
