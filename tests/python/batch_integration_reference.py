"""The three-pass leave-one-out batch integration in NumPy and SciPy, written from the
description: stored fields are float32, every update is computed in float64 and rounded when
stored, frames are visited in order, non-finite samples are no data."""
import math

import numpy as np
from scipy import special, stats

F32 = np.float32
SQRT2 = math.sqrt(2.0)


def normal_cdf(z):
    return 0.5 * special.erfc(-np.asarray(z, dtype=np.float64) / SQRT2)


def normal_density(z):
    return np.exp(-np.asarray(z, dtype=np.float64) ** 2 / 2.0) / 2.5066282746310007


def max_square_expectations(n):
    z = np.arange(1601, dtype=np.float64) * 0.01 - 8.0
    z[1600] = 8.0
    density = normal_density(z)
    density[1600] = 5.052271083536892e-15
    cdf = normal_cdf(z)
    table = np.zeros(n + 1)
    for j in range(10, n + 1):
        # cumsum adds in order, as the rectangle rule is written
        table[j] = np.cumsum(cdf ** (j - 1) * (z * z * j * density) * 0.01)[-1]
    return table


def thresholds(n, sigma_low, sigma_high, minimum_sigma):
    a, b = float(F32(sigma_low)), float(F32(sigma_high))
    p_low, p_high = 0.5 * special.erfc(a / SQRT2), 0.5 * special.erfc(b / SQRT2)
    bounds = np.full((n + 1, 2), np.inf)
    for j in range(3, n + 1):
        widening = math.sqrt(1.0 + 1.0 / (j - 1))
        bounds[j] = (-stats.t.ppf(p_low, j - 2) * widening, -stats.t.ppf(p_high, j - 2) * widening)
    with np.errstate(divide="ignore"):
        unit_variance = 1.0 / np.arange(n + 1, dtype=np.float64) + 1.0
    covered = normal_cdf(b) - normal_cdf(-a)
    tails = (a * normal_density(a) + b * normal_density(b)) / covered
    shift = (normal_density(a) - normal_density(b)) / covered
    correction = 1.0 / min(1.0, max(0.05, 1.0 - tails - shift * shift))
    return {"bounds": bounds, "unit_variance": unit_variance, "mse": max_square_expectations(n),
            "correction": float(correction), "minimum_sigma": float(F32(minimum_sigma))}


class Stats:
    """Mean, second moment, weight sum (float32) and count per position."""

    def __init__(self, size):
        self.mean = np.zeros(size, F32)
        self.m2 = np.zeros(size, F32)
        self.weight = np.zeros(size, F32)
        self.count = np.zeros(size, np.int64)

    def add(self, where, x, w):
        m = self.mean.astype(np.float64)
        total = self.weight.astype(np.float64) + w
        with np.errstate(invalid="ignore"):  # non-finite samples are masked out by `where`
            mean = m + (x - m) * w / total
            m2 = self.m2.astype(np.float64) + (x - mean) * ((x - m) * w)
        self.mean = np.where(where, mean.astype(F32), self.mean)
        self.m2 = np.where(where, m2.astype(F32), self.m2)
        self.weight = np.where(where, total.astype(F32), self.weight)
        self.count = np.where(where, self.count + 1, self.count)

    def copy(self):
        other = Stats(0)
        other.mean, other.m2, other.weight, other.count = (self.mean.copy(), self.m2.copy(),
                                                           self.weight.copy(), self.count.copy())
        return other


def removed(s, x, w, check_count=True):
    """The statistics without x of weight w; zeros where too little would remain."""
    total = s.weight.astype(np.float64) - w
    ok = total > 0
    if check_count:
        ok &= s.count >= 2
    with np.errstate(divide="ignore", invalid="ignore"):
        m = s.mean.astype(np.float64)
        mean = m + (m - x) * w / total
        m2 = np.maximum(s.m2.astype(np.float64) - (x - mean) * ((x - m) * w), 0.0)
    out = Stats(len(x))
    out.mean = np.where(ok, mean.astype(F32), F32(0))
    out.m2 = np.where(ok, m2.astype(F32), F32(0))
    out.weight = np.where(ok, total.astype(F32), F32(0))
    out.count = np.where(ok, s.count - 1, 0)
    return out


def accepted(s, x, w, r, factor, t):
    k = s.count
    total = s.weight.astype(np.float64)
    untestable = (k < 2) | ~(total > 0)
    kk = np.clip(k, 2, len(t["unit_variance"]) - 2)
    with np.errstate(divide="ignore", invalid="ignore"):
        scale = np.where((w == 1.0) & (total == k), 1.0, np.sqrt((1.0 / total + r) / t["unit_variance"][kk]))
        spread = (s.m2.astype(np.float64) * factor).astype(F32).astype(np.float64)
        sigma = np.sqrt(spread / (kk - 1)) * scale
    sigma = np.where(np.isnan(sigma) | (sigma < t["minimum_sigma"]), t["minimum_sigma"], sigma)
    floor = np.abs(s.mean.astype(np.float64)) * 8.0 * 2.0 ** -23
    sigma = np.where(sigma < floor, floor, sigma)
    d = x - s.mean.astype(np.float64)
    lo, hi = t["bounds"][kk + 1, 0], t["bounds"][kk + 1, 1]
    return untestable | ~((d < -lo * sigma) | (d > hi * sigma))


