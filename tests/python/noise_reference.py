"""A NumPy statement of the frame noise estimate: second-difference residuals on at most 512
rows, upper-middle medians by np.partition, sigma = 1.4826 MAD / sqrt(6) per direction."""
import math

import numpy as np


def upper_middle(values):
    return np.partition(values, values.size // 2)[values.size // 2]


def direction_sigma(residuals):
    if residuals.size < 1024:
        return None
    m = upper_middle(residuals)
    sigma = float(upper_middle(np.abs(residuals - m))) * float(np.float32(1.4826)) / 2.449489742783178
    return sigma if math.isfinite(sigma) else None


def estimate_noise(image):
    planes = image.reshape(image.shape[0], image.shape[1], -1)
    height, width = planes.shape[:2]
    if width < 3 or height < 3:
        return None
    step = max(1, -(-(height - 2) // 512))
    rows = np.arange(1, height - 1, step)
    result = []
    for c in range(planes.shape[2]):
        s = planes[..., c]
        v, left, right = s[rows, 1:-1], s[rows, :-2], s[rows, 2:]
        up, down = s[rows - 1, 1:-1], s[rows + 1, 1:-1]
        ok = np.isfinite(v)
        horizontal = ((left - np.float32(2) * v) + right)[ok & np.isfinite(left) & np.isfinite(right)]
        vertical = ((up - np.float32(2) * v) + down)[ok & np.isfinite(up) & np.isfinite(down)]
        sigmas = [direction_sigma(horizontal), direction_sigma(vertical)]
        if None in sigmas:
            return None
        result.append(float(np.float32(max(sigmas))))
    return result
