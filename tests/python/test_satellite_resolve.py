"""SatelliteCatalog.resolve against fakes of CelesTrak, the satellite mirror and IAU SatChecker on
the loopback HTTPS server: the recent/historical split, the mirror's manifest and artifacts, the
SatChecker fallback and its warning, the cached history files and their locking."""

import copy
import datetime
import hashlib
import json
import math
import os
import subprocess
import sys
import textwrap
import time

import pytest
import zstandard

import vantu
import vantu_testing as vt
from https_loopback import Reply, redirect
from satellite_services import (CELESTRAK_PATH, MIRROR_BASE, SATCHECKER_PATH, SatelliteServices, mirror_entry,
                                mirror_manifest, omm_text, serve_mirror, tle_text)

Catalog = vantu.SatelliteCatalog
DAY = 86400.0
MANIFEST_PATH = MIRROR_BASE + "/manifest.json"
FALLBACK = "Vantu satellite mirror unavailable; used IAU SatChecker: "


@pytest.fixture
def services():
    return SatelliteServices()


@pytest.fixture
def serve(services, monkeypatch):
    return lambda: services.serve(monkeypatch)


def old_time():
    """A whole second thirty days ago."""
    return float(int(time.time()) - 30 * 86400)


def cache_files(folder):
    return sorted(p.name for p in folder.iterdir() if p.name != ".celestrak-active.lock") if folder.exists() else []


def satchecker_query(t):
    return f"{SATCHECKER_PATH}?epoch={t / DAY + 2440587.5:.8f}&format=txt"


def satchecker_reply(count=3):
    return Reply(body=tle_text(count).encode())


def write_satchecker_file(folder, query_ms, retrieved, text=None):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"satchecker-epoch-{query_ms}-cached-{retrieved}.tle"
    path.write_text(tle_text(1) if text is None else text)
    return path


def write_mirror_file(folder, query_ms, retrieved, text=None):
    data = (tle_text(2) if text is None else text).encode()
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"vantu-mirror-epoch-{query_ms}-cached-{retrieved}-{hashlib.sha256(data).hexdigest()}.tle"
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("offset", [-3600.0, 86400.0])
def test_recent_and_future_times_use_celestrak(serve, services, tmp_path, offset):
    services.script(CELESTRAK_PATH, Reply(body=omm_text(3).encode()))
    with serve():
        catalog = Catalog.resolve(time.time() + offset, tmp_path)
    assert (catalog.provider, catalog.cache_state, len(catalog)) == ("celestrak-active", "downloaded", 3)
    assert services.count(MANIFEST_PATH) == services.count(SATCHECKER_PATH) == 0


@pytest.mark.parametrize("now_offset, provider", [(604800.0, "celestrak-active"), (604800.001, "iau-satchecker")])
def test_seven_days_on_the_injected_clock(serve, services, tmp_path, now_offset, provider):
    services.script(CELESTRAK_PATH, Reply(body=omm_text(3).encode()))
    services.script(SATCHECKER_PATH, satchecker_reply())
    t = 1_700_000_000.0
    with serve():
        assert vt.satellite_resolve(t, tmp_path, t + now_offset).provider == provider


@pytest.mark.parametrize("encoding", ["identity", "zstd"])
def test_an_older_time_is_downloaded_from_the_mirror_once(serve, services, tmp_path, encoding):
    t = old_time()
    entry, data = mirror_entry(t - 600, tle_text(4), encoding)
    serve_mirror(services, mirror_entry(t - 7200, tle_text(1)), (entry, data), mirror_entry(t + 7200, tle_text(1)))
    with serve() as server:
        first = Catalog.resolve(t, cache_dir=tmp_path)
        second = Catalog.resolve(time=t, cache_dir=tmp_path)
    retrieved = math.floor(first.retrieved_at_unix)
    name = f"vantu-mirror-epoch-{int(t - 600) * 1000}-cached-{retrieved}-{entry['sha256']}.tle"
    assert abs(first.retrieved_at_unix - time.time()) < 60
    assert (first.provider, first.cache_state, first.warning, len(first)) == ("vantu-mirror", "downloaded", None, 4)
    assert first.source == f"{server.origin}{MIRROR_BASE}/{entry['key']}"
    assert first.cache_path == tmp_path / name
    assert cache_files(tmp_path) == [name]
    assert (tmp_path / name).read_text() == tle_text(4)
    assert (second.provider, second.cache_state, second.cache_path, second.retrieved_at_unix) == (
        "vantu-mirror", "cache-only", tmp_path / name, float(retrieved))
    assert second.source == f"{server.origin}{MIRROR_BASE}/artifacts/{entry['sha256']}/satellites.tle"
    assert services.count(MANIFEST_PATH) == 1 and services.count(f"{MIRROR_BASE}/{entry['key']}") == 1
    assert vt.satellite_catalog_digest(second) == vt.satellite_catalog_digest(first)


