"""NumPy statements of the measured-star detector's Atrous path, stage by stage, with the
same operation order as the engine, so the whole result can be compared exactly."""

import math

import cv2
import numpy as np
from scipy import ndimage

from imgproc_emulation import border_index

F32 = np.float32
B3 = [F32(0.0625), F32(0.25), F32(0.375), F32(0.25), F32(0.0625)]
PRESETS = {"widefield": (3, 4, 4), "standard": (4, 5, 4), "longfocal": (5, 6, 0)}
CHUNK = 4096


def hot_pixel_filter(frame):
    h, w = frame.shape
    out = frame.copy()
    if h < 3 or w < 3:
        return out
    median = ndimage.median_filter(frame, size=3, mode="nearest")
    inner = (slice(1, -1), slice(1, -1))
    hot = np.abs(frame.astype(np.float64) - median) > 65.535
    out[inner] = np.where(hot[inner], median[inner], frame[inner])
    return out


def bin_frame(frame, b):
    h, w = frame.shape
    bh, bw = h // b, w // b
    sums = frame[: bh * b, : bw * b].astype(np.uint64).reshape(bh, b, bw, b).sum(axis=(1, 3))
    return ((sums + (b * b) // 2) // (b * b)).astype(np.uint16)


def square_kernel(r, sigma):
    side = 2 * r + 1
    weights = [math.exp(-((i - r) * (i - r) + (j - r) * (j - r)) / (2.0 * sigma * sigma))
               for i in range(side) for j in range(side)]
    total = 0.0
    for weight in weights:
        total += weight
    return np.array([weight / total for weight in weights]).reshape(side, side)


def convolve_interior(image, r, kernel):
    h, w = image.shape
    source = image.astype(np.float64)
    sums = np.zeros((h - 2 * r, w - 2 * r))
    for i in range(2 * r + 1):
        for j in range(2 * r + 1):
            sums = sums + kernel[i, j] * source[i : i + h - 2 * r, j : j + w - 2 * r]
    return sums


def reduce_noise(frame, r):
    h, w = frame.shape
    if r == 0:
        return frame.copy()
    out = np.zeros_like(frame)
    if 2 * r >= w or 2 * r >= h:
        return out
    sums = convolve_interior(frame, r, square_kernel(r, r / 2))
    out[r : h - r, r : w - r] = np.clip(sums, 0.0, 65535.0).astype(np.uint16)
    return out


def atrous_pass(plane, step, axis):
    n = plane.shape[axis]
    total = None
    for j, weight in enumerate(B3):
        index = [border_index(x + (j - 2) * step, n, "reflect") for x in range(n)]
        term = np.take(plane, index, axis=axis) * weight
        total = term if total is None else total + term
    return total


def atrous_structure(reduced, layers, r):
    """The structure of the samples at least r from every edge (those noise reduction computed),
    0 on the border it left 0."""
    h, w = reduced.shape
    out = np.zeros((h, w), np.float64)
    if 2 * r >= w or 2 * r >= h:
        return out
    f = reduced[r : h - r, r : w - r].astype(F32)
    c = f.copy()
    for k in range(layers):
        c = atrous_pass(atrous_pass(c, 2**k, axis=1), 2**k, axis=0)
    difference = f - c
    out[r : h - r, r : w - r] = np.where(difference > 0, difference, F32(0))
    return out


def smooth_interior(s, layers):
    h, w = s.shape
    if 2 * layers >= w or 2 * layers >= h:
        return s
    out = s.copy()
    out[layers : h - layers, layers : w - layers] = convolve_interior(s, layers, square_kernel(layers, (2 * layers + 1) / 3))
    return out


def chunked_sum(terms, kept):
    """Sum of the kept terms: each chunk of 4096 positions in order, then the chunks in order."""
    total = 0.0
    for start in range(0, len(terms), CHUNK):
        chunk = terms[start : start + CHUNK][kept[start : start + CHUNK]]
        if len(chunk):
            total += np.cumsum(chunk)[-1]
    return total


def mean_sigma(values, kept):
    count = int(kept.sum())
    if count == 0:
        return None
    mean = chunked_sum(values, kept) / count
    return math.sqrt(chunked_sum((values - mean) * (values - mean), kept) / count), mean


def clipped_background_sigma(values, kappa):
    if len(values) == 0:
        return 1.0, 1.0
    sigma, mean = mean_sigma(values, np.ones(len(values), bool))
    upper = mean + kappa * sigma
    for _ in range(4):
        upper -= 2.0**-52
        found = mean_sigma(values, (values > 2.0**-52) & (values < upper))
        if found is None:
            return sigma, mean
        settled = abs(found[0] - sigma) <= 1e-5
        sigma, mean = found
        if settled:
            return sigma, mean
        upper = mean + kappa * sigma
    return sigma, mean


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        return 0.0
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def star_mask(s, threshold):
    mask = (s > threshold).astype(np.uint8)
    if mask.sum() <= mask.size // 100:
        return mask
    element = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3))
    eroded = cv2.erode(mask * 255, element, borderType=cv2.BORDER_REFLECT)
    return (eroded == 255).astype(np.uint8)


