"""stack_fits over a night's lights: every light's header and length checked before any work, lights
that differ from the reference light set aside with a reason and one warning, and the first frames,
which go in before the online rejection has statistics, judged again once every frame is in."""
import os
import warnings
from pathlib import Path

import numpy as np
import pytest
from astropy.io import fits

import vantu
import vantu_testing as vt
from live_stack_files import HEIGHT, WIDTH, frame_at, star_field, write_fits

SHIFTS = [(0, 0), (2.4, 1.3), (-1.6, 2.7), (3.5, -2.2), (-2.3, -0.6), (1.2, 2.5), (-2.7, 1.4), (2.6, -2.5),
          (0.3, 1.8), (-1.4, -2.3), (2.8, 2.6), (1.5, -0.7)]


def trail(rows, amplitude=40.0):
    """A satellite trail along a frame row: a Gaussian profile 1 px wide across the whole frame."""
    y = np.arange(HEIGHT)[:, None]
    return amplitude * np.exp(-((y - rows) ** 2) / 2.0) * np.ones((1, WIDTH))


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """(paths, trail rows on the reference grid, paths of the same lights without trails): twelve
    lights, a trail in each of the first five (the reference and the four pushed before the test
    has five samples), each at its own row."""
    folder = tmp_path_factory.mktemp("night")
    field = star_field()
    rows = [30, 52, 74, 96, 118]
    paths, clean = [], []
    for i, (tx, ty) in enumerate(SHIFTS):
        data = frame_at(field, (1.0, 0.0, float(tx), float(ty)), 10 + i)
        clean.append(write_fits(folder / f"clean_{i:02}.fits", data, EXPTIME=60.0, IMAGETYP="Light"))
        if i < len(rows):
            data = data + trail(rows[i] - ty)  # the frame's row that lands on the reference's
        paths.append(write_fits(folder / f"light_{i:02}.fits", data, EXPTIME=60.0, IMAGETYP="Light"))
    return paths, rows, clean


def test_trails_in_the_first_five_lights_are_rejected(night, tmp_path):
    paths, rows, clean = night
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing is set aside, so nothing is said
        result = vantu.stack_fits(paths, tmp_path / "stack.fits")
    vantu.stack_fits(clean, tmp_path / "clean.fits")
    left = fits.getdata(tmp_path / "stack.fits").astype(np.float64) - fits.getdata(tmp_path / "clean.fits")
    left -= np.median(left[134:146])  # rows no trail reaches: the levels the trails moved
    sigma = 2.0 / np.sqrt(len(paths))  # the stack's noise
    along = [float(np.median(left[row, 8:-8])) / sigma for row in rows]
    assert result.accepted_frames == len(paths)
    assert max(abs(value) for value in along) < 0.5, along
    # each trail's core, a whole row of its frame, counts where it was refused
    pushed = result.frames[:4]
    assert all(frame.rejected_samples >= WIDTH - 8 for frame in pushed)
    assert all(frame.accepted_samples + frame.rejected_samples <= WIDTH * HEIGHT for frame in pushed)
    assert result.rejected_samples - sum(frame.rejected_samples for frame in result.frames) >= WIDTH - 8


def test_rejudging_leaves_good_samples_alone(night, tmp_path):
    _, _, clean = night
    result = vantu.stack_fits(clean[5:], tmp_path / "clean.fits")
    reference = result.rejected_samples - sum(frame.rejected_samples for frame in result.frames)
    early = [reference] + [frame.rejected_samples for frame in result.frames[:4]]
    later = np.mean([frame.rejected_samples for frame in result.frames[4:]])
    # The reference is not resampled and the others are, at other phases: their star cores differ
    # by more than the noise, which must not count against the first frames.
    assert max(early) < later / 2, (early, later)


def test_the_none_rejection_refuses_nothing(night, tmp_path):
    paths = night[0]
    plain = vantu.stack_fits(paths, tmp_path / "plain.fits", options=vantu.StackOptions(rejection="none"))
    assert plain.rejected_samples == 0 and all(frame.rejected_samples == 0 for frame in plain.frames)


# ---- lights that cannot be read are found before any work ----

def truncated_data(path):
    with open(path, "r+b") as handle:
        handle.truncate(os.path.getsize(path) - 2880)


