"""SatelliteCatalog.fetch_celestrak through the satellite cache, against a fake CelesTrak on the
loopback HTTPS server: reuse, refresh, fallback, refusals, pruning, locking across processes."""

import fcntl
import json
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import vantu
import vantu_testing as vt
from https_loopback import Reply, redirect
from pool_workers import workers  # noqa: F401
from satellite_services import (CELESTRAK_PATH, SatelliteServices, omm_objects, omm_text, write_snapshot)

Catalog = vantu.SatelliteCatalog
LIMIT = 268435456


@pytest.fixture
def services():
    return SatelliteServices()


@pytest.fixture
def serve(services, monkeypatch):
    """Serves CelesTrak with the scripted replies (a valid set of 3 by default)."""
    def start(*replies, tls="trusted"):
        services.script(CELESTRAK_PATH, *(replies or (Reply(body=omm_text(3).encode(),
                                                              content_type="application/json"),)))
        return services.serve(monkeypatch, tls=tls)
    return start


def url(server):
    return server.origin + CELESTRAK_PATH


def cache_files(folder):
    return sorted(p.name for p in folder.iterdir() if p.name != ".celestrak-active.lock")


def test_downloads_once_then_serves_fresh(serve, services, tmp_path):
    folder = tmp_path / "a" / "cache"
    with serve() as server:
        first = Catalog.fetch_celestrak(cache_dir=folder)
        second = Catalog.fetch_celestrak(folder)
    assert services.count(CELESTRAK_PATH) == 1
    stamp = math.floor(first.retrieved_at_unix)
    assert abs(first.retrieved_at_unix - time.time()) < 60
    assert cache_files(folder) == [f"celestrak-active-{stamp}.json"]
    assert (first.cache_state, first.provider, first.warning, first.source, len(first)) == (
        "downloaded", "celestrak-active", None, url(server), 3)
    assert str(first.cache_path) == str(folder / f"celestrak-active-{stamp}.json")
    assert (folder / f"celestrak-active-{stamp}.json").read_text() == omm_text(3)
    assert (second.cache_state, second.retrieved_at_unix, second.warning) == ("fresh", float(stamp), None)
    assert vt.satellite_catalog_digest(second) == vt.satellite_catalog_digest(first)


def test_a_snapshot_past_two_hours_is_refreshed(serve, services, tmp_path):
    old = write_snapshot(tmp_path, int(time.time()) - 7210)
    with serve():
        catalog = Catalog.fetch_celestrak(tmp_path)
    assert (services.count(CELESTRAK_PATH), catalog.cache_state, len(catalog)) == (1, "downloaded", 3)
    assert old.exists()


@pytest.mark.parametrize("now_offset, state", [
    (7200.0, "fresh"), (7200.5, "downloaded"), (-300.0, "fresh"), (-301.0, "stale-fallback")])
def test_freshness_limits_on_the_injected_clock(serve, services, tmp_path, now_offset, state):
    stamp = 1_800_000_000
    write_snapshot(tmp_path, stamp)
    reply = Reply(body=omm_text(3).encode()) if state == "downloaded" else Reply(status=503)
    with serve(reply):
        catalog = vt.satellite_cache_fetch(tmp_path, stamp + now_offset)
    assert catalog.cache_state == state
    assert services.count(CELESTRAK_PATH) == (0 if state == "fresh" else 1)
    if state == "downloaded":
        assert catalog.retrieved_at_unix == stamp + now_offset
        assert (tmp_path / "celestrak-active-1800007200.json").exists()
    else:
        assert catalog.retrieved_at_unix == float(stamp)


HINT = "; CelesTrak rate-limits repeated element downloads, so keep reusing one cache directory"