def scan(mask, min_box, max_box):
    mask = mask.copy()
    h, w = mask.shape
    candidates = []
    for ys in range(h - 1):
        for xs in range(w - 1):
            if not mask[ys, xs]:
                continue
            left_edge, width, y, pixels = xs, 1, ys, []
            while True:
                found, left = 0, xs
                if mask[y, xs]:
                    pixels.append((xs, y))
                    found = 1
                    c = xs - 1
                    while c >= 0 and mask[y, c]:
                        pixels.append((c, y))
                        found += 1
                        left = c
                        c -= 1
                p = xs
                while p < w - 1:
                    c = p + 1
                    if mask[y, c]:
                        pixels.append((c, y))
                        found += 1
                        p = c
                    elif found > 0 or p >= left_edge + width:
                        break
                    else:
                        p = c
                new_left = min(left, left_edge)
                width = width + (left_edge - new_left) if p < left_edge + width else p - new_left + 1
                left_edge = new_left
                if found == 0:
                    height = y - ys
                    break
                if y >= h - 1:
                    height = y - ys + 1
                    break
                y += 1
            if min_box <= width <= max_box and min_box <= height <= max_box:
                cx = sum(float(x) for x, _ in pixels) / len(pixels)
                cy = sum(float(y) for _, y in pixels) / len(pixels)
                candidates.append((pixels, cx, cy, left_edge, ys, width, height))
            mask[ys : min(ys + height, h), left_edge : min(left_edge + width, w)] = 0
    return candidates


def ring_median(frame, candidate, margin=3):
    _, _, _, x0, y0, bw, bh = candidate
    h, w = frame.shape
    r0, c0 = max(y0 - margin, 0), max(x0 - margin, 0)
    return median([float(frame[y, x]) for y in range(r0, min(r0 + bh + 2 * margin, h))
                   for x in range(c0, min(c0 + bw + 2 * margin, w))
                   if not (x0 <= x < x0 + bw and y0 <= y < y0 + bh)])


def excess_sums(frame, candidate, b):
    """(inner samples, distance-weighted excess, excess, peak) over the candidate's pixels."""
    pixels, cx, cy = candidate[:3]
    inner, weighted, flux, peak = [], 0.0, 0.0, 0.0
    for x, y in pixels:
        v = float(frame[y, x])
        e = max(v - b, 0.0)
        inner.append(v)
        if e > 0:
            weighted += math.sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) * e
            flux += e
            peak = max(peak, v)
    return inner, weighted, flux, peak


def within(centre, reach, size):
    """The rows or columns whose centres lie within reach of centre, as a range."""
    first, end = max(math.ceil(centre - reach), 0), min(math.floor(centre + reach) + 1, size)
    return range(first, end) if first < end else range(0)


def annulus_median(frame, cx, cy, aperture):
    h, w = frame.shape
    return median([float(frame[y, x]) for y in within(cy, aperture + 4.0, h) for x in within(cx, aperture + 4.0, w)
                   if aperture <= math.sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) < aperture + 4.0])


def weighted_centre(frame, cx, cy, aperture):
    """The excess-weighted mean position within aperture / 3, twice."""
    if not aperture > 0:
        return cx, cy
    h, w = frame.shape
    b, radius = annulus_median(frame, cx, cy, aperture), aperture / 3.0
    for _ in range(2):
        weight = sum_x = sum_y = 0.0
        for y in within(cy, radius, h):
            for x in within(cx, radius, w):
                e = float(frame[y, x]) - b
                if e > 0 and math.sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) <= radius:
                    weight += e
                    sum_x += e * x
                    sum_y += e * y
        if weight > 0:
            cx, cy = sum_x / weight, sum_y / weight
    return cx, cy


