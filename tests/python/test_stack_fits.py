"""stack_fits, choose_reference and checkpoint_depths on rendered star fields written with astropy:
one-call stacks against the same run through LiveStacker, the entry's checks in their order, and
the reference choice."""
import os

import numpy as np
import pytest
from astropy.io import fits

import vantu
from live_stack_files import HEIGHT, WIDTH, frame_at, rotated_about_centre, star_field, write_fits
from registration_fields import render, star_positions

WCS_CARDS = dict(CTYPE1="RA---TAN", CTYPE2="DEC--TAN", CRPIX1=100.0, CRPIX2=75.0, CRVAL1=150.0, CRVAL2=2.0,
                 CDELT1=-0.0003, CDELT2=0.0003)
FIGURES = ("matched_stars", "registration_rms_pixels", "registration_drift_pixels", "scale", "rotation_degrees",
           "translation_x", "translation_y", "normalization_mean_gain", "normalization_mean_offset",
           "overlap_fraction", "integrated_fraction")


@pytest.fixture(scope="module")
def lights(tmp_path_factory):
    """Light files by name. A gradient lowers a frame's reference score: "weak" falls below 70 % of
    the best and ranks last; the others rank in their given order. "turned" has the best score but
    is a quarter turn from every other frame, so it never registers; "sky" has no stars and no score."""
    folder = tmp_path_factory.mktemp("lights")
    field = star_field()
    slope = np.arange(WIDTH) / WIDTH - 0.5
    frames = {
        "weak": frame_at(field, (1.0, 0.0, 1.0, -3.0), 4) + 6 * slope,
        "turned": rotated_about_centre(field, 95, 1),
        "a": frame_at(field, (1.0, 0.0, 3.0, 2.0), 2) + 2 * slope,
        "b": frame_at(field, (1.0, 0.0, -2.0, 1.0), 3),
        "sky": np.random.default_rng(1).normal(100, 2, (HEIGHT, WIDTH)),
    }
    paths = {name: write_fits(folder / f"{name}.fits", data, EXPTIME=60.0) for name, data in frames.items()}
    paths["reference_image"] = write_fits(folder / "reference_image.fits", field[2], **WCS_CARDS)
    paths["bias"] = write_fits(folder / "bias.fits", np.full((HEIGHT, WIDTH), 5.0), IMAGETYP="Master Bias")
    paths["dark"] = write_fits(folder / "dark.fits", np.full((HEIGHT, WIDTH), 1.5), IMAGETYP="Master Dark",
                               EXPTIME=30.0)
    paths["flat"] = write_fits(folder / "flat.fits", np.full((HEIGHT, WIDTH), 1000.0) * (1 + 0.1 * slope),
                               IMAGETYP="Master Flat")
    return paths


def live_stacker_run(images, output, reference, reference_image, **masters):
    """The stack stack_fits promises, built by hand: (reference light, dispositions)."""
    if reference_image is None:
        k = 0 if reference == "first" else vantu.choose_reference(images).reference_index
        stacker = vantu.LiveStacker(images[k], **masters)
        first_push = 1
    else:
        ranking = [0] if reference == "first" else vantu.choose_reference(images).ranking
        candidates = [images[i] for i in ranking[:5]]
        stacker, selection = vantu.LiveStacker.open_fits_with_reference_image_candidates(
            reference_image, candidates, **masters)
        k = images.index(candidates[selection.index])
        first_push = 0
    order = [images[k]] + images[:k] + images[k + 1:]
    dispositions = [stacker.push_fits(path) for path in order[first_push:]]
    stacker.finish(output=output)
    return order[0], dispositions


def disposition_fields(d):
    return (str(d.source), d.accepted, d.reason) + tuple(getattr(d, name) for name in FIGURES)


def read_stack(path):
    with fits.open(path) as hdul:
        return hdul[0].data.view(np.uint32).copy(), list(hdul[0].header.items())


