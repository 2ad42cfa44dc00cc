"""LiveStacker from Python: opening, pushing, snapshots, depth readings, finishing, the calibration
query and the stacks aligned to a shared reference image, on rendered star fields written with
astropy."""
import os
import threading
import warnings

import numpy as np
import pytest
from astropy.io import fits
from astropy.wcs import WCS

import vantu
import vantu_testing as vt
from depth_reference import depth_oracle
from live_stack_files import HEIGHT, WIDTH, frame_at, rotated_about_centre, star_field, write_fits
from registration_fields import render, star_positions

F32 = np.float32
FINISHED = "live stack has already been finished"
WCS_CARDS = dict(CTYPE1="RA---TAN", CTYPE2="DEC--TAN", CRPIX1=100.0, CRPIX2=75.0, CRVAL1=150.0, CRVAL2=2.0,
                 CDELT1=-0.0003, CDELT2=0.0003)


@pytest.fixture(scope="module")
def field():
    return star_field()


def no_rejection():
    return vantu.StackOptions(rejection="none")


def shifted_back(frame, dx, dy):
    """The frame on the reference grid for an integer shift: NaN where it has no pixel."""
    out = np.full_like(frame, np.nan)
    h, w = frame.shape[:2]
    ys, yd = (slice(0, h - dy), slice(dy, h)) if dy >= 0 else (slice(-dy, h), slice(0, h + dy))
    xs, xd = (slice(0, w - dx), slice(dx, w)) if dx >= 0 else (slice(-dx, w), slice(0, w + dx))
    out[yd, xd] = frame[ys, xs]
    return out


# ---- opening, pushing and finishing ----

def test_finished_file_is_the_mean_of_the_shifted_frames(field, tmp_path):
    reference = write_fits(tmp_path / "reference.fits", field[2], **WCS_CARDS)
    stacker = vantu.LiveStacker(reference, options=no_rejection())
    assert repr(stacker) == "LiveStacker(shape=200x150x1, accepted_frames=1, rejected_frames=0)"
    assert stacker.reference_integrated is True
    frames = [field[2]]
    for seed, (dx, dy) in enumerate([(3, -2), (-4, 5)]):
        # a frame whose stars sit (dx, dy) from the reference's
        frame = frame_at(field, (1.0, 0.0, -dx, -dy), seed)
        disposition = stacker.push_fits(write_fits(tmp_path / f"light{seed}.fits", frame))
        assert disposition and disposition.reason is None and disposition.matched_stars >= 20
        assert disposition.translation_x == pytest.approx(-dx, abs=0.02)
        frames.append(shifted_back(frame, -dx, -dy))
    output = tmp_path / "stack.fits"
    result = stacker.finish(output=str(output))
    assert repr(stacker) == "LiveStacker(finished=True)"
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        stacker.accepted_frames
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        stacker.finish()

    expected = np.nanmean(np.stack(frames), axis=0)
    with fits.open(output) as hdul:
        written, header = hdul[0].data.astype(F32), hdul[0].header
    np.testing.assert_array_equal(written, result.image)
    interior = (slice(10, -10), slice(10, -10))
    # sub-pixel registration error stays inside the noise of one frame
    assert np.nanmax(np.abs(written[interior] - expected[interior]) / (1 + np.abs(expected[interior]))) < 0.05
    sky = np.abs(expected[interior] - 100) < 5
    # the fitted shift is off by about 1e-3 px and the normalization by as little: far below the
    # frame noise of 2
    np.testing.assert_allclose(written[interior][sky], expected[interior][sky], atol=0.15)
    assert (header["STACKCNT"], header["STACKREJ"]) == (3, 0)
    assert list(WCS(header).wcs.crval) == [150.0, 2.0]
    assert (result.accepted_frames, result.coverage.max()) == (3, 3)