def half_flux_radius(frame, cx, cy, aperture):
    """The half-flux radius in 5 x 5 parts of a pixel, summed in rings of 1/100 px, over the
    median of the 4 px annulus beyond the aperture, less the parts' spread of 2 ln 2 / 12."""
    if not aperture > 0:
        return 0.0
    h, w = frame.shape
    b = annulus_median(frame, cx, cy, aperture)
    rows, columns = within(cy, aperture, h), within(cx, aperture, w)
    if not rows or not columns:
        return 0.0
    yy, xx = np.meshgrid(np.array(rows, np.float64), np.array(columns, np.float64), indexing="ij")
    values = frame[rows.start : rows.stop, columns.start : columns.stop].astype(np.float64)
    distances, excesses = [], []
    for py in range(5):
        oy = (py + 0.5) / 5 - 0.5
        for px in range(5):
            ox = (px + 0.5) / 5 - 0.5
            dx, dy = (xx + ox) - cx, (yy + oy) - cy
            d = np.sqrt(dx * dx + dy * dy).ravel()
            kept = d <= aperture
            distances.append(d[kept])
            excesses.append(((values.ravel() - b) * (1.0 / 25.0))[kept])
    d, e = np.concatenate(distances), np.concatenate(excesses)
    rings = np.bincount((d * 100.0).astype(np.int64), weights=e, minlength=int(aperture * 100.0) + 1)
    through = np.cumsum(rings)
    if not through[-1] > 0:
        return 0.0
    half = through[-1] / 2.0
    k = int(np.argmax(through >= half))
    below = through[k - 1] if k > 0 else 0.0
    r = (k + (half - below) / rings[k]) / 100.0
    return math.sqrt(max(r * r - 2.0 * math.log(2) / 12.0, 0.0))


def measure(frame, measured, candidate, noise_sigma, keep_saturated=False, sensitivity=10.0):
    """Validation on `frame` (noise-reduced), the centre and HFR on `measured` (the unfiltered input)."""
    pixels, cx, cy, x0, y0, bw, bh = candidate
    h, w = frame.shape
    b = ring_median(frame, candidate)
    inner, weighted, flux, peak = excess_sums(frame, candidate, b)
    hfr = weighted / flux if flux > 0 else 0.0
    saturated = peak >= 64879.65
    snr = (peak - b) / max(noise_sigma, 0.001)
    side = max(bw, bh)
    if saturated and not keep_saturated:
        return None
    if x0 == 0 or y0 == 0 or x0 + bw >= w or y0 + bh >= h:
        return None
    if len(pixels) / (side * side) < 0.5 or snr <= sensitivity:
        return None
    if abs(cx - (x0 + bw / 2)) > 0.3 * (bw / 2) or abs(cy - (y0 + bh / 2)) > 0.3 * (bh / 2):
        return None
    if median(inner) - b >= 0.75 * peak or hfr <= 1.5:
        return None
    _, weighted, excess, _ = excess_sums(measured, candidate, ring_median(measured, candidate))
    candidate_hfr = half_flux_radius(measured, cx, cy, 6.0 * (weighted / excess if excess > 0 else 0.0))
    aperture = 3.0 * (2 * 1.177) * candidate_hfr
    x, y = weighted_centre(measured, cx, cy, aperture)
    first_hfr = half_flux_radius(measured, x, y, aperture)
    hfr = half_flux_radius(measured, x, y, 3.0 * (2 * 1.177 * first_hfr))
    return dict(x=x, y=y, hfr=hfr, fwhm=2 * 1.177 * hfr, brightness=peak, background=b, snr=snr, flux=flux,
                pixel_count=len(pixels), saturated=saturated)


def detect_atrous(image, preset="standard", noise_reduction_radius=None, detection_binning=1, keep_saturated=False):
    """The result of detect_measured_stars(psf_type="none", structure_removal="atrous") as
    (stars, noise_sigma, background_mean)."""
    layers, min_box, preset_radius = PRESETS[preset]
    r = preset_radius if noise_reduction_radius is None else noise_reduction_radius
    frame, measured = hot_pixel_filter(image), image
    h, w = frame.shape
    b = detection_binning
    binned = b >= 2 and w // b >= 16 and h // b >= 16
    if binned:
        frame, measured = bin_frame(frame, b), bin_frame(measured, b)
    reduced = reduce_noise(frame, r)
    s = smooth_interior(atrous_structure(reduced, layers, r), layers)
    noise_sigma, background_mean = clipped_background_sigma(reduced.astype(np.float64).ravel(), 4.0)
    sorted_s = np.sort(s.ravel())
    n = len(sorted_s)
    m = sorted_s[n // 2] if n % 2 else (sorted_s[n // 2 - 1] + sorted_s[n // 2]) / 2
    mask = star_mask(s, m + 4.0 * noise_sigma)
    stars = [star for c in scan(mask, min_box, 150)
             if (star := measure(reduced, measured, c, noise_sigma, keep_saturated)) is not None]
    if binned:
        for star in stars:
            star["x"] = star["x"] * b + (b - 1) / 2
            star["y"] = star["y"] * b + (b - 1) / 2
            for key in ("hfr", "fwhm"):
                star[key] *= b
            star["pixel_count"] *= b * b
            star["flux"] *= b * b
    return stars, noise_sigma, background_mean
