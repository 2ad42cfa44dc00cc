"""The source choice of a field's star distances through scene preparation, and the online
road: cached cones, the field file, fake archives on a loopback HTTPS server."""
import threading

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from https_loopback import text_reply
from star_distance_files import DistanceStars, write_star_distance_catalog
from tap_fake import DISTANCE_COLUMNS, csv_text, gaia_archives, query_circle, synthetic_stars, with_distances

W, H = 800, 100  # 36 arcsec a pixel: a row of five cones
CENTRE = (150.0, 20.0)
HIP_HEADER = "HIP,RArad,DErad,Plx,e_Plx,Hpmag,pmRA,pmDE\n"
HIP_ANSWER = HIP_HEADER + "7,150.1,20.05,10.0,0.5,4.5,1000,0\n"


@pytest.fixture(scope="module")
def images():
    starless = np.full((H, W, 3), 0.05, np.float32)
    return starless, np.zeros((H, W, 3), np.float32)


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation(CENTRE, (W / 2, H / 2), 36.0)


@pytest.fixture(autouse=True)
def no_outside_files(monkeypatch, tmp_path):
    monkeypatch.delenv("VANTU_STAR_DISTANCES", raising=False)
    monkeypatch.setenv("VANTU_CATALOG_DIR", str(tmp_path / "catalogs"))
    for name in ("VANTU_GAIA_ESA_BASE", "VANTU_GAIA_GAVO_BASE", "VANTU_VIZIER_BASE"):
        monkeypatch.setenv(name, "https://127.0.0.1:9")


def prepare(images, wcs, cancel=None, **options):
    events = []
    summary = vt.build_prepared_scene(*images, wcs, progress=events.append, cancel=cancel, scene_arrays=False,
                                      distance_pc=300, dust=False, keep_galaxies=True, **options)
    messages = [e["message"] for e in events]
    found = next(i for i, m in enumerate(messages) if m.endswith(" stars found in the stars image"))
    matched = next(i for i, m in enumerate(messages) if " matched to Gaia, " in m)
    # The events of the star-distance stage alone.
    return summary, [(e["kind"], e["message"]) for e in events[found + 1:matched]]


def catalog(path, depth):
    rng = np.random.default_rng(3)
    stars = DistanceStars.random(rng, 500, CENTRE, 8.0)
    write_star_distance_catalog(path, stars, 180, depth=depth)
    return path


NO_SOURCE = ("warning", "no star distance file deep enough for the field, and fetching online is off: every star "
             "sits at one distance")


@pytest.mark.parametrize("depth, max_mag, local", [(16.0, 16.0, True), (16.0, 15.0, True), (16.0, 16.5, False)])
def test_local_file_serves_when_deep_enough(images, wcs, tmp_path, depth, max_mag, local):
    path = catalog(tmp_path / "star-distances.bin", depth)
    summary, events = prepare(images, wcs, star_distances=str(path), gaia_max_mag=max_mag, online=False)
    gaia, hipparcos = vt.field_rows_from_catalog(path, *vt.image_sky_cone(wcs, W, H), max_mag)
    if local:
        assert events == [("note", f"{len(gaia)} Gaia and {len(hipparcos)} Hipparcos stars from {path}")]
        assert (summary["gaia_stars"], summary["hipparcos_stars"]) == (len(gaia), len(hipparcos))
        assert len(gaia) > 5 and len(hipparcos) > 0
    else:
        assert events == [("note", f"{path} holds Gaia stars to G 16, short of G 16.5; fetching online"), NO_SOURCE]
        assert summary["gaia_stars"] == summary["hipparcos_stars"] == 0


def test_file_found_by_the_search_in_a_folder(images, wcs, tmp_path, monkeypatch):
    path = catalog(tmp_path / "star-distances.bin", 17.0)
    monkeypatch.setenv("VANTU_STAR_DISTANCES", str(tmp_path))
    _, events = prepare(images, wcs, online=False)
    assert events[0][1].endswith(f" stars from {path}")


def test_source_failures(images, wcs, tmp_path):
    _, events = prepare(images, wcs, online=False)
    assert events == [NO_SOURCE]
    missing = tmp_path / "none.bin"
    with pytest.raises(ValueError, match=f"^star distance file {missing} does not exist$"):
        prepare(images, wcs, star_distances=str(missing))
    bad = tmp_path / "bad.bin"
    bad.write_bytes(b"VANTUDI1\1\0\0\0" + b"\0" * 30)
    with pytest.raises(RuntimeError, match=f"^failed to open {bad}: star distance catalog index is truncated$"):
        prepare(images, wcs, star_distances=str(bad))


STARS = with_distances(synthetic_stars(600, CENTRE[0], CENTRE[1], 1.2))


def cone_answer(cone, max_mag=16.0):
    from tap_fake import cone_members
    return csv_text(cone_members(STARS, *cone, max_mag), DISTANCE_COLUMNS)


def fill_cache(cache, wcs, cones=True, hipparcos=True):
    grid = vt.field_cone_grid(wcs, W, H)
    texts = []
    for cone in grid:
        texts.append(cone_answer(cone))
        if cones:
            (cache / vt.gaia_cache_names(cone, 16.0)[1]).write_text(texts[-1])
    image_cone = vt.image_sky_cone(wcs, W, H)
    if hipparcos:
        (cache / vt.gaia_cache_names(image_cone, 16.0)[2]).write_text(HIP_ANSWER)
    return grid, texts, cache / vt.gaia_cache_names(image_cone, 16.0)[0]


def fetching_note(wcs, count):
    ra, dec, radius = vt.image_sky_cone(wcs, W, H)
    return ("note", f"fetching Gaia DR3 distances within {radius:.2f} deg of ({ra:.4f}, {dec:+.4f}) in {count} cone(s)")


