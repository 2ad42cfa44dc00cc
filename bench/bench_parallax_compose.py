"""Parallax composition: the layer row kernel per processor build on a 1080p float32 RGB layer
beside cv2.warpAffine (INTER_LINEAR, WARP_INVERSE_MAP, BORDER_CONSTANT) on the same layer and
map at 1 and 8 threads; a 1080p frame of a 6000 x 4000 scene composed and tone-mapped
("standard" and "high"); and testing a 240-frame camera path inside the image."""

import math
import pathlib
import sys

import cv2
import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import median_seconds  # noqa: E402

import vantu_testing as vt  # noqa: E402

W, H = 1920, 1080
REPEATS = 15


def mapping(theta=0.3, zoom=1.2):
    cos, sin = math.cos(theta) / zoom, math.sin(theta) / zoom
    fc = ((W - 1) / 2, (H - 1) / 2)
    centre = ((W - 1) / 2, (H - 1) / 2)
    origin = (centre[0] - cos * fc[0] + sin * fc[1], centre[1] - sin * fc[0] - cos * fc[1])
    return origin, (cos, sin), (-sin, cos)


def main():
    rng = np.random.default_rng(5)
    layer = rng.uniform(0, 1, (H, W, 3)).astype(np.float32)
    origin, step_x, step_y = mapping()
    # The frame-to-image map as cv2 takes it with WARP_INVERSE_MAP.
    matrix = np.array([[step_x[0], step_y[0], origin[0]], [step_x[1], step_y[1], origin[1]]], np.float64)
    print(f"layer kernel, {W} x {H} float32 RGB, rotated and zoomed")
    for threads in (1, 8):
        vt.limit_workers(threads)
        cv2.setNumThreads(threads)
        cv = median_seconds(lambda: cv2.warpAffine(layer, matrix, (W, H), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                                                   borderMode=cv2.BORDER_CONSTANT, borderValue=0), REPEATS)
        print(f"  {threads} thread(s): cv2.warpAffine {W * H / cv / 1e6:8.1f} Mpix/s")
        for target in vt.layer_kernel_targets():
            ours = vt.layer_kernel_seconds(layer, origin, step_x, step_y, W, H, target, REPEATS)
            print(f"  {threads} thread(s): {target:9s}      {W * H / ours / 1e6:8.1f} Mpix/s  ratio to cv2 {cv / ours:5.2f}")
    vt.limit_workers(8)
    standard, high, passes, passed = vt.compose_bench_seconds(REPEATS)
    assert passed, "the path_passes case must stay inside the image to test every frame"
    vt.limit_workers(0)
    print("1080p frame of a 6000 x 4000 scene (background, far field, 3 planes with maps, dust, 5000 stars), 8 workers")
    print(f"  composite + tone map, standard: {standard * 1e3:7.2f} ms median")
    print(f"  composite + tone map, high:     {high * 1e3:7.2f} ms median ({high / standard:.2f} x standard)")
    print(f"  path_passes over 240 frames:    {passes * 1e3:7.3f} ms median")


if __name__ == "__main__":
    main()
