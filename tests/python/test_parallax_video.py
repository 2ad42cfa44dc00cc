"""ParallaxVideo end to end on a small synthetic scene: construction, frames as arrays, the
render hook, iteration, the summary, reconfigure, the camera fit and the overlay."""

import _thread
import threading

import numpy as np
import pytest
from PIL import Image

import vantu
import vantu_testing as vt
from ffmpeg_fake import FakeFfmpeg
from object_catalog_files import make_object, v3_table

H, W = 64, 96
BASE = dict(distance_pc=500, unmatched_distance_pc=800, online=False, dust=False, size=(64, 36), seconds=1, fps=8)
LABEL_COLOUR = (240, 244, 248)


def gaussian_stars():
    yy, xx = np.mgrid[0:H, 0:W]
    stars = np.zeros((H, W, 3))
    for x, y in [(20, 15), (60, 40), (80, 10), (45, 50)]:
        stars += (0.8 * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / 4.0))[..., None]
    return np.clip(stars, 0, 1).astype(np.float32)


@pytest.fixture(scope="module")
def images():
    xx = np.arange(W)[None, :, None]
    starless = np.broadcast_to(0.05 + 0.1 * xx / W, (H, W, 3)).astype(np.float32)
    return starless, gaussian_stars()


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), 2.0)


@pytest.fixture(scope="module")
def video(images, wcs):
    return vantu.ParallaxVideo(*images, wcs, **BASE)


@pytest.fixture(scope="module")
def uniform(wcs):
    return np.full((H, W, 3), 0.2, np.float32), gaussian_stars()


def make(images, wcs, **options):
    return vantu.ParallaxVideo(*images, wcs, **{**BASE, **options})


def tone_map(light):
    light = np.maximum(light.astype(np.float32), 0)
    m = light.max(axis=-1, keepdims=True)
    with np.errstate(divide="ignore", invalid="ignore"):
        out = light * ((1 - np.exp(-m)) / m) * np.float32(255) + np.float32(0.5)
    return np.where(m > 0, np.clip(out, 0, 255), 0).astype(np.uint8)


# --- Construction ------------------------------------------------------------------------------


def test_arrays_and_png_files_construct(images, wcs, tmp_path):
    paths = []
    for name, image in zip(("starless", "stars"), images):
        path = tmp_path / f"{name}.png"
        Image.fromarray((image * 255 + 0.5).astype(np.uint8)).save(path)
        paths.append(path)
    from_files = vantu.ParallaxVideo(str(paths[0]), paths[1], wcs, **BASE)
    from_arrays = make(images, wcs)
    assert len(from_files) == len(from_arrays) == from_arrays.frame_count == 8
    assert from_files.size == (64, 36) and from_files.fps == 8


def test_option_error_comes_before_a_missing_file(wcs, tmp_path):
    with pytest.raises(ValueError, match="^dolly must be at least 0 and below 1$"):
        vantu.ParallaxVideo(str(tmp_path / "missing.png"), str(tmp_path / "missing.png"), wcs, dolly=2.0)
    with pytest.raises(FileNotFoundError, match="^failed to open .*missing.png: "):
        vantu.ParallaxVideo(str(tmp_path / "missing.png"), str(tmp_path / "missing.png"), wcs, **BASE)


def test_class_docstrings():
    doc = vantu.ParallaxVideo.__doc__
    assert doc.startswith("A prepared parallax video: the stars of a starless image and its stars\n"
                          "placed at their Gaia distances, galaxies lifted onto the far field, the\n"
                          "dust mapped, and a camera move fitted to the image.\n\n")
    assert "`vantu.solve_blind(...).wcs`" in doc
    assert vantu.ParallaxFrames.__doc__ == "The frames of a ParallaxVideo in order, each a (height, width, 3) uint8 array."


def test_wcs_must_be_a_wcs(images):
    with pytest.raises(TypeError, match="wcs"):
        vantu.ParallaxVideo(*images, "not a wcs", **BASE)


def test_cancel_and_callback_errors_during_construction(images, wcs, default_sigint):
    with pytest.raises(RuntimeError, match="^stopped before finishing$"):
        make(images, wcs, cancel=lambda: True)

    def interrupt(event):
        _thread.interrupt_main()

    with pytest.raises(KeyboardInterrupt):
        make(images, wcs, progress=interrupt)

    def progress(event):
        raise KeyError("heard")

    with pytest.raises(KeyError, match="heard"):
        make(images, wcs, progress=progress)


# --- Frames --------------------------------------------------------------------------------------


