"""The frame noise estimate (through vantu_testing) against known noise and against a NumPy
statement of the algorithm on the sampling edges."""
import numpy as np
import pytest

import vantu_testing as vt
from noise_reference import estimate_noise


@pytest.mark.parametrize("gradient", [False, True])
@pytest.mark.parametrize("channels", [1, 3])
def test_gaussian_noise_reads_its_sigma(gradient, channels):
    rng = np.random.default_rng(channels)
    shape = (512, 512) if channels == 1 else (512, 512, 3)
    image = rng.normal(1000, 10, shape)
    if gradient:
        y, x = np.mgrid[0:512, 0:512]
        smooth = 300 * np.sin(x / 200.0) + 0.5 * y + 0.001 * (x - 256) ** 2
        image += smooth if channels == 1 else smooth[..., None]
    noise = vt.image_noise(image.astype(np.float32))
    assert len(noise) == channels
    for sigma in noise:
        assert sigma == pytest.approx(10, rel=0.03)


@pytest.mark.parametrize("height, width, channels", [
    (3, 1026, 1),   # one sampled row, exactly 1024 residuals per direction
    (3, 1025, 1),   # 1023 residuals: absent
    (3, 3, 1),      # one residual per direction: absent
    (514, 40, 1),   # step 1, all 512 inner rows
    (515, 40, 3),   # step 2: rows 1, 3, ..., 513
    (1200, 33, 1),  # step 3
])
def test_sampling_edges_match_numpy(height, width, channels):
    rng = np.random.default_rng(height + width)
    shape = (height, width) if channels == 1 else (height, width, channels)
    image = rng.normal(100, 5, shape).astype(np.float32)
    expected = estimate_noise(image)
    assert vt.image_noise(image) == expected
    if height == 3:
        assert (expected is None) == (width < 1026)


def test_constant_image_has_present_zero_noise():
    assert vt.image_noise(np.full((40, 60, 3), 7.5, dtype=np.float32)) == [0.0, 0.0, 0.0]


def test_constant_rows_leave_the_vertical_sigma():
    rng = np.random.default_rng(2)
    image = np.repeat(rng.normal(0, 4, (300, 1)), 60, axis=1).astype(np.float32)
    noise = vt.image_noise(image)
    assert noise == estimate_noise(image)
    assert noise[0] > 3


def test_nan_borders_only_remove_residuals():
    rng = np.random.default_rng(3)
    image = rng.normal(0, 10, (200, 200)).astype(np.float32)
    image[:, :40] = np.nan
    assert vt.image_noise(image) == estimate_noise(image)
    image[:, :196] = np.nan  # too few residuals left
    assert vt.image_noise(image) is None


@pytest.mark.parametrize("channel", [0, 1, 2])
def test_one_channel_without_residuals_makes_the_estimate_absent(channel):
    rng = np.random.default_rng(4)
    image = rng.normal(0, 10, (100, 100, 3)).astype(np.float32)
    image[..., channel] = np.nan
    assert estimate_noise(image) is None
    assert vt.image_noise(image) is None