@pytest.mark.parametrize("mirror", ["far snapshot", "manifest 404", "artifact 404"])
def test_the_mirror_without_the_epoch_falls_back_silently(serve, services, tmp_path, mirror):
    t = old_time()
    if mirror == "far snapshot":
        serve_mirror(services, mirror_entry(t - 43201, tle_text(1)))
    elif mirror == "artifact 404":
        entry, _ = mirror_entry(t, tle_text(1))
        services.script(MANIFEST_PATH, Reply(body=json.dumps(mirror_manifest(entry)).encode()))
    services.script(SATCHECKER_PATH, satchecker_reply(3))
    with serve() as server:
        catalog = Catalog.resolve(t, tmp_path)
        again = Catalog.resolve(t, tmp_path)
        asked = [r.path for r in server.requests(path_prefix=SATCHECKER_PATH)]
    retrieved = math.floor(catalog.retrieved_at_unix)
    name = f"satchecker-epoch-{int(t) * 1000}-cached-{retrieved}.tle"
    assert (catalog.provider, catalog.cache_state, catalog.warning, len(catalog)) == (
        "iau-satchecker", "downloaded", None, 3)
    assert catalog.source == server.origin + satchecker_query(t)
    assert asked == [satchecker_query(t)]
    assert cache_files(tmp_path) == [name] and catalog.cache_path == tmp_path / name
    assert (again.provider, again.cache_state, again.source, again.retrieved_at_unix) == (
        "iau-satchecker", "cache-only", catalog.source, float(retrieved))


def test_an_unreachable_mirror_warns(serve, services, monkeypatch, tmp_path):
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve():
        monkeypatch.setenv("VANTU_SATELLITE_MIRROR_HOST", "https://127.0.0.1:1")
        catalog = Catalog.resolve(old_time(), tmp_path)
    assert catalog.provider == "iau-satchecker"
    assert catalog.warning.startswith(FALLBACK + f"failed to fetch https://127.0.0.1:1{MANIFEST_PATH}: ")


def test_both_failing_raise_the_satchecker_error(serve, services, tmp_path):
    services.script(SATCHECKER_PATH, Reply(status=503))
    t = old_time()
    with serve() as server:
        with pytest.raises(RuntimeError) as raised:
            Catalog.resolve(t, tmp_path)
    assert str(raised.value) == f"{server.origin}{satchecker_query(t)} returned HTTP 503"
    assert cache_files(tmp_path) == []


def test_the_epoch_of_time_zero(serve, services, tmp_path):
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve() as server:
        catalog = Catalog.resolve(0, tmp_path)
        assert [r.path for r in server.requests(path_prefix=SATCHECKER_PATH)] == [
            SATCHECKER_PATH + "?epoch=2440587.50000000&format=txt"]
    assert catalog.cache_path.name.startswith("satchecker-epoch-0-cached-")


def test_a_satchecker_redirect_names_the_final_url(serve, services, tmp_path):
    def answer(request):
        if "moved" in request.path:
            return satchecker_reply()
        return redirect(server.origin + SATCHECKER_PATH + "moved?epoch=1", status=302)
    services.script(SATCHECKER_PATH, answer)
    with serve() as server:
        catalog = Catalog.resolve(old_time(), tmp_path)
    assert catalog.source == server.origin + SATCHECKER_PATH + "moved?epoch=1"


def test_a_failed_satchecker_request_names_the_endpoint_as_configured(serve, services, monkeypatch, tmp_path):
    with serve():
        monkeypatch.setenv("VANTU_SATCHECKER_HOST", "https://127.0.0.1:1")
        with pytest.raises(RuntimeError) as raised:
            Catalog.resolve(old_time(), tmp_path)
    assert str(raised.value).startswith(f"failed to fetch https://127.0.0.1:1{SATCHECKER_PATH}: ")


