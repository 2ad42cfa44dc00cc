"""The per-sample rule of the live stack's online integration, transcribed in NumPy float32
(NumPy never fuses a product into a sum, so the arithmetic is the engine's, sample for sample)."""
import numpy as np

F32 = np.float32
COUNT_LIMIT = np.uint32(2**32 - 1)


def emulate(state, x, test, weights, copy=True):
    """One frame through the per-sample rule, vectorised; returns the new state (the given
    arrays themselves, updated, when `copy` is false) and the integrated and refused counts."""
    mean, m2, coverage, rejection, sums = (a.copy() if copy and a is not None else a for a in state)
    weighted = sums is not None
    n = x.size
    w = np.resize(np.asarray(weights, F32), n) if len(weights) else np.ones(n, F32)
    finite = np.isfinite(x)
    refused = np.zeros(n, bool)
    with np.errstate(all="ignore"):
        if test is not None:
            low, high, warmup, floor = (F32(test[0]), F32(test[1]), test[2], F32(test[3]))
            tested = finite & (coverage >= 2) & (coverage >= warmup)
            spread = m2 / (coverage.astype(F32) - F32(1))
            if weighted:
                spread = spread / w
            s = np.sqrt(spread)
            sigma = np.where(s > floor, s, floor)
            d = x - mean
            refused = tested & ((d < -low * sigma) | (d > high * sigma))
        taken = finite & ~refused
        rejection[refused] = np.minimum(rejection[refused].astype(np.uint64) + 1, COUNT_LIMIT).astype(np.uint32)
        d = x - mean
        following = np.minimum(coverage.astype(np.uint64) + 1, COUNT_LIMIT).astype(np.uint32)
        if weighted:
            t = d * w
            total = sums + w
            new_mean = mean + t / total
            new_m2 = m2 + (x - new_mean) * t
            sums[taken] = total[taken]
        else:
            new_mean = mean + d / following.astype(F32)
            new_m2 = m2 + (x - new_mean) * d
    mean[taken], m2[taken], coverage[taken] = new_mean[taken], new_m2[taken], following[taken]
    return (mean, m2, coverage, rejection, sums), int(taken.sum()), int(refused.sum())
