"""Parallax frames: a 6000 x 4000 scene prepared offline, frame(i) and render at 1920 x 1080
over 240 frames (24 for "high") on all workers and on 2; four Python threads on two
videos of the scene; filming (reconfigure) of a single move and of a 5-stop looping tour; the
peak memory a render adds, in 1080p RGB frames.
No peer draws parallax videos; the figures are ours alone."""

import pathlib
import sys
import threading
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import median_seconds, reset_peak_rss, status_mib  # noqa: E402

import vantu  # noqa: E402
import vantu_testing as vt  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
FILM = dict(size="1080p", seconds=8, fps=30)
TOUR = ["1500,1000 zoom=1.5 hold=1", "4500,1000 dolly=0.3 travel=1 hold=1", "4500,3000 pan=0.5 travel=1 hold=1",
        "1500,3000 zoom=2 travel=1 hold=1", "3000,2000 travel=1 hold=1"]


def scene_images():
    rng = np.random.default_rng(18)
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    starless = (0.08 + 0.05 * np.sin(xx / 400.0) * np.cos(yy / 300.0))[..., None].repeat(3, axis=2)
    stars = np.zeros((HEIGHT, WIDTH, 3), np.float32)
    for x, y in zip(rng.integers(8, WIDTH - 8, 3000), rng.integers(8, HEIGHT - 8, 3000)):
        patch = np.exp(-((np.arange(-6, 7)[None, :]) ** 2 + (np.arange(-6, 7)[:, None]) ** 2) / 3.0)
        stars[y - 6:y + 7, x - 6:x + 7] += (rng.uniform(0.1, 0.9) * patch)[..., None]
    return starless.astype(np.float32), np.clip(stars, 0, 1)


def frames_per_second(video, draw, frames):
    return frames / median_seconds(lambda: draw(video, frames), 3)


def every_frame(video, frames=None):
    for i in range(video.frame_count if frames is None else frames):
        video.frame(i)


def rendered(video, frames):
    video.render(lambda array, index: index + 1 < frames)


def main():
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (WIDTH / 2, HEIGHT / 2), 3.0)
    starless, stars = scene_images()
    start = time.perf_counter()
    video = vantu.ParallaxVideo(starless, stars, wcs, distance_pc=400, online=False, dust=False, **FILM)
    print(f"prepare_scene, {WIDTH} x {HEIGHT}: {time.perf_counter() - start:.1f} s")
    high = video.reconfigure(quality="high", **FILM)
    for workers in (0, 2):
        vt.limit_workers(workers)
        label = "all workers" if workers == 0 else "2 workers"
        for name, v, frames in (("standard", video, 240), ("high", high, 24)):
            print(f"frame(i), {name}, {label}, {frames} frames: {frames_per_second(v, every_frame, frames):.1f} frames/s")
            print(f"render, {name}, {label}, {frames} frames: {frames_per_second(v, rendered, frames):.1f} frames/s")
    vt.limit_workers(0)

    reset_peak_rss()
    before = status_mib("VmRSS")
    rendered(video, 240)
    frame_mib = 1920 * 1080 * 3 / 2**20
    growth = status_mib("VmHWM") - before
    print(f"memory during render, 240 frames: +{growth:.1f} MiB ({growth / frame_mib:.1f} frames of {frame_mib:.1f} MiB)")

    other = video.reconfigure(dolly=0.2, **FILM)
    alone = median_seconds(lambda: every_frame(video), 1)

    def four_threads():
        threads = [threading.Thread(target=every_frame, args=(v,)) for v in (video, other, video, other)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    together = median_seconds(four_threads, 1)
    print(f"4 threads on two videos, {4 * video.frame_count} frames: {together:.2f} s "
          f"(one thread, {video.frame_count} frames: {alone:.2f} s)")

    single = median_seconds(lambda: video.reconfigure(**FILM), 5)
    tour = median_seconds(lambda: video.reconfigure(tour=TOUR, tour_loop=True, size="1080p", fps=30), 5)
    print(f"film_scene, single move: {single * 1e3:.1f} ms; 5-stop looping tour: {tour * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
