"""Outputs no writer can honour, refused by every writer entry before it reads a frame: empty
paths, compressed names (the file would be written uncompressed), XISF .xish header names, names
longer than the file system takes, and outputs whose folder is missing or no folder."""
import os

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from ffmpeg_fake import FakeFfmpeg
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
    ("stack.xish", f"failed to write the {{image}} stack.xish: {XISH}"),
    ("STACK.XISH", f"failed to write the {{image}} STACK.XISH: {XISH}"),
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
    assert str(raised.value) == message.format(image="master" if writer.startswith("build_") else "stack")
    assert os.listdir(tmp_path) == []


def test_a_refused_finish_leaves_the_stack_live():
    stacker = vantu.LiveStacker.from_array(REFERENCE)
    with pytest.raises(vantu.StackError):
        stacker.finish(output="stack.fits.gz")
    assert stacker.finish().accepted_frames == 1


# Every writer, also those that write no stacked image; the video is written through a fake
# ffmpeg that would encode it.
ALL_WRITERS = WRITERS + [
    ("save_context", lambda output: vantu.LiveStacker.from_array(REFERENCE).save_context(output)),
    ("ParallaxVideo.write", lambda output: vt.write_gradient_video(
        (16, 8, 25, 2), output, ffmpeg=str(FakeFfmpeg(os.path.join(os.getcwd(), "..", "bin")).path))),
]

LOCATIONS = [
    ("no_such_dir/out.{}", FileNotFoundError, "cannot write {output}: folder no_such_dir does not exist"),
    ("a/b/out.{}", FileNotFoundError, "cannot write {output}: folder a/b does not exist"),
    ("file/out.{}", NotADirectoryError, "cannot write {output}: file is not a folder"),
    ("folder.{}", IsADirectoryError, "cannot write {output}: it is a folder"),
]


@pytest.mark.parametrize("writer, call", ALL_WRITERS, ids=[writer for writer, _ in ALL_WRITERS])
@pytest.mark.parametrize("pattern, error, message", LOCATIONS, ids=[pattern for pattern, _, _ in LOCATIONS])
def test_unwritable_location_refused_before_any_work(tmp_path, monkeypatch, writer, call, pattern, error, message):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    (work / "file").write_bytes(b"")
    extension = "mp4" if writer == "ParallaxVideo.write" else "fits"
    output = pattern.format(extension)
    (work / f"folder.{extension}").mkdir()
    with pytest.raises(error) as raised:
        call(output)
    assert str(raised.value) == message.format(output=output)
    assert sorted(os.listdir(work)) == ["file", f"folder.{extension}"]
    assert os.listdir(work / f"folder.{extension}") == []


# The name of the output's argument where it is not "output".
ARGUMENT = {"save_context": "path", "DrizzleResult.write_fits": "path"}


@pytest.fixture
def work(tmp_path, monkeypatch):
    """An empty working folder; the fake ffmpeg sits beside it."""
    folder = tmp_path / "work"
    folder.mkdir()
    monkeypatch.chdir(folder)
    return folder


@pytest.mark.parametrize("writer, call", ALL_WRITERS, ids=[writer for writer, _ in ALL_WRITERS])
def test_an_empty_output_is_refused_naming_its_argument(work, writer, call):
    with pytest.raises(ValueError) as raised:
        call("")
    assert str(raised.value) == f"argument '{ARGUMENT.get(writer, 'output')}': must name a file, got an empty path"
    assert os.listdir(work) == []


def test_an_empty_frame_folder_is_refused_naming_its_argument(work):
    with pytest.raises(ValueError) as raised:
        vt.write_gradient_video((16, 8, 25, 2), "", encoder="png")
    assert str(raised.value) == "argument 'output': must name a folder, got an empty path"
    assert os.listdir(work) == []


@pytest.mark.parametrize("writer, call", ALL_WRITERS, ids=[writer for writer, _ in ALL_WRITERS])
def test_a_name_longer_than_the_file_system_takes_is_refused_before_any_work(work, writer, call):
    limit = os.pathconf(work, "PC_NAME_MAX")
    output = "n" * (limit - 3) + (".mp4" if writer == "ParallaxVideo.write" else ".fits")
    with pytest.raises(OSError) as raised:
        call(output)
    assert type(raised.value) is OSError
    assert str(raised.value) == (f"cannot write {output}: its name has {len(output)} bytes, more than the {limit} "
                                 "the file system of folder . allows")
    assert os.listdir(work) == []


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser may create files in any folder")
def test_folder_without_write_permission(tmp_path):
    folder = tmp_path / "locked"
    folder.mkdir()
    folder.chmod(0o500)
    try:
        with pytest.raises(PermissionError) as raised:
            vantu.build_bias(MISSING, folder / "bias.fits")
        assert str(raised.value) == (f"cannot write {folder / 'bias.fits'}: no file can be created in folder {folder} "
                                     "(Permission denied)")
    finally:
        folder.chmod(0o700)
