"""Parallax depth planes: extracting a 2000 × 2000 plane (fill pyramid over its 4000 × 4000
work region, then the split) from a 6000 × 4000 starless image, and an outline mask over
3000 × 3000 (scanlines and the three-pass box blur), each beside a NumPy version of the same
arithmetic: the float32 push-pull and split, and the cumulative-sum blur."""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from plane_reference import box_blur, push_pull  # noqa: E402
from timing import median_seconds  # noqa: E402

import vantu_testing as vt  # noqa: E402

W, H = 6000, 4000
F = np.float32
REPEATS = 5


def scene():
    rng = np.random.default_rng(5)
    starless = (0.2 + 0.01 * rng.random((H, W, 3))).astype(F)
    yy, xx = np.mgrid[0:2000, 0:2000]
    r = np.hypot(xx - 1000, yy - 1000)
    values = np.clip((950 - r) / 50, 0, 1).astype(F)
    starless[1000:3000, 2000:4000] += (0.3 * values)[..., None]
    return starless, (2000, 1000, values)


def numpy_extraction(starless, mask):
    x0, y0, values = mask
    h, w = values.shape
    margin = max(16, max(w, h) // 2)
    rx0, ry0 = max(0, x0 - margin), max(0, y0 - margin)
    rx1, ry1 = min(W, x0 + w + margin), min(H, y0 + h + margin)
    region = starless[ry0:ry1, rx0:rx1]
    known = np.ones(region.shape[:2], F)
    known[y0 - ry0:y0 - ry0 + h, x0 - rx0:x0 - rx0 + w] = np.clip(F(1) - values, 0, 1)
    bg = push_pull(region, known)[y0 - ry0:y0 - ry0 + h, x0 - rx0:x0 - rx0 + w]
    v = starless[y0:y0 + h, x0:x0 + w].copy()
    weight = values[..., None]
    glow = v > bg / F(0.95)
    excess = np.where(glow, (v - bg / F(0.95)) * weight, F(0))
    ratio = v / np.maximum(bg, F(1e-30)) / F(0.95)
    t = np.where(~glow & (ratio < 1) & (weight > 0), F(1) - (F(1) - np.maximum(ratio, F(0.01))) * weight, F(1))
    return excess, (v - excess) / t


def numpy_outline(size):
    grid = np.zeros((size, size), F)
    grid[100:size - 100, 100:size - 100] = 1
    return box_blur(grid, 47)


def main():
    starless, mask = scene()
    polygon = [(100.0, 100.0), (2900.0, 100.0), (2900.0, 2900.0), (100.0, 2900.0)]
    extraction, outline = vt.plane_stage_seconds(starless, mask, polygon, 3000, REPEATS)
    numpy_extract = median_seconds(lambda: numpy_extraction(starless, mask), 3)
    numpy_blur = median_seconds(lambda: numpy_outline(3000), 3)
    print(f"plane extraction 2000x2000 of 6000x4000: {extraction * 1e3:.1f} ms, NumPy {numpy_extract * 1e3:.1f} ms, "
          f"ratio {numpy_extract / extraction:.1f}")
    print(f"outline mask 3000x3000: {outline * 1e3:.1f} ms, NumPy blur {numpy_blur * 1e3:.1f} ms, "
          f"ratio {numpy_blur / outline:.1f}")


if __name__ == "__main__":
    main()
