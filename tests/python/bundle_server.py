"""A catalog bundle server on the loopback HTTPS server: a manifest made with `json` from the
files it serves, digests from `hashlib`, zstd transports from `zstandard`.

    bundle = CatalogBundle({"objects.bin": b"...", ...}, zstd={"objects.bin"})
    with bundle.serve(monkeypatch) as server:   # sets VANTU_CATALOG_BUNDLE_BASE and the CA
        vantu.fetch_catalogs(...)

`bundle.replies` maps a request path to a Reply that replaces the normal answer (hostile
cases); `bundle.manifest_bytes` may be replaced by any text.
"""

import contextlib
import hashlib
import json

import zstandard

from https_loopback import LoopbackServer, Reply

BASE_PATH = "/data/v4"
REQUIRED = ["blind-gaia16.idx", "minor-bodies.bin", "objects.bin", "stars-deep-gaia17.bin", "stars-gaia.bin",
            "stars-lite-tycho2.bin", "stars-lite-tycho2.ids.bin", "transients.bin"]
OPTIONAL = ["stars-gaia-photometry.bin", "object-distances.bin", "star-distances.bin", "stars-deep-gaia20.bin"]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sample_files(names=REQUIRED + OPTIONAL):
    return {name: (name.encode() + b" contents ") * (3 + i) for i, name in enumerate(names)}


class CatalogBundle:
    def __init__(self, files, zstd=(), version="catalog-bundle-v4-2026.12"):
        self.files = dict(files)
        self.routes = {}
        entries, transports = [], []
        for name, data in self.files.items():
            digest = sha256(data)
            key = f"artifacts/{digest}/{name}"
            entries.append({"name": name, "key": key, "bytes": len(data), "sha256": digest})
            self.routes[f"{BASE_PATH}/{key}"] = data
            if name in zstd:
                packed = zstandard.ZstdCompressor().compress(data)
                packed_key = f"artifacts/{sha256(packed)}/{name}.zst"
                transports.append({"name": name, "encoding": "zstd", "key": packed_key, "bytes": len(packed),
                                   "sha256": sha256(packed)})
                self.routes[f"{BASE_PATH}/{packed_key}"] = packed
        self.manifest = {"version": version, "files": entries, "transports": transports}
        self.manifest_bytes = json.dumps(self.manifest, indent=1).encode()
        self.replies = {}

    def path_of(self, name, zstd=False):
        """The request path of a file's plain object, or of its zstd transport."""
        if zstd:
            return BASE_PATH + "/" + next(t["key"] for t in self.manifest["transports"] if t["name"] == name)
        return BASE_PATH + "/" + next(f["key"] for f in self.manifest["files"] if f["name"] == name)

    def handler(self, request):
        if request.path in self.replies:
            return self.replies[request.path]
        if request.path == BASE_PATH + "/manifest.json":
            return Reply(body=self.manifest_bytes, content_type="application/json")
        if request.path in self.routes:
            return Reply(body=self.routes[request.path], content_type="application/octet-stream")
        return Reply(status=404, body=b"not found")

    @contextlib.contextmanager
    def serve(self, monkeypatch, tls="trusted"):
        with LoopbackServer(self.handler, tls=tls) as server:
            for name, value in server.client_environment().items():
                monkeypatch.setenv(name, value)
            monkeypatch.setenv("VANTU_CATALOG_BUNDLE_BASE", server.origin)
            yield server
