"""NumPy statements of the stretch: each curve kind in the precision of every step (float32
where the curve is single precision), the strided analysis and the per-strategy application.
Curves are tuples (kind, fields...) in the engine's field order."""

import ctypes
import ctypes.util
import math

import numpy as np

F32 = np.float32
F64 = np.float64
EPS32 = F32(2.0**-23)

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.asinhf.restype = ctypes.c_float
_libm.asinhf.argtypes = [ctypes.c_float]
_asinhf = np.frompyfunc(_libm.asinhf, 1, 1)


def asinhf(values):
    """The C library's single-precision asinh; the engine's own is within one ulp of it."""
    return np.asarray(_asinhf(np.asarray(values, F32)), dtype=F32)


def ghs_transform(d, b, u):
    if abs(1 + b) < 1e-8:
        return np.log1p(d * u)
    if b < 0:
        return (1 - np.power(1 - b * d * u, (1 + b) / b)) / (d * (1 + b))
    if abs(b) < 1e-8:
        return 1 - np.exp(-d * u)
    if abs(b - 1) < 1e-8:
        return 1 - 1 / (d * u + 1)
    return 1 - np.power(1 + b * d * u, -1 / b)


def ghs_slope(d, b, u):
    if abs(1 + b) < 1e-8:
        return d / (1 + d * u)
    if b < 0:
        return (1 - b * d * u) ** (1 / b)
    if abs(b) < 1e-8:
        return d * math.exp(-d * u)
    if abs(b - 1) < 1e-8:
        return d / (1 + d * u) ** 2
    return d * (1 + b * d * u) ** (-(1 + b) / b)


def ghs_curve(s, b, sp, lp, hp, black, white):
    if s == 0:
        return ("linear", black, white)
    d = math.expm1(s)
    ts, ss = float(ghs_transform(d, b, sp - lp)), ghs_slope(d, b, sp - lp)
    th, sh = float(ghs_transform(d, b, hp - sp)), ghs_slope(d, b, hp - sp)
    offset = (-lp) * ss - ts
    top = (1 - hp) * sh + th
    return ("ghs", b, sp, lp, hp, black, white, d, -ts, ss, th, sh, offset, top - offset)


def evaluate(curve, samples, asinh=asinhf):
    x = np.asarray(samples, dtype=F32)
    finite = np.isfinite(x)
    xs = np.where(finite, x, F32(0))
    kind = curve[0]
    with np.errstate(all="ignore"):
        if kind == "identity":
            v = xs.astype(F64)
        elif kind == "linear":
            _, black, white = curve
            v = (xs.astype(F64) - black) / (white - black)
        elif kind == "asinh":
            black, white, strength = (F32(value) for value in curve[1:])
            t = (xs - black) / (white - black)
            t = np.where(t > 0, t, F32(0)).astype(F32)
            v = (asinh(t * strength) / asinh(strength)).astype(F64)
        elif kind == "mtf":
            shadows, highlights, m = F32(curve[1]), F32(curve[2]), float(curve[3])
            f = (xs - shadows).astype(F64) + (1.0 - F64(highlights))
            inner = np.clip(f, 1e-300, 1 - 1e-16)
            v = np.where(f <= 0, 0.0, np.where(f >= 1, 1.0, (m - 1) * inner / ((2 * m - 1) * inner - m)))
        elif kind == "ghs":
            _, b, sp, lp, hp, black, white, d, sv, ss, hv, hs, offset, rng = curve
            g = np.clip((xs.astype(F64) - black) / (white - black), 0.0, 1.0)
            m = np.empty_like(g)
            for i, gi in np.ndenumerate(g):
                if gi < lp:
                    m[i] = (gi - lp) * ss + sv
                elif gi < sp:
                    m[i] = -ghs_transform(d, b, sp - gi)
                elif gi < hp:
                    m[i] = ghs_transform(d, b, gi - sp)
                else:
                    m[i] = (gi - hp) * hs + hv
            v = (m - offset) / rng
        else:
            raise ValueError(kind)
    v = np.where(np.isnan(v), 0.0, np.minimum(np.maximum(v, 0.0), 1.0)).astype(F32)
    return np.where(finite, v, F32(0))