def test_a_mosaic_with_masters_stacks_into_three_channels(field, tmp_path):
    cards = dict(INSTRUME="CamA", BAYERPAT="RGGB")
    bias = write_fits(tmp_path / "bias.fits", np.full((HEIGHT, WIDTH), 5.0), IMAGETYP="Master Bias", **cards)
    flat = write_fits(tmp_path / "flat.fits", np.full((HEIGHT, WIDTH), 1000.0), IMAGETYP="Master Flat", **cards)
    reference = write_fits(tmp_path / "reference.fits", field[2] + 5, **cards, **WCS_CARDS)
    stacker = vantu.LiveStacker(reference, bias=bias, flat=flat, options=no_rejection())
    assert repr(stacker) == "LiveStacker(shape=200x150x3, accepted_frames=1, rejected_frames=0)"
    light = write_fits(tmp_path / "light.fits", frame_at(field, (1.0, 0.0, 2.0, -4.0), 3) + 5, **cards)
    assert stacker.push_fits(light).accepted
    output = tmp_path / "stack.fits"
    result = stacker.finish(output=output)
    assert result.image.shape == (HEIGHT, WIDTH, 3) and result.coverage.max() == 2
    with fits.open(output) as hdul:
        assert hdul[0].data.shape == (3, HEIGHT, WIDTH) or hdul[0].data.shape == (HEIGHT, WIDTH, 3)
        assert (hdul[0].header["STACKCNT"], hdul[0].header["STACKREJ"]) == (2, 0)


def test_a_flipped_frame_is_accepted_and_a_quarter_turn_rejected(field, tmp_path):
    stacker = vantu.LiveStacker(write_fits(tmp_path / "reference.fits", field[2]))
    flipped = stacker.push_fits(write_fits(tmp_path / "flipped.fits", rotated_about_centre(field, 178, 1)))
    assert flipped.accepted and flipped.rotation_degrees == pytest.approx(178, abs=0.05)
    turned = stacker.push_fits(write_fits(tmp_path / "turned.fits", rotated_about_centre(field, 95, 2)))
    assert not turned and turned.reason.startswith("rotation deviation 85.0")
    assert turned.reason.endswith("exceeds 10.000deg")
    assert turned.matched_stars is None and turned.scale is None and turned.accepted_samples is None
    assert (stacker.accepted_frames, stacker.rejected_frames) == (2, 1)


# ---- a frame of other stars ----

def test_a_frame_of_another_field_is_refused_by_both_stackers(tmp_path):
    """300 stars on 400 x 400: a wrong transform matches a dozen of them by chance, within the
    match count and RMS limits."""
    size = 400
    (points, fluxes), (others, other_fluxes) = [
        star_positions(300, size, size, np.random.default_rng(seed), margin=8, spacing=8) for seed in (71, 1003)]
    lights = [write_fits(tmp_path / f"{name}.fits", render(p, f, size, size, np.random.default_rng(i), noise=2.0))
              for i, (name, p, f) in enumerate([("reference", points, fluxes),
                                                ("shifted", points + [5.3, -2.1], fluxes),
                                                ("other", others, other_fluxes)])]
    stacker = vantu.LiveStacker(lights[0])
    assert stacker.push_fits(lights[1]).matched_stars > 150
    refused = stacker.push_fits(lights[2])
    assert not refused and refused.reason.startswith("registration failed: match not significant: "), refused.reason
    result = vantu.stack_fits(lights, str(tmp_path / "stack.fits"))
    assert [d.reason for d in result.frames] == [None, refused.reason]
    assert (result.accepted_frames, result.rejected_frames) == (2, 1)


# ---- a BAYERPAT that names no layout ----

def bayer_lights(field, tmp_path, value):
    cards = {} if value is None else {"BAYERPAT": value}
    return [write_fits(tmp_path / f"light{seed}.fits", frame_at(field, (1.0, 0.0, dx, 0.0), seed), **cards)
            for seed, dx in enumerate([0.0, 2.0, -3.0, 1.0])]


