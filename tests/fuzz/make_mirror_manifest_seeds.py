"""Writes seed inputs for mirror_manifest_fuzz: valid manifests (object and array forms, identity
and zstd snapshots) and near misses. Usage: python tests/fuzz/make_mirror_manifest_seeds.py <dir>"""

import json
import sys
from pathlib import Path

SHA = "ab" * 32
IDENTITY = {"query_time_utc": "2019-05-01T10:00:00Z", "source_url": "https://celestrak.org/x",
            "key": f"artifacts/{SHA}/satellites.tle", "sha256": SHA, "size_bytes": 100}
ZSTD = {**IDENTITY, "query_time_utc": "2019-05-01T14:00:00.5+02:00", "key": f"artifacts/{SHA}/satellites.tle.zst",
        "encoding": "zstd", "encoded_sha256": SHA, "encoded_size_bytes": 40}
MANIFEST = {"schema_version": 1, "generated_at_utc": "2026-01-01T00:00:00Z", "snapshots": [IDENTITY, ZSTD]}

SEEDS = {
    "valid.json": json.dumps(MANIFEST),
    "empty.json": json.dumps({**MANIFEST, "snapshots": []}),
    "array.json": json.dumps([1, "2026-01-01T00:00:00Z", [list(IDENTITY.values()) + ["identity", None, None]]]),
    "unknown.json": json.dumps({**MANIFEST, "extra": [1, {"a": None}]}),
    "duplicate.json": '{"schema_version": 1, "schema_version": 2}',
    "variant.json": json.dumps({**MANIFEST, "snapshots": [{**IDENTITY, "encoding": "gzip"}]}),
    "short.json": '[1, "x"]',
}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for name, text in SEEDS.items():
        (out / name).write_text(text)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
