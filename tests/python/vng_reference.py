"""An independent transcription of the VNG rule in NumPy float32 scalars, for small fixtures."""

import numpy as np

F = np.float32
STEPS = [(-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1)]
PAIRS = [
    [((-1, 0), (1, 0)), ((-2, 0), (0, 0)), ((-1, 1), (1, 1)), ((-1, -1), (1, -1))],
    [((1, 0), (-1, 0)), ((2, 0), (0, 0)), ((1, -1), (-1, -1)), ((1, 1), (-1, 1))],
    [((0, -1), (0, 1)), ((0, -2), (0, 0)), ((-1, -1), (-1, 1)), ((1, -1), (1, 1))],
    [((0, 1), (0, -1)), ((0, 2), (0, 0)), ((1, 1), (1, -1)), ((-1, 1), (-1, -1))],
    [((-1, -1), (1, 1)), ((-2, -2), (0, 0)), ((-2, 0), (0, 2)), ((0, -2), (2, 0))],
    [((-1, 1), (1, -1)), ((-2, 2), (0, 0)), ((0, 2), (2, 0)), ((-2, 0), (0, -2))],
    [((1, -1), (-1, 1)), ((2, -2), (0, 0)), ((0, -2), (-2, 0)), ((2, 0), (0, 2))],
    [((1, 1), (-1, -1)), ((2, 2), (0, 0)), ((2, 0), (0, -2)), ((0, 2), (-2, 0))],
]


def neighbours(sy, sx):
    return [(dy, dx) for dy in range(-2, 3) for dx in range(-2, 3)
            if sy * dy + sx * dx > 0 and abs(sx * dy - sy * dx) <= 1]


def colour_map(pattern, x_offset, y_offset):
    cell = [["RGB".index(pattern[2 * r + c]) for c in range(2)] for r in range(2)]
    return lambda x, y: cell[(y + y_offset) % 2][(x + x_offset) % 2]


def vng(mosaic, pattern, x_offset=0, y_offset=0):
    """(h, w, 3) with the two missing colours of interior pixels, zeros elsewhere."""
    with np.errstate(invalid="ignore"):
        return _vng(mosaic, pattern, x_offset, y_offset)


def _vng(mosaic, pattern, x_offset, y_offset):
    h, w = mosaic.shape
    colour = colour_map(pattern, x_offset, y_offset)
    out = np.zeros((h, w, 3), np.float32)
    for y in range(2, h - 2):
        for x in range(2, w - 2):
            v = lambda o: F(mosaic[y + o[0], x + o[1]])
            gradients = []
            for pairs in PAIRS:
                gap = [F(abs(v(a) - v(b))) for a, b in pairs]
                gradients.append(F(F(gap[0] + gap[1]) + F(F(0.5) * F(gap[2] + gap[3]))))
            finite = [g for g in gradients if not np.isnan(g)]
            high = max(finite, default=F(-np.inf))
            low = min(finite, default=F(np.inf))
            threshold = F(F(F(high - low) * F(0.5)) + F(low * F(1.5)))
            own = colour(x, y)
            acc, n = [F(0)] * 3, F(0)
            for step, g in zip(STEPS, gradients):
                offsets = [(0, 0)] + neighbours(*step)
                if g > threshold:
                    continue
                sums, counts = [F(0)] * 3, [0] * 3
                for o in offsets:
                    k = colour(x + o[1], y + o[0])
                    sums[k] = F(sums[k] + v(o))
                    counts[k] += 1
                means = [F(s / F(c)) for s, c in zip(sums, counts)]
                for k in range(3):
                    if k != own:
                        acc[k] = F(F(means[k] - means[own]) + acc[k])
                n = F(n + F(1))
            for k in range(3):
                if k != own:
                    out[y, x, k] = F(F(acc[k] / n) + v((0, 0)))
    return out