def summary(values):
    s = np.sort(values[np.isfinite(values)].astype(F32))
    n = s.size
    median = s[n // 2]
    mad = np.sort(np.abs(s - median))[n // 2]
    return s, median, mad


def percentile_asinh(s, p_lo, p_hi, strength):
    n = s.size
    black = s[min(math.floor(p_lo * n), n - 1)]
    lowest = F32(black + EPS32)
    if lowest == black:
        lowest = np.nextafter(black, F32(np.inf))
    white = max(s[min(math.floor(p_hi * n), n - 1)], lowest)
    return ("asinh", black, white, F32(strength))


def auto_mtf(median, mad, target, clip):
    sigma = F32(mad) * F32(1.4826)
    if sigma <= EPS32:
        return ("identity",)
    med, c = F32(median), F32(clip)
    if med > F32(0.5):
        shadows = F32(0)
        highlights = F32(med - sigma * c)
        f = F32(F32(med - highlights) + F32(1))
    else:
        shadows = max(F32(med + sigma * c), F32(0))
        highlights = F32(1)
        f = F32(med - shadows)
    if f <= 0:
        midtone = 0.0
    elif f >= 1:
        midtone = 1.0
    else:
        f = float(f)
        midtone = f * (target - 1) / (f * (2 * target - 1) - target)
    return ("mtf", shadows, highlights, midtone)


def luminance(pixels):
    p = pixels.astype(F64)
    return ((0.2126 * p[..., 0] + 0.7152 * p[..., 1]) + 0.0722 * p[..., 2]).astype(F32)


def analysed_pixels(image, max_samples):
    channels = 1 if image.ndim == 2 else image.shape[2]
    pixels = image.reshape(-1, channels)
    limit = max(max_samples // channels, 1)
    stride = -(-pixels.shape[0] // limit)
    return pixels[::stride]


def data_driven_curve(values, model):
    s, median, mad = summary(values)
    if model[0] == "percentile-asinh":
        return percentile_asinh(s, *model[1:])
    return auto_mtf(median, mad, *model[1:])


def plan(image, model, strategy, max_samples=200000):
    """Curves of a data-driven model (model: ("percentile-asinh", lo, hi, strength) or
    ("auto-mtf", target, clip))."""
    analysed = analysed_pixels(image, max_samples)
    if strategy == "linked":
        return [data_driven_curve(analysed.ravel(), model)]
    if strategy == "unlinked":
        return [data_driven_curve(analysed[:, c], model) for c in range(analysed.shape[1])]
    rgb = analysed[np.isfinite(analysed).all(axis=1)]
    return [data_driven_curve(luminance(rgb), model)]


def apply(curves, image, strategy):
    channels = 1 if image.ndim == 2 else image.shape[2]
    pixels = image.reshape(-1, channels)
    if strategy == "linked":
        return evaluate(curves[0], image)
    if strategy == "unlinked":
        out = np.stack([evaluate(curves[c], pixels[:, c]) for c in range(channels)], axis=1)
        return out.reshape(image.shape)
    out = np.zeros_like(pixels)
    for i, rgb in enumerate(pixels):
        if not np.isfinite(rgb).all():
            continue
        lum = luminance(rgb)
        s = evaluate(curves[0], lum)
        if not lum > F32(1e-8):
            out[i] = s
            continue
        ratio = F32(s / lum)
        peak = max(rgb[2], max(rgb[1], max(rgb[0], F32(0))))
        if F32(ratio * peak) > 1:
            ratio = F32(F32(1) / peak)
        out[i] = np.minimum(np.maximum(F32(0), (rgb * ratio).astype(F32)), F32(1))
    return out.reshape(image.shape)