@pytest.mark.parametrize("reply, message", [
    (Reply(body=b"1 25544U", declared_length=4000), "failed to fetch {url}: "),
    (Reply(body=b"1 25544U", declared_length=2**28 + 1), "{url} response exceeds the 268435456-byte limit"),
])
def test_satchecker_body_errors_name_the_url_that_answered(serve, services, tmp_path, reply, message):
    def answer(request):
        return reply if "moved" in request.path else redirect(server.origin + SATCHECKER_PATH + "moved?epoch=1", 302)
    services.script(SATCHECKER_PATH, answer)
    with serve() as server:
        with pytest.raises(RuntimeError) as raised:
            Catalog.resolve(old_time(), tmp_path)
    assert str(raised.value).startswith(message.format(url=server.origin + SATCHECKER_PATH + "moved?epoch=1"))
    assert cache_files(tmp_path) == []


@pytest.mark.parametrize("body, error, message", [
    (b"1 25544U garbage\n2 25544 garbage\n", ValueError, "satellite element source contains no records: {url}"),
    (b"SAT\n\xff\xfe\n", ValueError,
     "failed to parse satellite elements from {url}: invalid utf-8 sequence of 1 bytes from index 4"),
])
def test_a_satchecker_answer_that_does_not_parse_is_not_kept(serve, services, tmp_path, body, error, message):
    services.script(SATCHECKER_PATH, Reply(body=body))
    t = old_time()
    with serve() as server:
        with pytest.raises(error) as raised:
            Catalog.resolve(t, tmp_path)
    assert str(raised.value) == message.format(url=server.origin + satchecker_query(t))
    assert cache_files(tmp_path) == []


def test_a_naive_datetime_fails_before_any_work(serve, services, tmp_path):
    with serve():
        with pytest.raises(ValueError):
            Catalog.resolve(datetime.datetime(2020, 1, 1), tmp_path / "cache")
        with pytest.raises(ValueError):
            Catalog.resolve(math.nan, tmp_path / "cache")
    assert not (tmp_path / "cache").exists()
    assert services.counts == {}


def test_the_default_directory_is_the_user_cache(serve, services, monkeypatch, tmp_path):
    services.script(SATCHECKER_PATH, satchecker_reply())
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    with serve():
        catalog = Catalog.resolve(old_time())
        assert catalog.cache_path.parent == tmp_path / "vantu" / "satellites"
        monkeypatch.delenv("XDG_CACHE_HOME")
        monkeypatch.delenv("HOME", raising=False)
        with pytest.raises(RuntimeError, match="^no platform cache directory is available$"):
            Catalog.resolve(old_time(), None)
    assert services.count(SATCHECKER_PATH) == 1


def test_cache_dir_must_be_path_like():
    with pytest.raises(TypeError, match="cache_dir"):
        Catalog.resolve(0, cache_dir=5)


# Cached history files, served without a request.

def test_equidistant_mirror_and_satchecker_files_give_the_mirror(serve, services, tmp_path):
    t = old_time()
    write_satchecker_file(tmp_path, int(t + 100) * 1000, 10)
    mirror = write_mirror_file(tmp_path, int(t - 100) * 1000, 5)
    with serve():
        catalog = Catalog.resolve(t, tmp_path)
    assert (catalog.provider, catalog.cache_state, catalog.cache_path) == ("vantu-mirror", "cache-only", mirror)
    assert services.counts == {}


@pytest.mark.parametrize("distance_ms, cached", [(43200000, True), (43200001, False)])
def test_the_window_of_a_cached_file(serve, services, tmp_path, distance_ms, cached):
    t = old_time()
    path = write_satchecker_file(tmp_path, int(t) * 1000 + distance_ms, 7)
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve():
        catalog = Catalog.resolve(t, tmp_path)
    assert (catalog.cache_path == path) == cached
    assert catalog.cache_state == ("cache-only" if cached else "downloaded")
    assert services.count(SATCHECKER_PATH) == (0 if cached else 1)


