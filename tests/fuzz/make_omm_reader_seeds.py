"""Writes seed inputs for omm_reader_fuzz: OMM arrays with numbers, with numeric strings, and
with a deep-space element set, a single object, and
a longer array with refused elements that the reader cuts into pieces. Usage: python tests/fuzz/make_omm_reader_seeds.py <corpus-dir>"""

import json
import sys
from pathlib import Path

ISS = {"OBJECT_NAME": "ISS (ZARYA)", "OBJECT_ID": "1998-067A", "EPOCH": "2019-12-09T16:38:29.363423",
       "MEAN_MOTION": 15.50103472, "ECCENTRICITY": 0.0007417, "INCLINATION": 51.6439, "RA_OF_ASC_NODE": 211.2001,
       "ARG_OF_PERICENTER": 17.6667, "MEAN_ANOMALY": 85.6398, "EPHEMERIS_TYPE": 0, "CLASSIFICATION_TYPE": "U",
       "NORAD_CAT_ID": 25544, "ELEMENT_SET_NO": 999, "REV_AT_EPOCH": 20248, "BSTAR": 3.8792e-05,
       "MEAN_MOTION_DOT": 1.764e-05, "MEAN_MOTION_DDOT": 0}
MOLNIYA = {**ISS, "OBJECT_NAME": "MOLNIYA", "MEAN_MOTION": 2.00491383, "ECCENTRICITY": 0.6877146,
           "INCLINATION": 64.1586, "NORAD_CAT_ID": 8195}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    (out / "numbers.json").write_text(json.dumps([ISS, MOLNIYA]))
    (out / "strings.json").write_text(json.dumps([{k: str(v) for k, v in ISS.items()}]))
    (out / "empty.json").write_text("[]")
    (out / "object.json").write_text(" " + json.dumps(MOLNIYA) + "\n")
    (out / "many.json").write_text(json.dumps([ISS, MOLNIYA, [], {"EPOCH": 1}, ISS, MOLNIYA]))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