@pytest.mark.parametrize("names, reference, with_image, masters, reference_light, accepted", [
    (["b", "turned", "a"], "first", False, False, "b", [False, True]),
    (["weak", "a", "b"], "auto", False, False, "a", [True, True]),
    # an image without a score is never the reference, but it is pushed
    (["sky", "b", "a"], "auto", False, False, "b", [False, True]),
    (["a", "weak", "b"], "first", True, False, "a", [True, True, True]),
    # the best-ranked light does not register onto the reference image; the second-ranked does
    (["weak", "turned", "a", "b"], "auto", True, False, "a", [True, True, False, True]),
    (["b", "a", "weak"], "first", False, True, "b", [True, True]),
])
def test_stack_fits_is_the_live_stacker_run(lights, tmp_path, names, reference, with_image, masters,
                                            reference_light, accepted):
    images = [lights[name] for name in names]
    reference_image = lights["reference_image"] if with_image else None
    calibration = dict(bias=lights["bias"], dark=lights["dark"], flat=lights["flat"],
                       dark_exposure_seconds=60.0) if masters else {}
    result = vantu.stack_fits(images, str(tmp_path / "one_call.fits"), reference=reference,
                              reference_image=reference_image, **calibration)
    expected_light, expected = live_stacker_run(images, tmp_path / "live.fits", reference, reference_image,
                                                **calibration)

    assert str(result.reference_light) == expected_light == lights[reference_light]
    assert [d.accepted for d in result.frames] == accepted
    assert [disposition_fields(d) for d in result.frames] == [disposition_fields(d) for d in expected]
    for d in result.frames:
        assert (d.reason is None) == d.accepted
        assert all((getattr(d, name) is None) != d.accepted for name in FIGURES)
    data, header = read_stack(tmp_path / "one_call.fits")
    live_data, live_header = read_stack(tmp_path / "live.fits")
    np.testing.assert_array_equal(data, live_data)
    assert header == live_header
    cards = dict(header)
    integrated = sum(accepted) + (0 if with_image else 1)
    assert (result.accepted_frames, result.rejected_frames) == (integrated, accepted.count(False))
    assert (cards["STACKCNT"], cards["STACKREJ"]) == (result.accepted_frames, result.rejected_frames)
    assert (result.width, result.height, result.channels) == (WIDTH, HEIGHT, 1)
    assert str(result.output) == str(tmp_path / "one_call.fits")
    assert (cards.get("CRVAL1"), cards.get("CRVAL2")) == ((150.0, 2.0) if with_image else (None, None))


def test_defaults_and_an_xisf_output(lights, tmp_path):
    images = [lights["a"], lights["b"]]
    default = vantu.stack_fits(images, tmp_path / "default.fits")
    explicit = vantu.stack_fits(images, tmp_path / "explicit.fits", options=vantu.StackOptions(), reference="first")
    (data, header), (explicit_data, explicit_header) = read_stack(tmp_path / "default.fits"), read_stack(
        tmp_path / "explicit.fits")
    np.testing.assert_array_equal(data, explicit_data)
    assert header == explicit_header
    assert [disposition_fields(d) for d in default.frames] == [disposition_fields(d) for d in explicit.frames]
    # a light that is also the reference image is allowed
    xisf = vantu.stack_fits(images, tmp_path / "stack.xisf", reference_image=lights["a"])
    assert xisf.accepted_frames == 2
    with open(tmp_path / "stack.xisf", "rb") as handle:
        assert handle.read(8) == b"XISF0100"


# ---- checks before any file is read, in their order ----

@pytest.fixture
def spelled(lights, tmp_path, monkeypatch):
    """A working folder holding the reference image, a link to it and two missing lights."""
    monkeypatch.chdir(tmp_path)
    with open(lights["reference_image"], "rb") as source, open("ref.fits", "wb") as target:
        target.write(source.read())
    os.symlink(tmp_path / "ref.fits", "link.fits")
    return tmp_path


def missing(*names):
    return [f"missing_{name}.fits" for name in names]


