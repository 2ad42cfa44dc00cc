"""Parallax galaxy lifting and dust: the worst-case lift (a = b = 300 px, a profile still
falling at 6 semi-axes so the extent is 6, 512 boundary samples, 6000 × 4000) beside a chunked
NumPy float64 evaluation of the same formula on the same box; the dust map and its refinement
with 20 000 stars behind the background; and the dust cells' light beside NumPy's reshape-sum.

Our side is timed inside the engine; the NumPy lift is timed on a band of box rows and scaled
to the whole box."""

import math
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import median_seconds  # noqa: E402

import vantu_testing as vt  # noqa: E402

W, H = 6000, 4000
CENTRE = (3000.0, 2000.0)
A = 300.0
RHO = 6.0


def cone_light():
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    r = np.hypot(xx - CENTRE[0], yy - CENTRE[1])
    level = 0.05 + 0.002 * np.maximum(0.0, 2400.0 - r)
    return np.repeat(level[..., None], 3, axis=2).astype(np.float32)


def numpy_lift_seconds(light, band_rows=24):
    cx, cy = CENTRE
    along = 1.4 * RHO * A
    n = 512
    t = 2 * np.pi * np.arange(n) / n
    sx, sy = cx + along * np.cos(t), cy + along * np.sin(t)
    keep = (sx >= 0) & (sx <= W - 1) & (sy >= 0) & (sy <= H - 1)
    sx, sy = sx[keep], sy[keep]
    colours = light[np.floor(sy + 0.5).astype(int), np.floor(sx + 0.5).astype(int)].astype(np.float64)
    reach = A * RHO * 1.3
    x0, x1 = max(0, math.floor(cx - reach)), min(W, math.ceil(cx + reach) + 1)
    y0, y1 = max(0, math.floor(cy - reach)), min(H, math.ceil(cy + reach) + 1)
    xs = np.arange(x0, x1, dtype=np.float64)
    start = time.perf_counter()
    for y in range(y0 + (y1 - y0) // 2, y0 + (y1 - y0) // 2 + band_rows):
        s = np.hypot(xs - cx, y - cy) / A / RHO
        tt = (1.3 - s) / (1.3 - 1)
        weight = np.where(s <= 1, 1.0, tt * tt * (3 - 2 * tt))
        inside = s < 1.3
        px = xs[inside]
        d = 1.0 / (1.0 + (sx[:, None] - px[None, :]) ** 2 + ((sy - y) ** 2)[:, None])
        background = (d.T @ colours) / d.sum(axis=0)[:, None]
        _ = weight[inside][:, None] * np.maximum(light[y, x0:x1][inside] - background, 0)
    return (time.perf_counter() - start) * (y1 - y0) / band_rows


def main():
    light = cone_light()
    ellipse = (CENTRE[0], CENTRE[1], A, A, 0.0)
    stars = [tuple(p) for p in np.random.default_rng(0).uniform((0, 0), (W, H), (20000, 2))]
    results = {}
    for workers in (2, 0):
        vt.limit_workers(workers)
        results[workers] = vt.lift_dust_seconds(light, ellipse, stars, 3)
    vt.limit_workers(0)
    (lift2, dust2, cells2), (lift, dust, cells) = results[2], results[0]
    peer = numpy_lift_seconds(light)
    print(f"lift: 2 workers {lift2:.3f} s, all workers {lift:.3f} s; numpy float64 {peer:.3f} s; "
          f"ratio {peer / lift:.1f}x")
    print(f"dust map and refinement with 20 000 stars: 2 workers {dust2 * 1e3:.1f} ms, all workers {dust * 1e3:.1f} ms")
    cols, rows = W // 16, H // 16
    peer_cells = median_seconds(lambda: (light.sum(axis=2) / 3).reshape(rows, 16, cols, 16).sum(axis=(1, 3)), 5)
    print(f"cell light: 2 workers {cells2 * 1e3:.1f} ms, all workers {cells * 1e3:.1f} ms; numpy reshape-sum "
          f"{peer_cells * 1e3:.1f} ms, ratio {peer_cells / cells:.1f}x")


if __name__ == "__main__":
    main()