@pytest.mark.parametrize("corrupt", ["altered mirror file", "satchecker garbage", "not UTF-8"])
def test_a_corrupt_cached_file_gives_way(serve, services, tmp_path, corrupt):
    t = old_time()
    if corrupt == "altered mirror file":
        bad = write_mirror_file(tmp_path, int(t) * 1000, 9)
        bad.write_text(tle_text(3))
        good = write_mirror_file(tmp_path, int(t - 60) * 1000, 8)
    elif corrupt == "satchecker garbage":
        write_satchecker_file(tmp_path, int(t) * 1000, 9, text="not elements")
        good = write_satchecker_file(tmp_path, int(t + 60) * 1000, 8)
    else:
        (tmp_path / f"satchecker-epoch-{int(t) * 1000}-cached-9.tle").write_bytes(b"\xff" + tle_text(1).encode())
        good = None
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve():
        catalog = Catalog.resolve(t, tmp_path)
    if good is None:
        assert catalog.cache_state == "downloaded"
    else:
        assert (catalog.cache_state, catalog.cache_path) == ("cache-only", good)


# The manifest: one valid document mutated once per row.

SHA = "ab" * 32


def valid_manifest():
    base = {"source_url": "https://celestrak.org/x", "sha256": SHA, "size_bytes": 10}
    return mirror_manifest({**base, "query_time_utc": "2020-01-01T00:00:00Z", "key": f"artifacts/{SHA}/satellites.tle"},
                           {**base, "query_time_utc": "2020-01-02T00:00:00Z", "key": f"artifacts/{SHA}/satellites.tle.zst",
                            "encoding": "zstd", "encoded_sha256": SHA, "encoded_size_bytes": 5})


def mutated(change):
    document = valid_manifest()
    change(document, document["snapshots"][0], document["snapshots"][1])
    return json.dumps(document).encode()


FIRST = "2020-01-01T00:00:00Z"
SECOND = "2020-01-02T00:00:00Z"
MANIFEST_CASES = {
    "schema 2": (lambda d, a, b: d.update(schema_version=2), "unsupported schema_version 2; expected 1"),
    "bad generated_at": (lambda d, a, b: d.update(generated_at_utc="yesterday"),
                         'invalid generated_at_utc: invalid UTC timestamp "yesterday": '),
    "extra key": (lambda d, a, b: d.update(extra=1),
                  "unknown field `extra`, expected one of `schema_version`, `generated_at_utc`, `snapshots` "
                  "at line 1 column "),
    "missing key": (lambda d, a, b: d.pop("snapshots"), "missing field `snapshots` at line 1 column "),
    "bad encoding": (lambda d, a, b: b.update(encoding="gzip"),
                     "unknown variant `gzip`, expected `identity` or `zstd` at line 1 column "),
    "encoded size 0 on identity": (lambda d, a, b: a.update(encoded_size_bytes=0),
                                   f"{FIRST} is identity-encoded but declares encoded_* fields"),
    "zstd with identity key": (lambda d, a, b: b.update(key=f"artifacts/{SHA}/satellites.tle"),
                               f"{SECOND} must use content-addressed key artifacts/{SHA}/satellites.tle.zst"),
    "upper-case sha": (lambda d, a, b: a.update(sha256="A" + SHA[1:]), f"{FIRST} has an invalid lowercase SHA-256"),
    "63-character sha": (lambda d, a, b: a.update(sha256=SHA[1:]), f"{FIRST} has an invalid lowercase SHA-256"),
    "65-character sha": (lambda d, a, b: a.update(sha256=SHA + "a"), f"{FIRST} has an invalid lowercase SHA-256"),
    "size too large": (lambda d, a, b: a.update(size_bytes=268435457),
                       f"{FIRST} has invalid size 268435457 (maximum 268435456)"),
    "size 0": (lambda d, a, b: a.update(size_bytes=0), f"{FIRST} has invalid size 0 (maximum 268435456)"),
    "same query time": (lambda d, a, b: b.update(query_time_utc=FIRST),
                        "snapshots must be strictly ordered by unique query time"),
    "decreasing": (lambda d, a, b: a.update(query_time_utc="2020-01-03T00:00:00Z"),
                   "snapshots must be strictly ordered by unique query time"),
    "same instant other text": (lambda d, a, b: b.update(query_time_utc="2020-01-01T01:00:00+01:00"),
                                "snapshots must be strictly ordered by unique query time"),
    "empty source_url": (lambda d, a, b: a.update(source_url=" \t"), f"{FIRST} has an empty source_url"),
    "zstd without encoded sha": (lambda d, a, b: b.update(encoded_sha256=None),
                                 f"{SECOND} is zstd-encoded but has no encoded_sha256"),
    "zstd bad encoded sha": (lambda d, a, b: b.update(encoded_sha256="xyz"),
                             f"{SECOND} has an invalid lowercase encoded SHA-256"),
    "zstd encoded size too large": (lambda d, a, b: b.update(encoded_size_bytes=268435457),
                                    f"{SECOND} has an invalid encoded_size_bytes (maximum 268435456)"),
    "negative size": (lambda d, a, b: a.update(size_bytes=-1),
                      "invalid value: integer `-1`, expected u64 at line 1 column "),
}


