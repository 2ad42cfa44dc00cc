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
    # Each star is added only within its reach: farther out its light is under half a unit in the
    # last place of the sky, so adding it would leave every sample as it is.
    negligible = np.spacing(sky) / 4
    placed = []
    while len(placed) < count:
        x, y = rng.uniform(margin, width - margin), rng.uniform(margin, height - margin)
        if any(np.hypot(x - px, y - py) < spacing for px, py in placed):
            continue
        amplitude = rng.uniform(*amplitudes)
        if len(placed) % 2:
            profile, star_width = moffat4, rng.uniform(3.0, 4.5)
            reach = star_width * np.sqrt((amplitude / negligible) ** 0.25 - 1)
        else:
            profile, star_width = gaussian, rng.uniform(1.6, 2.4)
            reach = star_width * np.sqrt(2 * np.log(amplitude / negligible))
        rows = slice(max(0, int(y - reach) - 1), min(height, int(y + reach) + 2))
        columns = slice(max(0, int(x - reach) - 1), min(width, int(x + reach) + 2))
        image[rows, columns] += profile(xx[rows, columns], yy[rows, columns], x, y, amplitude, star_width)
        placed.append((x, y))
    frame = np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)
    return frame, np.array(placed)


def nearest(points, x, y):
    distances = np.hypot(points[:, 0] - x, points[:, 1] - y)
    return distances.min() if len(points) else np.inf


def rendered_field(sky, sigma, gradient, profile, rng, fwhm=4.0, side=256, spacing=32, jitter=3.0):
    """Stars of one profile and FWHM on a grid, peaks 10 to 200 sigma, on a sky that rises by
    `gradient` sigmas across the diagonal, Gaussian noise of `sigma`; returns the frame, the
    (x, y, peak) list and the sky itself."""
    yy, xx = np.mgrid[0:side, 0:side].astype(np.float64)
    level = sky + gradient * sigma * (xx + yy) / (2 * side)
    image = level.copy()
    if profile is gaussian:
        width = fwhm / (2 * np.sqrt(2 * np.log(2)))
    else:
        width = fwhm / (2 * np.sqrt(2**0.25 - 1))
    placed = []
    for i in range(side // spacing):
        for j in range(side // spacing):
            x = (j + 0.5) * spacing + rng.uniform(-jitter, jitter)
            y = (i + 0.5) * spacing + rng.uniform(-jitter, jitter)
            peak = sigma * rng.uniform(10, 200)
            image += profile(xx, yy, x, y, peak, width)
            placed.append((x, y, peak))
    frame = np.clip(np.rint(image + rng.normal(0, sigma, image.shape)), 0, 65535).astype(np.uint16)
    return frame, np.array(placed), level
