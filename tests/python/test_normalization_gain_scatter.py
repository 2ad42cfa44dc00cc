"""Global gains of frames that differ from the reference only in their noise: each gain's own
scatter and the reference's, which every gain shares, stay well below a percent."""
import numpy as np
import pytest

import vantu

HEIGHT, WIDTH = 800, 1000


def star_sky(count, rng):
    """Sky of 400 with `count` Gaussian stars (sigma 1.3 px) of fluxes 10^2.5 to 10^5."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    sky = np.full((HEIGHT, WIDTH), 400.0)
    for x, y, flux in zip(rng.uniform(10, WIDTH - 10, count), rng.uniform(10, HEIGHT - 10, count),
                          10 ** rng.uniform(2.5, 5, count)):
        x0, y0 = int(x) - 8, int(y) - 8
        window = (slice(max(y0, 0), y0 + 17), slice(max(x0, 0), x0 + 17))
        sky[window] += flux * np.exp(-((xx[window] - x) ** 2 + (yy[window] - y) ** 2) / 3.38) / 10.6
    return sky


@pytest.mark.parametrize("stars", [900, 120], ids=["dense", "sparse"])
def test_noise_only_frames_keep_gain_one(stars):
    rng = np.random.default_rng(5)
    sky = star_sky(stars, rng)

    def exposure():
        return (rng.poisson(sky) + rng.normal(1000, 10, sky.shape)).astype(np.float32)

    stacker = vantu.LiveStacker.from_array(exposure())
    gains = np.array([stacker.push(exposure()).normalization_mean_gain for _ in range(20)])
    assert abs(gains.mean() - 1.0) < 0.003, gains
    assert np.abs(gains - 1.0).max() < 0.015, gains