@pytest.mark.parametrize("status, headers, ending", [
    (429, {"Retry-After": "120"}, HINT + " (the server asks to retry after 120s)"),
    (429, {"Retry-After": " +7 "}, HINT + " (the server asks to retry after 7s)"),
    (429, {"Retry-After": "Wed, 21 Oct 2015 07:28:00 GMT"}, HINT),
    (429, {"Retry-After": "18446744073709551616"}, HINT),
    (403, {}, HINT),
])
def test_rate_limits(serve, tmp_path, status, headers, ending):
    stamp = int(time.time()) - 2 * 86400
    write_snapshot(tmp_path / "old", stamp)
    with serve(Reply(status=status, headers=headers, body=b"slow down")) as server:
        with pytest.raises(RuntimeError) as raised:
            Catalog.fetch_celestrak(tmp_path / "empty")
        fallback = Catalog.fetch_celestrak(tmp_path / "old")
    text = f"{url(server)} returned HTTP {status}{ending}"
    assert str(raised.value) == text
    assert (fallback.cache_state, fallback.warning) == ("stale-fallback", "CelesTrak refresh failed: " + text)
    assert fallback.retrieved_at_unix == float(stamp)


@pytest.mark.parametrize("status", [404, 503])
def test_other_statuses(serve, tmp_path, status):
    with serve(Reply(status=status)) as server:
        with pytest.raises(RuntimeError, match=f"^{url(server)} returned HTTP {status}$".replace("?", r"\?")):
            Catalog.fetch_celestrak(tmp_path)
    assert cache_files(tmp_path) == []


def hostile_replies(origin):
    plain = origin.replace("https://", "http://")
    return {
        "empty array": (Reply(body=b"[]"), ValueError, "^satellite element source contains no records: "),
        "malformed OMM": (Reply(body=b"[{\"OBJECT_NAME\": 1}]", content_type="application/json"), ValueError,
                          "^failed to parse satellite elements from "),
        "not JSON under an HTML type": (Reply(body=b"<html>busy</html>", content_type="text/html"), ValueError,
                                        "^failed to parse satellite elements from "),
        "truncated": (Reply(body=omm_text(3).encode()[:100], declared_length=5000), RuntimeError,
                      "^failed to fetch "),
        "declared too large": (Reply(body=b"[]", declared_length=LIMIT + 1), RuntimeError,
                               f" response exceeds the {LIMIT}-byte limit$"),
        "redirect to http": (redirect(plain + CELESTRAK_PATH, status=302), RuntimeError, "^failed to fetch "),
    }


@pytest.mark.parametrize("case", list(hostile_replies("https://x")))
def test_hostile_answers_store_nothing(services, monkeypatch, tmp_path, case):
    with services.serve(monkeypatch) as server:
        reply, error, message = hostile_replies(server.origin)[case]
        services.script(CELESTRAK_PATH, reply)
        with pytest.raises(error, match=message):
            Catalog.fetch_celestrak(tmp_path)
    assert cache_files(tmp_path) == []


def test_a_foreign_certificate_stores_nothing(serve, services, tmp_path):
    with serve(tls="unknown_ca"):
        with pytest.raises(RuntimeError, match="^failed to fetch "):
            Catalog.fetch_celestrak(tmp_path)
    assert cache_files(tmp_path) == []


def test_a_stall_past_the_idle_limit(serve, tmp_path):
    with serve(Reply(body=omm_text(3).encode(), stall=3.0)):
        with pytest.raises(RuntimeError, match="^failed to fetch .*timed out"):
            vt.satellite_cache_fetch(tmp_path, None, 1.0)
    assert cache_files(tmp_path) == []


def test_bad_newer_snapshots_are_skipped(serve, services, tmp_path):
    now = int(time.time())
    good = write_snapshot(tmp_path, now - 100)
    write_snapshot(tmp_path, now - 50, text="[]")
    write_snapshot(tmp_path, now - 10, text="{broken")
    (tmp_path / f"celestrak-active-{now - 5}.json").write_bytes(b"\xff\xfe[]")
    with serve():
        catalog = Catalog.fetch_celestrak(tmp_path)
    assert (catalog.cache_state, str(catalog.cache_path), services.count(CELESTRAK_PATH)) == ("fresh", str(good), 0)