def manifest_warning(services, serve, tmp_path, body):
    services.script(MANIFEST_PATH, Reply(body=body))
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve() as server:
        catalog = Catalog.resolve(old_time(), tmp_path)
    assert catalog.provider == "iau-satchecker"
    return catalog.warning.replace(server.origin, "ORIGIN")


@pytest.mark.parametrize("case", list(MANIFEST_CASES))
def test_manifest_checks(serve, services, tmp_path, case):
    change, message = MANIFEST_CASES[case]
    warning = manifest_warning(services, serve, tmp_path, mutated(change))
    assert warning.startswith(FALLBACK + f"invalid satellite mirror manifest from ORIGIN{MANIFEST_PATH}: {message}")


@pytest.mark.parametrize("body, message", [
    (b'{"schema_version": 1, "schema_version": 1}', "duplicate field `schema_version` at line 1 column 38"),
    (b'[1, "2020-01-01T00:00:00Z"]',
     "invalid length 2, expected struct SatelliteMirrorManifest with 3 elements at line 1 column 27"),
    (b"x" * 16777217, None),
])
def test_manifest_reading(serve, services, tmp_path, body, message):
    warning = manifest_warning(services, serve, tmp_path, body)
    if message is None:
        assert warning == FALLBACK + f"ORIGIN{MANIFEST_PATH} response exceeds the 16777216-byte limit"
    else:
        assert warning == FALLBACK + f"invalid satellite mirror manifest from ORIGIN{MANIFEST_PATH}: {message}"


def test_an_unparsable_query_time_names_the_key(serve, services, tmp_path):
    body = mutated(lambda d, a, b: b.update(query_time_utc="soon"))
    warning = manifest_warning(services, serve, tmp_path, body)
    assert warning.startswith(FALLBACK + f"invalid satellite mirror manifest from artifacts/{SHA}/satellites.tle.zst: "
                                         'invalid query_time_utc: invalid UTC timestamp "soon": ')


def test_the_array_form_and_null_fields_are_valid(serve, services, tmp_path):
    t = old_time()
    entry, data = mirror_entry(t, tle_text(2))
    row = [entry["query_time_utc"], entry["source_url"], entry["key"], entry["sha256"], entry["size_bytes"],
           "identity", None, None]
    services.script(MANIFEST_PATH, Reply(body=json.dumps([1, "2026-01-01T00:00:00Z", [row]]).encode()))
    services.script(f"{MIRROR_BASE}/{entry['key']}", Reply(body=data))
    with serve():
        assert Catalog.resolve(t, tmp_path).provider == "vantu-mirror"


@pytest.mark.parametrize("window_h, chosen", [(12, "14:00"), (1, None)])
def test_the_nearest_snapshot_of_two_equally_near_is_the_later(serve, services, tmp_path, window_h, chosen):
    noon = 1_700_000_000.0 - 1_700_000_000.0 % DAY + 12 * 3600
    ten, two = mirror_entry(noon - 7200, tle_text(1)), mirror_entry(noon + 7200, tle_text(2))
    serve_mirror(services, ten, two)
    services.script(SATCHECKER_PATH, satchecker_reply(5))
    with serve():
        catalog = vt.satellite_resolve(noon, tmp_path, None, window_h * 3600.0)
    assert len(catalog) == (2 if chosen else 5)
    assert catalog.warning is None


# Artifacts that fail: the texts, nothing installed, no temporary file left.

TEXT = tle_text(2)
N = len(TEXT.encode())
SIZE_MISMATCH = f"invalid satellite mirror manifest from {{url}}: size mismatch: expected {N}, got {N + 1}"


def one_byte_more(entry, data):
    longer = zstandard.ZstdCompressor().compress(TEXT.encode() + b"\n")
    entry.update(encoded_sha256=hashlib.sha256(longer).hexdigest(), encoded_size_bytes=len(longer))
    return Reply(body=longer)


def wrong_encoded_digest(entry, data):
    entry.update(encoded_sha256="0" * 64)
    return Reply(body=data)