def stack_warnings(caught):
    return [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


@pytest.mark.parametrize("value, named", [("RGB", '"RGB"'), (3, "3"), ("rggb ", None), ("", None), (None, None)])
def test_a_bayer_pattern_card_that_names_no_layout_is_warned_of_once(field, tmp_path, value, named):
    lights = bayer_lights(field, tmp_path, value)
    expected = [] if named is None else [f"BAYERPAT {named} names no Bayer layout; the frames are stacked as one channel"]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        stacker = vantu.LiveStacker(lights[0])
        assert stacker.push_fits(lights[1]).accepted
        dispositions, _ = stacker.push_fits_pipelined(lights[2:])
        assert all(dispositions)
    assert stack_warnings(caught) == expected
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = vantu.stack_fits(lights, str(tmp_path / "stack.fits"))
    assert stack_warnings(caught) == expected and result.accepted_frames == 4
    assert result.channels == (3 if value == "rggb " else 1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vantu.LiveStacker.open_fits_with_reference_image(lights[0], lights[1])
    assert stack_warnings(caught) == expected


# ---- path rules ----

@pytest.fixture
def spelled(tmp_path, monkeypatch):
    """One file in three spellings: relative, absolute through a dot, and a symbolic link."""
    monkeypatch.chdir(tmp_path)
    os.symlink(tmp_path / "reference.fits", tmp_path / "link.fits")
    return {"relative": "reference.fits", "absolute": str(tmp_path / "." / "reference.fits"),
            "symlink": str(tmp_path / "link.fits")}


@pytest.mark.parametrize("spelling", ["relative", "absolute", "symlink"])
def test_one_file_in_three_spellings(field, tmp_path, spelled, spelling):
    path = write_fits(tmp_path / "reference.fits", field[2])
    other = spelled[spelling]
    with pytest.raises(ValueError, match=f"^duplicate input path {other}$"):
        vantu.LiveStacker(path, flat=other)
    stacker = vantu.LiveStacker(path)
    with pytest.raises(ValueError, match=f"^FITS frame {other} has already been used by this stack$"):
        stacker.push_fits(other)
    with pytest.raises(ValueError, match="^output path must not refer to a stack input or calibration master$"):
        stacker.finish(output=other)
    assert stacker.finish().accepted_frames == 1


def test_pushed_files_are_used_once_and_a_missing_one_may_come_later(field, tmp_path):
    stacker = vantu.LiveStacker(write_fits(tmp_path / "reference.fits", field[2]))
    flat_sky = write_fits(tmp_path / "flat_sky.fits", np.full((HEIGHT, WIDTH), 100.0))
    assert stacker.push_fits(flat_sky).reason.startswith("registration failed: ")
    with pytest.raises(ValueError, match="has already been used by this stack"):
        stacker.push_fits(tmp_path / "." / "flat_sky.fits")
    late = tmp_path / "late.fits"
    with pytest.raises(vantu.StackError, match="^failed to read FITS frame .*late.fits: "):
        stacker.push_fits(late)
    assert (stacker.accepted_frames, stacker.rejected_frames) == (1, 1)
    write_fits(late, frame_at(field, (1.0, 0.0, 1.0, 1.0), 4))
    assert stacker.push_fits(late).accepted
    with pytest.raises(ValueError, match="output path must not refer to a stack input"):
        stacker.finish(output=late)


def test_a_failed_write_leaves_the_stack_live(field, tmp_path):
    stacker = vantu.LiveStacker(write_fits(tmp_path / "reference.fits", field[2]))
    with pytest.raises(vantu.StackError, match="stacking error: .*PNG"):
        stacker.finish(output=tmp_path / "stack.png")
    with pytest.raises(FileNotFoundError, match="^cannot write .*missing/stack.fits: folder .*missing does not exist$"):
        stacker.finish(output=tmp_path / "missing" / "stack.fits")
    assert repr(stacker) == "LiveStacker(shape=200x150x1, accepted_frames=1, rejected_frames=0)"
    before = stacker.snapshot()
    result = stacker.finish(output=tmp_path / "stack.fits")
    np.testing.assert_array_equal(result.image, before.image)
    assert not os.path.exists(tmp_path / "missing")


def test_an_exposure_override_needs_its_dark(tmp_path):
    with pytest.raises(ValueError, match="^dark_exposure_seconds requires dark$"):
        vantu.LiveStacker(tmp_path / "never-read.fits", dark_exposure_seconds=60.0)
    with pytest.raises(TypeError, match="^argument 'options': "):
        vantu.LiveStacker(tmp_path / "never-read.fits", options={})


# ---- prepared pixels ----

@pytest.mark.parametrize("make, error, message", [
    (lambda f: np.zeros((100, 100, 4), F32), ValueError,
     r"^image arrays must have shape \(height, width\) or \(height, width, 3\)$"),
    (lambda f: f.T, ValueError, "^image arrays must be C-contiguous$"),
    (lambda f: f.astype(np.float64), TypeError, "^argument 'reference': "),
    (lambda f: np.zeros((0, 5), F32), ValueError, "^invalid image: "),
])
def test_from_array_refusals(field, make, error, message):
    with pytest.raises(error, match=message):
        vantu.LiveStacker.from_array(make(field[2]))


def test_prepared_stack_takes_arrays_only(field, tmp_path):
    stacker = vantu.LiveStacker.from_array(field[2])
    with pytest.raises(vantu.StackError, match="^stacking error: this stack was started from prepared pixels; "):
        stacker.push_fits(tmp_path / "missing.fits")  # refused before any file is read
    disposition = stacker.push(frame_at(field, (1.0, 0.0, 2.0, 1.0), 5))
    assert disposition and disposition.source is None and disposition.accepted_samples > 0
    colour = stacker.push(np.ascontiguousarray(np.repeat(field[2][:, :, None], 3, axis=2)))
    assert not colour and colour.reason == "incompatible image: frame has 3 channel(s) but stack has 1"
    assert (stacker.accepted_frames, stacker.rejected_frames) == (2, 1)
    stacker.finish(output=tmp_path / "reference-free.fits")  # no inputs to protect
    with pytest.raises(TypeError, match="^argument 'image': "):
        stacker.push(field[2].astype(np.float64))
    with pytest.raises(vantu.StackError, match=f"^stacking error: {FINISHED}$"):
        stacker.push(field[2])
    for call in (stacker.snapshot, stacker.measure_depth, lambda: stacker.push_fits("x.fits"),
                 lambda: stacker.compatible_calibration(vantu.FrameSignature()),
                 lambda: stacker.save_context(tmp_path / "finished.vantu")):
        with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
            call()
    assert not (tmp_path / "finished.vantu").exists()


def test_snapshot_copies_and_coverage_rules(field):
    stacker = vantu.LiveStacker.from_array(
        field[2], options=vantu.StackOptions(minimum_integrated_fraction=0.0, minimum_overlap=0.0))
    half = field[2] + F32(2)
    half[: HEIGHT // 2] = np.nan
    stacker.push(half)
    snapshot = stacker.snapshot()
    assert repr(snapshot) == "StackSnapshot(shape=200x150x1, accepted_frames=2, rejected_frames=0)"
    assert (snapshot.width, snapshot.height, snapshot.channels) == (WIDTH, HEIGHT, 1)
    image = snapshot.image
    assert image.dtype == F32 and image.shape == (HEIGHT, WIDTH) and snapshot.coverage.dtype == np.uint32
    image[:] = 0
    assert snapshot.image is not snapshot.image and snapshot.image[0, 0] == field[2][0, 0]
    assert snapshot.variance[0, 0] == 0 and snapshot.coverage[0, 0] == 1 and snapshot.coverage[-1, -1] == 2
    assert not snapshot.rejected_samples.any()


# ---- depth ----

def accumulator_depth(mean, coverage):
    h, w = mean.shape[:2]
    channels = 1 if mean.ndim == 2 else mean.shape[2]
    return vt.measure_accumulator_depth(np.asarray(mean, F32).tobytes(), np.asarray(coverage, np.uint32).tobytes(),
                                        w, h, channels)


@pytest.mark.parametrize("shape", [(1026, 70), (514, 60, 3), (40, 40)])
def test_depth_matches_the_numpy_reading(shape):
    rng = np.random.default_rng(sum(shape))
    mean = rng.normal(50.0, 3.0, shape).astype(F32)
    mean[rng.random(shape) < 0.01] = np.nan
    mean[rng.random(shape) < 0.001] = 5000.0
    coverage = rng.choice([0, 7, 7, 7, 7, 7, 7, 8], shape).astype(np.uint32)
    if shape == (40, 40):
        mean[:] = rng.normal(50.0, 3.0, shape)
        coverage[:] = 3
    engine, want = accumulator_depth(mean, coverage), depth_oracle(mean, coverage)
    assert engine is not None and want is not None
    np.testing.assert_allclose(engine[0], want[0], rtol=1e-9)
    np.testing.assert_allclose(engine[1:], want[1:], rtol=1e-9)


def test_depth_sigma_is_the_noise():
    rng = np.random.default_rng(7)
    mean = rng.normal(200.0, 4.0, (600, 500)).astype(F32)
    noise = accumulator_depth(mean, np.ones(mean.shape, np.uint32))[1]
    assert abs(noise / 4.0 - 1) < 0.03


@pytest.mark.parametrize("case", ["two rows", "30 x 30", "one empty channel", "constant", "short lists"])
def test_depth_cannot_be_read(case):
    rng = np.random.default_rng(3)
    shape = {"two rows": (2, 4000), "30 x 30": (30, 30)}.get(case, (60, 60, 3) if case == "one empty channel" else (60, 60))
    mean = rng.normal(10.0, 1.0, shape).astype(F32)
    coverage = np.ones(shape, np.uint32)
    if case == "one empty channel":
        mean[:, :, 1] = np.nan
    elif case == "constant":
        mean[:] = 10.0
    elif case == "short lists":
        coverage[:, ::2] = 2  # no horizontal neighbour has the centre's coverage
    assert accumulator_depth(mean, coverage) is None


def test_measure_depth_of_a_stack(field):
    stacker = vantu.LiveStacker.from_array(field[2])
    stacker.push(frame_at(field, (1.0, 0.0, 1.0, 2.0), 8))
    reading = stacker.measure_depth()
    snapshot = stacker.snapshot()
    channel_noise, noise, background, signal = depth_oracle(snapshot.image, snapshot.coverage)
    assert reading.frames == stacker.accepted_frames == 2
    assert reading.channel_noise == pytest.approx(channel_noise, rel=1e-9)
    assert (reading.noise, reading.background, reading.signal) == pytest.approx((noise, background, signal), rel=1e-9)
    assert reading.snr == reading.signal / reading.noise
    assert repr(reading) == (f"SnrSample(frames=2, noise={reading.noise:.4f}, signal={reading.signal:.4f}, "
                             f"snr={reading.snr:.2f})")


# ---- calibration query ----

@pytest.fixture(scope="module")
def calibrated(field, tmp_path_factory):
    folder = tmp_path_factory.mktemp("masters")
    sensor = dict(INSTRUME="CamA")
    bias = write_fits(folder / "bias.fits", np.zeros((HEIGHT, WIDTH)), IMAGETYP="Master Bias", **sensor)
    dark = write_fits(folder / "dark.fits", np.full((HEIGHT, WIDTH), 1.0), IMAGETYP="Master Dark", EXPTIME=300.0,
                      **{"CCD-TEMP": -10.0}, **sensor)
    flat = write_fits(folder / "flat.fits", np.ones((HEIGHT, WIDTH)), IMAGETYP="Master Flat", FILTER="Ha", **sensor)
    reference = write_fits(folder / "reference.fits", field[2] + 1, EXPTIME=300.0, FILTER="Ha",
                           **{"CCD-TEMP": -10.0}, **sensor)
    return dict(bias=bias, dark=dark, flat=flat, reference=reference, folder=folder)


@pytest.mark.parametrize("masters, light, tolerances, kept, dropped", [
    ((), {}, None, [], []),
    (("bias", "dark", "flat"), {"camera": "cama"}, None, ["bias", "dark", "flat"], []),
    (("dark",), {"camera": "CamA", "exposure_seconds": 120.0}, None, [],
     ["dark set aside: exposure light=120s master=300s"]),
    (("dark",), {"camera": "CamA", "exposure_seconds": 300.25}, None, ["dark"], []),
    (("dark",), {"camera": "CamA", "camera_temp_c": -5.0}, None, [],
     ["dark set aside: temperature light=-5C master=-10C"]),
    (("dark",), {"camera": "CamA", "camera_temp_c": -5.0}, {"dark_temperature_c": 5.0}, ["dark"], []),
    (("bias", "flat"), {"camera": "CamA", "filter": "OIII"}, None, ["bias"], ["flat set aside: "]),
    (("bias", "dark"), {}, None, [], ["bias set aside: ", "dark set aside: "]),
])
def test_compatible_calibration(calibrated, masters, light, tolerances, kept, dropped):
    given = {name: calibrated[name] for name in masters}
    stacker = vantu.LiveStacker(calibrated["reference"], **given)
    matching = vantu.MatchTolerances(**tolerances) if tolerances else None
    got_kept, got_dropped = stacker.compatible_calibration(vantu.FrameSignature(**light), matching)
    assert got_kept == kept
    assert len(got_dropped) == len(dropped)
    for text, start in zip(got_dropped, dropped):
        assert text.startswith(start)


def test_calibration_query_arguments(calibrated):
    stacker = vantu.LiveStacker(calibrated["reference"], dark=calibrated["dark"])
    with pytest.raises(TypeError, match="^argument 'tolerances': "):
        stacker.compatible_calibration(vantu.FrameSignature(), {})
    with pytest.raises(TypeError, match="^argument 'light': "):
        stacker.compatible_calibration("light")


# ---- stacks aligned to a reference image ----

def test_the_second_of_three_candidates_aligns(field, tmp_path):
    reference_image = write_fits(tmp_path / "reference_image.fits", field[2], **WCS_CARDS)
    sky = write_fits(tmp_path / "sky.fits", np.random.default_rng(1).normal(100, 2, (HEIGHT, WIDTH)))
    light = write_fits(tmp_path / "light.fits", frame_at(field, (1.0, 0.0, 3.0, 2.0), 9))
    never_read = str(tmp_path / "never_read.fits")
    stacker, selection = vantu.LiveStacker.open_fits_with_reference_image_candidates(
        reference_image, [sky, light, never_read])
    assert (selection.index, selection.path) == (1, type(selection.path)(light))
    [(index, path, reason)] = selection.skipped
    assert (index, str(path)) == (0, sky) and reason.startswith("registration failed: ")
    assert repr(selection) == f'ChannelReferenceSelection(index=1, path="{light}", skipped=1)'
    assert (stacker.accepted_frames, stacker.rejected_frames, stacker.reference_integrated) == (0, 0, False)
    assert stacker.measure_depth() is None
    empty = stacker.snapshot()
    assert np.isnan(empty.image).all() and not empty.coverage.any() and not empty.variance.any()
    assert stacker.push_fits(light).accepted
    with pytest.raises(ValueError, match="must not refer to a stack input"):
        stacker.finish(output=reference_image)
    output = tmp_path / "stack.fits"
    stacker.finish(output=output)
    assert list(WCS(fits.getheader(output)).wcs.crval) == [150.0, 2.0]


def test_reference_image_openers_refuse(field, tmp_path):
    mono = write_fits(tmp_path / "mono.fits", field[2])
    colour = write_fits(tmp_path / "colour.fits", np.stack([field[2]] * 3))
    with pytest.raises(vantu.StackError) as raised:
        vantu.LiveStacker.open_fits_with_reference_image_candidates(mono, [colour, mono])
    assert str(raised.value) == ("stacking error: channel reference could not be aligned to the reference image: "
                                 "incompatible image: frame has 3 channel(s) but stack has 1")
    with pytest.raises(ValueError, match="^at least one channel reference is required$"):
        vantu.LiveStacker.open_fits_with_reference_image_candidates(mono, [], dark_exposure_seconds=1.0)
    with pytest.raises(TypeError, match="^argument 'channel_references': a list of file paths is needed; a single str is not one "):
        vantu.LiveStacker.open_fits_with_reference_image_candidates(mono, mono)
    with pytest.raises(ValueError, match=f"^duplicate input path {mono}$"):
        vantu.LiveStacker.open_fits_with_reference_image(mono, colour, bias=mono)
    sky = write_fits(tmp_path / "sky.fits", np.random.default_rng(2).normal(100, 2, (HEIGHT, WIDTH)))
    with pytest.raises(vantu.StackError, match="^stacking error: channel reference could not be aligned to the "
                                               "reference image: registration failed: "):
        vantu.LiveStacker.open_fits_with_reference_image(mono, sky)


def test_a_mosaic_reference_image_gives_a_colour_grid(field, tmp_path):
    mosaic = write_fits(tmp_path / "mosaic.fits", field[2], BAYERPAT="RGGB")
    light = write_fits(tmp_path / "light.fits", np.stack([frame_at(field, (1.0, 0.0, 2.0, 2.0), 6)] * 3))
    stacker = vantu.LiveStacker.open_fits_with_reference_image(mosaic, light)
    assert repr(stacker) == "LiveStacker(shape=200x150x3, accepted_frames=0, rejected_frames=0)"


# ---- borrowing ----

class HeldPath:
    """A path whose conversion waits for `release`: a push holds its stacker meanwhile."""

    def __init__(self, path):
        self.path, self.converting, self.release = path, threading.Event(), threading.Event()

    def __fspath__(self):
        self.converting.set()
        self.release.wait()
        return str(self.path)


def test_a_call_during_a_blocked_push_fails_at_once(field, tmp_path):
    stacker = vantu.LiveStacker(write_fits(tmp_path / "reference.fits", field[2]))
    frame = tmp_path / "frame.fits"
    frame.write_bytes(b"SIMPLE  =                    T" + b" " * 50)
    held = HeldPath(frame)
    outcome = {}

    def push():
        try:
            outcome["value"] = stacker.push_fits(held)
        except Exception as error:  # noqa: BLE001 - the failure is what the test reads
            outcome["error"] = error

    thread = threading.Thread(target=push)
    thread.start()
    try:
        held.converting.wait()
        for call in (lambda: stacker.accepted_frames, lambda: stacker.push(field[2]), stacker.snapshot,
                     lambda: stacker.save_context(tmp_path / "during.vantu")):
            with pytest.raises(RuntimeError, match="[Bb]orrow"):
                call()
    finally:
        held.release.set()
        thread.join()
    assert isinstance(outcome.get("error"), vantu.StackError)
    assert (stacker.accepted_frames, stacker.rejected_frames) == (1, 0)


@pytest.mark.parametrize("member, bad_arguments, message", [
    ("save_context", dict(path=5), "Already mutably borrowed"),
    ("reintegrate", dict(sigma_low="three"), "Already mutably borrowed"),
    ("reintegrate_drizzled", dict(scale="two"), "Already mutably borrowed"),
    ("retain_frames_for_reintegration", dict(scratch_directory=5), "Already borrowed"),
])
def test_a_busy_stacker_refuses_before_it_converts_arguments(field, tmp_path, member, bad_arguments, message):
    stacker = vantu.LiveStacker.from_array(field[2])
    refusals = []

    class FramePath:
        """A path whose __fspath__ runs while push_fits holds the stacker."""
        def __fspath__(self):
            try:
                getattr(stacker, member)(**bad_arguments)
            except Exception as error:  # noqa: BLE001 - the refusal is what the test reads
                refusals.append((type(error), str(error)))
            return str(tmp_path / "missing.fits")

    with pytest.raises(vantu.StackError):
        stacker.push_fits(FramePath())
    assert refusals == [(RuntimeError, message)]


def test_snapshots_and_saves_run_together(field, tmp_path):
    stacker = vantu.LiveStacker.from_array(field[2])
    failures = []

    def read(index):
        for _ in range(20):
            try:
                stacker.snapshot()
                stacker.measure_depth()
                stacker.save_context(tmp_path / f"{index}.vantu")
            except Exception as error:  # noqa: BLE001
                failures.append(error)

    threads = [threading.Thread(target=read, args=(index,)) for index in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# ---- representations ----

def test_representations(field, tmp_path):
    folder = tmp_path / 'with "quote" and \\ backslash'
    folder.mkdir()
    reference = write_fits(folder / "reference.fits", field[2])
    light = write_fits(folder / "light.fits", frame_at(field, (1.0, 0.0, 1.0, 0.0), 2))
    stacker, selection = vantu.LiveStacker.open_fits_with_reference_image_candidates(reference, [light])
    accepted = stacker.push_fits(light)
    rejected = stacker.push(np.zeros((HEIGHT, WIDTH), F32))
    quoted = str(folder / "light.fits").replace("\\", "\\\\").replace('"', '\\"')
    assert repr(selection) == f'ChannelReferenceSelection(index=0, path="{quoted}", skipped=0)'
    assert repr(accepted) == (f"FrameDisposition(accepted=True, matched_stars={accepted.matched_stars}, "
                              f"rms_pixels={accepted.registration_rms_pixels:.3f})")
    assert repr(rejected) == f'FrameDisposition(accepted=False, reason="{rejected.reason}")'
    assert str(accepted.source) == light and isinstance(accepted.source, type(selection.path))
    assert repr(stacker) == "LiveStacker(shape=200x150x1, accepted_frames=1, rejected_frames=1)"


ODD_PATH = 'out "one" \\ two.fits'
ODD_QUOTED = '"out \\"one\\" \\\\ two.fits"'


@pytest.mark.parametrize("make, text", [
    (lambda: vt.pipeline_report(4, 1, 2), "PipelineReport(integrated=4, rejected=1, failed=2)"),
    (lambda: vt.reference_choice(2, ODD_PATH, [2, 0], [(10, 3.25, 100.0, 0.5, 7.0), None, (20, 2.5, 90.0, 0.25, 9.0)]),
     f"ReferenceChoice(reference_index=2, reference_path={ODD_QUOTED}, ranking=[2, 0])"),
    (lambda: vt.reference_choice(0, "a.fits", [], [None]).scores[0], None),
    (lambda: vt.reference_choice(0, "a.fits", [0], [(12, 2.25, 1.0, 0.0625, 3.1416)]).scores[0],
     "ReferenceScore(score=3.142, stars=12, median_star_area=2.2, background_variation=0.0625)"),
    (lambda: vt.stack_result(ODD_PATH, 3, 1, (40, 30, 3), "ref.fits", ["calibration failed: x"]),
     f"StackResult(output={ODD_QUOTED}, accepted_frames=3, rejected_frames=1, shape=40x30x3)"),
    (lambda: vt.stack_result("o.fits", 0, 1, (1, 1, 1), "r.fits", ["why \"not\""]).frames[0],
     'FrameDisposition(accepted=False, reason="why \\"not\\"")'),
])
def test_result_representations(make, text):
    made = make()
    assert (made if text is None else repr(made)) == text


def test_result_reads_are_fresh():
    choice = vt.reference_choice(1, "b.fits", [1], [None, (5, 1.0, 2.0, 3.0, 4.0)])
    assert choice.scores[0] is None and choice.scores[1] is not choice.scores[1]
    assert (choice.scores[1].stars, choice.scores[1].score) == (5, 4.0) and choice.ranking == [1]
    assert str(choice.reference_path) == "b.fits" and type(choice.reference_path).__name__.endswith("Path")
    result = vt.stack_result("o.fits", 0, 2, (4, 3, 1), "r.fits", ["a", "b"])
    assert [frame.reason for frame in result.frames] == ["a", "b"] and result.frames[0] is not result.frames[0]
    assert not result.frames[0] and result.frames[0].source is None
    assert (result.width, result.height, result.channels, str(result.reference_light)) == (4, 3, 1, "r.fits")
