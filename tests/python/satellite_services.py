"""Fakes of the three satellite element services on the loopback HTTPS server: the CelesTrak
GP query, this system's satellite mirror and IAU SatChecker.

    services = SatelliteServices()
    services.script(CELESTRAK_PATH, Reply(body=omm_text(3)), Reply(status=503))
    with services.serve(monkeypatch) as server:      # sets the three hosts and the CA
        vantu.SatelliteCatalog.fetch_celestrak(cache_dir=...)
    services.count(CELESTRAK_PATH)

Each path (a prefix for the mirror and SatChecker) answers its scripted replies in order, the
last one again for every later request; a reply may be a callable of the request (to delay,
or to answer by the query). Unscripted paths answer 404. Requests are counted per path.
"""

import contextlib
import datetime
import hashlib
import json
import os

import zstandard

from sgp4 import exporter
from sgp4.api import Satrec

from https_loopback import LoopbackServer, Reply

CELESTRAK_PATH = "/NORAD/elements/gp.php?GROUP=ACTIVE&FORMAT=JSON"
MIRROR_BASE = "/satellites/v1"
SATCHECKER_PATH = "/tools/tles-at-epoch/"

ISS = ("1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
       "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537")


def omm_objects(count):
    """`count` OMM objects of the ISS elements, numbered from 1."""
    base = exporter.export_omm(Satrec.twoline2rv(*ISS), "ISS (ZARYA)")
    return [{**base, "NORAD_CAT_ID": number, "OBJECT_NAME": f"SAT {number}"} for number in range(1, count + 1)]


def omm_text(count=3):
    return json.dumps(omm_objects(count))


def tle_text(count=2):
    """`count` three-line records of the ISS elements."""
    return "".join(f"SAT {n}\n{ISS[0]}\n{ISS[1]}\n" for n in range(1, count + 1))


def utc_text(unix_seconds):
    return datetime.datetime.fromtimestamp(unix_seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def mirror_entry(query_time, text, encoding="identity"):
    """A manifest entry for `text` at `query_time` (Unix seconds), and the artifact bytes."""
    data = text.encode()
    sha = hashlib.sha256(data).hexdigest()
    entry = {"query_time_utc": utc_text(query_time), "source_url": "https://celestrak.org/archive",
             "key": f"artifacts/{sha}/satellites.tle", "sha256": sha, "size_bytes": len(data)}
    if encoding == "zstd":
        data = zstandard.ZstdCompressor().compress(data)
        entry.update(key=entry["key"] + ".zst", encoding="zstd", encoded_sha256=hashlib.sha256(data).hexdigest(),
                     encoded_size_bytes=len(data))
    return entry, data


def mirror_manifest(*entries):
    return {"schema_version": 1, "generated_at_utc": "2026-01-01T00:00:00Z", "snapshots": list(entries)}


def serve_mirror(services, *snapshots):
    """Scripts the manifest of `snapshots` ((entry, artifact) pairs) and their artifacts."""
    services.script(MIRROR_BASE + "/manifest.json",
                    Reply(body=json.dumps(mirror_manifest(*(e for e, _ in snapshots))).encode()))
    for entry, data in snapshots:
        services.script(f"{MIRROR_BASE}/{entry['key']}", Reply(body=data))


class SatelliteServices:
    def __init__(self):
        self.scripts = {}
        self.counts = {}

    def script(self, path, *replies):
        self.scripts[path] = list(replies)

    def count(self, path):
        return self.counts.get(path, 0)

    def _route(self, path):
        if path in self.scripts:
            return path
        return next((p for p in self.scripts if p != CELESTRAK_PATH and path.startswith(p)), None)

    def handler(self, request):
        route = self._route(request.path)
        self.counts[route or request.path] = self.counts.get(route or request.path, 0) + 1
        if route is None:
            return Reply(status=404, body=b"not found")
        replies = self.scripts[route]
        reply = replies.pop(0) if len(replies) > 1 else replies[0]
        return reply(request) if callable(reply) else reply

    @contextlib.contextmanager
    def serve(self, monkeypatch, tls="trusted"):
        with LoopbackServer(self.handler, tls=tls) as server:
            for name, value in self.environment(server).items():
                monkeypatch.setenv(name, value)
            yield server

    @staticmethod
    def environment(server):
        """The variables that point the engine at `server`, for child processes too."""
        return {**server.client_environment(), "VANTU_CELESTRAK_HOST": server.origin,
                "VANTU_SATELLITE_MIRROR_HOST": server.origin, "VANTU_SATCHECKER_HOST": server.origin}


def write_snapshot(folder, stamp, text=None, mtime=None):
    """A CelesTrak snapshot named by `stamp` (any text), optionally with a modification time."""
    path = folder / f"celestrak-active-{stamp}.json"
    folder.mkdir(parents=True, exist_ok=True)
    path.write_text(omm_text(2) if text is None else text)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path
