"""fit_flat_pedestal against a NumPy transcription of the tile fit, and its refusals."""

import numpy as np
import pytest

import vantu


def oracle(light, flat):
    h, w = light.shape
    s = int(np.clip(min(w, h) // 32, 8, 128))
    xs, ys = [], []
    for j in range(h // s):
        for i in range(w // s):
            lt = light[j * s:(j + 1) * s, i * s:(i + 1) * s].ravel()
            ft = flat[j * s:(j + 1) * s, i * s:(i + 1) * s].ravel()
            lt, ft = lt[np.isfinite(lt)], ft[np.isfinite(ft)]
            if lt.size == 0 or ft.size == 0:
                continue
            k = min(lt.size - 1, int(np.floor(0.2 * lt.size)))
            ys.append(np.partition(lt, k)[k])
            xs.append(np.partition(ft, ft.size // 2)[ft.size // 2])
    x, y = np.array(xs, np.float64), np.array(ys, np.float64)
    if x.size < 32 or np.float32(x.max()) - np.float32(x.min()) < np.float32(0.02):
        return None
    for _ in range(3):
        slope, intercept = np.polyfit(x, y, 1)
        residual = y - (slope * x + intercept)
        v = np.mean(residual ** 2)
        if v == 0:
            break
        keep = np.abs(residual) <= 2.5 * np.sqrt(v)
        if keep.sum() < 32:
            return None
        x, y = x[keep], y[keep]
    if slope < 0 or not np.isfinite(intercept):
        return None
    return intercept


def tile_flat(shape, tile, low=0.5, high=1.0):
    h, w = shape
    ty, tx = np.indices(((h + tile - 1) // tile, (w + tile - 1) // tile))
    levels = low + (high - low) * (tx + ty) / max(1, tx.max() + ty.max())
    return np.kron(levels, np.ones((tile, tile)))[:h, :w].astype(np.float32)


def test_synthetic_flat_gives_the_pedestal():
    flat = tile_flat((300, 400), 9)
    light = (100 + 500 * flat).astype(np.float32)
    assert vantu.fit_flat_pedestal(light, flat) == pytest.approx(100, abs=1e-3)


@pytest.mark.parametrize("seed, shape", [(1, (300, 400)), (2, (256, 255)), (3, (600, 500))])
def test_noisy_fields_agree_with_numpy(seed, shape):
    rng = np.random.default_rng(seed)
    flat = (np.linspace(0.6, 1.0, shape[1])[None, :] * np.linspace(0.9, 1.0, shape[0])[:, None]).astype(np.float32)
    flat += rng.normal(0, 0.002, shape).astype(np.float32)
    light = (250 + 800 * flat + rng.normal(0, 5, shape)).astype(np.float32)
    stars = rng.integers(0, light.size, 200)
    light.ravel()[stars] += 5000
    light.ravel()[rng.integers(0, light.size, 50)] = np.nan
    got = vantu.fit_flat_pedestal(light, flat)
    want = oracle(light, flat)
    assert got == pytest.approx(want, rel=1e-4, abs=1e-3)
    assert got == pytest.approx(250, abs=10)


@pytest.mark.parametrize("light, flat", [
    (np.full((300, 400), 500, np.float32), tile_flat((300, 400), 9, 0.99, 1.0)),   # flat too uniform
    ((100 + 500 * (1.5 - tile_flat((300, 400), 9))).astype(np.float32), tile_flat((300, 400), 9)),  # falling
    (np.full((40, 40), 1, np.float32), tile_flat((40, 40), 8)),                     # 25 tiles
    (np.full((300, 400), np.nan, np.float32), tile_flat((300, 400), 9)),            # no finite light
])
def test_unfit_fields_give_none(light, flat):
    assert vantu.fit_flat_pedestal(light, flat) is None


@pytest.mark.parametrize("light, flat, error, text", [
    (np.zeros((10, 10, 3), np.float32), np.zeros((10, 10), np.float32), ValueError,
     "invalid image: the pedestal fit needs mono frames; debayer a colour frame first"),
    (np.zeros((100, 100), np.float32), np.zeros((80, 100), np.float32), ValueError,
     "invalid image: light is 100x100 but the flat is 100x80"),
    (np.zeros((10, 10)), np.zeros((10, 10), np.float32), TypeError, "light"),
    (np.zeros((10, 10), np.float32), [1.0], TypeError, "flat"),
    (np.asfortranarray(np.zeros((10, 12), np.float32)), np.zeros((10, 12), np.float32), ValueError,
     "image arrays must be C-contiguous"),
    (np.zeros((10, 12, 2), np.float32), np.zeros((10, 12), np.float32), ValueError,
     "image arrays must have shape (height, width) or (height, width, 3)"),
    (np.zeros((0, 12), np.float32), np.zeros((0, 12), np.float32), ValueError,
     "invalid image: dimensions must be non-zero and channels must be 1 or 3"),
])
def test_wrong_arrays_are_errors(light, flat, error, text):
    with pytest.raises(error) as raised:
        vantu.fit_flat_pedestal(light, flat)
    assert text in str(raised.value)
