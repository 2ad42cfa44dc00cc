"""Writes a small seed corpus for the bundle manifest fuzz target: valid generation 4 and 2
manifests, one with transports, and near misses."""

import hashlib
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from bundle_server import REQUIRED, CatalogBundle, sample_files  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
v4 = CatalogBundle(sample_files(), zstd={"objects.bin", "transients.bin"})
legacy = {"version": "catalog-bundle-v2-old",
          "files": [{"name": n, "bytes": 9, "sha256": hashlib.sha256(n.encode()).hexdigest(), "key": None}
                    for n in REQUIRED]}
seeds = {
    "v4": v4.manifest_bytes,
    "v4_compact": json.dumps(v4.manifest, separators=(",", ":")).encode(),
    "v2": json.dumps(legacy).encode(),
    "unknown_keys": json.dumps(dict(legacy, extra=[{"a": [1, 2.5, None, True]}])).encode(),
    "duplicate": b'{"version": "a", "version": "b", "files": []}',
    "bytes_forms": b'{"version":"catalog-bundle-v4-","files":[{"name":"x","bytes":1e3,"sha256":""}]}',
    "trailing": v4.manifest_bytes + b" {}",
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