def test_iteration(video):
    frames = list(video)
    assert len(frames) == video.frame_count
    for frame in frames:
        assert frame.shape == (36, 64, 3) and frame.dtype == np.uint8
        assert frame.flags.c_contiguous and frame.flags.writeable
    assert np.array_equal(frames[3], video.frame(3))
    spent = iter(video)
    assert len(list(spent)) == video.frame_count and list(spent) == []
    assert iter(spent) is spent
    with pytest.raises(TypeError):
        vantu.ParallaxFrames()


def test_concurrent_next_is_refused(images, wcs):
    # Two threads advance one iterator; frames are drawn with the interpreter lock released, so
    # the second thread finds the iterator borrowed.
    v = make(images, wcs, seconds=8, quality="high")
    frames = iter(v)
    barrier = threading.Barrier(2)
    outcome = {"frames": 0}

    def advance():
        barrier.wait()
        while True:
            try:
                next(frames)
                outcome["frames"] += 1
            except StopIteration:
                return
            except RuntimeError as error:
                outcome["error"] = str(error)

    threads = [threading.Thread(target=advance) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert outcome["error"] == "Already borrowed"
    assert outcome["frames"] == len(v)  # a refused next does not move the index


@pytest.mark.parametrize("index", [0, 5, 7])
def test_four_channel_formats(video, index):
    rgb = video.frame(index)
    rgba = video.frame(index, "rgba")
    bgra = video.frame(index, format="bgra")
    assert np.array_equal(rgba[..., :3], rgb) and np.array_equal(bgra[..., 2::-1], rgb)
    assert (rgba[..., 3] == 255).all() and (bgra[..., 3] == 255).all()
    assert rgba.flags.c_contiguous and rgba.shape == (36, 64, 4)


def test_arrays_are_independent(video):
    first = video.frame(2)
    first[:] = 0
    assert video.frame(2).any()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda v: v.frame(8), ValueError, "^frame 8 is past the video's 8 frames$"),
        (lambda v: v.frame(8, "xyz"), ValueError, "^frame 8 is past"),
        (lambda v: v.frame(0, "RGB"), ValueError, 'got "RGB"$'),
        (lambda v: v.frame(-1), OverflowError, None),
        (lambda v: v.frame(1.5), TypeError, "index"),
        (lambda v: v.frame(0, 3), TypeError, "format"),
        (lambda v: v.render(lambda a, i: None, format="RGB"), ValueError, 'got "RGB"$'),
    ],
)
def test_frame_errors(video, call, error, message):
    with pytest.raises(error, match=message):
        call(video)


@pytest.mark.parametrize(
    "answer, delivered, result",
    [
        (lambda i: None, 8, True),
        (lambda i: 0, 8, True),
        (lambda i: False, 1, False),
        (lambda i: False if i == 7 else [], 8, False),
    ],
)
def test_render_stops_only_on_false(video, answer, delivered, result):
    seen = []
    events = []

    def on_frame(array, index):
        seen.append(index)
        assert len(events) == index  # progress is told after on_frame returns
        if index == 3:
            assert np.array_equal(array, video.frame(3))
        return answer(index)

    assert video.render(on_frame, progress=events.append) is result
    assert seen == list(range(delivered))
    assert events == [{"kind": "frame", "done": i + 1, "total": 8} for i in range(delivered)]


def test_render_cancel_and_raising_callbacks(video):
    seen = []
    assert video.render(lambda a, i: seen.append(i), cancel=lambda: True) is False and seen == []

    def progress(event):
        raise KeyError("progress")

    with pytest.raises(KeyError, match="progress"):
        video.render(lambda a, i: seen.append(i), progress=progress)
    assert seen == [0]

    def on_frame(array, index):
        raise IndexError("on_frame")

    with pytest.raises(IndexError, match="on_frame"):
        video.render(on_frame)


def test_render_formats(video):
    arrays = []
    video.render(lambda a, i: arrays.append(a), format="bgra")
    assert all(np.array_equal(a[..., 2::-1], video.frame(i)) for i, a in enumerate(arrays))


def test_frames_are_the_same_on_1_and_8_workers(images, wcs):
    results = []
    for workers in (1, 8):
        vt.limit_workers(workers)
        try:
            v = make(images, wcs, quality="high", labels=[(30, 20, "Vega")])
            results.append([v.frame(i) for i in range(len(v))])
        finally:
            vt.limit_workers(0)
    assert all(np.array_equal(a, b) for a, b in zip(*results))


