"""fetch_catalogs and the catalog bundle fetch against a bundle server on loopback HTTPS."""

import fcntl
import hashlib
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
import zstandard

import catalog_files
import vantu
import vantu_testing
from bundle_server import BASE_PATH, OPTIONAL, REQUIRED, CatalogBundle, sample_files, sha256
from https_loopback import LoopbackServer, Reply

DEFAULT_SET = ["minor-bodies.bin", "objects.bin", "stars-lite-tycho2.bin", "transients.bin"]


@pytest.fixture
def bundle():
    return CatalogBundle(sample_files(), zstd={"objects.bin", "transients.bin"})


@pytest.fixture
def served(bundle, monkeypatch):
    with bundle.serve(monkeypatch) as server:
        yield server


def artifact_gets(server):
    return [r.path for r in server.requests("GET", BASE_PATH + "/artifacts/")]


def tree(folder):
    """Every file below `folder` with its bytes."""
    return {p.relative_to(folder): p.read_bytes() for p in sorted(pathlib.Path(folder).rglob("*")) if p.is_file()}


def test_default_set_lands_in_the_object_store_and_a_second_call_asks_nothing(bundle, served, tmp_path):
    got = vantu.fetch_catalogs(cache_dir=tmp_path)
    assert list(got) == DEFAULT_SET
    for name, path in got.items():
        assert isinstance(path, pathlib.Path)
        data = bundle.files[name]
        assert path == tmp_path / "objects" / sha256(data) / name
        assert hashlib.sha256(path.read_bytes()).hexdigest() == sha256(data) and path.read_bytes() == data
    # zstd transports are used where the manifest offers them, plain objects elsewhere.
    assert sorted(artifact_gets(served)) == sorted(
        [bundle.path_of("objects.bin", zstd=True), bundle.path_of("transients.bin", zstd=True),
         bundle.path_of("minor-bodies.bin"), bundle.path_of("stars-lite-tycho2.bin")])
    assert {r.headers["User-Agent"] for r in served.log} == {"vantu-download/0.8.0"}
    assert (tmp_path / "manifests" / "catalog-bundle-v4.json").read_bytes() == bundle.manifest_bytes
    assert list((tmp_path / "partial").iterdir()) == []

    requests = len(served.log)
    assert vantu.fetch_catalogs(None, cache_dir=str(tmp_path)) == got
    assert len(served.log) == requests


@pytest.mark.parametrize("datasets, names", [
    ("all", REQUIRED),
    (["transients.bin", "objects.bin", "objects.bin"], ["objects.bin", "transients.bin"]),
    ("stars-deep-gaia20.bin", ["stars-deep-gaia20.bin"]),
    (("star-distances.bin", "stars-gaia-photometry.bin"), ["star-distances.bin", "stars-gaia-photometry.bin"]),
])
def test_selections(bundle, served, tmp_path, datasets, names):
    got = vantu.fetch_catalogs(datasets, cache_dir=tmp_path)
    assert list(got) == sorted(names)
    assert len(artifact_gets(served)) == len(names)
    assert all(got[n].read_bytes() == bundle.files[n] for n in names)


def test_a_served_star_tile_file_opens(tmp_path, monkeypatch):
    rng = np.random.default_rng(3)
    made = tmp_path / "made.bin"
    catalog_files.write_star_tile_file(made, *catalog_files.random_sky(rng, 500), 9)
    files = sample_files(REQUIRED)
    files["stars-lite-tycho2.bin"] = made.read_bytes()
    bundle = CatalogBundle(files, zstd={"stars-lite-tycho2.bin"})
    with bundle.serve(monkeypatch):
        path = vantu.fetch_catalogs("stars-lite-tycho2.bin", cache_dir=tmp_path / "cache")["stars-lite-tycho2.bin"]
    assert vantu.StarCatalog.open(path).star_count() == 500


def test_unavailable_names_fail_before_any_file(tmp_path, monkeypatch):
    bundle = CatalogBundle(sample_files(REQUIRED))
    with bundle.serve(monkeypatch) as server:
        with pytest.raises(RuntimeError) as info:
            vantu.fetch_catalogs(["star-distances.bin", "objects.bin", "object-distances.bin"], cache_dir=tmp_path)
    assert str(info.value) == ("catalog bundle manifest is invalid: requested file(s) unavailable: "
                               "object-distances.bin, star-distances.bin; the manifest offers: " + ", ".join(sorted(REQUIRED)))
    assert artifact_gets(server) == []