def truncated_header(path):
    with open(path, "r+b") as handle:
        handle.truncate(2880 // 2)


def not_an_image(path):
    Path(path).write_bytes(b"not an image" * 400)


def copy_fits(source, target):
    Path(target).write_bytes(Path(source).read_bytes())


def copy_as_xisf(source, target):
    data = fits.getdata(source)
    vt.save_image(target, data.shape[1], data.shape[0], 1, np.asarray(data, np.float32).tobytes(), [], "xisf")


@pytest.mark.parametrize("extension, damage, cause", [
    ("fits", truncated_data, "FITS frame {}: malformed FITS: data runs past EOF"),
    ("fits", truncated_header, "FITS frame {}: not a FITS file"),
    ("fits", not_an_image, "FITS frame {}: not a FITS file"),
    ("fits", os.remove, "FITS frame {}: io error: "),
    ("xisf", truncated_data, "XISF frame {}: malformed XISF: attachment 4096:120000 is outside the file"),
    ("xisf", truncated_header, "XISF frame {}: malformed XISF: XML header runs past EOF"),
    ("xisf", not_an_image, "XISF frame {}: not an XISF 1.0 file"),
])
def test_an_unreadable_light_is_refused_before_any_work(night, tmp_path, extension, damage, cause):
    paths = night[0]
    damaged = str(tmp_path / f"zz_damaged.{extension}")
    (copy_as_xisf if extension == "xisf" else copy_fits)(paths[6], damaged)
    damage(damaged)
    before = sorted(os.listdir(tmp_path))
    # found ahead of the masters too, which are loaded before the first light is read
    with pytest.raises(vantu.StackError) as raised:
        vantu.stack_fits(paths[:3] + [damaged], tmp_path / "stack.fits", flat=str(tmp_path / "no_flat.fits"))
    assert str(raised.value).startswith("failed to read " + cause.format(damaged))
    assert sorted(os.listdir(tmp_path)) == before


# ---- lights unlike the reference light are set aside, with one warning ----

@pytest.mark.parametrize("cards, odd_cards, shape, reason", [
    ({}, {}, (100, 150), "size 150×100, the reference's 200×150"),
    (dict(XBINNING=1, YBINNING=1), dict(XBINNING=2, YBINNING=2), None, "binning 2×2, the reference's 1×1"),
    (dict(IMAGETYP="Light"), dict(IMAGETYP="Dark"), None, "frame type dark, the reference's light"),
    (dict(FILTER="L"), dict(FILTER="Ha"), None, 'filter "Ha", the reference\'s "L"'),
    (dict(FILTER="L", XBINNING=1, YBINNING=1), dict(FILTER="Ha", XBINNING=2, YBINNING=2), (100, 150),
     'size 150×100, the reference\'s 200×150; binning 2×2, the reference\'s 1×1; filter "Ha", the reference\'s "L"'),
])
def test_lights_unlike_the_reference_are_set_aside_with_what_differs(tmp_path, cards, odd_cards, shape, reason):
    field = star_field()
    paths = [write_fits(tmp_path / f"l{i}.fits", frame_at(field, (1.0, 0.0, float(i), 0.0), i), **cards)
             for i in range(3)]
    odd = frame_at(field, (1.0, 0.0, 1.0, 1.0), 9)
    if shape is not None:
        odd = odd[:shape[0], :shape[1]]
    paths.insert(2, write_fits(tmp_path / "odd.fits", odd, **{**cards, **odd_cards}))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = vantu.stack_fits(paths, tmp_path / "stack.fits")
    assert [frame.accepted for frame in result.frames] == [True, False, True]
    assert result.frames[1].reason == f"incompatible image: {reason}"
    assert (result.accepted_frames, result.rejected_frames) == (3, 1)
    assert fits.getheader(tmp_path / "stack.fits")["STACKREJ"] == 1
    assert [(w.category, str(w.message)) for w in caught] == [
        (UserWarning, f"set aside 1 of 4 light frames, listed in frames; the first: {paths[2]}: "
                      f"incompatible image: {reason}")]


def test_an_xisf_light_of_another_size_is_set_aside_unread(tmp_path):
    field = star_field()
    paths = [write_fits(tmp_path / f"l{i}.fits", frame_at(field, (1.0, 0.0, float(i), 0.0), i)) for i in range(3)]
    odd = str(tmp_path / "odd.xisf")
    data = np.ascontiguousarray(frame_at(field, (1.0, 0.0, 1.0, 1.0), 9)[:100, :150], np.float32)
    vt.save_image(odd, 150, 100, 1, data.tobytes(), [], "xisf")
    with pytest.warns(UserWarning, match="set aside 1 of 4 light frames"):
        result = vantu.stack_fits(paths[:2] + [odd] + paths[2:], tmp_path / "stack.fits")
    assert result.frames[1].reason == "incompatible image: size 150×100, the reference's 200×150"


# ---- what to pass instead ----

@pytest.mark.parametrize("images, given", [("lights", "a single str"), (Path("lights"), "a single path (PosixPath)")])
def test_a_folder_name_is_not_a_list_of_lights(tmp_path, images, given):
    message = (f"a list of file paths is needed; {given} is not one (for the frames of a folder pass e.g. "
               'sorted(glob.glob("lights/*.fits")))')
    for call in (lambda: vantu.stack_fits(images, tmp_path / "stack.fits"),
                 lambda: vantu.build_bias(images, tmp_path / "bias.fits"),
                 lambda: vantu.choose_reference(images)):
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == f"argument 'images': {message}"


def test_a_light_without_exposure_is_named_when_the_dark_is_scaled(night, tmp_path):
    paths = night[0]
    bare = write_fits(tmp_path / "bare.fits", fits.getdata(paths[7]))
    masters = dict(bias=write_fits(tmp_path / "bias.fits", np.full((HEIGHT, WIDTH), 1.0), IMAGETYP="Master Bias"),
                   dark=write_fits(tmp_path / "dark.fits", np.full((HEIGHT, WIDTH), 2.0), IMAGETYP="Master Dark",
                                   EXPTIME=30.0))
    with pytest.raises(vantu.StackError) as raised:
        vantu.stack_fits([bare] + paths[8:10], tmp_path / "stack.fits", **masters)
    assert str(raised.value) == (f"calibration error: light frame {bare}: "
                                 "light exposure is required when scaling a master dark")