def test_threads_on_two_videos_of_one_scene(video):
    other = video.reconfigure(**{k: v for k, v in BASE.items() if k in ("size", "seconds", "fps")}, dolly=0.2)
    expected = {id(v): [v.frame(i) for i in range(len(v))] for v in (video, other)}
    failures = []

    def draw(v):
        for i in range(len(v)):
            if not np.array_equal(v.frame(i), expected[id(v)][i]):
                failures.append(i)

    threads = [threading.Thread(target=draw, args=(v,)) for v in (video, other, video, other)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# --- Summary and reconfigure -------------------------------------------------------------------

SUMMARY_KEYS = ["detected_stars", "gaia_stars", "hipparcos_stars", "gaia_matches", "with_distance",
                "background_distance_pc", "background_basis", "background_focus", "unmatched_distance_pc",
                "flying_stars", "galaxies_lifted", "dust_transmission", "labelled_objects", "fit"]


def test_summary(video):
    summary = video.summary
    assert list(summary) == SUMMARY_KEYS
    assert list(summary["fit"]) == ["zoom", "pan", "lead", "truck", "stops", "inside"]
    assert summary["dust_transmission"] is None and summary["background_distance_pc"] == 500.0
    assert summary["fit"]["inside"] is True and summary["fit"]["lead"] == (1.0, 1.0)
    summary["detected_stars"] = -1
    assert video.summary["detected_stars"] == 4 and video.summary is not video.summary


def test_reconfigure(images, wcs):
    parent = make(images, wcs)
    child = parent.reconfigure(dust=None, pan=0.5, size=(64, 36), seconds=1, fps=8)
    a, b = parent.summary, child.summary
    assert {k: v for k, v in a.items() if k not in ("labelled_objects", "fit")} == \
        {k: v for k, v in b.items() if k not in ("labelled_objects", "fit")}
    assert b["fit"]["pan"][0] == 0.5 and a["fit"]["pan"][0] == 0.0
    defaults = parent.reconfigure()
    assert defaults.size == (1920, 1080) and defaults.fps == 30 and parent.size == (64, 36)
    del parent
    assert child.frame(len(child) - 1).shape == (36, 64, 3)


@pytest.mark.parametrize(
    "options, first",
    [
        ({"dust": False}, "dust"),
        ({"online": None, "distance_pc": 20, "dust": True}, "distance_pc"),
        ({"dust": True, "distance_pc": 20}, "dust"),
    ],
)
def test_reconfigure_refuses_scene_options(video, options, first):
    with pytest.raises(ValueError, match=f"^{first} changes the prepared scene; make a new ParallaxVideo for it$"):
        video.reconfigure(**options)


# --- Camera fit ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "options",
    [
        dict(focus=(4.0, 4.0), dolly=0.8, pan=1.0, truck=0.3),
        dict(tour=["10,10 zoom=1.2 pan=1 hold=0.2 travel=0.3", "85,55 dolly=0.5 pan=1 hold=0.2 travel=0.3",
                   "48,32 hold=0.2 travel=0.3"]),
    ],
    ids=["single move", "tour"],
)
def test_hard_requests_stay_inside(uniform, wcs, options):
    events = []
    v = make(uniform, wcs, progress=events.append, **options)
    assert v.summary["fit"]["inside"] is True
    for frame in v:
        assert (frame.max(axis=-1) > 0).all()
    notes = [e["message"] for e in events if e["kind"] == "note"]
    assert any("so every" in n or "reduced" in n or "later" in n for n in notes), notes


# --- Overlay -------------------------------------------------------------------------------------


def test_user_label_is_drawn_with_a_halo(images, wcs):
    plain = make(images, wcs, dolly=0.0)
    labelled = make(images, wcs, dolly=0.0, labels=[(30, 20, "Vega")])
    a, b = plain.frame(0).astype(int), labelled.frame(0).astype(int)
    changed = np.abs(a - b).sum(axis=-1) > 0
    assert changed.any()
    near_label = (np.abs(b - LABEL_COLOUR).sum(axis=-1) < 60) & changed
    darker = (b.sum(axis=-1) < a.sum(axis=-1)) & changed
    assert near_label.any() and darker.any()


def test_watermark_ends_a_text_size_from_the_corner(images, wcs):
    plain = make(images, wcs)
    marked = make(images, wcs, watermark="vantu")
    changed = np.abs(plain.frame(0).astype(int) - marked.frame(0).astype(int)).sum(axis=-1) > 0
    rows, cols = np.nonzero(changed)
    text_size = 14.0
    # The halo and anti-aliasing reach a few pixels past the text itself.
    assert 64 - text_size - 4 <= cols.max() <= 64 - text_size + 4
    assert 36 - text_size - 4 <= rows.max() <= 36 - text_size + 0.3 * 0.8 * text_size + 4


def test_tour_title_rises_into_place(images, wcs):
    stops = ["30,30 hold=0.5 travel=0.5", "60,30 hold=0.5 travel=0.5"]
    titled = make(images, wcs, size=(96, 64), tour=[stops[0] + ' title="Orion"', stops[1]], tour_titles=True)
    plain = titled.reconfigure(size=(96, 64), tour=stops, fps=8)
    assert len(titled) == len(plain)

    def title_rows(i):
        changed = np.abs(titled.frame(i).astype(int) - plain.frame(i).astype(int)).sum(axis=-1) > 0
        return np.nonzero(changed.any(axis=1))[0]

    shown = [i for i in range(len(titled)) if title_rows(i).size]
    assert shown
    # While fading in, the title sits lower than where it comes to rest.
    assert title_rows(shown[0]).max() >= title_rows(shown[-1] if len(shown) == 1 else shown[1]).max()


