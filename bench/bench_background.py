"""Background fitting and correction of a 6000 x 4000 x 3 float32 frame (gradient, vignetting,
stars, noise; fixed seed) beside photutils Background2D (box 64, 3 x 3 filter, per channel,
then subtraction) and a NumPy stand-in of the usual gradient tool (sigma-clipped box medians on
a grid, a least-squares degree-2 surface, evaluated and subtracted), on the same array in the
same run. vantu runs with the default pool and with 2 workers. Needs the test build
(vantu_testing caps the pool)."""
import numpy as np
from photutils.background import Background2D, MedianBackground

import vantu
import vantu_testing as vt
from timing import median_seconds

WIDTH, HEIGHT = 6000, 4000


def frame():
    rng = np.random.default_rng(2024)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    u = x / (WIDTH - 1) * 2 - 1
    v = y / (HEIGHT - 1) * 2 - 1
    gradient = 0.08 + 0.02 * u - 0.015 * v + 0.01 * u * v
    vignetting = 1.0 - 0.25 * (u * u + v * v) / 2
    base = (gradient * vignetting).astype(np.float32)
    image = np.empty((HEIGHT, WIDTH, 3), np.float32)
    for c, gain in enumerate((1.0, 1.15, 0.9)):
        image[..., c] = base * gain + rng.normal(0, 0.003, (HEIGHT, WIDTH)).astype(np.float32)
    for _ in range(3000):
        cx, cy = rng.integers(8, WIDTH - 8), rng.integers(8, HEIGHT - 8)
        yy, xx = np.mgrid[-7:8, -7:8]
        star = (rng.uniform(0.05, 1.0) * np.exp(-(xx * xx + yy * yy) / (2 * 1.6**2))).astype(np.float32)
        image[cy - 7:cy + 8, cx - 7:cx + 8, :] += star[..., None]
    return image


def photutils_correct(image):
    out = np.empty_like(image)
    for c in range(image.shape[2]):
        background = Background2D(image[..., c], (64, 64), filter_size=(3, 3), bkg_estimator=MedianBackground())
        out[..., c] = image[..., c] - background.background
    return out


def standin_correct(image, nodes=(12, 8), half=25, degree=2):
    """Sigma-clipped medians of boxes on a grid, a least-squares polynomial, evaluated and subtracted."""
    height, width, channels = image.shape
    xs = np.linspace(half, width - 1 - half, nodes[0]).astype(int)
    ys = np.linspace(half, height - 1 - half, nodes[1]).astype(int)
    points, values = [], []
    for yc in ys:
        for xc in xs:
            box = image[yc - half:yc + half + 1, xc - half:xc + half + 1].reshape(-1, channels)
            keep = np.ones(len(box), bool)
            for _ in range(3):
                median = np.median(box[keep], axis=0)
                sigma = 1.4826 * np.median(np.abs(box[keep] - median), axis=0)
                keep = np.all(np.abs(box - median) <= 3 * sigma, axis=1)
            points.append((xc / (width - 1) * 2 - 1, yc / (height - 1) * 2 - 1))
            values.append(np.median(box[keep], axis=0))
    points, values = np.array(points), np.array(values)
    terms = [(t - i, i) for t in range(degree + 1) for i in range(t + 1)]
    design = np.stack([points[:, 0] ** p * points[:, 1] ** q for p, q in terms], axis=1)
    coefficients, *_ = np.linalg.lstsq(design, values, rcond=None)
    u = (np.arange(width) / (width - 1) * 2 - 1).astype(np.float32)
    v = (np.arange(height) / (height - 1) * 2 - 1).astype(np.float32)
    out = image.copy()
    for c in range(channels):
        surface = np.zeros((height, width), np.float32)
        for (p, q), k in zip(terms, coefficients[:, c]):
            surface += np.float32(k) * np.outer(v**q, u**p)
        out[..., c] -= surface - np.median(values[:, c])
    return out


def main():
    image = frame()
    pixels = WIDTH * HEIGHT
    polynomial = vantu.fit_background(image)
    rbf_options = {"model": "rbf", "samples_per_axis": 20}
    radial = vantu.fit_background(image, **rbf_options)
    centres = min(radial.diagnostics["accepted_samples"], 192)

    cases = {
        "vantu fit (polynomial)": lambda: vantu.fit_background(image),
        "vantu fit + correct (polynomial)": lambda: vantu.fit_background(image).correct(image),
        "vantu correct (polynomial)": lambda: polynomial.correct(image),
        "vantu fit (rbf)": lambda: vantu.fit_background(image, **rbf_options),
        "vantu fit + correct (rbf)": lambda: vantu.fit_background(image, **rbf_options).correct(image),
        "vantu correct (rbf)": lambda: radial.correct(image),
    }
    print(f"{WIDTH}x{HEIGHT}x3 float32; radial basis with {centres} centres; medians in ms")
    results = {}
    for name, call in cases.items():
        vt.limit_workers(2)
        two = median_seconds(call, 3)
        vt.limit_workers(0)
        default = median_seconds(call, 5)
        results[name] = (two, default)
        print(f"  {name:36s} 2 workers {two * 1e3:9.1f}   default pool {default * 1e3:9.1f}")
    peers = {"photutils Background2D + subtract": lambda: photutils_correct(image),
             "NumPy stand-in fit + subtract": lambda: standin_correct(image)}
    for name, call in peers.items():
        results[name] = (median_seconds(call, 3),) * 2
        print(f"  {name:36s} {results[name][0] * 1e3:9.1f}")

    ours_two, ours = results["vantu fit + correct (polynomial)"]
    for peer in peers:
        seconds = results[peer][0]
        print(f"  polynomial fit + correct vs {peer}: {seconds / ours:.1f}x (default pool), "
              f"{seconds / ours_two:.1f}x (2 workers)")
    for label, seconds in zip(("2 workers", "default pool"), results["vantu correct (rbf)"]):
        print(f"  rbf correct: {seconds / (pixels * centres) * 1e9:.3f} ns per pixel per centre ({label})")


if __name__ == "__main__":
    main()
