"""A NumPy/SciPy rendering of the star detector, written from the algorithm, to check the
engine against: tile medians under the IEEE total order, the thresholded signal plane,
8-connected labelling and the moment tests."""

import numpy as np
from scipy import ndimage

F32 = np.float32


def _keys(values):
    bits = np.ascontiguousarray(values, dtype=np.float32).view(np.uint32)
    return np.where(bits & 0x80000000, ~bits, bits | 0x80000000).astype(np.uint32)


def _from_key(key):
    key = np.uint32(key)
    bits = key & np.uint32(0x7FFFFFFF) if key & np.uint32(0x80000000) else ~key
    return np.array([bits], dtype=np.uint32).view(np.float32)[0]


def total_order_median(values):
    values = np.asarray(values, dtype=np.float32).ravel()
    n = values.size
    if n == 0:
        return F32(0.0)
    keys = np.sort(_keys(values))
    upper = _from_key(keys[n // 2])
    if n % 2:
        return upper
    return F32((_from_key(keys[n // 2 - 1]) + upper) * F32(0.5))


def _tiles(height, width, tile_size):
    for top in range(0, height, tile_size):
        for left in range(0, width, tile_size):
            yield slice(top, min(top + tile_size, height)), slice(left, min(left + tile_size, width))


def float_signal(image, sigma, tile_size):
    image = np.asarray(image, dtype=np.float32)
    signal = np.zeros_like(image)
    with np.errstate(invalid="ignore", over="ignore"):
        for rows, cols in _tiles(*image.shape, tile_size):
            tile = image[rows, cols]
            background = total_order_median(tile)
            mad = total_order_median(np.abs(tile - background))
            noise = F32(mad * F32(1.4826))
            noise = noise if noise > F32(1e-6) else F32(1e-6)
            d = tile - background
            signal[rows, cols] = np.where(F32(sigma) * noise < d, d, F32(0.0))
    return signal.astype(np.float64), signal


def byte_signal(image, sigma, tile_size):
    image = np.asarray(image, dtype=np.uint8)
    weight = np.zeros(image.shape, dtype=np.float32)
    for rows, cols in _tiles(*image.shape, tile_size):
        tile = image[rows, cols].astype(np.int64)
        histogram = np.bincount(tile.ravel(), minlength=256)
        needed = tile.size // 2 + 1
        background = int(np.searchsorted(np.cumsum(histogram), needed))
        deviation = 0
        while histogram[max(background - deviation, 0) : background + deviation + 1].sum() < needed:
            deviation += 1
        noise = F32(F32(deviation) * F32(1.4826))
        noise = noise if noise > F32(2.55e-4) else F32(2.55e-4)
        diff = np.maximum(tile - background, 0)
        kept = np.where(F32(sigma) * noise < diff.astype(np.float32), diff, 0)
        weight[rows, cols] = kept.astype(np.float32) / F32(255.0)
    return weight.astype(np.float64), weight


def detect(image, *, sigma=4.0, max_stars=500, tile_size=64, min_area=3, max_area=20000,
           max_elongation=2.5, ignore_border=0):
    """(x, y, flux, peak, area) tuples, brightest first."""
    if image.dtype == np.uint8:
        v, v32 = byte_signal(image, sigma, tile_size)
    else:
        v, v32 = float_signal(image, sigma, tile_size)
    labels, count = ndimage.label(v32 > 0, structure=np.ones((3, 3)))
    if count == 0:
        return []
    height, width = image.shape
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    index = labels.ravel()
    sums = [np.bincount(index, weights=w.ravel(), minlength=count + 1)[1:]
            for w in (v, v * x, v * y, (x * x) * v, (y * y) * v, (y * x) * v)]
    areas = np.bincount(index, minlength=count + 1)[1:]
    peaks = ndimage.maximum(v32, labels, np.arange(1, count + 1))
    stars = []
    border = float(ignore_border)
    with np.errstate(invalid="ignore", divide="ignore"):
        for s, sx, sy, sxx, syy, sxy, area, peak in zip(*sums, areas, peaks):
            if not (min_area <= area <= max_area) or not s > 0:
                continue
            cx, cy = sx / s, sy / s
            if cx >= width - border or cx < border or cy < border or cy >= height - border:
                continue
            if np.isnan(cx) or np.isnan(cy):  # a region holding +inf
                continue
            vxx, vyy, vxy = sxx / s - cx * cx, syy / s - cy * cy, sxy / s - cy * cx
            d = np.sqrt(vxy * 4.0 * vxy + (vxx - vyy) ** 2)
            major, minor = (vxx + vyy + d) * 0.5, (vxx + vyy - d) * 0.5
            major = major if major > 0.0 else 0.0
            minor = minor if minor > 1e-12 else 1e-12
            if not np.sqrt(major / minor) <= float(F32(max_elongation)):
                continue
            stars.append((cx, cy, s, float(F32(peak)), int(area)))
    stars.sort(key=lambda star: -star[2])  # stable: equal fluxes keep raster order
    return stars[:max_stars]
