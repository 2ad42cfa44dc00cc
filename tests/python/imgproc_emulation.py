"""NumPy statements of the float Gaussian blur's arithmetic, operation by operation, for both
routes; fused multiply-adds are emulated exactly (round to odd in float64, then to float32)."""

import math

import numpy as np

F32 = np.float32


def border_index(i, n, border):
    if 0 <= i < n:
        return i
    if border == "replicate":
        return 0 if i < 0 else n - 1
    if n == 1:
        return 0
    while not 0 <= i < n:
        if border == "reflect":
            i = -i - 1 if i < 0 else 2 * n - 1 - i
        else:
            i = -i if i < 0 else 2 * n - 2 - i
    return i


def gaussian_kernel(n, sigma):
    centre = (n - 1) * 0.5
    scale = -0.5 / (sigma * sigma)
    taps = [math.exp((scale * (i - centre)) * (i - centre)) for i in range(n)]
    total = 0.0
    for tap in taps:
        total += tap
    return [tap / total for tap in taps]


def fma32(a, b, c):
    """a * b + c rounded once to float32."""
    a, b, c = (np.asarray(v, dtype=F32) for v in (a, b, c))
    product = a.astype(np.float64) * b.astype(np.float64)  # exact: 48 bits
    addend = c.astype(np.float64)
    total = product + addend
    # The rounding error of the double sum (two-sum), then round to odd: an inexact sum with
    # an even last bit moves one step towards the exact value.
    virtual = total - addend
    error = (product - virtual) + (addend - (total - virtual))
    even = (total.view(np.int64) & 1) == 0
    towards = np.where(error > 0, np.inf, -np.inf)
    total = np.where((error != 0) & even, np.nextafter(total, towards), total)
    return total.astype(F32)


def _row_pass(p, width, k, fused):
    n = len(k)
    window = [p[:, i : i + width] for i in range(n)]
    columns = np.arange(width)
    if n in (3, 5):
        centre = window[n // 2]
        a1 = window[n // 2 - 1] + window[n // 2 + 1]
        if n == 3:
            plain = (k[1] * centre) + (k[2] * a1)
            joined = fma32(k[1], centre, k[2] * a1)
        else:
            a2 = window[0] + window[4]
            plain = ((k[2] * centre) + (k[3] * a1)) + (k[4] * a2)
            joined = fma32(k[4], a2, fma32(k[2], centre, k[3] * a1))
        if not fused:
            return plain
        return np.where(columns < (width & ~1), joined, plain)
    vector = k[0] * window[0]
    for i in range(1, n):
        vector = fma32(k[i], window[i], vector) if fused else vector + (k[i] * window[i])
    tail = np.zeros_like(window[0])
    for i in range(n):
        tail = tail + (k[i] * window[i])
    return np.where(columns < (width & ~7), vector, tail)


def _column_pass(m, height, width, k, fused):
    n = len(k)
    r = n // 2
    centre = m[r : r + height]
    pair = [None] + [m[r - j : r - j + height] + m[r + j : r + j + height] for j in range(1, r + 1)]
    if n == 1:
        return k[0] * centre
    if n == 3:
        return fma32(pair[1], k[2], k[1] * centre) if fused else (k[1] * centre) + (pair[1] * k[2])
    vector = k[r] * centre
    tail = k[r] * centre
    for j in range(1, r + 1):
        vector = fma32(pair[j], k[r + j], vector) if fused else vector + (pair[j] * k[r + j])
        tail = tail + (pair[j] * k[r + j])
    return np.where(np.arange(width) < (width & ~7), vector, tail)


def gaussian_blur_f32(image, ksize, sigma, border, fused):
    height, width = image.shape
    k = [F32(tap) for tap in gaussian_kernel(ksize, sigma)]
    r = ksize // 2
    padded = image[:, [border_index(j - r, width, border) for j in range(width + 2 * r)]]
    intermediate = _row_pass(padded, width, k, fused).astype(F32)
    window_rows = intermediate[[border_index(y, height, border) for y in range(-r, height + r)]]
    return _column_pass(window_rows, height, width, k, fused).astype(F32)


def domain_transform_filter(guide, src, sigma_spatial, sigma_color, num_iters):
    """Line by line in Python: running sums in doubles with their rounding errors summed beside
    them, domain steps no longer than a window can span, each mean rounded to float32."""
    ratio = sigma_spatial / sigma_color
    a = sigma_spatial * 1.7320508075688772
    s = math.sqrt(4.0**num_iters - 1.0)
    result = src.astype(F32).copy()

    def line(values, g):
        n = len(values)
        d = [0.0] * n
        longest_step = 2.0 * radius + 2.0
        for k in range(1, n):
            jump = float(abs(F32(g[k]) - F32(g[k - 1]))) * ratio
            d[k] = d[k - 1] + min(1.0 + jump, longest_step)
        prefix = [0.0] * (n + 1)
        error = [0.0] * (n + 1)
        for k in range(n):
            value = float(values[k])
            total = prefix[k] + value
            value_part = total - prefix[k]
            error[k + 1] = error[k] + ((prefix[k] - (total - value_part)) + (value - value_part))
            prefix[k + 1] = total
        out = np.empty(n, F32)
        lo = hi = 0
        for k in range(n):
            while d[k] - radius > d[lo]:
                lo += 1
            hi = max(hi, k)
            while hi + 1 < n and d[k] + radius >= d[hi + 1]:
                hi += 1
            out[k] = F32(((prefix[hi + 1] - prefix[lo]) + (error[hi + 1] - error[lo])) / (hi - lo + 1))
        return out

    for level in range(1, num_iters + 1):
        radius = ((2.0 ** (num_iters - level) * a) / s) * 1.7320508075688772
        for y in range(result.shape[0]):
            result[y] = line(result[y], guide[y])
        for x in range(result.shape[1]):
            result[:, x] = line(result[:, x], guide[:, x])
    return result


B3 = [F32(0.0625), F32(0.25), F32(0.375), F32(0.25), F32(0.0625)]


def atrous_row_mirrored(row, step):
    n = len(row)
    out = np.empty(n, F32)
    for x in range(n):
        total = None
        for j, weight in enumerate(B3):
            term = F32(row[border_index(x + (j - 2) * step, n, "reflect")]) * weight
            total = term if total is None else F32(total + term)
        out[x] = total
    return out


def remove_structures_atrous(image, layers):
    residual = image.astype(np.float64).copy()
    h, w = residual.shape
    weights = [1 / 16, 1 / 4, 3 / 8, 1 / 4, 1 / 16]

    def smooth(line_values, step):
        n = len(line_values)
        out = np.empty(n)
        for k in range(n):
            total = weight_total = 0.0
            for j, weight in enumerate(weights):
                p = k + (j - 2) * step
                if 0 <= p < n:
                    total += weight * line_values[p]
                    weight_total += weight
            out[k] = total / weight_total
        return out

    for layer in range(layers):
        step = 2**layer
        rows = np.array([smooth(residual[y], step) for y in range(h)])
        smoothed = np.array([smooth(rows[:, x], step) for x in range(w)]).T
        residual = residual - smoothed
    return residual