def test_missing_glyph_warns_once(images, wcs):
    events = []
    make(images, wcs, labels=[(30, 20, "5 €"), (40, 20, "€ again")], progress=events.append)
    warnings = [e["message"] for e in events if e["kind"] == "warning" and "typeface" in e["message"]]
    assert warnings == ['the labels\' typeface (Inter, Latin and Greek letters) has no "€"; they are left blank']


def test_overlay_without_a_catalogue_only_warns(images, wcs, tmp_path, monkeypatch):
    monkeypatch.setenv("LOCALAPPDATA", str(tmp_path))  # the default search finds no catalog
    events = []
    v = make(images, wcs, overlay=True, progress=events.append)
    assert v.summary["labelled_objects"] == 0
    assert any(e["message"].startswith("no catalogued objects labelled: ") for e in events)


@pytest.fixture
def catalogue(wcs, tmp_path):
    path = tmp_path / "objects.bin"
    objects = []
    for i, (x, y) in enumerate([(30.0, 20.0), (70.0, 45.0)]):
        ra, dec = wcs.pixel_to_world(x, y)
        objects.append(make_object(kind=1, ra_deg=ra, dec_deg=dec, major_axis_arcmin=0.3,
                                   designation=f"M {i + 1}", common_name=f"Nebula {i + 1}"))
    path.write_bytes(v3_table(objects))
    return path


def test_overlay_labels_catalogued_objects(images, wcs, catalogue):
    events = []
    labelled = make(images, wcs, dolly=0.0, overlay=True, objects=str(catalogue), progress=events.append)
    assert labelled.summary["labelled_objects"] == 2
    assert "2 catalogued objects in the field to label" in [e["message"] for e in events]
    plain = labelled.reconfigure(dolly=0.0, size=(64, 36), seconds=1, fps=8)
    assert plain.summary["labelled_objects"] == 0
    assert any((labelled.frame(i) != plain.frame(i)).any() for i in range(len(plain)))


def test_automatic_tour_is_planned_with_the_scene(images, wcs, catalogue):
    events = []
    v = make(images, wcs, auto_tour=True, objects=str(catalogue), progress=events.append)
    notes = [e["message"] for e in events if e["kind"] == "note"]
    assert any(n.startswith("an automatic tour of ") for n in notes), notes
    assert len(v.summary["fit"]["stops"]) >= 2 and v.frame_count > 8


def test_nothing_to_draw_is_the_tone_mapped_light(wcs):
    # A uniform display value turns into light and back through the tone map unchanged.
    value = np.float32(0.2)
    flat = np.full((H, W, 3), value, np.float32)
    v = make((flat, np.zeros_like(flat)), wcs)
    light = -np.log1p(-value.astype(np.float64))
    expected = tone_map(np.full((36, 64, 3), light, np.float32))
    assert all(np.array_equal(frame, expected) for frame in v)


@pytest.mark.parametrize("workers", [1, 2, 8])
def test_write_through_ffmpeg_sends_the_drawn_frames_in_order(images, wcs, tmp_path, workers):
    # Frames are drawn a few at a time ahead of ffmpeg into reused buffers: each must arrive
    # whole, in order, and as frame(i) draws it, whatever the pool.
    fake = FakeFfmpeg(tmp_path / "bin", keep_input=True)
    v = make(images, wcs, quality="high", labels=[(30, 20, "Vega")], dolly=0.3, fps=24)
    expected = b"".join(v.frame(i).tobytes() for i in range(len(v)))
    vt.limit_workers(workers)
    try:
        assert v.write(tmp_path / "clip.mp4", ffmpeg=str(fake.path)) is True
    finally:
        vt.limit_workers(0)
    assert fake.input_path.read_bytes() == expected


def test_write_png_frames_are_the_drawn_frames(video, tmp_path):
    events = []
    assert video.write(tmp_path / "frames", encoder="png", progress=events.append) is True
    names = sorted(p.name for p in (tmp_path / "frames").iterdir())
    assert names == [f"frame-{i:05d}.png" for i in range(len(video))]
    for i, name in enumerate(names):
        assert np.array_equal(np.asarray(Image.open(tmp_path / "frames" / name).convert("RGB")), video.frame(i))
    assert [e["done"] for e in events if e["kind"] == "frame"] == list(range(1, len(video) + 1))
    assert video.write(tmp_path / "stopped", encoder="png", cancel=lambda: True) is False