# ---- the manifest ----------------------------------------------------------------------

SHA = "ab" * 32
SHA2 = "cd" * 32


def manifest(version="catalog-bundle-v4-x", files=None, transports=None, generation=4):
    if files is None:
        files = [{"name": n, "bytes": 5, "sha256": SHA, **({"key": f"artifacts/{SHA}/{n}"} if generation == 4 else {})}
                 for n in REQUIRED]
    document = {"version": version, "files": files}
    if transports is not None:
        document["transports"] = transports
    return document


def with_file(change, index=2, generation=4):
    document = manifest(generation=generation, version=f"catalog-bundle-v{generation}-x")
    change(document["files"][index])
    return document


def zstd_transport(**change):
    return {"name": "objects.bin", "encoding": "zstd", "key": f"artifacts/{SHA2}/objects.bin.zst", "bytes": 3,
            "sha256": SHA2, **change}


INVALID = "catalog bundle manifest is invalid: "
NOT_JSON = "catalog bundle manifest is not valid JSON: "

MANIFEST_CASES = [
    (manifest("catalog-bundle-v4"), INVALID + "unsupported version catalog-bundle-v4; expected catalog-bundle-v2-* or "
     "catalog-bundle-v4-*"),
    (manifest("Catalog-bundle-v4-x"), INVALID + "unsupported version Catalog-bundle-v4-x; expected catalog-bundle-v2-* "
     "or catalog-bundle-v4-*"),
    (manifest("catalog-bundle-v3-x"), INVALID + "unsupported version catalog-bundle-v3-x; expected catalog-bundle-v2-* "
     "or catalog-bundle-v4-*"),
    (with_file(lambda f: f.update(name="")), INVALID + 'unsafe artifact filename: ""'),
    (with_file(lambda f: f.update(name="..")), INVALID + 'unsafe artifact filename: ".."'),
    (with_file(lambda f: f.update(name="a\\b")), INVALID + 'unsafe artifact filename: "a\\\\b"'),
    (with_file(lambda f: f.update(name="a/b")), INVALID + 'unsafe artifact filename: "a/b"'),
    (with_file(lambda f: f.update(name="a\tb\x00\x1b")), INVALID + 'unsafe artifact filename: "a\\tb\\0\\u{1b}"'),
    (with_file(lambda f: f.update(bytes=0)), INVALID + "objects.bin is empty"),
    (with_file(lambda f: f.update(sha256="AB" * 32)), INVALID + "objects.bin has an invalid lowercase SHA-256"),
    (with_file(lambda f: f.update(sha256="a" * 63)), INVALID + "objects.bin has an invalid lowercase SHA-256"),
    (with_file(lambda f: f.update(sha256="a" * 65)), INVALID + "objects.bin has an invalid lowercase SHA-256"),
    (with_file(lambda f: f.update(key="x"), generation=2), INVALID + "legacy v2 artifact objects.bin must not define a key"),
    (with_file(lambda f: f.update(key="objects.bin")),
     INVALID + f"v4 artifact objects.bin must use immutable key artifacts/{SHA}/objects.bin"),
    (with_file(lambda f: f.pop("key")), INVALID + f"v4 artifact objects.bin must use immutable key artifacts/{SHA}/objects.bin"),
    (manifest(files=manifest()["files"] + [dict(manifest()["files"][2])]), INVALID + "duplicate file: objects.bin"),
    (manifest(files=manifest()["files"] + [dict(manifest()["files"][2], bytes=0)]), INVALID + "objects.bin is empty"),
    (manifest(files=[]), INVALID + "catalog bundle v4 is incomplete; missing: " + ", ".join(REQUIRED)),
    (manifest(files=manifest()["files"][:-1]), INVALID + "catalog bundle v4 is incomplete; missing: transients.bin"),
    (manifest("catalog-bundle-v2-", generation=2, transports=[zstd_transport()]),
     INVALID + "legacy v2 manifests must not define alternate transports"),
    (manifest(transports=[zstd_transport(name="a/b")]), INVALID + 'unsafe artifact filename: "a/b"'),
    (manifest(transports=[zstd_transport(name="x.bin")]), INVALID + "alternate transport references unknown file x.bin"),
    (manifest(transports=[zstd_transport(encoding="Zstd")]), INVALID + 'objects.bin has an invalid transport encoding "Zstd"'),
    (manifest(transports=[zstd_transport(encoding="")]), INVALID + 'objects.bin has an invalid transport encoding ""'),
    (manifest(transports=[zstd_transport(encoding="z.std")]), INVALID + 'objects.bin has an invalid transport encoding "z.std"'),
    (manifest(transports=[zstd_transport(), zstd_transport()]), INVALID + "objects.bin has duplicate zstd transports"),
    (manifest(transports=[zstd_transport(bytes=0)]), INVALID + "objects.bin zstd transport is empty"),
    (manifest(transports=[zstd_transport(sha256="C" * 64)]),
     INVALID + "objects.bin zstd transport has an invalid lowercase SHA-256"),
    (manifest(transports=[zstd_transport(key="objects.bin.zst")]),
     INVALID + f"objects.bin zstd transport must use an immutable key below artifacts/{SHA2}/"),
    (manifest(transports=[zstd_transport(key=f"artifacts/{SHA2}/d/objects.bin.zst")]),
     INVALID + 'unsafe artifact filename: "d/objects.bin.zst"'),
    (manifest(transports=[zstd_transport(key=f"artifacts/{SHA2}/other.zst")]),
     INVALID + "objects.bin zstd transport must use filename objects.bin.zst"),
]


