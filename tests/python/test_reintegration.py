"""LiveStacker.retain_frames_for_reintegration and LiveStacker.reintegrate on the twelve
shifted star frames of reintegration_frames."""
import os
import re
import stat

import numpy as np
from astropy.io import fits
import pytest

import context_format as cf
import vantu
from batch_integration_reference import integrate
from reintegration_frames import (HEIGHT, SHIFTS, SKY, TRAIL_FRAMES, WIDTH, read_store_frame, shift_onto_reference,
                                  source_frames, trail_mask, write_frames)

KINDS = ["mono", "colour", "rggb"]
FINISHED = "live stack has already been finished"


def options(normalization="none", **more):
    return vantu.StackOptions(normalization=normalization, **more)


def build(paths, opts, retain=False, scratch=None):
    stacker = vantu.LiveStacker(paths[0], options=opts)
    if retain:
        stacker.retain_frames_for_reintegration(scratch_directory=scratch)
    for path in paths[1:]:
        assert stacker.push_fits(path).accepted
    return stacker


def store_directories(parent):
    return sorted(p for p in os.listdir(parent) if "vantu-reintegrate-" in p)


def arrays(snapshot):
    return [snapshot.image, snapshot.variance, snapshot.coverage, snapshot.rejected_samples]


def assert_same(a, b):
    for x, y in zip(arrays(a), arrays(b)):
        np.testing.assert_array_equal(x, y)
    assert (a.accepted_frames, a.rejected_frames) == (b.accepted_frames, b.rejected_frames)


@pytest.fixture(scope="module", params=KINDS)
def kept(request, tmp_path_factory):
    """(kind, paths, stacker keeping its frames in a store of a private TMPDIR, that TMPDIR)."""
    directory = tmp_path_factory.mktemp(request.param)
    temp = directory / "tmp"
    temp.mkdir()
    paths = write_frames(directory, request.param)
    previous = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = str(temp)
    try:
        stacker = build(paths, options(), retain=True)
    finally:
        if previous is None:
            del os.environ["TMPDIR"]
        else:
            os.environ["TMPDIR"] = previous
    return request.param, paths, stacker, temp


def kept_frames(temp):
    (directory,) = store_directories(temp)
    return [read_store_frame(temp / directory / f"frame-{i}.f32")[1] for i in range(len(SHIFTS))]


# ---- the result ----

def test_reintegration_equals_the_three_pass_oracle_and_removes_both_trails(kept):
    kind, _, stacker, temp = kept
    result = stacker.reintegrate()
    frames = np.stack(kept_frames(temp))
    oracle = integrate(frames)
    np.testing.assert_array_equal(result.coverage.ravel(), oracle["coverage"])
    np.testing.assert_array_equal(result.rejected_samples.ravel(), oracle["rejected"])
    np.testing.assert_allclose(result.image.ravel(), oracle["mean"], rtol=1e-6, atol=1e-4)
    np.testing.assert_allclose(result.variance.ravel(), oracle["variance"], rtol=1e-5, atol=1e-3)
    assert result.accepted_frames == 12 and result.rejected_frames == 0

    # every sample of either trail is rejected, wherever the trail lands on the grid
    channels = 1 if kind == "mono" else 3
    codes = oracle["codes"].reshape(12, HEIGHT, WIDTH, channels)
    core = [trail_mask(f) for f in TRAIL_FRAMES]
    if kind == "rggb":  # demosaicing smears the trail's edges; its middle row stays bright
        core = [mask & np.roll(mask, 1, 0) & np.roll(mask, -1, 0) for mask in core]
    for frame, mask in zip(TRAIL_FRAMES, core):
        landed = (shift_onto_reference(mask.astype(np.float32), SHIFTS[frame]) == 1) & \
            np.isfinite(frames[frame].reshape(HEIGHT, WIDTH, channels)).all(axis=2)
        assert landed.sum() > 50
        assert (codes[frame][landed] == 1).all()  # refused in the final pass
        assert (result.rejected_samples.reshape(HEIGHT, WIDTH, channels)[landed] >= 1).all()
        trail = frames[frame].reshape(HEIGHT, WIDTH, channels)[landed]
        assert (result.image.reshape(HEIGHT, WIDTH, channels)[landed] < (trail + SKY) / 2).all()


