"""NumPy statements of the composition formulas, step by step in float32: strided percentile
levels (index rounded half away from zero from a float32 product), the normalization, the RGB
and LRGB luminance formulas, the static palette matrices and the Foraxx blend. Fused
multiply-adds are emulated in float64 (so a result may differ from a true fma by one ulp);
powf is the C library's. Inputs are the region's samples (already cut out of the grid)."""

import ctypes
import ctypes.util
import math

import numpy as np

import stretch_reference

F32 = np.float32
F64 = np.float64

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]
_powf = np.frompyfunc(_libm.powf, 2, 1)

LUMA = (F32(0.2126), F32(0.7152), F32(0.0722))

# Rows red, green, blue; columns SII, H-alpha, OIII.
PALETTE_MATRICES = {
    "sho": ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
    "soh": ((1, 0, 0), (0, 0, 1), (0, 1, 0)),
    "hso": ((0, 1, 0), (1, 0, 0), (0, 0, 1)),
    "hos": ((0, 1, 0), (0, 0, 1), (1, 0, 0)),
    "osh": ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
    "ohs": ((0, 0, 1), (0, 1, 0), (1, 0, 0)),
    "hoo": ((0, 1, 0), (0, 0, 1), (0, 0, 1)),
}


def powf(base, exponent):
    return np.asarray(_powf(np.asarray(base, F32), np.asarray(exponent, F32)), dtype=F32)


def fma(a, b, c):
    return (np.asarray(a, F32).astype(F64) * np.asarray(b, F32).astype(F64) + np.asarray(c, F32).astype(F64)).astype(F32)


def unit_clamp(values):
    return np.minimum(np.maximum(values, F32(0)), F32(1)).astype(F32)


def strided(region, max_samples):
    """The finite samples at region pixels 0, s, 2s, ... (row-major)."""
    flat = np.ascontiguousarray(region).ravel()
    stride = max(-(-flat.size // max(max_samples, 1)), 1)
    visited = flat[::stride]
    return visited[np.isfinite(visited)]


def percentile_index(fraction, count):
    position = float(F32(fraction) * F32(count - 1))
    return min(int(math.floor(position + 0.5)), count - 1)


class Channel:
    """One prepared channel: raw samples of the region, and its levels when normalized."""

    def __init__(self, region, normalization="percentile", black=0.001, white=0.995, samples=1000000):
        self.region = np.asarray(region, F32)
        self.normalized = normalization == "percentile"
        if self.normalized:
            values = np.sort(strided(self.region, samples))
            black_level = values[percentile_index(black, values.size)]
            white_level = values[percentile_index(white, values.size)]
            assert black_level < white_level
            self.black = F32(black_level)
            self.scale = F32(F32(1) / F32(white_level - black_level))

    def value(self, samples=None):
        raw = self.region if samples is None else np.asarray(samples, F32)
        if not self.normalized:
            return raw
        with np.errstate(invalid="ignore"):
            return unit_clamp((raw - self.black) * self.scale)


def _with_nan(finite, planes):
    out = np.stack(planes, axis=-1).astype(F32)
    out[~finite] = np.nan
    return out


def rgb_native(red, green, blue):
    finite = np.isfinite(red.region) & np.isfinite(green.region) & np.isfinite(blue.region)
    with np.errstate(invalid="ignore"):
        return _with_nan(finite, [red.value(), green.value(), blue.value()])


def rgb_luminance(luminance, red, green, blue, mode, weight=1.0):
    """mode: "replace", "super" (with luminance) or "super_rgb" (luminance None)."""
    finite = np.isfinite(red.region) & np.isfinite(green.region) & np.isfinite(blue.region)
    if luminance is not None:
        finite &= np.isfinite(luminance.region)
    with np.errstate(all="ignore"):
        r, g, b = red.value(), green.value(), blue.value()
        y = fma(r, LUMA[0], fma(g, LUMA[1], b * LUMA[2]))
        if mode == "replace":
            w = F32(weight)
            t = fma(F32(1) - w, y, luminance.value() * w)
        elif mode == "super":
            t = ((luminance.value() + r) + g) + b
        else:
            t = (r + g) + b
        scaled = (y > F32(1e-8)) & np.isfinite(t)
        k = np.where(scaled, t / np.where(scaled, y, F32(1)), F32(0)).astype(F32)
        planes = [np.where(scaled, k * r, t), np.where(scaled, g * k, t), np.where(scaled, b * k, t)]
    return _with_nan(finite, planes)


def static_palette(palette, ha, oiii, sii):
    m = PALETTE_MATRICES[palette]
    finite = np.isfinite(ha.region) & np.isfinite(oiii.region)
    with np.errstate(invalid="ignore"):
        h, o = ha.value(), oiii.value()
        if sii is not None:
            finite &= np.isfinite(sii.region)
            s = sii.value()
        else:
            s = np.zeros_like(h)
        planes = [fma(F32(row[0]), s, fma(F32(row[1]), h, F32(row[2]) * o)) for row in m]
    return _with_nan(finite, planes)


def foraxx_curve(channel, target, clip, budget):
    """The auto-mtf curve of the stretch reference on the channel's strided normalized samples."""
    values = channel.value(strided(channel.region, budget))
    model = ("auto-mtf", float(F32(target)), float(F32(clip)))
    return stretch_reference.data_driven_curve(values, model)


def foraxx(ha, oiii, sii, target=0.2, clip=-2.8, budget=1000000):
    finite = np.isfinite(ha.region) & np.isfinite(oiii.region)
    if sii is not None:
        finite &= np.isfinite(sii.region)
    with np.errstate(all="ignore"):
        h = stretch_reference.evaluate(foraxx_curve(ha, target, clip, budget), ha.value())
        o = stretch_reference.evaluate(foraxx_curve(oiii, target, clip, budget), oiii.value())
        p = unit_clamp(h * o)
        k = powf(p, F32(1) - p)
        green = fma(k, h, (F32(1) - k) * o)
        if sii is None:
            red = h
        else:
            s = stretch_reference.evaluate(foraxx_curve(sii, target, clip, budget), sii.value())
            m = powf(o, F32(1) - o)
            red = fma(m, s, h * (F32(1) - m))
    return _with_nan(finite, [red, green, o])
