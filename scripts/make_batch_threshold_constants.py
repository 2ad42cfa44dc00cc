"""Prints the rejection-threshold constants that tests/cpp/stacking/batch/rejection_thresholds_test.cpp
compares against, from SciPy's Student-t quantile and erfc.

    .venv/bin/python scripts/make_batch_threshold_constants.py
"""
import math

import numpy as np
from scipy import special, stats


def normal_cdf(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def normal_density(z):
    return math.exp(-z * z / 2.0) / 2.5066282746310007


def bound(entry, sigma):
    tail = 0.5 * special.erfc(sigma / math.sqrt(2.0))
    return float(-stats.t.ppf(tail, entry - 2) * math.sqrt(1.0 + 1.0 / (entry - 1)))


def max_square_expectation(j):
    z = np.arange(1601) * 0.01 - 8.0
    z[1600] = 8.0
    density = np.exp(-z * z / 2.0) / 2.5066282746310007
    density[1600] = 5.052271083536892e-15
    return float(np.cumsum(normal_cdf(z) ** (j - 1) * (z * z * j * density) * 0.01)[-1])


def correction(a, b):
    covered = normal_cdf(b) - normal_cdf(-a)
    tails = (a * normal_density(a) + b * normal_density(b)) / covered
    shift = (normal_density(a) - normal_density(b)) / covered
    return float(1.0 / min(1.0, max(0.05, 1.0 - tails - shift * shift)))


for entry in (3, 11, 21):
    print(f"bound entry {entry}, sigma 3: {bound(entry, 3.0)!r}; sigma 2.5: {bound(entry, 2.5)!r}")
print(f"max square expectation of 10: {max_square_expectation(10)!r}; of 40: {max_square_expectation(40)!r}")
print(f"variance correction at sigma 3: {correction(3.0, 3.0)!r}; at 0.2: {correction(0.2, 0.2)!r}; "
      f"at 2 and 4: {correction(2.0, 4.0)!r}")