def test_reintegration_matches_the_oracle_on_the_shifted_sources(kept):
    """The kept frames are the sources on whole-pixel shifts, which registration fits to a
    small fraction of a pixel: close on the sky, far inside the noise of 2."""
    kind, _, stacker, temp = kept
    if kind == "rggb":
        pytest.skip("a mosaic is demosaiced before it is shifted")
    shifted = np.stack([shift_onto_reference(f, s) for f, s in zip(source_frames(kind), SHIFTS)])
    frames = np.stack(kept_frames(temp))
    # bilinear sampling a hair off a whole pixel loses the outermost row or column
    assert (np.isnan(frames) >= np.isnan(shifted)).all() and np.isfinite(frames).sum() > 0.97 * np.isfinite(shifted).sum()
    result = stacker.reintegrate().image.ravel()
    oracle = integrate(shifted)["mean"]
    sky = np.isfinite(oracle) & np.isfinite(result) & (np.abs(oracle - SKY) < 10)
    assert sky.mean() > 0.7
    # the edges lose a frame to the lost row or column, and a few close calls go the other way
    difference = np.abs(result[sky] - oracle[sky])
    assert np.median(difference) < 0.05 and np.quantile(difference, 0.98) < 1.0


def test_a_fresh_stack_reintegrates_to_its_reference(tmp_path):
    paths = write_frames(tmp_path, "colour")
    stacker = vantu.LiveStacker(paths[0], options=options())
    result = stacker.reintegrate()
    reference = source_frames("colour")[0]
    np.testing.assert_array_equal(result.image, reference)
    assert (result.coverage == 1).all() and (result.rejected_samples == 0).all() and result.accepted_frames == 1


# ---- the routes agree ----

@pytest.mark.parametrize("kind,normalization", [(k, "none") for k in KINDS] + [("mono", "local-background"),
                                                                                ("colour", "local-background")])
def test_band_and_whole_frame_routes_agree_bit_for_bit(kind, normalization, tmp_path):
    gradients = normalization == "local-background"
    paths = write_frames(tmp_path, kind, gradients=gradients)
    opts = options(normalization, local_tile_size=32)
    missing = str(tmp_path / "missing")
    kept = build(paths, opts, retain=True)
    plain = build(paths, opts)
    before = arrays(kept.snapshot())
    results = [kept.reintegrate(), kept.reintegrate(), kept.reintegrate(scratch_directory=missing),
               plain.reintegrate(scratch_directory=missing), plain.reintegrate(scratch_directory=missing),
               plain.reintegrate()]
    for other in results[1:]:
        assert_same(results[0], other)
    assert results[0].rejected_samples.sum() > 0
    for x, y in zip(before, arrays(kept.snapshot())):
        np.testing.assert_array_equal(x, y)
    assert kept.accepted_frames == 12


