"""Synthetic uint16 mono frames with known stars, for the measured-star detector."""
import numpy as np


def gaussian(xx, yy, x, y, amplitude, wx, wy=None, theta=0.0):
    wy = wx if wy is None else wy
    c, s = np.cos(theta), np.sin(theta)
    u = c * (xx - x) + s * (yy - y)
    v = c * (yy - y) - s * (xx - x)
    return amplitude * np.exp(-(u * u / (2 * wx * wx) + v * v / (2 * wy * wy)))


def moffat4(xx, yy, x, y, amplitude, wx, wy=None, theta=0.0):
    wy = wx if wy is None else wy
    c, s = np.cos(theta), np.sin(theta)
    u = c * (xx - x) + s * (yy - y)
    v = c * (yy - y) - s * (xx - x)
    return amplitude / (1 + u * u / (wx * wx) + v * v / (wy * wy)) ** 4


def star_field(width, height, count, rng, sky=1000.0, margin=20, spacing=16, amplitudes=(3000, 20000)):
    """Gaussian and Moffat-beta-4 stars at least `spacing` apart, Poisson noise; returns the
    frame and the injected (x, y) list."""
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float64)
    image = np.full((height, width), sky)
    placed = []
    while len(placed) < count:
        x, y = rng.uniform(margin, width - margin), rng.uniform(margin, height - margin)
        if any(np.hypot(x - px, y - py) < spacing for px, py in placed):
            continue
        amplitude = rng.uniform(*amplitudes)
        if len(placed) % 2:
            image += moffat4(xx, yy, x, y, amplitude, rng.uniform(3.0, 4.5))
        else:
            image += gaussian(xx, yy, x, y, amplitude, rng.uniform(1.6, 2.4))
        placed.append((x, y))
    frame = np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)
    return frame, np.array(placed)


def nearest(points, x, y):
    distances = np.hypot(points[:, 0] - x, points[:, 1] - y)
    return distances.min() if len(points) else np.inf