def test_cached_cones_run_the_online_road_offline(images, wcs, tmp_path):
    grid, texts, field_file = fill_cache(tmp_path, wcs)
    assert len(grid) == 5
    summary, events = prepare(images, wcs, gaia_cache=str(tmp_path))
    merged = vt.sources_merge_csv_answers(texts)
    count = len(vt.sources_parse_distance_csv(merged))
    assert events == [fetching_note(wcs, 5), ("note", f"{count} Gaia stars")]
    assert field_file.read_text() == merged and summary["gaia_stars"] == count > 100
    assert summary["hipparcos_stars"] == 1
    # Overlapping cones give each star once.
    assert count == len({(s[0], s[1]) for s in vt.sources_parse_distance_csv(merged)})
    # The field file now serves alone: no cone file is read.
    for cone in grid:
        (tmp_path / vt.gaia_cache_names(cone, 16.0)[1]).unlink()
    _, events = prepare(images, wcs, gaia_cache=str(tmp_path))
    assert events == [("note", f"{count} Gaia stars from {field_file}")]


def test_untrusted_cache_files_are_asked_again(images, wcs, tmp_path):
    grid, _, field_file = fill_cache(tmp_path, wcs)
    field_file.write_bytes(b"\xff\xfe not text")
    (tmp_path / vt.gaia_cache_names(grid[1], 16.0)[1]).write_text("no,columns\n")
    with pytest.raises(RuntimeError, match="^Gaia archive query failed: "):
        prepare(images, wcs, gaia_cache=str(tmp_path))


@pytest.fixture
def archives(monkeypatch):
    fake = gaia_archives(monkeypatch, STARS)
    fake.esa.columns = fake.gavo.columns = DISTANCE_COLUMNS
    fake.esa.phases = fake.gavo.phases = ["ERROR"]
    fake.release = threading.Event()
    with fake.server, fake.plain:
        yield fake
        fake.release.set()


def test_cones_fetched_at_most_four_at_once_and_cached(images, wcs, tmp_path, archives):
    gate = threading.Barrier(4, timeout=10)

    def four_together(request, stars):
        try:
            gate.wait()
        except threading.BrokenBarrierError:
            pass
        return None

    archives.esa.sync = four_together
    grid, texts, field_file = fill_cache(tmp_path, wcs, cones=False)
    summary, events = prepare(images, wcs, gaia_cache=str(tmp_path))
    assert archives.esa.most_in_flight == 4
    assert events[0] == fetching_note(wcs, 5)
    assert events[1:6] == [("note", f"  {k} cone(s) fetched") for k in range(1, 6)]
    for cone in grid:
        assert (tmp_path / vt.gaia_cache_names(cone, 16.0)[1]).read_text() == cone_answer(cone)
    assert summary["gaia_stars"] == len(vt.sources_parse_distance_csv(field_file.read_text()))
    assert sorted(query_circle(dict(r.form)["QUERY"])[:2] for r in archives.server.requests("POST")) == \
        sorted(tuple(c[:2]) for c in grid)


def test_failing_cone_fails_the_preparation_and_keeps_earlier_cones(images, wcs, tmp_path, archives):
    grid, _, field_file = fill_cache(tmp_path, wcs, cones=False)
    third = grid[2][:2]

    def fail_third(request, stars):
        if query_circle(dict(request.form)["QUERY"])[:2] == third:
            archives.release.wait(0.5)
            return text_reply("broken", 500)
        return None

    archives.esa.sync = archives.gavo.sync = fail_third
    with pytest.raises(RuntimeError, match="^Gaia archive query failed: "):
        prepare(images, wcs, gaia_cache=str(tmp_path))
    cached = [(tmp_path / vt.gaia_cache_names(c, 16.0)[1]).exists() for c in grid]
    assert cached[:2] == [True, True] and not cached[2] and not field_file.exists()
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".")]


def test_hipparcos_failure_only_warns(images, wcs, tmp_path, archives, monkeypatch):
    monkeypatch.setenv("VANTU_VIZIER_BASE", archives.server.origin)
    fill_cache(tmp_path, wcs, hipparcos=False)
    summary, events = prepare(images, wcs, gaia_cache=str(tmp_path))
    assert events[-1][0] == "warning"
    assert events[-1][1].startswith("no Hipparcos distances for the brightest stars: ")
    assert summary["hipparcos_stars"] == 0 and summary["gaia_stars"] > 100


def test_cancel_stops_a_slow_archive(images, wcs, tmp_path, archives):
    archives.esa.sync = lambda request, stars: archives.release.wait(60) and None
    fill_cache(tmp_path, wcs, cones=False)
    polls = []

    def cancel():
        polls.append(1)
        return len(polls) > 3

    with pytest.raises(RuntimeError, match="^stopped before finishing$"):
        prepare(images, wcs, cancel=cancel, gaia_cache=str(tmp_path))
    assert not archives.release.is_set()


def test_unwritable_cache_still_gives_rows(images, wcs, tmp_path, archives):
    blocker = tmp_path / "file"
    blocker.write_text("")
    summary, events = prepare(images, wcs, gaia_cache=str(blocker / "cache"))
    assert summary["gaia_stars"] > 100 and events[-1][0] == "warning"


def test_two_preparations_share_a_cache(images, wcs, tmp_path, archives):
    fill_cache(tmp_path, wcs, cones=False)
    results = []
    threads = [threading.Thread(target=lambda: results.append(prepare(images, wcs, gaia_cache=str(tmp_path))))
               for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 2 and results[0][0] == results[1][0]
    for path in tmp_path.iterdir():
        assert not path.name.startswith(".")
        if path.name.startswith("gaia-dr3"):
            vt.sources_parse_distance_csv(path.read_text())  # a cut answer raises
