"""Writing a parallax video:
- through a fake ffmpeg that discards its input: 240 frames at 1080p, frames per second;
- as PNG frames beside Pillow saving the same frames (24 frames at 1080p);
- peak resident memory of a fresh process writing 48 and 240 frames through the fake;
those three with synthetic gradient frames standing in for drawn ones (the frame loop, sinks
and bridges are those of ParallaxVideo.write; drawing is not measured);
- ParallaxVideo.write through the real ffmpeg to .mp4, 240 frames at 1080p drawn from the
  6000 x 4000 scene of bench_parallax_frames, beside ffmpeg encoding the same frames from a raw
  file with the same arguments; the two alternate after an untimed run each, medians of REAL_RUNS runs each;
  with the processor time of each side (ours split into drawing, in this process, and ffmpeg) and the
  ratio that perfect use of every processor would give: both sides' work spread over all of them."""

import os
import pathlib
import resource
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import child_peak_rss_mb, median_seconds  # noqa: E402

import vantu  # noqa: E402
import vantu_testing as vt  # noqa: E402
from bench_parallax_frames import FILM, scene_images  # noqa: E402
from bench_parallax_frames import HEIGHT as SCENE_HEIGHT  # noqa: E402
from bench_parallax_frames import WIDTH as SCENE_WIDTH  # noqa: E402

WIDTH, HEIGHT, FPS = 1920, 1080, 30
REAL_RUNS = 3

DISCARDING_FFMPEG = """#!/bin/sh
if [ "$2" = "-encoders" ]; then echo " V....D libx264 H.264"; exit 0; fi
if [ -n "$VANTU_BENCH_LOG" ]; then printf '%s\\n' "$@" > "$VANTU_BENCH_LOG"; fi
exec cat > /dev/null
"""


def gradient(index):
    frame = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    frame[..., 0] = (np.arange(WIDTH) * 255 // (WIDTH - 1))[None, :]
    frame[..., 1] = (np.arange(HEIGHT) * 255 // (HEIGHT - 1))[:, None]
    frame[..., 2] = index * 37 % 256
    return frame


def install_fake(folder):
    fake = folder / "ffmpeg-discarding"
    fake.write_text(DISCARDING_FFMPEG)
    fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
    return fake


def processor_seconds(who):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def timed(call):
    """Wall seconds of `call`, with the processor seconds of this process and of its children."""
    own, children = processor_seconds(resource.RUSAGE_SELF), processor_seconds(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    call()
    return (time.perf_counter() - start, processor_seconds(resource.RUSAGE_SELF) - own,
            processor_seconds(resource.RUSAGE_CHILDREN) - children)


def real_ffmpeg_row(folder, fake):
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (SCENE_WIDTH / 2, SCENE_HEIGHT / 2), 3.0)
    video = vantu.ParallaxVideo(*scene_images(), wcs, distance_pc=400, online=False, dust=False, **FILM)
    # The same arguments, read back from a logging fake, with the same frames from a raw file.
    os.environ["VANTU_BENCH_LOG"] = str(folder / "arguments.txt")
    video.write(str(folder / "logged.mp4"), ffmpeg=str(fake))
    del os.environ["VANTU_BENCH_LOG"]
    arguments = (folder / "arguments.txt").read_text().splitlines()
    raw = folder / "frames.rgb"
    with raw.open("wb") as out:
        for i in range(video.frame_count):
            out.write(video.frame(i).tobytes())
    arguments[arguments.index("-i") + 1] = str(raw)
    arguments[-1] = "file:" + str(folder / "direct.mp4")
    # The raw file's 1.4 GB reach the disk before timing, and each side runs once untimed, so
    # that neither first run pays for the writeback or a cold start.
    os.sync()
    video.write(str(folder / "real.mp4"))
    subprocess.run(["ffmpeg", *arguments], check=True)
    ours_runs, theirs_runs = [], []
    for _ in range(REAL_RUNS):
        ours_runs.append(timed(lambda: video.write(str(folder / "real.mp4"))))
        theirs_runs.append(timed(lambda: subprocess.run(["ffmpeg", *arguments], check=True)))
    ours, drawing, encoding = (statistics.median(run[i] for run in ours_runs) for i in range(3))
    theirs, theirs_encoding = (statistics.median(run[i] for run in theirs_runs) for i in (0, 2))
    print(f"  real ffmpeg, {video.frame_count} drawn frames 1080p   {ours:8.2f} s;"
          f" ffmpeg from a raw file {theirs:8.2f} s; ratio {ours / theirs:.2f}"
          f" (runs {' '.join(f'{run[0]:.2f}' for run in ours_runs)} / {' '.join(f'{run[0]:.2f}' for run in theirs_runs)})")
    processors = os.cpu_count()
    best = max(theirs, (drawing + encoding) / processors)
    print(f"  processor seconds: drawing {drawing:.2f} + ffmpeg {encoding:.2f}; ffmpeg from the raw file"
          f" {theirs_encoding:.2f}; all {processors} processors busy throughout would give"
          f" {best:.2f} s, ratio {best / theirs:.2f}")


def main():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bench-parallax-write-"))
    try:
        fake = install_fake(folder)
        frames = 240
        seconds = median_seconds(
            lambda: vt.write_gradient_video((WIDTH, HEIGHT, FPS, frames), str(folder / "fake.mp4"), ffmpeg=str(fake)), 3)
        print(f"  fake ffmpeg, {frames} frames 1080p     {frames / seconds:8.1f} frames/s")

        png_frames = 24
        ours = median_seconds(
            lambda: vt.write_gradient_video((WIDTH, HEIGHT, FPS, png_frames), str(folder / "png"), encoder="png"), 3)
        pillow_folder = folder / "pillow"
        pillow_folder.mkdir()

        def pillow():
            for i in range(png_frames):
                Image.fromarray(gradient(i)).save(pillow_folder / f"frame-{i:05d}.png")

        theirs = median_seconds(pillow, 3)
        print(f"  PNG frames, {png_frames} at 1080p          {ours * 1e3:8.0f} ms; Pillow {theirs * 1e3:8.0f} ms;"
              f" ratio {ours / theirs:.2f}")

        if shutil.which("ffmpeg"):
            real_ffmpeg_row(folder, fake)

        script = ("import vantu_testing as vt\n"
                  f"vt.write_gradient_video(({WIDTH}, {HEIGHT}, {FPS}, {{n}}), {str(folder / 'rss.mp4')!r},"
                  f" ffmpeg={str(fake)!r})\n")
        short, long = (child_peak_rss_mb(script.format(n=n)) for n in (48, 240))
        print(f"  peak resident memory, 48 / 240 frames {short:8.1f} / {long:.1f} MB")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
