"""fetch_catalogs of a 1 GiB catalog file (plain, then as a zstd transport) from the loopback
HTTPS bundle server of the tests, the cache on tmpfs, beside `curl -o` + `sha256sum` of the
same object from the same server in the same run: MB/s of the content and the peak RSS growth
of the fetching process; then the time of a warm call (nothing to download)."""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from bundle_server import REQUIRED, CatalogBundle, sample_files  # noqa: E402

SIZE = 1 << 30
BIG = "stars-deep-gaia20.bin"
REPEATS = 3
TMPFS = "/dev/shm"

CHILD = """
import resource, sys, time, vantu
cache = sys.argv[1]
start = time.perf_counter()
path = vantu.fetch_catalogs([%r], cache_dir=cache)[%r]
cold = time.perf_counter() - start
warm = []
for _ in range(20):
    start = time.perf_counter()
    vantu.fetch_catalogs([%r], cache_dir=cache)
    warm.append(time.perf_counter() - start)
warm.sort()
print(cold, warm[len(warm) // 2])
""" % (BIG, BIG, BIG)


def content():
    # About 2:1 for zstd: four random bits per byte.
    return np.random.default_rng(7).integers(0, 16, SIZE, dtype=np.uint8).tobytes()


# A child's peak RSS counts the image it was forked from, so the measured programs run under a
# small launcher whose own children are measured (an upper bound: the launcher's ~10 MiB).
LAUNCHER = ("import resource, subprocess, sys; sys.stdout.write(subprocess.run(sys.argv[1:], check=True, "
            "capture_output=True, text=True).stdout); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")


def launched(arguments, env=None):
    """The program's output lines and its peak RSS in KiB."""
    out = subprocess.run([sys.executable, "-S", "-c", LAUNCHER, *arguments], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    return out[:-1], int(out[-1])


def vantu_run(env):
    cache = tempfile.mkdtemp(dir=TMPFS)
    try:
        out, peak = launched([sys.executable, "-c", CHILD, cache], env)
        _, imported = launched([sys.executable, "-c", "import vantu"], env)
        return float(out[0]), peak - imported, float(out[1]), peak
    finally:
        shutil.rmtree(cache)


def curl_run(url, ca_file):
    target = os.path.join(TMPFS, "bench-download-curl")
    start = time.perf_counter()
    _, peak = launched(["curl", "-sS", "--fail", "--cacert", ca_file, "--noproxy", "*", "-o", target, url])
    digest = subprocess.run(["sha256sum", target], check=True, capture_output=True, text=True).stdout.split()[0]
    seconds = time.perf_counter() - start
    os.unlink(target)
    return seconds, peak, digest


def measure(label, bundle, monkeypatch_env, zstd):
    with bundle.serve(monkeypatch_env) as server:
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        runs = [vantu_run(env) for _ in range(REPEATS)]
        url = server.origin + bundle.path_of(BIG)
        curls = [curl_run(url, server.ca_file()) for _ in range(REPEATS)]
    assert all(c[2] == bundle.manifest["files"][-1]["sha256"] for c in curls)
    mb = SIZE / 1e6
    vantu_s = statistics.median(r[0] for r in runs)
    curl_s = statistics.median(c[0] for c in curls)
    print(f"{label}: vantu {mb / vantu_s:8.1f} MB/s (median {vantu_s:.2f} s, RSS growth "
          f"{max(r[1] for r in runs) / 1024:.1f} MiB over an import of vantu, peak {max(r[3] for r in runs) / 1024:.1f} MiB); curl -o + sha256sum {mb / curl_s:8.1f} MB/s "
          f"(median {curl_s:.2f} s, curl peak RSS at most {max(c[1] for c in curls) / 1024:.1f} MiB); "
          f"ratio vantu/curl {curl_s / vantu_s:.2f}; warm call {statistics.median(r[2] for r in runs) * 1e3:.2f} ms"
          + (" (zstd transport of %.0f MB)" % (bundle.manifest["transports"][0]["bytes"] / 1e6) if zstd else ""))


class Environment:
    """The part of pytest's monkeypatch the bundle server uses."""

    def setenv(self, name, value):
        os.environ[name] = value


def main():
    files = sample_files(REQUIRED)
    files[BIG] = content()
    measure("plain", CatalogBundle(files), Environment(), False)
    measure("zstd", CatalogBundle(files, zstd={BIG}), Environment(), True)


if __name__ == "__main__":
    main()