def test_frames_before_retention_are_prepared_into_the_store(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = vantu.LiveStacker(paths[0], options=options())
    for path in paths[1:6]:
        stacker.push_fits(path)
    stacker.retain_frames_for_reintegration(scratch_directory=tmp_path)
    for path in paths[6:]:
        stacker.push_fits(path)
    (directory,) = store_directories(tmp_path)
    assert sorted(os.listdir(tmp_path / directory)) == sorted(["frame-0.f32"] + [f"frame-{i}.f32" for i in range(6, 12)])
    first = stacker.reintegrate(scratch_directory=tmp_path / "unused")
    assert sorted(os.listdir(tmp_path / directory)) == sorted(f"frame-{i}.f32" for i in range(12))
    assert not (tmp_path / "unused").exists()
    assert_same(first, build(paths, options()).reintegrate())


# ---- the store on disk ----

def test_store_files_names_modes_and_lifetime(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    paths = write_frames(tmp_path, "colour")
    stacker = vantu.LiveStacker(paths[0], options=options("local-background", local_tile_size=32))
    stacker.retain_frames_for_reintegration()
    stacker.retain_frames_for_reintegration(scratch_directory=tmp_path / "ignored")
    (name,) = store_directories(tmp_path)
    assert name.startswith(f"vantu-reintegrate-{os.getpid()}-") and len(name) == len(f"vantu-reintegrate-{os.getpid()}-") + 6
    directory = tmp_path / name
    assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
    shape, frame0 = read_store_frame(directory / "frame-0.f32")
    assert shape == (WIDTH, HEIGHT, 3)
    reference = source_frames("colour")[0]
    np.testing.assert_array_equal(frame0, np.where(reference == 0, np.float32(0), reference))
    assert not np.signbit(frame0[frame0 == 0]).any()
    for path in paths[1:4]:
        stacker.push_fits(path)
    names = sorted(os.listdir(directory))
    assert names == sorted(f"frame-{i}.{e}" for i in range(4) for e in ("f32", "samples"))
    for file in names:
        assert stat.S_IMODE(os.stat(directory / file).st_mode) == 0o600
    count = np.fromfile(directory / "frame-2.samples", dtype="<u8", count=1)[0]
    assert os.path.getsize(directory / "frame-2.samples") == 8 + 4 * int(count) and count > 0
    assert os.path.getsize(directory / "frame-2.f32") == 24 + 4 * WIDTH * HEIGHT * 3
    stacker.finish()
    assert store_directories(tmp_path) == []

    other = vantu.LiveStacker(paths[0], options=options())
    other.retain_frames_for_reintegration(scratch_directory=tmp_path)
    (hidden,) = store_directories(tmp_path)
    assert hidden.startswith(f".vantu-reintegrate-{os.getpid()}-")
    del other
    assert store_directories(tmp_path) == []


def test_a_reintegration_scratch_store_lives_only_during_the_call(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = build(paths[:4], options())
    stacker.reintegrate(scratch_directory=tmp_path)
    assert store_directories(tmp_path) == []


def test_stacks_that_cannot_be_reintegrated_keep_nothing(tmp_path):
    paths = write_frames(tmp_path, "mono")
    pushed = vantu.LiveStacker(paths[0], options=options())
    pushed.push(source_frames("mono")[1])
    pushed.retain_frames_for_reintegration(scratch_directory=tmp_path)
    from_array = vantu.LiveStacker.from_array(source_frames("mono")[0], options=options())
    from_array.retain_frames_for_reintegration(scratch_directory=tmp_path)
    assert store_directories(tmp_path) == []


def test_a_stack_aligned_to_an_external_image_keeps_no_reference_frame(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = vantu.LiveStacker.open_fits_with_reference_image(paths[0], paths[1], options=options())
    stacker.retain_frames_for_reintegration(scratch_directory=tmp_path)
    (directory,) = store_directories(tmp_path)
    assert os.listdir(tmp_path / directory) == []
    for path in paths[1:]:
        assert stacker.push_fits(path).accepted
    assert len(os.listdir(tmp_path / directory)) == 11
    result = stacker.reintegrate()
    assert result.accepted_frames == 11 and result.rejected_samples.sum() > 0


def test_retention_refusals(tmp_path, monkeypatch):
    paths = write_frames(tmp_path, "mono")
    stacker = vantu.LiveStacker(paths[0], options=options())
    with pytest.raises(vantu.StackError, match="^stacking error: cannot make a directory for frames kept for "
                                               "reintegration: .* at path \".*missing"):
        stacker.retain_frames_for_reintegration(scratch_directory=tmp_path / "missing" / "deeper")
    monkeypatch.setenv("TMPDIR", str(tmp_path / "no-temp"))
    with pytest.raises(vantu.StackError, match="^stacking error: cannot make a directory for frames kept for "
                                               "reintegration: No such file or directory at path "
                                               + re.escape(f'"{tmp_path}/no-temp"') + "$"):
        stacker.retain_frames_for_reintegration()
    monkeypatch.undo()
    with pytest.raises(TypeError, match="argument 'scratch_directory'"):
        stacker.retain_frames_for_reintegration(scratch_directory=3)
    stacker.finish()
    with pytest.raises(vantu.StackError, match=f"^stacking error: {FINISHED}$"):
        stacker.retain_frames_for_reintegration()


# ---- failures ----

def touched(path):
    info = os.stat(path)
    os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns + 1_000_000_000))


def before_1970(path):
    os.utime(path, (-100, -100))


@pytest.mark.parametrize("retain,store", [(True, True), (False, True), (False, False)])
@pytest.mark.parametrize("change", [touched, before_1970])
def test_a_changed_source_fails_also_when_kept(retain, store, change, tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = build(paths[:5], options(), retain=retain)
    change(paths[3])
    with pytest.raises(vantu.StackError, match=f"^stacking error: {paths[3]} changed since it was stacked; "
                                               "rebuild the stack$"):
        stacker.reintegrate(scratch_directory=None if store else tmp_path / "missing")


def test_a_pushed_array_is_refused(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = build(paths[:3], options())
    stacker.push(source_frames("mono")[4])
    with pytest.raises(vantu.StackError, match="^stacking error: admitted frame 4 was supplied as pixels rather "
                                               "than read from a file$"):
        stacker.reintegrate()


def test_nothing_admitted(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = vantu.LiveStacker.open_fits_with_reference_image(paths[0], paths[1], options=options())
    with pytest.raises(vantu.StackError, match="^stacking error: batch stack frame count must fit a nonzero u32$"):
        stacker.reintegrate()


def test_contexts_saved_before_the_ledger_are_refused(tmp_path):
    paths = write_frames(tmp_path, "mono")
    saved = tmp_path / "stack.vantu"
    build(paths[:3], options()).save_context(saved)
    version, payload = cf.read_file(saved)
    metadata, sections = cf.parse_payload(version, payload)
    for old in (2, 1):
        path = tmp_path / f"v{old}.vantu"
        cf.write_older_version(path, old, metadata, sections)
        reopened = vantu.LiveStacker.open_context(str(path))
        with pytest.raises(vantu.StackError, match="^stacking error: this stack was resumed from a context saved "
                                                   "before admitted frames were recorded; rebuild it to reintegrate$"):
            reopened.reintegrate()
        reopened.retain_frames_for_reintegration(scratch_directory=tmp_path)
        assert store_directories(tmp_path) == []


@pytest.mark.parametrize("sigmas", [dict(sigma_low=0.0), dict(sigma_high=float("nan")), dict(sigma_high=1e-50),
                                    dict(sigma_low=-1), dict(sigma_high=float("inf")), dict(sigma_low=1e300)])
def test_invalid_sigmas(sigmas, tmp_path):
    stacker = vantu.LiveStacker(write_frames(tmp_path, "mono")[0], options=options())
    (name, value), = sigmas.items()
    with pytest.raises(ValueError, match=f"^argument '{name}': must be a finite number > 0.0, got "):
        stacker.reintegrate(**sigmas)


def test_a_subnormal_sigma_passes_and_arguments_are_checked(tmp_path):
    stacker = vantu.LiveStacker(write_frames(tmp_path, "mono")[0], options=options())
    assert stacker.reintegrate(sigma_high=1e-40, sigma_low=2).accepted_frames == 1
    with pytest.raises(TypeError, match="argument 'sigma_low'"):
        stacker.reintegrate(sigma_low="3")
    with pytest.raises(TypeError):
        stacker.reintegrate(3.0)
    stacker.finish()
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        stacker.reintegrate(sigma_low=0.0)


@pytest.mark.parametrize("sigma", [37.6, 40.0, 1e3, 1e30])
def test_a_sigma_whose_tail_underflows_clips_nothing(kept, sigma):
    _, _, stacker, temp = kept
    frames = np.stack(kept_frames(temp))
    for sigmas in (dict(sigma_low=sigma), dict(sigma_high=sigma), dict(sigma_low=sigma, sigma_high=sigma)):
        result = stacker.reintegrate(**sigmas)
        finite = np.isfinite(frames)
        np.testing.assert_array_equal((result.coverage + result.rejected_samples).ravel(), finite.sum(axis=0).ravel())
        if len(sigmas) == 2:
            assert (result.rejected_samples == 0).all()
            np.testing.assert_allclose(result.image.ravel(), np.nanmean(frames, axis=0).ravel(), rtol=1e-6)


def test_a_shortened_store_file(tmp_path):
    """The band route reports it; on the whole-frame route (forced by a pending frame whose
    store name is taken) the frame falls back to its source and the result is unchanged."""
    paths = write_frames(tmp_path, "mono")
    expected = build(paths, options()).reintegrate()

    band = build(paths, options(), retain=True, scratch=tmp_path)
    (directory,) = store_directories(tmp_path)
    frame0 = tmp_path / directory / "frame-0.f32"
    os.truncate(frame0, os.path.getsize(frame0) - 1)
    with pytest.raises(vantu.StackError, match=f"^stacking error: cannot read admitted frame 1 back from "
                                               f".*frame-0.f32: it does not match the stack's shape$"):
        band.reintegrate()
    del band

    chunk = build(paths[:11], options(), retain=True, scratch=tmp_path)
    (directory,) = store_directories(tmp_path)
    (tmp_path / directory / "frame-11.f32").write_bytes(b"taken")
    assert chunk.push_fits(paths[11]).accepted
    frame0 = tmp_path / directory / "frame-0.f32"
    os.truncate(frame0, os.path.getsize(frame0) - 1)
    assert_same(chunk.reintegrate(), expected)


def write_bias(path, value=5.0):
    header = fits.Header()
    header["IMAGETYP"] = "Master Bias"
    fits.PrimaryHDU(np.full((HEIGHT, WIDTH), value, np.float32), header=header).writeto(path)
    return str(path)


@pytest.fixture
def three_sources(tmp_path):
    """(paths, expected reintegration, write(sources) -> reopened stacker): a context whose
    ledger calibrates frames 0-3, 4-7 and 8-11 with three calibration sources, the last one
    the masters the stack holds; every source names a bias of the same values."""
    paths = write_frames(tmp_path, "mono")
    current = write_bias(tmp_path / "current.fits")
    stacker = vantu.LiveStacker(paths[0], bias=current, options=options())
    for path in paths[1:]:
        stacker.push_fits(path)
    expected = stacker.reintegrate()
    stacker.save_context(tmp_path / "one.vantu")
    version, payload = cf.read_file(tmp_path / "one.vantu")
    metadata, sections = cf.parse_payload(version, payload)
    records, (source,) = cf.decode_ledger(sections["ledger"])
    for i, record in enumerate(records):
        record["calibration_set"] = i // 4

    def write(sources):
        sections["ledger"] = cf.encode_ledger(records, sources + [source])
        path = tmp_path / "three.vantu"
        cf.write_file(path, version, cf.build_payload(version, sections["metadata_text"], sections))
        return vantu.LiveStacker.open_context(str(path))

    return tmp_path, expected, write


def test_earlier_calibration_sets_reload_from_their_paths(three_sources):
    directory, expected, write = three_sources
    first, second = write_bias(directory / "first.fits"), write_bias(directory / "second.fits")
    reopened = write([(first, None, None, None), (second, None, None, None)])
    assert_same(reopened.reintegrate(), expected)
    assert_same(reopened.reintegrate(scratch_directory=directory / "missing"), expected)
    os.remove(second)
    with pytest.raises(vantu.StackError, match="^failed to read FITS frame .*second.fits"):
        reopened.reintegrate()


def test_an_earlier_in_memory_calibration_source_is_refused(three_sources):
    directory, _, write = three_sources
    reopened = write([(write_bias(directory / "first.fits"), None, None, None), None])
    with pytest.raises(vantu.StackError, match="^stacking error: admitted frame 5 was calibrated with masters "
                                               "supplied in memory that have since been replaced$"):
        reopened.reintegrate()
