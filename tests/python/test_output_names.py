"""Output names no stacking writer honours, refused by every writer entry before it reads a frame:
compressed names (the file would be written uncompressed) and XISF .xish header names."""
import os

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from live_stack_files import star_field

XISH = "unsupported XISF: .xish names a distributed unit's header file; write a .xisf file"


def compressed(name, kind):
    return (f"stacking error: stack output {name} names a {kind}-compressed file; compressed output is not written: "
            "name a .fits or .xisf file")


NAMES = [
    ("stack.fits.gz", compressed("stack.fits.gz", "gzip")),
    ("stack.fits.GZ", compressed("stack.fits.GZ", "gzip")),
    ("stack.fits.bz2", compressed("stack.fits.bz2", "bzip2")),
    ("stack.xisf.xz", compressed("stack.xisf.xz", "xz")),
    ("stack.fits.zst", compressed("stack.fits.zst", "zstd")),
    ("stack.fits.fz", compressed("stack.fits.fz", "fpack")),
    ("stack.xish", f"failed to write XISF frame stack.xish: {XISH}"),
    ("STACK.XISH", f"failed to write XISF frame STACK.XISH: {XISH}"),
]

MISSING = ["missing_a.fits", "missing_b.fits"]
REFERENCE = star_field()[2]


def drizzle_result():
    image = np.ones((6, 8), np.float32)
    return vt.drizzle_result(image, image, 2, [], [], 2, 0)


WRITERS = [
    ("stack_fits", lambda output: vantu.stack_fits(MISSING, output)),
    ("build_bias", lambda output: vantu.build_bias(MISSING, output)),
    ("build_dark", lambda output: vantu.build_dark(MISSING, output)),
    ("build_flat", lambda output: vantu.build_flat(MISSING, output)),
    ("finish", lambda output: vantu.LiveStacker.from_array(REFERENCE).finish(output=output)),
    ("DrizzleResult.write_fits", lambda output: drizzle_result().write_fits(output)),
]


@pytest.mark.parametrize("writer, call", WRITERS, ids=[writer for writer, _ in WRITERS])
@pytest.mark.parametrize("name, message", NAMES, ids=[name for name, _ in NAMES])
def test_refused_before_any_frame_is_read(tmp_path, monkeypatch, writer, call, name, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(vantu.StackError) as raised:
        call(name)
    assert str(raised.value) == message
    assert os.listdir(tmp_path) == []


def test_a_refused_finish_leaves_the_stack_live():
    stacker = vantu.LiveStacker.from_array(REFERENCE)
    with pytest.raises(vantu.StackError):
        stacker.finish(output="stack.fits.gz")
    assert stacker.finish().accepted_frames == 1