# (encoding, the reply to the entry and its artifact, the warning's start)
ARTIFACT_CASES = {
    "declared one byte longer": ("identity", lambda e, d: Reply(body=d, declared_length=len(d) + 1), SIZE_MISMATCH),
    "identity too long": ("identity", lambda e, d: Reply(body=d + b"\n", no_length=True), SIZE_MISMATCH),
    "truncated": ("identity", lambda e, d: Reply(body=d[:50], declared_length=len(d)), "failed to fetch {url}: "),
    "altered text": ("identity", lambda e, d: Reply(body=d[:-2] + b"x\n"),
                     "satellite mirror artifact {url} failed SHA-256 verification: expected {sha}, got "),
    "zstd decodes one byte more": ("zstd", one_byte_more, SIZE_MISMATCH),
    "zstd other encoded bytes": ("zstd", wrong_encoded_digest,
                                 "satellite mirror artifact {url} (zstd transport) failed SHA-256 verification: "
                                 "expected " + "0" * 64 + ", got "),
    "endless zstd stream": ("zstd", lambda e, d: Reply(body=zstandard.ZstdCompressor().compress(os.urandom(1 << 20)),
                                                      no_length=True),
                            "invalid satellite mirror manifest from {url} (zstd transport): size mismatch: "),
}


@pytest.mark.parametrize("case", list(ARTIFACT_CASES))
def test_failed_artifacts_install_nothing(serve, services, tmp_path, case):
    encoding, make_reply, message = ARTIFACT_CASES[case]
    t = old_time()
    entry, data = mirror_entry(t, TEXT, encoding)
    services.script(f"{MIRROR_BASE}/{entry['key']}", make_reply(entry, data))
    services.script(MANIFEST_PATH, Reply(body=json.dumps(mirror_manifest(entry)).encode()))
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve() as server:
        catalog = Catalog.resolve(t, tmp_path)
    url = f"{server.origin}{MIRROR_BASE}/{entry['key']}"
    assert catalog.provider == "iau-satchecker"
    assert catalog.warning.startswith(FALLBACK + message.format(url=url, sha=entry["sha256"]))
    assert cache_files(tmp_path) == [catalog.cache_path.name]


@pytest.mark.parametrize("data, message", [
    (b"SAT\n\xff\n", "failed to parse satellite elements from {url}: invalid utf-8 sequence of 1 bytes from index 4"),
    (b"no elements here\n", "satellite element source contains no records: {url}"),
])
def test_an_artifact_that_is_not_elements_installs_nothing(serve, services, tmp_path, data, message):
    t = old_time()
    sha = hashlib.sha256(data).hexdigest()
    entry = {**mirror_entry(t, "x")[0], "sha256": sha, "size_bytes": len(data), "key": f"artifacts/{sha}/satellites.tle"}
    services.script(MANIFEST_PATH, Reply(body=json.dumps(mirror_manifest(entry)).encode()))
    services.script(f"{MIRROR_BASE}/{entry['key']}", Reply(body=data))
    services.script(SATCHECKER_PATH, satchecker_reply())
    with serve() as server:
        catalog = Catalog.resolve(t, tmp_path)
    assert catalog.warning == FALLBACK + message.format(url=f"{server.origin}{MIRROR_BASE}/{entry['key']}")
    assert cache_files(tmp_path) == [catalog.cache_path.name]


CHILD = textwrap.dedent("""
    import sys, vantu
    print(vantu.SatelliteCatalog.resolve(float(sys.argv[2]), cache_dir=sys.argv[1]).cache_state, flush=True)
""")


def test_two_processes_missing_one_epoch_fetch_it_once(services, monkeypatch, tmp_path):
    t = old_time()
    entry, data = mirror_entry(t, tle_text(2))

    def slow(request):
        time.sleep(1.0)
        return Reply(body=data)
    services.script(MANIFEST_PATH, Reply(body=json.dumps(mirror_manifest(entry)).encode()))
    services.script(f"{MIRROR_BASE}/{entry['key']}", slow)
    with services.serve(monkeypatch) as server:
        env = {**os.environ, **SatelliteServices.environment(server)}
        children = [subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path), str(t)], env=env,
                                     stdout=subprocess.PIPE, text=True) for _ in range(2)]
        states = sorted(c.communicate(timeout=60)[0].strip() for c in children)
    assert states == ["cache-only", "downloaded"]
    assert services.count(MANIFEST_PATH) == 1 and services.count(f"{MIRROR_BASE}/{entry['key']}") == 1
