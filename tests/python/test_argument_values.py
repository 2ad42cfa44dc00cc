"""Argument values the shared conversions refuse for every entry, naming the argument: paths with a
NUL byte (the system would open the file named by the text before it) and integers out of range."""
import os

import numpy as np
import pytest

import vantu
from live_stack_files import star_field, write_fits

NUL = "embedded null byte"


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """A working folder with a readable reference frame named ref.fits."""
    monkeypatch.chdir(tmp_path)
    write_fits(tmp_path / "ref.fits", star_field()[2])
    return tmp_path


def stacker():
    return vantu.LiveStacker("ref.fits")


PATH_CASES = [
    ("LiveStacker", "reference", lambda: vantu.LiveStacker("ref.fits\0x")),
    ("push_fits", "path", lambda: stacker().push_fits("ref.fits\0junk")),
    ("finish", "output", lambda: stacker().finish(output="out.fits\0.xisf")),
    ("save_context", "path", lambda: stacker().save_context("out.vantu\0.fits")),
    ("stack_fits images", "images", lambda: vantu.stack_fits(["ref.fits\0a", "ref.fits"], "out.fits")),
    ("stack_fits output", "output", lambda: vantu.stack_fits(["ref.fits", "b.fits"], "out.fits\0.xisf")),
    ("build_bias", "output", lambda: vantu.build_bias(["ref.fits"], "bias.fits\0")),
    ("read_photo_metadata", "path", lambda: vantu.read_photo_metadata("ref.fits\0.jpg")),
    ("ParallaxVideo", "starless", lambda: vantu.ParallaxVideo(
        "ref.fits\0.png", "ref.fits", vantu.Wcs.from_center_scale_rotation((1.0, 2.0), (5.0, 5.0), 2.0))),
]


@pytest.mark.parametrize("entry, name, call", PATH_CASES, ids=[case[0] for case in PATH_CASES])
def test_a_path_with_a_nul_byte_is_refused_before_any_file_is_touched(folder, entry, name, call):
    before = sorted(os.listdir(folder))
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == f"argument '{name}': {NUL}"
    assert sorted(os.listdir(folder)) == before


def test_a_refused_output_leaves_the_stack_live(folder):
    live = stacker()
    with pytest.raises(ValueError):
        live.finish(output="out.fits\0.xisf")
    assert live.accepted_frames == 1


IMAGE = np.ones((32, 32), np.float32)

INTEGER_CASES = [
    (lambda: vantu.checkpoint_depths(-1), "argument 'total': can't convert negative int to unsigned"),
    (lambda: vantu.fit_background(IMAGE, degree=256), "argument 'degree': out of range integral type conversion "
                                                      "attempted"),
    (lambda: vantu.deconvolve(IMAGE, psf_fwhm=2.0, iterations=2**64), "argument 'iterations': int too big to convert"),
    (lambda: vantu.stretch(IMAGE, max_analysis_samples=2**64), "argument 'max_analysis_samples': int too big to "
                                                               "convert"),
    (lambda: vantu.detect(IMAGE, max_stars=-1), "argument 'max_stars': can't convert negative int to unsigned"),
]


@pytest.mark.parametrize("call, message", INTEGER_CASES)
def test_an_integer_out_of_range_names_its_argument(call, message):
    with pytest.raises(OverflowError) as raised:
        call()
    assert str(raised.value) == message
