"""stretch on a 6000 x 4000 x 3 float32 linear image beside astropy's AsinhStretch after a
ManualInterval (the same black, white and strength as the planned percentile-asinh curve) and
np.clip(image, 0, 1) (one read, one write) on the same array. vantu runs with the pool capped
at 2 workers and uncapped; the peers are single-threaded. Needs the test build (vantu_testing
caps the pool)."""
import sys
import pathlib

import numpy as np
from astropy.visualization import AsinhStretch, ManualInterval

import vantu
from timing import median_seconds, seconds_on_two_and_all_workers

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import stretch_reference as ref  # noqa: E402  the planned black and white points

HEIGHT, WIDTH = 4000, 6000
REPEATS = 5


def linear_image():
    rng = np.random.default_rng(2024)
    sky = rng.gamma(4.0, 0.01, (HEIGHT, WIDTH, 3)).astype(np.float32)
    stars = rng.integers(0, HEIGHT * WIDTH, 20000)
    sky.reshape(-1, 3)[stars] += rng.uniform(0.2, 3.0, (stars.size, 1)).astype(np.float32)
    return sky


def main():
    image = linear_image()
    black, white, strength = ref.plan(image, ("percentile-asinh", 0.01, 0.995, 10.0), "linked")[0][1:]
    interval, asinh = ManualInterval(float(black), float(white)), AsinhStretch(a=1.0 / float(strength))
    cases = [
        ("percentile-asinh linked", {}),
        ("auto-mtf unlinked", {"model": "auto-mtf", "color_strategy": "unlinked"}),
        ("percentile-asinh luminance", {"color_strategy": "luminance-preserving"}),
        ("ghs linked", {"model": "ghs", "stretch_factor": 3.0, "local_intensity": 1.0, "symmetry_point": 0.05}),
        ("identity linked", {"model": "identity"}),
        ("mtf linked", {"model": "mtf", "shadows": 0.01, "midtone": 0.2}),
    ]
    clip = median_seconds(lambda: np.clip(image, 0, 1), REPEATS)
    astropy = median_seconds(lambda: asinh(interval(image)), 3)
    print(f"{WIDTH}x{HEIGHT}x3 float32; medians in ms")
    print(f"  np.clip(image, 0, 1)          {clip * 1e3:8.1f}")
    print(f"  astropy AsinhStretch(Manual)  {astropy * 1e3:8.1f}")
    print(f"  {'case':28} {'2 workers':>10} {'all':>8} {'clip/all':>9} {'astropy/all':>12} {'clip/2':>7}")
    for name, keywords in cases:
        two, pool = seconds_on_two_and_all_workers(lambda: vantu.stretch(image, **keywords), REPEATS)
        print(f"  {name:28} {two * 1e3:10.1f} {pool * 1e3:8.1f} {clip / pool:9.2f} {astropy / pool:12.2f} "
              f"{clip / two:7.2f}")


if __name__ == "__main__":
    main()
