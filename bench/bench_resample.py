"""Resampling onto the reference grid, normalization maps and the frame noise estimate on
24 MP frames, beside their peers on the same arrays: a 0.5 degree rotation against OpenCV's
warpAffine and remap (INTER_LINEAR, INTER_LANCZOS4) with one thread and with its default; a
tiled map on RGB against NumPy's v * g + o on precomputed coefficient planes; the noise
estimate against its NumPy transcription (np.partition). vantu runs with one pool worker,
two and the default pool. Needs the test build (vantu_testing)."""
import math
import pathlib
import sys

import cv2
import numpy as np

import vantu_testing as vt
from timing import median_seconds

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from noise_reference import estimate_noise  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
ANGLE = math.radians(0.5)


def ms(call, repeat=5):
    return median_seconds(call, repeat) * 1e3


def ours_at(call, workers):
    vt.limit_workers(workers)
    try:
        return ms(call)
    finally:
        vt.limit_workers(0)


def peer_at(call, threads):
    previous = cv2.getNumThreads()
    cv2.setNumThreads(threads)
    try:
        return ms(call)
    finally:
        cv2.setNumThreads(previous)


def rotation_cases(image):
    """(name, vantu call, OpenCV call) for one image; both map output (x, y) to the same source."""
    similarity = (1.0, ANGLE, 0.0, 0.0)
    c, d = math.cos(ANGLE), math.sin(ANGLE)
    inverse = np.array([[c, d, 0.0], [-d, c, 0.0]])  # output -> source, as the resampler inverts
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    map_x = (c * xs + d * ys).astype(np.float32)
    map_y = (c * ys - d * xs).astype(np.float32)
    nan = float("nan")
    size = (WIDTH, HEIGHT)
    region = (0, 0, WIDTH, HEIGHT)
    held = vt.hold_image(image)  # a prepared frame: the array is not copied per call
    cases = []
    for mode, flag in (("bilinear", cv2.INTER_LINEAR), ("lanczos3", cv2.INTER_LANCZOS4)):
        ours = lambda mode=mode: vt.resample(held, WIDTH, HEIGHT, region, similarity=similarity, mode=mode)
        warp = lambda flag=flag: cv2.warpAffine(image, inverse, size, flags=flag | cv2.WARP_INVERSE_MAP,
                                                borderMode=cv2.BORDER_CONSTANT, borderValue=nan)
        remap = lambda flag=flag: cv2.remap(image, map_x, map_y, flag, borderMode=cv2.BORDER_CONSTANT,
                                            borderValue=nan)
        cases.append((mode, ours, [("warpAffine", warp), ("remap", remap)]))
    return cases


def tiled_map(channels, tile_size, rng):
    tiles_x, tiles_y = -(-WIDTH // tile_size), -(-HEIGHT // tile_size)
    count = tiles_x * tiles_y * channels
    gains = rng.uniform(0.8, 1.2, count).astype(np.float32)
    offsets = rng.uniform(-20, 20, count).astype(np.float32)
    return (1, WIDTH, HEIGHT, channels, tile_size, tiles_x, tiles_y, list(gains), list(offsets))


def coefficient_planes(map_):
    """The map's per-pixel gains and offsets (bilinear between tile centres), as planes."""
    _, width, height, channels, tile_size, tiles_x, tiles_y, gains, offsets = map_

    def axis(n, tiles):
        g = np.clip((np.arange(n, dtype=np.float32) + 0.5) / tile_size - 0.5, 0, tiles - 1)
        first = np.floor(g).astype(int)
        second = np.minimum(first + 1, tiles - 1)
        return first, second, np.where(first == second, 0, g - first).astype(np.float32)

    c0, c1, cw = axis(width, tiles_x)
    r0, r1, rw = axis(height, tiles_y)
    cw, rw = cw[None, :, None], rw[:, None, None]

    def plane(values):
        grid = np.asarray(values, np.float32).reshape(tiles_y, tiles_x, channels)
        upper = grid[r0][:, c1] * cw + grid[r0][:, c0] * (1 - cw)
        lower = grid[r1][:, c1] * cw + grid[r1][:, c0] * (1 - cw)
        return (lower * rw + upper * (1 - rw)).astype(np.float32)

    return plane(gains), plane(offsets)


def row(name, ours, peers):
    one, two, pool = ours
    cells = [f"{name:34}", f"{one:8.1f}", f"{two:8.1f}", f"{pool:8.1f}"]
    print("  ".join(cells))
    for peer_name, single, default in peers:
        print(f"    {peer_name:30} {single:8.1f} (1 thread) {default:8.1f} (default): "
              f"vantu 1 worker / peer 1 thread = {one / single:.2f}, vantu pool / peer default = {pool / default:.2f}, "
              f"vantu 2 workers / peer 1 thread = {two / single:.2f}")


def main():
    rng = np.random.default_rng(1)
    mono = (1000 + 100 * rng.random((HEIGHT, WIDTH))).astype(np.float32)
    rgb = (1000 + 100 * rng.random((HEIGHT, WIDTH, 3))).astype(np.float32)
    print(f"{WIDTH}x{HEIGHT}; OpenCV {cv2.__version__}, default threads {cv2.getNumThreads()}, "
          f"vantu pool {vt.normalization_builds()} builds; medians in ms")
    print(f"{'case':34}  {'vantu 1':>8}  {'vantu 2':>8}  {'vantu N':>8}")
    for label, image in (("mono", mono), ("rgb", rgb)):
        for mode, ours, peers in rotation_cases(image):
            timed = [ours_at(ours, w) for w in (1, 2, 0)]
            row(f"rotate 0.5deg {mode} {label}", timed,
                [(name, peer_at(call, 1), peer_at(call, cv2.getNumThreads())) for name, call in peers])

    map_ = tiled_map(3, 256, rng)
    gains, offsets = coefficient_planes(map_)
    ours = lambda: vt.normalize(rgb, map_)
    numpy_time = ms(lambda: rgb * gains + offsets)
    timed = [ours_at(ours, w) for w in (1, 2, 0)]
    print(f"{'tiled map rgb, tile 256':34}  {timed[0]:8.1f}  {timed[1]:8.1f}  {timed[2]:8.1f}")
    print(f"    {'numpy v*g+o (planes ready)':30} {numpy_time:8.1f}: numpy / vantu 2 workers = "
          f"{numpy_time / timed[1]:.2f}")

    noisy = rng.normal(1000, 10, (HEIGHT, WIDTH, 3)).astype(np.float32)
    held = vt.hold_image(noisy)
    ours = lambda: vt.image_noise(held)
    numpy_time = ms(lambda: estimate_noise(noisy))
    timed = [ours_at(ours, w) for w in (1, 2, 0)]
    print(f"{'noise estimate rgb':34}  {timed[0]:8.1f}  {timed[1]:8.1f}  {timed[2]:8.1f}")
    print(f"    {'numpy transcription':30} {numpy_time:8.1f}: numpy / vantu 2 workers = {numpy_time / timed[1]:.2f}")


if __name__ == "__main__":
    main()