@pytest.mark.parametrize("document, message", MANIFEST_CASES)
def test_invalid_manifests(document, message):
    with pytest.raises(RuntimeError) as info:
        vantu_testing.download_load_manifest(json.dumps(document).encode())
    assert str(info.value) == message


@pytest.mark.parametrize("document", [
    manifest("catalog-bundle-v4-"),
    manifest("catalog-bundle-v2-", generation=2, transports=[]),
    with_file(lambda f: f.update(key=None), generation=2),
    manifest(files=manifest()["files"] + [{"name": "...", "key": f"artifacts/{SHA}/...", "bytes": 1, "sha256": SHA}]),
    manifest(files=manifest()["files"] + [{"name": "a..b c", "key": f"artifacts/{SHA}/a..b c", "bytes": 1,
                                           "sha256": SHA}]),
    manifest(transports=[zstd_transport(), zstd_transport(encoding="gzip", key=f"artifacts/{SHA2}/any name")]),
    dict(manifest(), extra={"deep": [1, {"x": None}]}, files=[dict(f, note=[{}]) for f in manifest()["files"]]),
])
def test_valid_manifests(document):
    version, files, transports = vantu_testing.download_load_manifest(json.dumps(document).encode())
    assert version == document["version"]
    assert [f[0] for f in files] == [f["name"] for f in document["files"]]
    assert len(transports) == len(document.get("transports", []))


def file_text(**values):
    return "{" + ", ".join(f'"{k}": {v}' for k, v in values.items()) + "}"


FILE_OK = dict(name='"objects.bin"', bytes="5", sha256=f'"{SHA}"')


