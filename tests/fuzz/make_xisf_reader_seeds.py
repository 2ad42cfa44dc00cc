"""Writes a small seed corpus for the XISF fuzz target: one valid file of each kind."""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import xisf_builder as xb  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
array = np.arange(12, dtype=np.uint16).reshape(2, 2, 3)
seeds = {
    "attached": xb.image_file(array, "UInt16", colour_space="RGB", storage="Normal", byte_order="big"),
    "inline": xb.image_file(array[..., 0], "UInt16", placement="inline:base64"),
    "embedded": xb.image_file(array.astype(np.float32), "Float32", colour_space="CIELab", placement="embedded:hex",
                              attributes={"bounds": "0:20"}),
    "cards": xb.image_file(array[..., 0], "UInt8", children='<FITSKeyword name="A" value="1"/>'
                           '<Property id="Observation:Center:RA" type="Float64" value="1"/>'
                           '<ColorFilterArray width="2" height="2" pattern="RGGB"/>'),
}
stored, attributes = xb.compress(xb.sample_bytes(array, "UInt16"), "zlib", 2, 2)
seeds["zlib"] = xb.image_file(array, "UInt16", colour_space="RGB", stored=stored,
                              attributes={**attributes, "checksum": xb.checksum(stored)})
for name, data in seeds.items():
    (out / name).write_bytes(data)
