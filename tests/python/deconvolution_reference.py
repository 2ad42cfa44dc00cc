"""NumPy float32 statement of the damped Richardson-Lucy restoration: ascending per-tap sums
over reflect101 index tables, flux sums in float64 index order, fused steps through fma32."""

import numpy as np

from imgproc_emulation import border_index, fma32

F32 = np.float32
TINY = F32(2.0**-126)


def index_table(n, taps):
    r = len(taps) // 2
    return np.array([[border_index(p + k - r, n, "reflect101") for k in range(len(taps))] for p in range(n)])


def convolve(plane, taps):
    taps = np.asarray(taps, F32)
    h, w = plane.shape
    columns, rows = index_table(w, taps), index_table(h, taps)
    scratch = np.full((h, w), -0.0, F32)
    for k, tap in enumerate(taps):
        scratch = (scratch + (tap * plane[:, columns[:, k]]).astype(F32)).astype(F32)
    out = np.full((h, w), -0.0, F32)
    for k, tap in enumerate(taps):
        out = (out + (scratch[rows[:, k], :] * tap).astype(F32)).astype(F32)
    return out


def flux(plane):
    return np.cumsum(plane.ravel().astype(np.float64))[-1]


def restore_channel(x, taps, iterations, amount, noise_fraction, max_correction, masked):
    amount, noise_fraction, max_correction = F32(amount), F32(noise_fraction), F32(max_correction)
    finite = np.isfinite(x)
    lo, hi = x[finite].min(), x[finite].max()
    rng = F32(hi - lo)
    if rng <= F32(2.0**-23) or amount == 0:
        return x.copy()
    shift = max(F32(-lo), F32(0))
    with np.errstate(invalid="ignore"):
        shifted = (x + shift).astype(F32)
        observed = np.where(finite & (shifted > 0), shifted, F32(0)).astype(F32)
    flux_in = flux(observed)
    floor = max(F32(F32(1e-7) * rng), TINY)
    noise = F32(rng * noise_fraction)
    lower = F32(F32(1) / max_correction)
    estimate = observed.copy()
    use_mask = masked and not finite.all()
    if use_mask:
        mask = finite.astype(F32)
        weight = convolve(mask, taps)

    def normalize(plane):
        return np.where(mask != 0, plane / np.maximum(weight, TINY), F32(0)).astype(F32)

    for _ in range(iterations):
        blurred = convolve(estimate, taps)
        if use_mask:
            blurred = normalize(blurred)
        ratio = np.minimum(np.maximum(observed / np.maximum(blurred, floor), lower), max_correction).astype(F32)
        if use_mask:
            ratio = np.where(mask != 0, ratio, F32(0)).astype(F32)
        correction = convolve(ratio, taps)
        if use_mask:
            correction = normalize(correction)
        d = np.abs(observed - blurred).astype(F32)
        damping = (d / (noise + d)).astype(F32) if noise > 0 else np.ones_like(d)
        product = (correction * estimate).astype(F32)
        updated = np.where(product > 0, product, F32(0)).astype(F32)
        new = fma32(damping, (updated - estimate).astype(F32), estimate)
        estimate = np.where(mask != 0, new, estimate) if use_mask else new
    flux_est = flux(estimate)
    scale = F32(flux_in / flux_est) if flux_est > floor else F32(1)
    with np.errstate(invalid="ignore"):
        restored = fma32(estimate, scale, -shift)
        y = fma32(amount, (restored - x).astype(F32), x)
    return np.where(finite, y, x).astype(F32)


def deconvolve(image, taps, iterations=4, amount=0.35, noise_fraction=0.001, max_correction=2.0, masked=False):
    if image.ndim == 2:
        return restore_channel(image, taps, iterations, amount, noise_fraction, max_correction, masked)
    return np.stack([restore_channel(image[..., c], taps, iterations, amount, noise_fraction, max_correction, masked)
                     for c in range(3)], axis=2)