@pytest.mark.parametrize("newest", ["valid", "broken"])
@pytest.mark.parametrize("count", [1, 2, 0])
def test_the_newest_fresh_snapshot_wins_whichever_is_listed_first(serve, services, tmp_path, workers, newest, count):
    # Written newest first, so the oldest comes first where a listing shows the latest files
    # first: the order of the directory must not decide which snapshot is used.
    now = int(time.time())
    stamps = [now - 10 * k for k in range(1, 6)]
    for k, stamp in enumerate(stamps):
        write_snapshot(tmp_path, stamp, text="[broken" if k == 0 and newest == "broken" else omm_text(k + 1))
    for i in range(300):
        (tmp_path / f"satchecker-epoch-{i}-cached-{now - 100_000 + i}.tle").write_bytes(b"x")
    workers(count)
    with serve():
        catalog = Catalog.fetch_celestrak(tmp_path)
    k = 0 if newest == "valid" else 1
    assert (catalog.cache_state, len(catalog), catalog.retrieved_at_unix, services.count(CELESTRAK_PATH)) == (
        "fresh", k + 1, float(stamps[k]), 0)


@pytest.mark.parametrize("stamp", ["abc", "", "-5"])
def test_a_stamp_that_is_not_a_number_takes_the_modification_time(serve, services, tmp_path, stamp):
    mtime = time.time() - 100.25
    write_snapshot(tmp_path, stamp, mtime=mtime)
    with serve():
        catalog = Catalog.fetch_celestrak(tmp_path)
    assert (catalog.cache_state, services.count(CELESTRAK_PATH)) == ("fresh", 0)
    assert catalog.retrieved_at_unix == pytest.approx(mtime, abs=1e-6)


def test_a_plus_stamp_reads_as_its_digits(serve, tmp_path):
    stamp = int(time.time()) - 10
    write_snapshot(tmp_path, f"+{stamp}")
    with serve():
        assert Catalog.fetch_celestrak(tmp_path).retrieved_at_unix == float(stamp)


def test_over_budget_files_are_pruned_before_the_freshness_check(serve, services, tmp_path):
    now = int(time.time())
    old = [tmp_path / f"satchecker-epoch-1-cached-{now - 900 + i}.tle" for i in range(2)]
    for path in old:
        path.write_bytes(b"")
        os.truncate(path, 3 * 1024 ** 3)  # sparse
    fresh = write_snapshot(tmp_path, now - 60)
    leftover = tmp_path / f".celestrak-active-{now}-999.partial"
    leftover.write_bytes(b"half")
    with serve():
        catalog = Catalog.fetch_celestrak(tmp_path)
    assert (catalog.cache_state, services.count(CELESTRAK_PATH)) == ("fresh", 0)
    assert cache_files(tmp_path) == sorted([old[1].name, fresh.name])


def test_without_a_home_nothing_is_touched(serve, services, monkeypatch):
    monkeypatch.delenv("HOME", raising=False)
    monkeypatch.delenv("XDG_CACHE_HOME", raising=False)
    with serve():
        with pytest.raises(RuntimeError, match="^no platform cache directory is available$"):
            Catalog.fetch_celestrak()
    assert services.count(CELESTRAK_PATH) == 0