@pytest.mark.parametrize("text, message", [
    ('{"version": "a", "version": "b", "files": []}', "duplicate field `version` at line 1 column 26"),
    ('{"files": []}', "missing field `version` at line 1 column 13"),
    ('{"version": "catalog-bundle-v4-"}', "missing field `files` at line 1 column 33"),
    ('{"version": "v", "files": []} x', "trailing characters at line 1 column 31"),
    ('{"version": "v", "files": []}\n{}', "trailing characters at line 2 column 1"),
    ('{"version": "v", "files": [], "transports": null}', "invalid type: null, expected a sequence at line 1 column 48"),
    ('{"version": "v", "files": [' + file_text(**dict(FILE_OK, bytes="-1")) + "]}",
     "invalid value: integer `-1`, expected an unsigned 64-bit integer"),
    ('{"version": "v", "files": [' + file_text(**dict(FILE_OK, bytes="1.5")) + "]}",
     "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"),
    ('{"version": "v", "files": [' + file_text(**dict(FILE_OK, bytes="1e3")) + "]}",
     "invalid type: floating point `1e3`, expected an unsigned 64-bit integer"),
    ('{"version": "v", "files": [' + file_text(**dict(FILE_OK, bytes="18446744073709551616")) + "]}",
     "invalid type: floating point `18446744073709551616`, expected an unsigned 64-bit integer"),
    ('{"version": "v", "files": [' + file_text(name='"a"', bytes="5") + "]}", "missing field `sha256`"),
    ('{"version": "v", "files": [' + file_text(**FILE_OK, key="5") + "]}",
     "invalid type: integer `5`, expected a string or null"),
    ('{"version": 4, "files": []}', "invalid type: integer `4`, expected a string"),
    ('{"version": "v", "files": [["objects.bin", 5]]}', "invalid type: sequence, expected a file object"),
    ('[]', "invalid type: sequence, expected a manifest object"),
    ('{"version": "v", "files": [', "syntax error while parsing value - unexpected end of input"),
    ('', "syntax error while parsing value - unexpected end of input"),
])
def test_manifest_json_errors(text, message):
    with pytest.raises(RuntimeError) as info:
        vantu_testing.download_load_manifest(text.encode())
    shown = str(info.value)
    assert shown.startswith(NOT_JSON + message)
    assert re.fullmatch(r".* at line \d+ column \d+", shown)


def test_largest_byte_count_is_exact():
    document = manifest()
    document["files"][2]["bytes"] = 2**64 - 1
    _, files, _ = vantu_testing.download_load_manifest(json.dumps(document).encode())
    assert files[2][2] == 2**64 - 1


# ---- hostile artifacts -----------------------------------------------------------------

def packed(data):
    return zstandard.ZstdCompressor().compress(data)


