"""Gaussian star fields rendered at known positions, and the transforms registration should find."""
import numpy as np


def star_positions(count, width, height, rng, margin=30, spacing=12.0):
    """Points at least `spacing` apart, `margin` pixels inside the frame, with fluxes brightest first."""
    points = []
    while len(points) < count:
        x, y = rng.uniform(margin, width - margin), rng.uniform(margin, height - margin)
        if all((x - a) ** 2 + (y - b) ** 2 >= spacing**2 for a, b in points):
            points.append((x, y))
    fluxes = np.sort(rng.uniform(2e3, 4e4, count))[::-1]
    return np.array(points), fluxes


def render(points, fluxes, width, height, rng=None, sigma=1.5, sky=100.0, noise=1.0, channels=1):
    """Point-sampled Gaussians on a flat sky, with Gaussian noise when `rng` is given."""
    image = np.full((height, width), sky, np.float64)
    radius = int(np.ceil(5 * sigma))
    for (x, y), flux in zip(points, fluxes):
        cx, cy = int(round(x)), int(round(y))
        x0, x1 = max(cx - radius, 0), min(cx + radius + 1, width)
        y0, y1 = max(cy - radius, 0), min(cy + radius + 1, height)
        if x0 >= x1 or y0 >= y1:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1]
        image[y0:y1, x0:x1] += flux / (2 * np.pi * sigma**2) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma**2))
    if rng is not None:
        image += rng.normal(0.0, noise, image.shape)
    image = image.astype(np.float32)
    if channels == 3:
        image = np.ascontiguousarray(np.repeat(image[:, :, None], 3, axis=2))
    return image


def similarity_matrix(scale, rotation, tx, ty):
    a, b = scale * np.cos(rotation), scale * np.sin(rotation)
    return np.array([[a, -b, tx], [b, a, ty], [0.0, 0.0, 1.0]])


def apply(matrix, points):
    return points @ matrix[:2, :2].T + matrix[:2, 2]


def frame_points_for(reference_points, frame_to_reference):
    """Where the reference stars sit in a frame that `frame_to_reference` carries onto the reference."""
    return apply(np.linalg.inv(frame_to_reference), reference_points)


def grid_points(width, height, step=50):
    xs, ys = np.meshgrid(np.arange(0, width, step, dtype=float), np.arange(0, height, step, dtype=float))
    return np.column_stack([xs.ravel(), ys.ravel()])