CHECKS = [
    # (images, output, keywords, exception, message); `lights` names are looked up
    (missing("a"), "out.fits", dict(reference="Auto"), ValueError, "stack_fits requires at least two light frames"),
    (missing("a", "b"), "out.fits", dict(reference="Auto"), ValueError, 'reference must be "first" or "auto", not Auto'),
    (missing("a", "b"), "out.fits", dict(reference=" auto"), ValueError,
     'reference must be "first" or "auto", not  auto'),
    (missing("a", "b"), "missing_a.fits", dict(dark_exposure_seconds=60.0), ValueError,
     "dark_exposure_seconds requires dark"),
    (missing("a", "b"), "./missing_b.fits", {}, ValueError, "output path must not refer to an input frame"),
    (missing("a", "b"), "flat.fits", dict(flat="./flat.fits"), ValueError,
     "output path must not refer to an input frame"),
    (missing("a", "b") + ["./missing_a.fits"], "out.fits", {}, ValueError, "duplicate input path ./missing_a.fits"),
    (missing("a", "b"), "out.fits", dict(bias="ref.fits", dark="link.fits"), ValueError,
     "duplicate input path link.fits"),
    (missing("a", "b"), "ref.fits", dict(reference_image="./ref.fits"), ValueError,
     "output path must not refer to the reference image"),
    (missing("a", "b"), "{cwd}/ref.fits", dict(reference_image="ref.fits"), ValueError,
     "output path must not refer to the reference image"),
    (missing("a", "b"), "link.fits", dict(reference_image="ref.fits"), ValueError,
     "output path must not refer to the reference image"),
    (missing("a", "b"), "out.fits", dict(reference_image="link.fits", bias="ref.fits"), ValueError,
     "duplicate input path ref.fits"),
    (missing("a", "b"), "out.png", {}, vantu.StackError,
     "stacking error: stack output out.png names a PNG file; stacked images are written as FITS or XISF"),
    (missing("a", "b"), "out.tiff", {}, vantu.StackError,
     "stacking error: stack output out.tiff names a TIFF file; stacked images are written as FITS or XISF"),
    ("ref.fits", "out.fits", {}, TypeError, "argument 'images': a list of file paths is needed; a single str is not one "),
    (missing("a", "b"), "out.fits", dict(reference=None), TypeError, "argument 'reference'"),
    (missing("a", "b"), "out.fits", dict(options="defaults"), TypeError, "argument 'options'"),
]


@pytest.mark.parametrize("images, output, keywords, exception, message", CHECKS)
def test_checks_in_order_before_any_file_is_read(spelled, images, output, keywords, exception, message):
    before = sorted(os.listdir(spelled))
    with pytest.raises(exception) as raised:
        vantu.stack_fits(images, output.format(cwd=spelled), **keywords)
    assert str(raised.value).startswith(message)
    assert exception is not ValueError or str(raised.value) == message
    assert sorted(os.listdir(spelled)) == before


def run_failure(lights, tmp_path, case):
    """(arguments, keywords) of a call that passes every check and fails while it runs."""
    images = [lights["a"], lights["b"]]
    if case == "missing master":
        return images, dict(flat=str(tmp_path / "no_flat.fits"))
    if case == "missing light":
        return [lights["a"], str(tmp_path / "no_light.fits"), lights["b"]], {}
    if case == "unaligned first":
        return [lights["turned"], lights["a"]], dict(reference_image=lights["reference_image"])
    if case == "nothing accepted":
        # the channel reference aligns, but no shifted light covers the whole grid
        return images, dict(reference_image=lights["reference_image"],
                            options=vantu.StackOptions(minimum_integrated_fraction=1.0))
    raise AssertionError(case)


@pytest.mark.parametrize("case, message", [
    ("missing master", "failed to read FITS frame {tmp}/no_flat.fits: "),
    ("missing light", "failed to read FITS frame {tmp}/no_light.fits: "),
    ("unaligned first", "stacking error: channel reference could not be aligned to the reference image: "
                        "rotation deviation 85.0"),
    ("nothing accepted", "stacking error: no light frames were accepted against the reference image"),
])
def test_run_failures_raise_stack_error_and_write_nothing(lights, tmp_path, case, message):
    images, keywords = run_failure(lights, tmp_path, case)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(vantu.StackError) as raised:
        vantu.stack_fits(images, tmp_path / "stack.fits", **keywords)
    assert isinstance(raised.value, RuntimeError) and len(raised.value.args) == 1
    assert raised.value.args[0].startswith(message.format(tmp=tmp_path))
    assert sorted(os.listdir(tmp_path)) == before


def test_nothing_accepted_fails_only_with_a_reference_image(lights, tmp_path):
    # opened from its reference frame the stack always holds that one frame
    result = vantu.stack_fits([lights["a"], lights["turned"]], tmp_path / "stack.fits")
    assert (result.accepted_frames, result.rejected_frames, len(result.frames)) == (1, 1, 1)
    assert not result.frames[0] and result.frames[0].reason.startswith("rotation deviation")


