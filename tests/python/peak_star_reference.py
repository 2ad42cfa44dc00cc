"""The peak-star detector recomputed with NumPy float32 arithmetic, step by step as it is
defined, with brute-force proximity and merge tests in place of the grids."""
import math

import numpy as np

f32 = np.float32


def keys32(values):
    bits = np.asarray(values, dtype=np.float32).view(np.uint32)
    return np.where(bits >> 31 == 1, ~bits, bits | np.uint32(0x80000000))


def upper_middle(values):
    values = np.asarray(values, dtype=np.float32)
    return values[np.argsort(keys32(values), kind="stable")][len(values) // 2]


def round_half_away(x):
    low = math.floor(x)
    diff = x - low
    return low + 1 if diff > 0.5 or (diff == 0.5 and x > 0) else low


def planes(light):
    L = (light[..., 0] + light[..., 1]) + light[..., 2]
    L = np.where(np.isfinite(L), L, f32(0)).astype(np.float32)

    def blur(P, axis):
        before = np.concatenate([np.take(P, [0], axis), np.take(P, range(P.shape[axis] - 1), axis)], axis)
        after = np.concatenate([np.take(P, range(1, P.shape[axis]), axis), np.take(P, [-1], axis)], axis)
        return ((f32(2) * P + before) + after) * f32(0.25)

    return L, blur(blur(L, 1), 0)


def circle_median(P, cx, cy, r):
    height, width = P.shape
    n = 8 * r
    values = []
    for j in range(n):
        theta = (j / n) * 2 * math.pi
        px = round_half_away(math.cos(theta) * r + cx)
        py = round_half_away(math.sin(theta) * r + cy)
        if 0 <= px < width and 0 <= py < height:
            values.append(P[py, px])
    return upper_middle(values) if values else None


def half_maximum_index(L, x, y, level):
    for r in range(1, 200):
        m = circle_median(L, x, y, r)
        if (m if m is not None else f32(0)) < level:
            return r - 1
    return 199


def noise_and_threshold(S):
    flat = S.ravel()
    stride = max(flat.size // 200000, 1)
    samples = flat[::stride]
    M = upper_middle(samples)
    mad = upper_middle(np.abs(samples - M))
    N = max((mad * f32(1.4826)) * f32(5), f32(0.02))
    return N, M + N


def candidates(S, T):
    height, width = S.shape
    found = []
    for y in range(2, height - 2):
        for x in range(2, width - 2):
            v = S[y, x]
            earlier = [S[y - 1, x - 1], S[y - 1, x], S[y - 1, x + 1], S[y, x - 1]]
            later = [S[y, x + 1], S[y + 1, x - 1], S[y + 1, x], S[y + 1, x + 1]]
            if v >= T and all(v > e for e in earlier) and all(v >= e for e in later):
                found.append((x, y, v))
    key = keys32([v for _, _, v in found]) if found else []
    order = sorted(range(len(found)), key=lambda i: -int(key[i]))
    return [found[i] for i in order]


def local_background(S, x, y, p):
    r = 100
    for radius in range(3, 100):
        m = circle_median(S, x, y, radius)
        if m is None or m < f32(0.999) * p:
            r = radius
            break
    B = circle_median(S, x, y, 2 * r + 2)
    return f32(0) if B is None else B


def detect(light):
    height, width = light.shape[:2]
    if width < 5 or height < 5:
        return []
    L, S = planes(light)
    N, T = noise_and_threshold(S)
    stars, radii = [], []
    for x, y, p in candidates(S, T):
        B = local_background(S, x, y, p)
        E = p - B
        if E < max(N, f32(0.05) * B):
            continue
        if any(math.hypot(s[0] - x, s[1] - y) <= rho for s, rho in zip(stars, radii)):
            continue
        level = E * f32(0.5) + B
        X, Y = x, y
        position, flux = (float(x), float(y)), 0.0
        c = half_maximum_index(L, X, Y, level)
        for _ in range(4):
            w = max(c, 2) + 1
            sq = sx = sy = 0.0
            for j in range(max(Y - w, 0), min(Y + w, height - 1) + 1):
                for i in range(max(X - w, 0), min(X + w, width - 1) + 1):
                    q = float(max(L[j, i] - B, f32(0)))
                    sq += q
                    sx += q * i
                    sy += q * j
            if sq <= 0:
                break
            position, flux = (sx / sq, sy / sq), sq
            centre = (round_half_away(position[0]), round_half_away(position[1]))
            if centre == (X, Y):
                break
            X, Y = centre
            c = half_maximum_index(L, X, Y, level)
        A = max(round_half_away(math.pi * ((c + 0.5) * (c + 0.5))), 1)
        stars.append((position[0], position[1], flux, A))
        radii.append(math.sqrt(A / math.pi) + 2)
    return sort_by_flux(stars)


def sort_by_flux(stars):
    """Flux descending in the IEEE total order, stable."""
    def key(star):
        bits = int(np.float64(star[2]).view(np.uint64))
        return bits ^ 0xFFFFFFFFFFFFFFFF if bits >> 63 else bits | (1 << 63)
    return sorted(stars, key=lambda star: -key(star))


def merge(stars):
    survivors = []
    for star in stars:
        if any(math.hypot(k[0] - star[0], k[1] - star[1]) <= 1.5 * math.sqrt(k[3] / math.pi) + 1
               for k in survivors):
            continue
        survivors.append(star)
    return survivors
