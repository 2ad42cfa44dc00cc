"""deconvolve on a 6000 x 4000 x 3 float32 star field (fixed seed, Gaussian blur, noise) beside
skimage.restoration.richardson_lucy per channel with the same PSF taps (outer product),
num_iter=4 and clip=False, on the same array. vantu runs with both row-kernel builds, masked
and unmasked, with the pool capped at 2 workers and uncapped. Peak memory is the process's
maximum resident size after the vantu runs. Needs the test build (vantu_testing)."""
import resource
import sys

import numpy as np
from scipy.ndimage import gaussian_filter
from skimage.restoration import richardson_lucy

import vantu
import vantu_testing as vt
from timing import median_seconds

HEIGHT, WIDTH = 4000, 6000


def star_field():
    rng = np.random.default_rng(7)
    image = np.full((HEIGHT, WIDTH, 3), 0.05, np.float32)
    stars = rng.integers(0, HEIGHT * WIDTH, 30000)
    image.reshape(-1, 3)[stars] += rng.uniform(0.5, 20.0, (stars.size, 1)).astype(np.float32)
    for c in range(3):
        image[..., c] = gaussian_filter(image[..., c], 1.2)
    image += rng.normal(0, 0.002, image.shape).astype(np.float32)
    return image


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    fwhms = [float(a) for a in sys.argv[1:]] or [2.5, 100.0]
    image = star_field()
    base = peak_mib()
    print(f"{WIDTH}x{HEIGHT}x3 float32, iterations 4; medians in s; input + process base {base:.0f} MiB")
    for fwhm in fwhms:
        repeats = 3 if fwhm < 10 else 1
        for build in ("avx2", "baseline"):
            try:
                vt.force_deconvolution_kernels(build)
            except RuntimeError:
                continue
            for masked in (False, True):
                call = lambda: vantu.deconvolve(image, psf_fwhm=fwhm, masked=masked)  # noqa: E731
                vt.limit_workers(2)
                two = median_seconds(call, repeats)
                vt.limit_workers(0)
                pool = median_seconds(call, repeats)
                print(f"  fwhm {fwhm:5} {build:8} masked={masked!s:5}  2 workers {two:7.2f}  all {pool:7.2f}")
        vt.force_deconvolution_kernels(None)
        print(f"  peak resident after vantu at fwhm {fwhm}: {peak_mib():.0f} MiB")
        taps = np.array(vt.deconvolution_taps(fwhm), np.float32)
        psf = np.outer(taps, taps)
        peer = median_seconds(lambda: [richardson_lucy(image[..., c], psf, num_iter=4, clip=False)
                                       for c in range(3)], 1)
        print(f"  fwhm {fwhm:5} scikit-image {peer:7.2f}")


if __name__ == "__main__":
    main()
