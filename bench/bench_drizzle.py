"""Drizzle of a 4096 x 4096 mono frame at scale 2, drop 0.9, rotations 0, 1 and 45 degrees,
against STScI drizzle.resample.Drizzle (square kernel, equal pixfrac and scale) on the pixmap
of the same similarity; and the channel coverage crop ("inscribed") on three 24 MP channels.
vantu runs on 1 and 2 pool workers (its time includes the test module's copies of the frame
and of the sums). Needs the test build (vantu_testing)."""
import math
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would spin beside the pool

import numpy as np  # noqa: E402
from drizzle.resample import Drizzle  # noqa: E402

import vantu_testing as vt  # noqa: E402
from timing import at_workers, median_seconds  # noqa: E402

SIDE, SCALE, DROP = 4096, 2, 0.9


def drizzle_case(image, degrees):
    theta = math.radians(degrees)
    c = SIDE / 2
    # rotate about the grid centre
    tx = c - (math.cos(theta) * c - math.sin(theta) * c)
    ty = c - (math.sin(theta) * c + math.cos(theta) * c)
    similarity = (1.0, theta, tx, ty)
    frame = {"image": image, "similarity": similarity}
    ours = lambda: vt.drizzle([[frame]], SIDE, SIDE, 1, scale=SCALE, drop_shrink=DROP)
    ys, xs = np.indices(image.shape, dtype=np.float64)
    px = math.cos(theta) * xs - math.sin(theta) * ys + tx
    py = math.sin(theta) * xs + math.cos(theta) * ys + ty
    pixmap = np.dstack(((px + 0.5) * SCALE - 0.5, (py + 0.5) * SCALE - 0.5))
    weights = np.ones_like(image)

    def peer():
        driz = Drizzle(kernel="square", out_shape=(SIDE * SCALE, SIDE * SCALE), fillval="NaN")
        driz.add_image(image, exptime=1.0, pixmap=pixmap, pixfrac=DROP, pixel_scale_ratio=1.0 / SCALE,
                       iscale=1.0 / SCALE**2, in_units="cps", weight_map=weights)

    return ours, peer


def main():
    image = np.random.default_rng(1).normal(100, 10, (SIDE, SIDE)).astype(np.float32)
    for degrees in (0.0, 1.0, 45.0):
        ours, peer = drizzle_case(image, degrees)
        one, two = at_workers(ours, 1), at_workers(ours, 2)
        theirs = median_seconds(peer, 3)
        print(f"drizzle {degrees:4.0f} deg: vantu 1 worker {one:.3f} s, 2 workers {two:.3f} s; "
              f"STScI {theirs:.3f} s; ratio on 2 workers {theirs / two:.2f}x, on 1 {theirs / one:.2f}x")
    rng = np.random.default_rng(2)
    height, width = 4000, 6000
    channels = []
    for k in range(3):
        samples = np.full((height, width), np.float32(1.0))
        samples[: 50 + 20 * k, :] = np.nan
        samples[:, width - 40 - 10 * k :] = np.nan
        channels.append((f"c{k}", samples.ravel(), width, height, 1))
    crop = lambda: vt.crop_channels(channels, "inscribed")
    print(f"crop_channels inscribed, 3 x 24 MP: 2 workers {at_workers(crop, 2, 5):.3f} s")


if __name__ == "__main__":
    main()
