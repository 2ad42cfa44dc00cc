"""The depth reading of a live stack written in NumPy, as the tests and the bench compare it."""
import numpy as np


def depth_oracle(mean, coverage):
    """The depth reading in NumPy: sampled rows, second differences, MAD noise, brightest percent."""
    height, width = mean.shape[:2]
    mean = mean.reshape(height, width, -1)
    coverage = coverage.reshape(height, width, -1)
    step = max(1, -(-(height - 2) // 512))
    rows = np.arange(1, height - 1, step)
    noises, backgrounds, signals = [], [], []
    for c in range(mean.shape[2]):
        v, n = mean[:, :, c], coverage[:, :, c]
        centre, count = v[rows, 1:-1], n[rows, 1:-1]
        ok = (count != 0) & np.isfinite(centre)
        values = centre[ok]
        lists = [values]
        for before, after, nb, na in (
                (v[rows, :-2], v[rows, 2:], n[rows, :-2], n[rows, 2:]),
                (v[rows - 1, 1:-1], v[rows + 1, 1:-1], n[rows - 1, 1:-1], n[rows + 1, 1:-1])):
            use = ok & (nb == count) & (na == count) & np.isfinite(before) & np.isfinite(after)
            lists.append((before[use] - (centre[use] + centre[use])) + after[use])
        if min(len(x) for x in lists) < 1024:
            return None
        sigmas = []
        for r in lists[1:]:
            m = np.median(r)
            sigmas.append(float(np.median(np.abs(r - m))) * 1.4826 / 2.449489742783178)
        noise = max(sigmas)
        if not noise > 0:
            return None
        k = min(len(values) - 1, int(0.99 * len(values)))
        bright = np.partition(values, k)[k:].astype(np.float64).mean()
        background = float(np.median(values))
        noises.append(noise), backgrounds.append(background), signals.append(max(bright - background, 0.0))
    return noises, np.mean(noises), np.mean(backgrounds), np.mean(signals)
