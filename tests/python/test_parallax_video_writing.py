"""Writing videos through ffmpeg and as numbered PNG frames, driven with synthetic gradient
frames through the same arguments, sinks, progress and cancel bridges as ParallaxVideo.write."""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import vantu_testing as vt
from catalogue import CLASSES
from ffmpeg_fake import FakeFfmpeg
from rc_astro_fakes import process_gone

pytestmark = pytest.mark.timeout(120)

COLOUR_ARGUMENTS = [
    "-vf",
    "scale=out_color_matrix=bt709:out_range=tv,setparams=colorspace=bt709:color_primaries=bt709:"
    "color_trc=bt709:range=tv",
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
    "-pix_fmt", "yuv420p", "-movflags", "+faststart",
]
X264 = ["-c:v", "libx264", "-preset", "slow", "-crf", "16"]
X265 = ["-c:v", "libx265", "-preset", "slow", "-crf", "18", "-tag:v", "hvc1", "-x265-params",
        "log-level=error:colorprim=bt709:transfer=bt709:colormatrix=bt709:range=limited"]


def gradient(width, height, index):
    """The frame write_gradient_video draws for `index`."""
    frame = np.empty((height, width, 3), np.uint8)
    frame[..., 0] = (np.arange(width) * 255 // (width - 1) if width > 1 else np.zeros(width))[None, :]
    frame[..., 1] = (np.arange(height) * 255 // (height - 1) if height > 1 else np.zeros(height))[:, None]
    frame[..., 2] = index * 37 % 256
    return frame


def write(shape, output, **keywords):
    return vt.write_gradient_video(shape, str(output), **keywords)


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


# --- A fake ffmpeg: command lines, pipes and outcomes ------------------------------------------


def test_command_line_and_bytes_delivered(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin")
    output = tmp_path / "out" / "clip.mp4"
    output.parent.mkdir()
    assert write((64, 48, 25, 5), output, ffmpeg=str(fake.path)) is True
    [run] = fake.runs()
    arguments = run["arguments"]
    # ffmpeg writes into the caller's unnamed temporary file, handed over as its descriptor 3.
    assert arguments[-1] == "file:/dev/fd/3"
    assert arguments[:-1] == ["-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                              "-s", "64x48", "-r", "25", "-i", "-", *X264, *COLOUR_ARGUMENTS, "-f", "mp4"]
    assert fake.received() == [5 * 64 * 48 * 3]
    # ffmpeg's temporary file became the output; nothing else is left.
    assert output.read_text() == "encoded"
    assert leftovers(output.parent) == []


@pytest.mark.parametrize(
    "encoders, codec, shape, expected",
    [
        (" V....D libx264 H.264\n V....D libopenh264 OpenH264\n", "h264", (16, 8, 30, 1), X264),
        (" V..... libopenh264 OpenH264 H.264\n", "avc", (1920, 1080, 30, 1),
         ["-c:v", "libopenh264", "-b:v", "31104000", "-allow_skip_frames", "0"]),
        (" V....D libx264 H.264\n V....D libx265 HEVC\n", " HEVC ", (16, 8, 30, 1), X265),
        (" V....D libx265 HEVC\n", "h.265", (16, 8, 30, 1), X265),
    ],
)
def test_encoder_choice(tmp_path, encoders, codec, shape, expected):
    fake = FakeFfmpeg(tmp_path / "bin", encoders=encoders)
    assert write(shape, tmp_path / "clip.mp4", codec=codec, ffmpeg=str(fake.path)) is True
    arguments = fake.runs()[0]["arguments"]
    start = arguments.index("-") + 1
    assert arguments[start:start + len(expected)] == expected
    assert arguments[start + len(expected)] == "-vf"


@pytest.mark.parametrize("name, container", [("clip.MKV", "matroska"), ("clip.m4v", "mp4"), ("clip.mov", "mov")])
def test_container_from_the_extension(tmp_path, name, container):
    fake = FakeFfmpeg(tmp_path / "bin")
    assert write((16, 8, 30, 1), tmp_path / name, ffmpeg=str(fake.path)) is True
    assert fake.runs()[0]["arguments"][-3:-1] == ["-f", container]


@pytest.mark.parametrize(
    "encoders, codec, message",
    [
        (" V....D libx264rgb H.264 RGB\n", "h264",
         "ffmpeg failed: this ffmpeg has neither the libx264 nor the libopenh264 H.264 encoder"),
        (" V....D libx264 H.264\n", "hevc", "ffmpeg failed: this ffmpeg has no libx265 HEVC encoder; use H.264"),
    ],
)
def test_missing_encoders_are_refused(tmp_path, encoders, codec, message):
    fake = FakeFfmpeg(tmp_path / "bin", encoders=encoders)
    with pytest.raises(RuntimeError) as raised:
        write((16, 8, 30, 2), tmp_path / "clip.mp4", codec=codec, ffmpeg=str(fake.path))
    assert str(raised.value) == message
    assert fake.runs() == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]


def test_a_bare_name_is_found_on_path(tmp_path, monkeypatch):
    fake = FakeFfmpeg(tmp_path / "bin")
    monkeypatch.setenv("PATH", f"{tmp_path / 'bin'}:{os.environ.get('PATH', '')}")
    assert write((16, 8, 30, 3), tmp_path / "clip.mkv") is True
    assert fake.received() == [3 * 16 * 8 * 3]


def test_a_missing_ffmpeg_cannot_start(tmp_path):
    with pytest.raises(RuntimeError, match=r"^ffmpeg could not start: No such file or directory$"):
        write((16, 8, 30, 2), tmp_path / "clip.mp4", ffmpeg=str(tmp_path / "none" / "ffmpeg"))
    assert list(tmp_path.iterdir()) == []


def test_an_ffmpeg_that_stops_early(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin", mode="exit_early", stderr="  Unknown encoder 'x'\nfatal\n")
    output = tmp_path / "clip.mp4"
    with pytest.raises(RuntimeError) as raised:
        write((640, 480, 30, 40), output, ffmpeg=str(fake.path))
    assert str(raised.value) == (f"ffmpeg failed to write {output}: stopped taking frames (Broken pipe): "
                                 "Unknown encoder 'x'\nfatal")
    assert process_gone(fake.runs()[0]["pid"])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]


def test_an_ffmpeg_failing_quietly(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin", mode="fail_quietly")
    output = tmp_path / "clip.mp4"
    output.write_text("before")
    with pytest.raises(RuntimeError) as raised:
        write((16, 8, 30, 2), output, ffmpeg=str(fake.path))
    assert str(raised.value) == f"ffmpeg failed to write {output}: "
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


def test_a_failed_rename_leaves_no_temporary_file(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin")
    output = tmp_path / "clip.mp4"
    # A folder appears at the output after the call checked it, so the final rename fails.
    def make_folder(event):
        (output / "inside").mkdir(parents=True, exist_ok=True)
    with pytest.raises(RuntimeError, match=f"^renaming {output}: Is a directory$"):
        write((16, 8, 30, 2), output, ffmpeg=str(fake.path), progress=make_folder)
    assert fake.received() == [2 * 16 * 8 * 3]
    assert leftovers(tmp_path) == []


def test_a_flood_on_standard_error_does_not_block(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin", mode="flood")
    # Every frame is taken; at its error level, what ffmpeg says is an error even with status 0.
    with pytest.raises(RuntimeError, match=f"^ffmpeg failed to write {tmp_path / 'clip.mp4'}: x+$"):
        write((320, 240, 30, 20), tmp_path / "clip.mp4", ffmpeg=str(fake.path))
    assert fake.received() == [20 * 320 * 240 * 3]
    assert leftovers(tmp_path) == []


def test_cancel_on_a_hanging_ffmpeg(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin", mode="hang")
    output = tmp_path / "clip.mp4"
    output.write_text("before")
    polls = []

    def cancel():
        polls.append(1)
        if len(polls) < 3:
            return False
        # Stop only once the fake runs, so that there is a process to end.
        deadline = time.monotonic() + 30
        while not fake.runs() and time.monotonic() < deadline:
            time.sleep(0.01)
        return True

    assert write((16, 8, 30, 10), output, ffmpeg=str(fake.path), cancel=cancel) is False
    assert len(polls) == 3
    assert process_gone(fake.runs()[0]["pid"])
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("encoder", ["ffmpeg", "png"])
def test_progress_reports_every_frame(tmp_path, encoder):
    fake = FakeFfmpeg(tmp_path / "bin")
    events = []
    output = tmp_path / ("clip.mp4" if encoder == "ffmpeg" else "frames")
    assert write((16, 8, 30, 4), output, encoder=encoder, ffmpeg=str(fake.path), progress=events.append) is True
    assert events == [{"kind": "frame", "done": i, "total": 4} for i in range(1, 5)]


def test_a_progress_raising_on_the_last_frame_keeps_the_older_video(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin")
    output = tmp_path / "clip.mp4"
    output.write_text("before")

    def progress(event):
        if event["done"] == event["total"]:
            raise KeyError("last")

    with pytest.raises(KeyError, match="last"):
        write((16, 8, 30, 3), output, ffmpeg=str(fake.path), progress=progress)
    # A call that raises changes nothing: the new video is not moved into place.
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


def test_a_progress_raising_midway_stops_the_run(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin")
    output = tmp_path / "clip.mp4"
    seen = []

    def progress(event):
        seen.append(event["done"])
        if event["done"] == 2:
            raise KeyError("midway")

    with pytest.raises(KeyError, match="midway"):
        write((16, 8, 30, 6), output, ffmpeg=str(fake.path), progress=progress)
    assert seen == [1, 2]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]


@pytest.mark.parametrize(
    "name, keywords, error, message",
    [
        ("clip.mp4", {"encoder": "PNG"}, ValueError, 'encoder must be "auto", "ffmpeg" or "png"; got "PNG"'),
        ("clip.mp4", {"encoder": 'a"b\n'}, ValueError, r'encoder must be "auto", "ffmpeg" or "png"; got "a\"b\n"'),
        ("clip.mp4", {"codec": " VP9 "}, ValueError, "the codec is h264 or hevc; got vp9"),
        ("clip.mp4", {"codec": ""}, ValueError, "the codec is h264 or hevc; got "),
        ("clip.webm", {}, RuntimeError, "{} is not a video file name: end it in .mp4, .m4v, .mov or .mkv"),
        (".mp4", {}, RuntimeError, "{} is not a video file name: end it in .mp4, .m4v, .mov or .mkv"),
        ("clip", {}, RuntimeError, "{} is not a video file name: end it in .mp4, .m4v, .mov or .mkv"),
    ],
)
def test_refusals_touch_nothing(tmp_path, name, keywords, error, message):
    fake = FakeFfmpeg(tmp_path / "bin")
    output = tmp_path / name
    with pytest.raises(error) as raised:
        write((16, 8, 30, 2), output, ffmpeg=str(fake.path), **keywords)
    assert str(raised.value) == message.format(output)
    assert fake.log() == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]


@pytest.mark.parametrize("codec", ["h264", "hevc"])
def test_odd_sides_are_refused_for_both_codecs(tmp_path, codec):
    with pytest.raises(RuntimeError, match=r"^frames for H\.264 need even sides; got 5x4$"):
        write((5, 4, 30, 1), tmp_path / "clip.mp4", codec=codec, ffmpeg=str(tmp_path / "missing"))


def test_the_docstring_opens_with_the_catalogued_signature():
    signature = CLASSES["ParallaxVideo"][1]["write"]
    assert vt.write_docstring().startswith(f"write{signature}\n--\n\nWrite the video to `output`: an MP4 through ffmpeg")


def test_argument_types_are_named(tmp_path):
    for keywords, name in [({"encoder": 1}, "encoder"), ({"codec": None}, "codec"), ({"ffmpeg": 3}, "ffmpeg")]:
        with pytest.raises(TypeError, match=name):
            write((16, 8, 30, 1), tmp_path / "clip.mp4", **keywords)
    with pytest.raises(TypeError, match="output"):
        vt.write_gradient_video((16, 8, 30, 1), 5)


# --- The PNG road ------------------------------------------------------------------------------


def test_png_frames_decode_to_the_drawn_frames(tmp_path):
    output = tmp_path / "a" / "b"
    # The codec and ffmpeg are not looked at on this road.
    assert write((33, 17, 30, 4), output, encoder="png", codec="vp9", ffmpeg=str(tmp_path / "missing")) is True
    names = sorted(p.name for p in output.iterdir())
    assert names == [f"frame-{i:05d}.png" for i in range(4)]
    for i, name in enumerate(names):
        with Image.open(output / name) as image:
            assert image.mode == "RGB"
            np.testing.assert_array_equal(np.asarray(image), gradient(33, 17, i))


def test_png_frames_replace_only_earlier_frames(tmp_path):
    for name in ["frame-00003.png", "frame-00007.png", "frame-123456.png", "frame-000001.png", "frame-3.png",
                 "FRAME-00004.png", "notes.txt", "frame-00009.png.bak", "frame-0000a.png"]:
        (tmp_path / name).write_text("old")
    assert write((8, 8, 30, 5), tmp_path, encoder="png") is True
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [f"frame-{i:05d}.png" for i in range(5)] + ["frame-3.png", "FRAME-00004.png", "notes.txt",
                                                     "frame-00009.png.bak", "frame-0000a.png"])
    with Image.open(tmp_path / "frame-00003.png") as image:
        np.testing.assert_array_equal(np.asarray(image), gradient(8, 8, 3))


EARLIER_SET_SCRIPT = """
import resource, sys
import vantu_testing as vt
resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), resource.RLIM_INFINITY))
try:
    vt.write_gradient_video((64, 64, 30, 6), sys.argv[1], encoder="png")
except RuntimeError as error:
    print(error)
"""


def stopped_after_two(output):
    polls = []
    assert write((8, 8, 30, 5), output, encoder="png", cancel=lambda: polls.append(1) or len(polls) > 2) is False


def failing_on_a_file_size_limit(limit):
    def run(output):
        answer = subprocess.run([sys.executable, "-c", EARLIER_SET_SCRIPT, str(output), str(limit)],
                                capture_output=True, text=True, timeout=60)
        assert answer.returncode == 0 and answer.stdout.startswith(
            f"could not write PNG frame {output / 'frame-00000.png'}: "), answer
    return run


@pytest.mark.parametrize("fails", [stopped_after_two, failing_on_a_file_size_limit(100)],
                         ids=["stopped", "file-size-limit"])
def test_a_write_that_does_not_finish_leaves_the_earlier_set_whole(tmp_path, fails):
    output = tmp_path / "frames"
    assert write((16, 16, 30, 12), output, encoder="png") is True
    earlier = {p.name: p.read_bytes() for p in output.iterdir()}
    fails(output)
    assert {p.name: p.read_bytes() for p in output.iterdir()} == earlier
    assert leftovers(tmp_path) == []


HANGING_PNG_WRITER = """
import sys, time, vantu_testing as vt
polls = []

def hang_after_two_frames():
    polls.append(1)
    if len(polls) == 3:
        print("writing", flush=True)
        time.sleep(600)
    return False

vt.write_gradient_video((16, 16, 30, 12), sys.argv[1], encoder="png", cancel=hang_after_two_frames)
"""


def test_a_killed_writers_staging_folder_goes_with_the_next_write_and_a_live_ones_stays(tmp_path):
    output = tmp_path / "frames"
    assert write((16, 16, 30, 3), output, encoder="png") is True
    writers = [subprocess.Popen([sys.executable, "-c", HANGING_PNG_WRITER, str(output)], stdout=subprocess.PIPE,
                                text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
               for _ in range(2)]
    try:
        for writer in writers:
            assert writer.stdout.readline() == "writing\n"
        killed, alive = writers
        killed.kill()
        killed.wait()
        staged = {writer.pid: [p for p in leftovers(tmp_path) if f".frames-{writer.pid}-" in p] for writer in writers}
        assert [len(staged[w.pid]) for w in writers] == [1, 1]
        assert os.listdir(tmp_path / staged[killed.pid][0])  # frames it had written
        assert write((16, 16, 30, 4), output, encoder="png") is True
        assert leftovers(tmp_path) == staged[alive.pid]
        assert sorted(os.listdir(output)) == [f"frame-{i:05d}.png" for i in range(4)]
    finally:
        for writer in writers:
            writer.kill()
            writer.wait()


@pytest.mark.parametrize("name", ["f" * 255, "é" * 127])
def test_png_output_folder_with_the_longest_name(tmp_path, name):
    output = tmp_path / name
    assert write((8, 8, 30, 2), output, encoder="png") is True
    assert sorted(os.listdir(output)) == ["frame-00000.png", "frame-00001.png"]
    assert leftovers(tmp_path) == []


def test_png_output_that_is_a_dangling_link(tmp_path):
    output = tmp_path / "frames"
    output.symlink_to(tmp_path / "gone")
    with pytest.raises(RuntimeError, match=f"^creating {output}: it is a symbolic link to a folder that does not exist$"):
        write((8, 8, 30, 1), output, encoder="png")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["frames"]


def test_png_output_that_is_a_file(tmp_path):
    output = tmp_path / "taken"
    output.write_text("a file")
    with pytest.raises(RuntimeError, match=f"^creating {output}: "):
        write((8, 8, 30, 1), output, encoder="png")
    assert output.read_text() == "a file"


# --- The real ffmpeg ---------------------------------------------------------------------------

needs_ffmpeg = pytest.mark.skipif(shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None,
                                  reason="ffmpeg and ffprobe are not installed")
SHAPE = (64, 48, 10, 8)


def probe(path):
    answer = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,codec_tag_string,width,height,pix_fmt,nb_read_frames,color_space,color_transfer,"
         "color_primaries,color_range", "-of", "json", str(path)],
        check=True, capture_output=True, text=True)
    return json.loads(answer.stdout)["streams"][0]


def top_level_boxes(path):
    data = path.read_bytes()
    boxes, at = [], 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        boxes.append(data[at + 4:at + 8].decode("latin-1"))
        if size == 1:
            size = int.from_bytes(data[at + 8:at + 16], "big")
        if size < 8:
            break
        at += size
    return boxes


def decoded_frames(path, width, height):
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(path), "-vf", "scale=in_color_matrix=bt709:in_range=tv",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)


def psnr(a, b):
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / error) if error > 0 else float("inf")


@needs_ffmpeg
@pytest.mark.parametrize("extension", ["mp4", "m4v", "mov", "mkv"])
@pytest.mark.parametrize("codec", ["h264", "hevc"])
def test_real_ffmpeg_streams(tmp_path, extension, codec):
    output = tmp_path / f"clip.{extension}"
    assert write(SHAPE, output, codec=codec) is True
    stream = probe(output)
    assert stream["codec_name"] == codec
    assert (stream["width"], stream["height"]) == SHAPE[:2]
    assert stream["pix_fmt"] == "yuv420p"
    assert int(stream["nb_read_frames"]) == SHAPE[3]
    assert (stream["color_space"], stream["color_transfer"], stream["color_primaries"]) == ("bt709",) * 3
    assert stream["color_range"] == "tv"
    if extension != "mkv":
        assert stream["codec_tag_string"] == ("hvc1" if codec == "hevc" else "avc1")
        boxes = top_level_boxes(output)
        assert boxes.index("moov") < boxes.index("mdat")
    assert leftovers(tmp_path) == []


@needs_ffmpeg
@pytest.mark.parametrize("codec", ["h264", "hevc"])
def test_real_ffmpeg_frames_match(tmp_path, codec):
    output = tmp_path / "clip.mp4"
    assert write(SHAPE, output, codec=codec) is True
    frames = decoded_frames(output, *SHAPE[:2])
    assert len(frames) == SHAPE[3]
    for i, frame in enumerate(frames):
        assert psnr(frame, gradient(SHAPE[0], SHAPE[1], i)) > 35


@needs_ffmpeg
def test_real_ffmpeg_replaces_an_existing_output(tmp_path):
    output = tmp_path / "clip.mkv"
    output.write_text("before")
    assert write(SHAPE, output) is True
    assert probe(output)["codec_name"] == "h264"


# --- Full disks, Ctrl-C and killed writers -------------------------------------------------------


def process_ended(pid, within=30.0):
    """Waits up to `within` seconds for `pid` to end; a zombie nobody reaps has ended."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("status", [0, 1])
def test_a_full_disk_keeps_the_older_video(tmp_path, status):
    # ffmpeg says so on its standard error, and may still exit 0.
    fake = FakeFfmpeg(tmp_path / "bin", mode="no_space", status=status)
    output = tmp_path / "clip.mp4"
    output.write_text("before")
    with pytest.raises(RuntimeError) as raised:
        write((16, 8, 30, 3), output, ffmpeg=str(fake.path))
    assert str(raised.value) == (f"ffmpeg failed to write {output}: "
                                 "Error writing trailer of file:/dev/fd/3: No space left on device")
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


def test_ctrl_c_while_ffmpeg_encodes_keeps_the_older_video(tmp_path, default_sigint):
    fake = FakeFfmpeg(tmp_path / "bin", mode="hang")
    output = tmp_path / "clip.mp4"
    output.write_text("before")
    # Ctrl-C once ffmpeg has taken every frame and is finishing the file.
    interrupter = threading.Thread(target=lambda: fake.wait_for_input() and os.kill(os.getpid(), signal.SIGINT))
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            write((16, 8, 30, 4), output, ffmpeg=str(fake.path))
    finally:
        interrupter.join()
    assert process_ended(fake.runs()[0]["pid"])
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


def test_cancel_while_ffmpeg_encodes_returns_false(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin", mode="hang")
    output = tmp_path / "clip.mp4"
    output.write_text("before")
    assert write((16, 8, 30, 4), output, ffmpeg=str(fake.path), cancel=lambda: bool(fake.received())) is False
    assert process_ended(fake.runs()[0]["pid"])
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


WRITER = """
import sys, vantu_testing as vt
output, ffmpeg = sys.argv[1:3]
try:
    vt.write_gradient_video((16, 8, 30, 4), output, ffmpeg=ffmpeg)
    print("written")
except KeyboardInterrupt:
    print("interrupted")
except RuntimeError as error:
    print("failed:", error)
"""


def writer_process(tmp_path, fake, output):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    return subprocess.Popen([sys.executable, "-c", WRITER, str(output), str(fake.path)], env=env,
                            stdout=subprocess.PIPE, text=True, start_new_session=True)


def test_a_terminal_ctrl_c_is_the_interrupt_not_an_ffmpeg_failure(tmp_path, default_sigint):
    # The terminal's Ctrl-C reaches the whole process group: ffmpeg ends on it too.
    fake = FakeFfmpeg(tmp_path / "bin", mode="ends_on_sigint")
    output = tmp_path / "clip.mp4"
    output.write_text("before")
    child = writer_process(tmp_path, fake, output)
    try:
        assert fake.wait_for_input()
        os.killpg(child.pid, signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out == "interrupted\n"
    assert output.read_text() == "before"
    assert leftovers(tmp_path) == []


def test_ffmpeg_ends_with_its_killed_writer(tmp_path):
    fake = FakeFfmpeg(tmp_path / "bin", mode="hang")
    output = tmp_path / "clip.mp4"
    child = writer_process(tmp_path, fake, output)
    try:
        assert fake.wait_for_input()
    finally:
        child.kill()
        child.wait()
    assert process_ended(fake.runs()[0]["pid"])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB tmpfs; mounting it needs root."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small filesystem needs root")
    folder = tmp_path / "disk"
    folder.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(folder)],
                      capture_output=True).returncode != 0:
        pytest.skip("this system does not let the tests mount a tmpfs")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


@needs_ffmpeg
def test_real_ffmpeg_on_a_nearly_full_disk(small_disk):
    shape = (320, 240, 25, 30)
    older = small_disk / "clip.mp4"
    assert write((64, 48, 10, 2), older) is True
    before = older.read_bytes()
    # A new video of about 130 kB, with less and less room left beside the older one.
    written = failed = 0
    for room in range(160_000, 0, -16_000):
        filler = small_disk / "filler"
        filler.unlink(missing_ok=True)
        free = os.statvfs(small_disk).f_bavail * os.statvfs(small_disk).f_frsize
        filler.write_bytes(b"\0" * max(free - room, 0))
        try:
            assert write(shape, older) is True
            assert probe(older)["nb_read_frames"] == str(shape[3])
            written += 1
            older.write_bytes(before)
        except RuntimeError as error:
            assert str(error).startswith(f"ffmpeg failed to write {older}: ") or str(error).startswith(
                f"renaming {older}: "), str(error)
            assert older.read_bytes() == before
            failed += 1
        assert leftovers(small_disk) == []
    assert written and failed