def hostile_cases(bundle, origin, stranger_origin):
    data = bundle.files["objects.bin"]
    n, digest = len(data), sha256(data)
    plain_url = origin + bundle.path_of("objects.bin")
    good_packed = packed(data)
    other = bytes([data[0] ^ 1]) + data[1:]
    bad_packed = packed(other)
    partial = re.escape("{cache}/partial/") + r"[0-9a-f]{64}-\d+-\d+-objects\.bin\.part"
    if len(bad_packed) == len(good_packed):
        both_wrong = (f"objects.bin (zstd transport) failed SHA-256 verification: expected {sha256(good_packed)}, "
                      f"got {sha256(bad_packed)}")
    else:
        both_wrong = f"objects.bin (zstd transport) has {len(bad_packed)} bytes; expected {len(good_packed)}"
    return {
        "404": (False, Reply(status=404), re.escape(f"{plain_url} returned HTTP 404")),
        "announced length": (False, Reply(body=data, declared_length=n + 5),
                             re.escape(f"objects.bin has {n + 5} bytes; expected {n}")),
        "short": (False, Reply(body=data[:-3], no_length=True), re.escape(f"objects.bin has {n - 3} bytes; expected {n}")),
        "long": (False, Reply(body=data + b"xyz", no_length=True),
                 re.escape(f"objects.bin has {n + 3} bytes; expected {n}")),
        "digest": (False, Reply(body=other),
                   re.escape(f"objects.bin failed SHA-256 verification: expected {digest}, got {sha256(other)}")),
        "zstd both wrong": (True, Reply(body=bad_packed, no_length=True), re.escape(both_wrong)),
        "zstd long": (True, Reply(body=good_packed + b"x" * 10, no_length=True),
                      re.escape(f"objects.bin (zstd transport) has {len(good_packed) + 10} bytes; "
                                f"expected {len(good_packed)}")),
        "invalid zstd": (True, Reply(body=b"definitely not zstd", no_length=True), "decompress into " + partial + ": .+"),
        "plain drop": (False, Reply(body=data[: n // 2], declared_length=n), re.escape(f"failed to fetch {plain_url}: ") + ".+"),
        "zstd drop": (True, Reply(body=good_packed[: len(good_packed) // 2], declared_length=len(good_packed)),
                      "decompress into " + partial + ": .+"),
        "redirect to http": (False, Reply(status=302, location="http://127.0.0.1:9/x"),
                             re.escape(f"failed to fetch {plain_url}: ") + ".+"),
        "unknown CA": (False, Reply(status=302, location=stranger_origin + "/x"),
                       re.escape(f"failed to fetch {plain_url}: ") + ".+"),
        "stall": (False, Reply(body=data, stall=2.5),
                  re.escape(f"failed to fetch {plain_url}: timed out after 1000 milliseconds without data")),
    }


HOSTILE = ["404", "announced length", "short", "long", "digest", "zstd both wrong", "zstd long", "invalid zstd", "plain drop",
           "zstd drop", "redirect to http", "unknown CA", "stall"]


@pytest.mark.parametrize("case", HOSTILE)
def test_hostile_artifacts(case, tmp_path, monkeypatch):
    files = sample_files()
    zstd_bundle = CatalogBundle(files, zstd={"objects.bin"})
    plain_bundle = CatalogBundle(files)
    cache = tmp_path / "cache"
    with LoopbackServer(lambda r: Reply(body=b"never"), tls="unknown_ca") as stranger:
        probe = hostile_cases(plain_bundle, "", stranger.origin)
        bundle = zstd_bundle if probe[case][0] else plain_bundle
        with bundle.serve(monkeypatch) as server:
            vantu_testing.download_fetch_bundle(["minor-bodies.bin"], cache_dir=cache)
            before = tree(cache / "objects")
            manifest_bytes = (cache / "manifests" / "catalog-bundle-v4.json").read_bytes()
            zstd, reply, pattern = hostile_cases(bundle, server.origin, stranger.origin)[case]
            bundle.replies[bundle.path_of("objects.bin", zstd=zstd)] = reply
            with pytest.raises(RuntimeError) as info:
                vantu_testing.download_fetch_bundle(cache_dir=cache, idle_ms=1000)
            later = [p for p in artifact_gets(server) if "stars-lite" in p or "transients" in p]
    assert re.fullmatch(pattern.replace(re.escape("{cache}"), re.escape(str(cache))), str(info.value))
    assert list((cache / "partial").iterdir()) == []
    assert tree(cache / "objects") == before
    assert (cache / "manifests" / "catalog-bundle-v4.json").read_bytes() == manifest_bytes
    assert later == []


def test_object_of_the_right_size_is_trusted_and_a_wrong_size_is_replaced(bundle, served, tmp_path):
    data = bundle.files["objects.bin"]
    folder = tmp_path / "objects" / sha256(data)
    folder.mkdir(parents=True)
    (folder / "objects.bin").write_bytes(b"x" * len(data))
    short = tmp_path / "objects" / sha256(bundle.files["minor-bodies.bin"]) / "minor-bodies.bin"
    short.parent.mkdir(parents=True)
    short.write_bytes(b"short")
    with open(short, "rb") as replaced:  # as a reader that has it mapped
        got = vantu.fetch_catalogs(["objects.bin", "minor-bodies.bin"], cache_dir=tmp_path)
        assert got["objects.bin"].read_bytes() == b"x" * len(data)
        assert got["minor-bodies.bin"].read_bytes() == bundle.files["minor-bodies.bin"]
        # Put in place by a rename: the open file is another one, untouched.
        assert os.stat(got["minor-bodies.bin"]).st_ino != os.fstat(replaced.fileno()).st_ino
        assert replaced.read() == b"short"


def test_a_planted_link_at_the_partial_path_is_not_followed(bundle, served, tmp_path):
    """Partial names hold our pid and a counter; a link left under the next name is replaced."""
    target = tmp_path / "victim"
    target.write_bytes(b"keep")
    data = bundle.files["minor-bodies.bin"]
    (tmp_path / "partial").mkdir()
    for counter in range(64):
        os.symlink(target, tmp_path / "partial" / f"{sha256(data)}-{os.getpid()}-{counter}-minor-bodies.bin.part")
    vantu.fetch_catalogs(["minor-bodies.bin"], cache_dir=tmp_path)
    assert target.read_bytes() == b"keep"


# ---- manifest policies -----------------------------------------------------------------

DAY = 86400


def manifest_gets(server):
    return len(server.requests("GET", BASE_PATH + "/manifest.json"))


@pytest.fixture
def warm(bundle, served, tmp_path):
    """A cache holding objects.bin and the manifest, written at a whole second."""
    vantu_testing.download_fetch_bundle(["objects.bin"], cache_dir=tmp_path)
    cached = tmp_path / "manifests" / "catalog-bundle-v4.json"
    written = int(time.time()) - 10 * DAY
    os.utime(cached, (written, written))
    return cached, written


@pytest.mark.parametrize("age, downloads", [(DAY - 1, 0), (DAY, 0), (DAY + 1, 1), (-100, 0)])
def test_max_age(warm, served, tmp_path, age, downloads):
    cached, written = warm
    before = manifest_gets(served)
    vantu_testing.download_fetch_bundle(["objects.bin"], cache_dir=tmp_path, now_ns=(written + age) * 10**9)
    assert manifest_gets(served) - before == downloads


def test_server_down_falls_back_to_a_week_old_copy(warm, tmp_path, monkeypatch):
    cached, _ = warm
    week_ago = time.time() - 7 * DAY
    os.utime(cached, (week_ago, week_ago))
    monkeypatch.setenv("VANTU_CATALOG_BUNDLE_BASE", "https://127.0.0.1:9")
    got = vantu.fetch_catalogs(["objects.bin"], cache_dir=tmp_path)
    assert got["objects.bin"].is_file()
    with pytest.raises(RuntimeError, match=r"^failed to fetch https://127\.0\.0\.1:9/data/v4/manifest\.json: "):
        vantu.fetch_catalogs(["objects.bin"], cache_dir=tmp_path / "empty")


def test_fresh_invalid_copy_leads_to_a_download(warm, served, tmp_path, monkeypatch, bundle):
    cached, _ = warm
    cached.write_bytes(b"{")
    before = manifest_gets(served)
    vantu.fetch_catalogs(["objects.bin"], cache_dir=tmp_path)
    assert manifest_gets(served) == before + 1
    assert cached.read_bytes() == bundle.manifest_bytes
    cached.write_bytes(b"{")
    monkeypatch.setenv("VANTU_CATALOG_BUNDLE_BASE", "https://127.0.0.1:9")
    with pytest.raises(RuntimeError, match=r"^failed to fetch https://127\.0\.0\.1:9/data/v4/manifest\.json: "):
        vantu.fetch_catalogs(["objects.bin"], cache_dir=tmp_path)


def test_a_bad_download_keeps_the_cached_copy(warm, served, tmp_path, bundle):
    cached, _ = warm
    kept = cached.read_bytes()
    bundle.manifest_bytes = json.dumps(dict(bundle.manifest, version="v9")).encode()
    with pytest.raises(RuntimeError, match="unsupported version v9"):
        vantu_testing.download_fetch_bundle(["objects.bin"], cache_dir=tmp_path, policy="always_download")
    assert cached.read_bytes() == kept
    assert sorted(p.name for p in cached.parent.iterdir()) == ["catalog-bundle-v4.json"]


def test_a_manifest_body_is_bounded(bundle, served, tmp_path):
    bundle.manifest_bytes = b" " * (16 * 1024 * 1024 + 1)
    with pytest.raises(RuntimeError) as info:
        vantu.fetch_catalogs(cache_dir=tmp_path)
    assert str(info.value) == (f"failed to fetch {served.origin}/data/v4/manifest.json: "
                               "answer is larger than 16777216 bytes")
    assert not (tmp_path / "manifests").exists()


def test_offline_on_an_empty_cache_asks_nothing(served, tmp_path):
    with pytest.raises(RuntimeError) as info:
        vantu_testing.download_fetch_bundle(cache_dir=tmp_path, policy="offline")
    assert str(info.value) == ("offline mode requires a cached bundle manifest at " +
                               str(tmp_path / "manifests" / "catalog-bundle-v4.json"))
    assert served.log == []


def test_other_bases_keep_a_manifest_of_their_own(warm, served, tmp_path, bundle):
    base = served.origin + "/data/v4/"
    bundle.replies["/data/v4//manifest.json"] = Reply(body=bundle.manifest_bytes)
    vantu_testing.download_fetch_bundle(["objects.bin"], cache_dir=tmp_path, base_url=base)
    name = "catalog-bundle-" + hashlib.sha256(base.encode()).hexdigest()[:16] + ".json"
    assert (tmp_path / "manifests" / name).read_bytes() == bundle.manifest_bytes


# ---- concurrency and interrupts --------------------------------------------------------

def slow(bundle, name="objects.bin"):
    data = bundle.files[name]
    bundle.replies[bundle.path_of(name)] = Reply(body=data, drip=(8, 0.05))


def test_two_threads_and_two_processes_download_once(tmp_path, monkeypatch):
    bundle = CatalogBundle(sample_files())
    slow(bundle)
    with bundle.serve(monkeypatch) as server:
        vantu.fetch_catalogs(["minor-bodies.bin"], cache_dir=tmp_path)  # the manifest, cached
        script = f"import vantu; print(vantu.fetch_catalogs(['objects.bin'], cache_dir={str(tmp_path)!r})['objects.bin'])"
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        children = [subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, text=True)
                    for _ in range(2)]
        results = []
        threads = [threading.Thread(target=lambda: results.append(
            vantu.fetch_catalogs(["objects.bin"], cache_dir=tmp_path)["objects.bin"])) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        outputs = [child.communicate(timeout=60)[0].strip() for child in children]
        gets = [p for p in artifact_gets(server) if p == bundle.path_of("objects.bin")]
    assert len(gets) == 1
    expected = tmp_path / "objects" / sha256(bundle.files["objects.bin"]) / "objects.bin"
    assert results == [expected] * 2 and outputs == [str(expected)] * 2
    assert expected.read_bytes() == bundle.files["objects.bin"]


@pytest.mark.parametrize("hold_lock", [False, True])
def test_ctrl_c_stops_a_download_or_a_lock_wait(tmp_path, monkeypatch, hold_lock, default_sigint):
    bundle = CatalogBundle(sample_files())
    slow(bundle)
    data = bundle.files["objects.bin"]
    lock_path = tmp_path / "locks" / (sha256(data) + ".lock")
    with bundle.serve(monkeypatch) as server:
        vantu.fetch_catalogs(["minor-bodies.bin"], cache_dir=tmp_path)
        holder = None
        if hold_lock:
            lock_path.parent.mkdir(exist_ok=True)
            holder = open(lock_path, "a")
            fcntl.flock(holder, fcntl.LOCK_EX)
        script = textwrap.dedent(f"""
            import sys, vantu
            try:
                vantu.fetch_catalogs(["objects.bin"], cache_dir={str(tmp_path)!r})
            except KeyboardInterrupt:
                print("interrupted", flush=True)
                sys.exit(3)
        """)
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        child = subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, text=True)
        try:
            if hold_lock:
                time.sleep(1.5)  # long enough to be waiting on the lock
            else:
                while not [p for p in artifact_gets(server) if p == bundle.path_of("objects.bin")]:
                    assert child.poll() is None
                    time.sleep(0.02)
                time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            out, _ = child.communicate(timeout=30)
        finally:
            child.kill()
            if holder is not None:
                holder.close()
        gets = [p for p in artifact_gets(server) if p == bundle.path_of("objects.bin")]
    assert len(gets) == (0 if hold_lock else 1)
    assert (child.returncode, out) == (3, "interrupted\n")
    assert list((tmp_path / "partial").iterdir()) == []
    with open(lock_path, "a") as handle:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    assert not (tmp_path / "objects" / sha256(data)).exists()


# ---- arguments and the cache root ------------------------------------------------------

class FailingSequence:
    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise OSError("broken")


DATASETS_MESSAGE = 'datasets must be "all", a dataset file name, or a list of file names'
KNOWN = ("blind-gaia16.idx, stars-gaia-photometry.bin, minor-bodies.bin, object-distances.bin, objects.bin, "
         "star-distances.bin, stars-deep-gaia17.bin, stars-deep-gaia20.bin, stars-gaia.bin, stars-lite-tycho2.bin, "
         "stars-lite-tycho2.ids.bin, transients.bin")


@pytest.mark.parametrize("datasets, kind, message", [
    ("ALL", ValueError, f'unknown dataset "ALL"; known datasets: {KNOWN}'),
    (["all"], ValueError, f'unknown dataset "all"; known datasets: {KNOWN}'),
    ("", ValueError, f'unknown dataset ""; known datasets: {KNOWN}'),
    ("a\tb\x00\u0301\u200b\U0001F600", ValueError, f'unknown dataset "a\\tb\\0\\u{{301}}\\u{{200b}}\U0001F600"; '
                                                    f"known datasets: {KNOWN}"),
    ([], ValueError, "datasets list is empty"),
    ((), ValueError, "datasets list is empty"),
    ({"objects.bin"}, ValueError, DATASETS_MESSAGE),
    (b"objects.bin", ValueError, DATASETS_MESSAGE),
    (["objects.bin", 3], ValueError, DATASETS_MESSAGE),
    (["objects.bin", "nope", 3], ValueError, DATASETS_MESSAGE),
    (["objects.bin", "nope", "worse"], ValueError, f'unknown dataset "nope"; known datasets: {KNOWN}'),
    (iter(["objects.bin"]), ValueError, DATASETS_MESSAGE),
    (FailingSequence(), ValueError, DATASETS_MESSAGE),
    ("\udc80", ValueError, DATASETS_MESSAGE),
    (5, ValueError, DATASETS_MESSAGE),
])
def test_datasets_are_refused_before_anything_is_touched(served, tmp_path, monkeypatch, datasets, kind, message):
    monkeypatch.delenv("HOME", raising=False)
    monkeypatch.delenv("XDG_CACHE_HOME", raising=False)
    monkeypatch.delenv("VANTU_CACHE_DIR", raising=False)
    with pytest.raises(kind) as info:
        vantu.fetch_catalogs(datasets)
    assert str(info.value) == message
    with pytest.raises(kind):
        vantu.fetch_catalogs(datasets, cache_dir=tmp_path / "cache")
    assert served.log == [] and not (tmp_path / "cache").exists()


def test_cache_dir_is_converted_first(served, tmp_path):
    with pytest.raises(TypeError, match="cache_dir"):
        vantu.fetch_catalogs("bad name", cache_dir=5)
    assert served.log == []


def test_an_interrupt_in_the_datasets_passes_unchanged(served):
    class Interrupting:
        def __len__(self):
            return 1

        def __getitem__(self, index):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        vantu.fetch_catalogs(Interrupting())


@pytest.mark.parametrize("setting, expected", [
    ("argument", "given"),
    ("variable", "variable"),
    ("empty variable", "xdg/vantu/catalogs"),
    ("xdg", "xdg/vantu/catalogs"),
    ("relative xdg", "home/.cache/vantu/catalogs"),
])
def test_cache_root_order(served, tmp_path, monkeypatch, setting, expected):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("XDG_CACHE_HOME", "relative" if setting == "relative xdg" else str(tmp_path / "xdg"))
    if setting in ("argument", "variable"):
        monkeypatch.setenv("VANTU_CACHE_DIR", str(tmp_path / "variable"))
    elif setting == "empty variable":
        monkeypatch.setenv("VANTU_CACHE_DIR", "")
    else:
        monkeypatch.delenv("VANTU_CACHE_DIR", raising=False)
    cache_dir = tmp_path / "given" if setting == "argument" else None
    got = vantu.fetch_catalogs("objects.bin", cache_dir=cache_dir)
    assert got["objects.bin"].is_relative_to(tmp_path / expected / "objects")


def test_no_cache_root(served, monkeypatch):
    for name in ("HOME", "XDG_CACHE_HOME", "VANTU_CACHE_DIR"):
        monkeypatch.delenv(name, raising=False)
    with pytest.raises(RuntimeError) as info:
        vantu.fetch_catalogs()
    assert str(info.value) == "could not determine a Vantu cache directory; configure one explicitly"
    assert served.log == []


def test_bad_server_setting(tmp_path, monkeypatch):
    monkeypatch.setenv("VANTU_CATALOG_BUNDLE_BASE", "http://127.0.0.1:9/data")
    with pytest.raises(RuntimeError) as info:
        vantu.fetch_catalogs(cache_dir=tmp_path)
    assert str(info.value) == ('failed to fetch HTTP client initialization: VANTU_CATALOG_BUNDLE_BASE must be an https '
                               'origin such as https://host or https://host:port; got "http://127.0.0.1:9/data"')