def test_the_default_directory_is_in_the_user_cache(serve, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    with serve():
        catalog = Catalog.fetch_celestrak(None)
    assert catalog.cache_path.parent == tmp_path / "vantu" / "satellites"


def test_cache_dir_must_be_path_like():
    with pytest.raises(TypeError, match="cache_dir"):
        Catalog.fetch_celestrak(cache_dir=5)


CHILD = textwrap.dedent("""
    import sys, vantu
    try:
        print(vantu.SatelliteCatalog.fetch_celestrak(cache_dir=sys.argv[1]).cache_state, flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(3)
""")


def child(server, folder):
    env = {**os.environ, **SatelliteServices.environment(server)}
    return subprocess.Popen([sys.executable, "-c", CHILD, str(folder)], env=env, stdout=subprocess.PIPE, text=True)


def test_two_processes_on_an_empty_cache_download_once(services, monkeypatch, tmp_path):
    def slow(request):
        time.sleep(1.0)
        return Reply(body=omm_text(3).encode())
    services.script(CELESTRAK_PATH, slow)
    with services.serve(monkeypatch) as server:
        children = [child(server, tmp_path) for _ in range(2)]
        states = sorted(c.communicate(timeout=60)[0].strip() for c in children)
    assert states == ["downloaded", "fresh"]
    assert services.count(CELESTRAK_PATH) == 1


SMALL_FILES_CHILD = textwrap.dedent("""
    import resource, signal, sys, vantu
    # Files may not grow past 1 KiB: a write beyond gives EFBIG, as a full disk gives ENOSPC.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1024, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    try:
        catalog = vantu.SatelliteCatalog.fetch_celestrak(sys.argv[1])
        print(catalog.cache_state, len(catalog), catalog.warning)
    except OSError as error:
        print(type(error).__name__, error)
""")


def test_a_snapshot_that_cannot_be_written_is_reported_as_a_write(services, monkeypatch, tmp_path):
    services.script(CELESTRAK_PATH, Reply(body=omm_text(40).encode(), content_type="application/json"))
    with services.serve(monkeypatch) as server:
        env = {**os.environ, **SatelliteServices.environment(server)}
        out = subprocess.run([sys.executable, "-c", SMALL_FILES_CHILD, str(tmp_path)], env=env, capture_output=True,
                             text=True, timeout=60).stdout
    assert re.fullmatch(r"OSError failed to write .*/\.celestrak-active-\d+-\d+\.partial: File too large\n", out)
    assert cache_files(tmp_path) == []


def hold_lock(folder):
    folder.mkdir(parents=True, exist_ok=True)
    holder = open(folder / ".celestrak-active.lock", "a")
    fcntl.flock(holder, fcntl.LOCK_EX)
    return holder


@pytest.mark.parametrize("ending, outcome", [("release", (0, "downloaded\n", 1)),
                                             ("ctrl-c", (3, "interrupted\n", 0))])
def test_a_held_lock_blocks_until_released_or_interrupted(serve, services, tmp_path, ending, outcome, default_sigint):
    holder = hold_lock(tmp_path)
    with serve() as server:
        waiting = child(server, tmp_path)
        try:
            time.sleep(1.5)
            assert waiting.poll() is None and services.count(CELESTRAK_PATH) == 0
            if ending == "release":
                holder.close()
            else:
                waiting.send_signal(signal.SIGINT)
            out, _ = waiting.communicate(timeout=30)
        finally:
            waiting.kill()
            holder.close()
    assert (waiting.returncode, out, services.count(CELESTRAK_PATH)) == outcome


def test_a_planted_link_at_the_partial_path_is_not_followed(serve, tmp_path):
    # The stamp is the clock's second, so plant a link for every second the call may take.
    victim = tmp_path / "victim"
    victim.write_text("keep")
    folder = tmp_path / "cache"
    folder.mkdir()
    now = int(time.time())
    for stamp in range(now, now + 30):
        os.symlink(victim, folder / f".celestrak-active-{stamp}-{os.getpid()}.partial")
    with serve():
        catalog = Catalog.fetch_celestrak(folder)
    assert catalog.cache_state == "downloaded" and victim.read_text() == "keep"
    assert not any(p.name.endswith(".partial") for p in folder.iterdir())


def test_a_planted_link_named_as_the_newest_snapshot_is_never_opened(services, monkeypatch, tmp_path):
    # The link leads to a FIFO, whose opening blocks: a fetch that opened it would never return.
    now = int(time.time())
    folder = tmp_path / "cache"
    write_snapshot(folder, "latest", mtime=now - 100)
    os.mkfifo(tmp_path / "fifo")
    os.symlink(tmp_path / "fifo", folder / f"celestrak-active-{now - 1}.json")
    services.script(CELESTRAK_PATH, Reply(status=503))
    with services.serve(monkeypatch) as server:
        waiting = child(server, folder)
        try:
            out, _ = waiting.communicate(timeout=30)
        finally:
            waiting.kill()
    assert out == "fresh\n"


def test_a_linked_lock_file_is_refused(serve, tmp_path):
    (tmp_path / "elsewhere").write_text("")
    os.symlink(tmp_path / "elsewhere", tmp_path / ".celestrak-active.lock")
    with serve():
        with pytest.raises(OSError, match="^failed to read .*celestrak-active.lock"):
            Catalog.fetch_celestrak(tmp_path)


@pytest.mark.parametrize("size, declared, ok", [
    (64, None, True), (65, None, False), (10, 65, False)])
def test_the_body_limit(services, monkeypatch, size, declared, ok):
    path = "/tools/tles-at-epoch/body"
    services.script("/tools/tles-at-epoch/", Reply(body=b"x" * size, declared_length=declared,
                                                   no_length=declared is None and not ok))
    with services.serve(monkeypatch) as server:
        if ok:
            assert vt.satellite_limited_body(server.origin + path, 64) == (200, b"x" * 64)
        else:
            with pytest.raises(RuntimeError, match=f"^{server.origin}{path} response exceeds the 64-byte limit$"):
                vt.satellite_limited_body(server.origin + path, 64)


def test_element_providers_share_one_directory(services, monkeypatch, tmp_path):
    with services.serve(monkeypatch) as server:
        providers = vt.satellite_element_providers(tmp_path)
    assert providers == (
        (str(tmp_path), server.origin + CELESTRAK_PATH, None, 5368709120),
        (str(tmp_path), server.origin + "/satellites/v1", 43200, 5368709120),
        (str(tmp_path), server.origin + "/tools/tles-at-epoch/", 43200, 5368709120))


@pytest.mark.parametrize("variable, prefix", [
    ("VANTU_CELESTRAK_HOST", "failed to initialize HTTP client: "),
    ("VANTU_SATELLITE_MIRROR_HOST", "failed to fetch HTTP client initialization: "),
    ("VANTU_SATCHECKER_HOST", "failed to initialize HTTP client: "),
])
def test_client_failures(monkeypatch, tmp_path, variable, prefix):
    monkeypatch.setenv(variable, "http://plain")
    with pytest.raises(RuntimeError) as raised:
        vt.satellite_element_providers(tmp_path)
    assert str(raised.value) == prefix + f'{variable} must be an https origin such as https://host or ' \
                                          f'https://host:port; got "http://plain"'


def test_inventory_families_times_and_order(tmp_path):
    names = {
        "celestrak-active-200.json": 200.0,
        "satchecker-epoch-1700000000000-cached-150.5.tle": 150.5,
        "satchecker-epoch-1-cached-x-cached-120.tle": 120.0,  # the last "-cached-" counts
        "vantu-mirror-epoch-1700000000000-cached-120-" + "ab" * 32 + ".tle": 120.0,
        "satchecker-epoch-1-cached-inf.tle": 1000.0,  # not finite: the modification time
    }
    for name in names:
        (tmp_path / name).write_text("x")
    os.utime(tmp_path / "satchecker-epoch-1-cached-inf.tle", (1000.0, 1000.0))
    for ignored in ["satchecker-epoch-1-cached-soon.tle", "satchecker-epoch-1.tle", "notes.json",
                    "celestrak-active-1.json.bak", ".celestrak-active-1-2.partial"]:
        (tmp_path / ignored).write_text("x")
    (tmp_path / "celestrak-active-5.json").mkdir()
    os.symlink(tmp_path / "notes.json", tmp_path / "celestrak-active-6.json")
    inventory = vt.satellite_cache_inventory(tmp_path)
    expected = sorted(((str(tmp_path / n), t, 1) for n, t in names.items()), key=lambda e: (e[1], e[0]))
    assert inventory == expected
    assert vt.satellite_cache_inventory(tmp_path / "missing") == []


def test_prune_keeps_the_newest_and_the_kept_file(tmp_path):
    files = [tmp_path / f"celestrak-active-{stamp}.json" for stamp in (10, 20, 20, 30)]
    files[2] = tmp_path / "satchecker-epoch-1-cached-20.tle"
    for path in files:
        path.write_bytes(b"x" * 100)
    vt.satellite_cache_prune(tmp_path, files[0], 50)
    assert cache_files(tmp_path) == sorted([files[0].name, files[3].name])
    vt.satellite_cache_prune(tmp_path, None, 0)
    assert cache_files(tmp_path) == [files[3].name]
    with pytest.raises(OSError, match="^failed to read .*missing"):
        vt.satellite_cache_prune(tmp_path / "missing", None, 0)
