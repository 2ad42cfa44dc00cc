"""SatelliteCatalog.resolve of a historical time against the tests' fake satellite mirror on
loopback HTTPS, the cache on tmpfs: a cold resolve that downloads a 50 MB TLE snapshot as a zstd
artifact, beside `urllib.request` + `zstandard` + `hashlib` streaming the same artifact from the
same server into a synced file (decoding and hashing both sides, parsing nothing); the peak
resident growth while ours runs; then a warm resolve (the epoch file cached) beside
`from_tle_text` on the same text."""
import hashlib
import json
import os
import pathlib
import shutil
import ssl
import sys
import tempfile
import threading
import time
import urllib.request

import zstandard

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from https_loopback import LoopbackServer, Reply  # noqa: E402
from satellite_services import ISS, MIRROR_BASE, SatelliteServices, mirror_manifest, utc_text  # noqa: E402

import vantu  # noqa: E402
from timing import median_seconds  # noqa: E402

REPEATS = 5
TMPFS = "/dev/shm"
TARGET_BYTES = 50_000_000
CHUNK = 1 << 20


def checksummed(line):
    total = sum(int(c) if c.isdigit() else (1 if c == "-" else 0) for c in line[:68])
    return line[:68] + str(total % 10)


def snapshot_text():
    records = []
    size, number = 0, 0
    while size < TARGET_BYTES:
        number += 1
        catalog = f"{number % 100000:05d}"
        record = (f"SAT {number}\n" + checksummed(ISS[0][:2] + catalog + ISS[0][7:]) + "\n" +
                  checksummed(ISS[1][:2] + catalog + ISS[1][7:]) + "\n")
        records.append(record)
        size += len(record)
    return "".join(records)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class PeakResident:
    """The largest resident size seen every 5 ms while the block runs."""

    def __enter__(self):
        self.start = self.peak = resident_bytes()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample)
        self._thread.start()
        return self

    def _sample(self):
        while not self._stop.wait(0.005):
            self.peak = max(self.peak, resident_bytes())

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def main():
    text = snapshot_text()
    data = text.encode()
    sha = hashlib.sha256(data).hexdigest()
    artifact = zstandard.ZstdCompressor(level=3).compress(data)
    t = float(int(time.time()) - 90 * 86400)
    entry = {"query_time_utc": utc_text(t), "source_url": "https://celestrak.org/archive",
             "key": f"artifacts/{sha}/satellites.tle.zst", "sha256": sha, "size_bytes": len(data),
             "encoding": "zstd", "encoded_sha256": hashlib.sha256(artifact).hexdigest(),
             "encoded_size_bytes": len(artifact)}
    services = SatelliteServices()
    services.script(MIRROR_BASE + "/manifest.json", Reply(body=json.dumps(mirror_manifest(entry)).encode()))
    services.script(f"{MIRROR_BASE}/{entry['key']}", Reply(body=artifact, content_type="application/zstd"))
    with LoopbackServer(services.handler) as server:
        os.environ.update(SatelliteServices.environment(server))
        context = ssl.create_default_context(cafile=server.ca_file())
        url = f"{server.origin}{MIRROR_BASE}/{entry['key']}"

        def ours():
            folder = tempfile.mkdtemp(dir=TMPFS)
            try:
                assert vantu.SatelliteCatalog.resolve(t, folder).cache_state == "downloaded"
            finally:
                shutil.rmtree(folder)

        def peer():
            folder = tempfile.mkdtemp(dir=TMPFS)
            try:
                encoded, decoded = hashlib.sha256(), hashlib.sha256()
                reader = zstandard.ZstdDecompressor().decompressobj()
                with urllib.request.urlopen(url, context=context) as answer, \
                        open(os.path.join(folder, "satellites.tle"), "wb") as file:
                    while chunk := answer.read(CHUNK):
                        encoded.update(chunk)
                        content = reader.decompress(chunk)
                        decoded.update(content)
                        file.write(content)
                    file.flush()
                    os.fsync(file.fileno())
                assert encoded.hexdigest() == entry["encoded_sha256"] and decoded.hexdigest() == sha
            finally:
                shutil.rmtree(folder)

        cold_ours, cold_peer = median_seconds(ours, REPEATS), median_seconds(peer, REPEATS)
        print(f"cold resolve, {len(data) / 1e6:.1f} MB text as {len(artifact) / 1e6:.1f} MB zstd: "
              f"vantu {cold_ours * 1e3:.1f} ms, urllib+zstandard+hashlib {cold_peer * 1e3:.1f} ms, "
              f"ratio {cold_peer / cold_ours:.2f}x")
        with PeakResident() as resident:
            ours()
        print(f"peak resident growth during a cold resolve: {(resident.peak - resident.start) / 1e6:.1f} MB "
              f"(text {len(data) / 1e6:.1f} MB)")

        folder = tempfile.mkdtemp(dir=TMPFS)
        try:
            vantu.SatelliteCatalog.resolve(t, folder)
            warm = median_seconds(lambda: vantu.SatelliteCatalog.resolve(t, folder), REPEATS)
        finally:
            shutil.rmtree(folder)
        parse = median_seconds(lambda: vantu.SatelliteCatalog.from_tle_text(text), REPEATS)
        print(f"warm resolve: vantu {warm * 1e3:.1f} ms, from_tle_text {parse * 1e3:.1f} ms, "
              f"overhead {(warm - parse) * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