def integrate(frames, weights=None, sigma_low=3.0, sigma_high=3.0, minimum_sigma=1e-6):
    """frames: float32 (n, h, w) or (n, h, w, 3). Returns mean, variance, coverage, rejected,
    codes (n, samples), examined and integrated per frame."""
    n = frames.shape[0]
    channels = 3 if frames.ndim == 4 else 1
    samples = frames.reshape(n, -1)
    size = samples.shape[1]
    t = thresholds(n, sigma_low, sigma_high, minimum_sigma)
    channel = np.arange(size) % channels
    if weights is None:
        w_of = [np.ones(size)] * n
    else:
        w_of = [np.asarray(weights[f], dtype=F32).astype(np.float64)[channel] for f in range(n)]
    r_of = [1.0 / w for w in w_of]
    xs = [samples[f].astype(np.float64) for f in range(n)]
    finite = [np.isfinite(samples[f]) for f in range(n)]

    # pass 1: peer moments with the extremes
    peers = Stats(size)
    high = np.full(size, -np.inf, F32)
    low = np.full(size, np.inf, F32)
    high_w = np.zeros(size, F32)
    low_w = np.zeros(size, F32)
    for f in range(n):
        x, fin, w = xs[f], finite[f], w_of[f]
        up = fin & (samples[f] > high)
        high, high_w = np.where(up, samples[f], high), np.where(up, w.astype(F32), high_w)
        down = fin & (samples[f] < low)
        low, low_w = np.where(down, samples[f], low), np.where(down, w.astype(F32), low_w)
        peers.add(fin, x, w)
    # trimming of records with 10 or more samples
    c = peers.count
    big = c >= 10
    no_high = removed(peers, high.astype(np.float64), high_w.astype(np.float64), check_count=False)
    no_high.count = c - 1
    trimmed = removed(no_high, low.astype(np.float64), low_w.astype(np.float64), check_count=False)
    keep = big & (peers.weight.astype(np.float64) - high_w > 0) & (no_high.weight.astype(np.float64) - low_w > 0)
    for name in ("mean", "m2", "weight"):
        setattr(peers, name, np.where(keep, getattr(trimmed, name), np.where(big, F32(0), getattr(peers, name))))
    peers.count = np.where(keep, c - 2, np.where(big, 0, c))
    e = 2.0 * t["mse"][np.minimum(c, n)]
    with np.errstate(divide="ignore", invalid="ignore"):
        member = np.where(c - 2 - e > 0, (c - 4) / (c - 2 - e), 1.0).astype(F32)
        extreme = np.where(c - 1 - e > 0, (c - 3) / (c - 1 - e), 1.0).astype(F32)
    member = np.where(big, member, F32(1))
    extreme = np.where(big, extreme, F32(1))
    high = np.where(big, high, F32(np.nan))
    low = np.where(big, low, F32(np.nan))

    # pass 2: screening
    screened = Stats(size)
    membership = []
    for f in range(n):
        x, fin, w = xs[f], finite[f], w_of[f]
        at_extreme = (samples[f] == high) | (samples[f] == low)
        left_out = removed(peers, x, w)
        test_stats = Stats(size)
        for name in ("mean", "m2", "weight", "count"):
            setattr(test_stats, name, np.where(at_extreme, getattr(peers, name), getattr(left_out, name)))
        factor = np.where(at_extreme, extreme, member).astype(np.float64)
        ok = fin & accepted(test_stats, x, w, r_of[f], factor, t)
        screened.add(ok, x, w)
        membership.append(ok)

    # pass 3: final
    weighted = weights is not None
    mean = np.zeros(size, F32)
    m2 = np.zeros(size, F32)
    wsum = np.zeros(size, F32)
    coverage = np.zeros(size, np.uint32)
    rejected = np.zeros(size, np.uint32)
    codes = np.zeros((n, size), np.uint8)
    examined, integrated = [], []
    for f in range(n):
        x, fin, w = xs[f], finite[f], w_of[f]
        left_out = removed(screened, x, w)
        test_stats = Stats(size)
        for name in ("mean", "m2", "weight", "count"):
            setattr(test_stats, name, np.where(membership[f], getattr(left_out, name), getattr(screened, name)))
        ok = accepted(test_stats, x, w, r_of[f], t["correction"], t)
        take = fin & ok
        refuse = fin & ~ok
        rejected += refuse.astype(np.uint32)
        coverage += take.astype(np.uint32)
        m = mean.astype(np.float64)
        with np.errstate(divide="ignore", invalid="ignore"):  # non-finite samples: masked by `take`
            if weighted:
                total = wsum.astype(np.float64) + w
                new_mean = m + (x - m) * w / total
                new_m2 = m2.astype(np.float64) + (x - new_mean) * ((x - m) * w)
                wsum = np.where(take, total.astype(F32), wsum)
            else:
                new_mean = m + (x - m) / coverage.astype(np.float64)
                new_m2 = m2.astype(np.float64) + (x - new_mean) * (x - m)
        mean = np.where(take, new_mean.astype(F32), mean)
        m2 = np.where(take, new_m2.astype(F32), m2)
        codes[f] = np.where(take, 2, np.where(refuse, 1, 0))
        examined.append(int(fin.sum()))
        integrated.append(int(take.sum()))

    with np.errstate(divide="ignore", invalid="ignore"):
        quotient = m2 / (coverage.astype(F32) - F32(1))
    variance = np.where(coverage > 1, np.where(quotient > 0, quotient, F32(0)), F32(0)).astype(F32)
    mean = np.where(coverage == 0, F32(np.nan), mean).astype(F32)
    return {"mean": mean, "variance": variance, "coverage": coverage, "rejected": rejected, "codes": codes,
            "examined": examined, "integrated": integrated}
