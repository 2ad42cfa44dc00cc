"""Writes seed inputs for object_catalog_reader_fuzz: one small file of each catalog layout (the
sectioned one with detail records and outlines) and an object-distance file.
Usage: python tests/fuzz/make_object_catalog_reader_seeds.py <corpus-dir>"""

import hashlib
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

from object_catalog_files import (canonical_section, detail_record, detail_sections, distance_file,  # noqa: E402
                                  make_object, section, sectioned_catalog, v1_catalog, v3_table)

OBJECTS = [
    make_object(kind=0, ra_deg=10.68, dec_deg=41.27, magnitude=3.4, major_axis_arcmin=190.0, minor_axis_arcmin=60.0,
                position_angle_deg=35.0, designation="M 31", common_name="Andromeda", object_id="M31",
                aliases=["NGC 224"], other_names=["Andromeda Galaxy"], alternate_ids=["NGC224"]),
    make_object(kind=3, ra_deg=314.75, dec_deg=44.33, major_axis_arcmin=120.0, designation="NGC 7000",
                object_id="NGC7000"),
]
OUTLINE = {"object_id": "NGC7000", "members": [], "names": [(1, "North America", "NGC7000", "")],
           "links": [(2, "NGC7000", "s", "")],
           "shapes": [{"shape_id": "s", "object_ref": "NGC7000", "shape_kind": 2, "shape_subkind": 1,
                       "first_note": "", "second_note": "",
                       "geometry": {"type": "outline", "label": "rim", "rings": [(True, 0, 2)]}}]}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    table = v3_table(OBJECTS, band_count=6)
    index, data = detail_sections([detail_record(OUTLINE), detail_record(OUTLINE)])
    vertices = struct.pack("<dddd", 314.0, 44.0, 315.0, 45.0)
    sectioned = sectioned_catalog([
        canonical_section(table, 2), section("DETAIL_INDEX", index, item_count=2, item_size=16),
        section("DETAIL_DATA", data), section("OUTLINE_VERTICES", vertices, item_count=2, item_size=16),
        section("CAPABILITIES", struct.pack("<Q", 1), item_count=1, item_size=8)])
    entries = [{"id": "M31", "distance": 765000.0, "note": "Cepheids", "method": 7},
               {"id": "NGC7000", "distance": 795.0, "reference": "M31", "basis": 1}]
    files = {"v1.bin": v1_catalog(OBJECTS), "v3.bin": table, "v4.bin": sectioned,
             "distances.bin": distance_file(hashlib.sha256(b"").digest(), entries)}
    for name, content in files.items():
        (out / name).write_bytes(content)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
