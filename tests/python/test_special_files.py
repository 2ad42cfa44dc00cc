"""Every reader of an input file given a FIFO or a device: refused at once, never read.

Each reader runs in a child process with a time limit and a memory cap, so that one that
blocks on a FIFO or reads a device without end fails its case instead of holding the suite.
"""

import importlib.util
import os
import subprocess

import pytest

from live_stack_files import star_field, write_fits
from memory_cap import python_child

FRAME = "failed to read FITS frame {path}: io error: not a regular file"

# Each reader as a statement on `path` whose last line prints what it raised or returned,
# with the line it must print. `reference` is a good light frame, `output` a path to write;
# `vt` is the test-only module. The photo and photometry texts name no path for any failure.
READERS = {
    "reference frame": ("vantu.LiveStacker(path)", "StackError " + FRAME),
    "light frame": ("vantu.LiveStacker(reference).push_fits(path)", "StackError " + FRAME),
    "pipelined light frame": ("print(vantu.LiveStacker(reference).push_fits_pipelined([path])[0][0].reason)", FRAME),
    "master": ("vantu.LiveStacker(reference, bias=path)", "StackError " + FRAME),
    "channel reference": ("vantu.LiveStacker.open_fits_with_reference_image(reference, path)", "StackError " + FRAME),
    "XISF frame": ("os.symlink(path, output + '.xisf'); vantu.LiveStacker(output + '.xisf')",
                   "StackError failed to read XISF frame {output}.xisf: I/O error: not a regular file"),
    "live context": ("vantu.LiveStacker.open_context(path)",
                     "StackError failed to read stack context {path}: not a regular file"),
    "batch lights": ("vantu.stack_fits([reference, path], output)", "StackError " + FRAME),
    "calibration frames": ("vantu.build_bias([path, reference], output)", "StackError " + FRAME),
    "reference candidates": ("print(vantu.choose_reference([reference, path]).scores[1])", "None"),
    "star catalog": ("vantu.StarCatalog.open(path)", "OSError {path}: not a regular file"),
    "blind index": ("vantu.BlindIndex.open(path)",
                    "OSError catalog error: invalid blind index {path}: not a regular file"),
    "photometry catalog": ("vantu.gaia_photometry_catalog_cone(path, 0.0, 0.0, 1.0)",
                           "ValueError photometry catalog {path}: not a regular file"),
    "satellite elements": ("vantu.SatelliteCatalog.open(path)", "OSError failed to read {path}: not a regular file"),
    "photo": ("print(vantu.read_photo_metadata(path)['warnings'])", "['EXIF metadata unavailable: not a regular file']"),
    "object catalog": ("vt.open_object_catalog(path)", "OSError {path}: not a regular file"),
    "star distances": ("vt.star_distance_catalog(path)", "ValueError not a regular file"),
    "picture": ("os.symlink(path, output + '.png'); vt.load_image_file(output + '.png')",
                "ValueError failed to open {output}.png: image error: not a regular file"),
}

CHILD = """
import os, sys, vantu
{testing}
path, reference, output = sys.argv[1:4]
cap_memory(4 << 30)
try:
    {statement}
except BaseException as error:
    print(type(error).__name__, error)
"""


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    return write_fits(tmp_path_factory.mktemp("frames") / "reference.fits", star_field()[2])


@pytest.fixture(params=["fifo", "/dev/zero", "/dev/null"])
def special_file(request, tmp_path):
    if request.param != "fifo":
        yield request.param
        return
    fifo = tmp_path / "input.fits"
    os.mkfifo(fifo)
    yield str(fifo)
    try:  # frees a reader still waiting to open it
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass  # nobody is waiting


@pytest.mark.parametrize("statement, expected", READERS.values(), ids=READERS.keys())
def test_a_reader_refuses_what_is_not_a_regular_file(special_file, reference, tmp_path, statement, expected):
    testing = "vt." in statement
    if testing and importlib.util.find_spec("vantu_testing") is None:
        pytest.skip("needs the test-only module vantu_testing")
    output = str(tmp_path / "out")
    child = subprocess.Popen(
        python_child(CHILD.format(testing="import vantu_testing as vt" if testing else "", statement=statement),
                     special_file, reference, output),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = child.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail(f"{statement} did not return")
    assert out == expected.format(path=special_file, output=output) + "\n"