# ---- choose_reference and checkpoint_depths ----

def test_choose_reference_ranks_what_it_can_read(lights, tmp_path, monkeypatch):
    monkeypatch.chdir(os.path.dirname(lights["a"]))
    images = ["weak.fits", str(tmp_path / "gone.fits"), "turned.fits", "./a.fits"]
    choice = vantu.choose_reference(images, concurrency=0)
    assert (choice.reference_index, str(choice.reference_path), choice.ranking) == (2, "turned.fits", [2, 3, 0])
    assert choice.scores[1] is None and all(choice.scores[i] for i in (0, 2, 3))
    assert choice.scores[0].score < 0.7 * choice.scores[2].score <= choice.scores[3].score
    assert vantu.choose_reference(images).ranking == choice.ranking
    assert vantu.choose_reference([lights["b"]]).ranking == [0]


def test_choose_reference_refusals(tmp_path):
    with pytest.raises(ValueError, match="^choose_reference requires at least one image$"):
        vantu.choose_reference([])
    with pytest.raises(OverflowError):
        vantu.choose_reference([str(tmp_path / "a.fits")], concurrency=-1)
    with pytest.raises(TypeError, match="^argument 'images'"):
        vantu.choose_reference(str(tmp_path / "a.fits"))
    with pytest.raises(vantu.StackError) as raised:
        vantu.choose_reference([str(tmp_path / "a.fits"), str(tmp_path / "b.fits")])
    assert raised.value.args == ("stacking error: no frame could be scored as a reference",)


@pytest.mark.parametrize("total, depths", [
    (0, []), (1, [1]), (2, [1, 2]), (3, [1, 2, 3]), (8, [1, 2, 4, 8]), (9, [1, 2, 4, 8, 9]),
    (500, [1, 2, 4, 8, 16, 32, 64, 128, 256, 500]),
    (2**63, [2**i for i in range(63)] + [2**63]),
    (2**64 - 1, [2**i for i in range(64)] + [2**64 - 1]),
])
def test_checkpoint_depths(total, depths):
    assert vantu.checkpoint_depths(total) == depths


@pytest.mark.parametrize("total, exception", [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError),
                                              (None, TypeError)])
def test_checkpoint_depths_refusals(total, exception):
    # the binder names the argument in a TypeError only, as in every entry
    with pytest.raises(exception, match="^argument 'total'" if exception is TypeError else None):
        vantu.checkpoint_depths(total)


def test_colour_lights_keep_white_stars_white_under_global_normalization(tmp_path):
    """Two RGGB lights of white stars, the second shifted by 1.4 columns: after demosaicing its
    measured and interpolated samples lie on the other mosaic phases, and its gains must not
    follow them (the stack's star colours stay those of normalization "none", about 1.008)."""
    width, height = 2000, 1100  # some millions of pixels, where a sparse sampling grid is used
    rng = np.random.default_rng(8)
    points, fluxes = star_positions(150, width, height, rng, margin=40, spacing=30)
    paths = []
    for k, shift in enumerate([(0.0, 0.0), (1.4, 0.3)]):
        sky = render(points + np.array(shift), fluxes * 20, width, height, sigma=2.0, sky=800.0)
        mosaic = rng.poisson(sky) + rng.normal(0, 5, sky.shape)
        paths.append(write_fits(tmp_path / f"light{k}.fits", mosaic, BAYERPAT="RGGB"))
    vantu.stack_fits(paths, tmp_path / "stack.fits")
    stack = np.moveaxis(fits.getdata(tmp_path / "stack.fits").astype(np.float64), 0, -1)
    flux = np.zeros(3)
    for x, y in points:
        cx, cy = int(round(x)), int(round(y))
        ring = np.concatenate([stack[cy - 14:cy - 10, cx - 14:cx + 15], stack[cy + 11:cy + 15, cx - 14:cx + 15]])
        flux += (stack[cy - 8:cy + 9, cx - 8:cx + 9] - np.median(ring.reshape(-1, 3), axis=0)).sum(axis=(0, 1))
    assert flux[0] / flux[1] == pytest.approx(1.0, abs=0.02) and flux[2] / flux[1] == pytest.approx(1.0, abs=0.02)
