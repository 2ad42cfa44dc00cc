"""A first look at vantu: build calibration masters from a camera's frames, find the stars of a
synthetic exposure, plate-solve it, remove its sky gradient, measure its stars and stretch it
for display.

Bias, dark and flat frames are written as FITS files, as a capture program leaves them, and
vantu integrates them into masters. The exposure is rendered from a random patch of sky seen
through a known camera orientation, with sky noise and a gradient; vantu then detects its
stars, recovers where the camera was pointing from a rough hint, models and subtracts the
gradient, measures star sizes and tone-maps the linear image.
"""
import math
import pathlib
import tempfile
import time

import numpy as np
from astropy.io import fits

import vantu

WIDTH, HEIGHT, SCALE = 2000, 1500, 1.5  # pixels, arcseconds per pixel
TRUE_CENTRE, TRUE_ROTATION = (83.82, -5.39), 37.0  # degrees


def random_sky(rng, centre, radius_deg, count):
    ra0, dec0 = centre
    dec = dec0 + radius_deg * (2 * rng.random(count) - 1)
    ra = ra0 + radius_deg * (2 * rng.random(count) - 1) / math.cos(math.radians(dec0))
    mag = 6 + 10 * rng.random(count)
    return list(zip(ra.tolist(), dec.tolist(), mag.tolist()))


def render(stars, wcs, rng):
    image = rng.normal(100.0, 5.0, (HEIGHT, WIDTH)).astype(np.float32)
    image += np.linspace(0, 30, WIDTH, dtype=np.float32)[None, :]  # a sky gradient
    ys, xs = np.mgrid[-6:7, -6:7]
    for ra, dec, mag in stars:
        pixel = wcs.world_to_pixel(ra, dec)
        if pixel is None:
            continue
        x, y = pixel
        if not (6 <= x < WIDTH - 7 and 6 <= y < HEIGHT - 7):
            continue
        ix, iy = int(x), int(y)
        flux = 10 ** (-0.4 * (mag - 16)) * 400
        blob = np.exp(-((xs + ix - x) ** 2 + (ys + iy - y) ** 2) / (2 * 1.6**2))
        image[iy - 6:iy + 7, ix - 6:ix + 7] += (flux * blob / blob.sum()).astype(np.float32)
    return image


def write_frames(folder, kind, frames, cards):
    paths = []
    for i, frame in enumerate(frames):
        header = fits.Header({"IMAGETYP": kind, **cards})
        path = folder / f"{kind.lower()}_{i:02d}.fits"
        fits.PrimaryHDU(np.round(frame).astype(np.uint16), header).writeto(path)
        paths.append(str(path))
    return paths


def build_masters(folder, rng):
    """Bias, dark and flat frames of a small sensor with hot pixels, a few hit by cosmic rays."""
    shape = (480, 640)
    offset = 500 + rng.normal(0, 3, shape)  # fixed pattern of the read-out
    hot = rng.random(shape) < 0.001
    vignetting = 1 - 0.3 * np.hypot(*np.mgrid[-1:1:480j, -1:1:640j]) ** 2

    def frames(count, signal):
        stack = [offset + signal + rng.normal(0, 8, shape) for _ in range(count)]
        for frame in stack:  # cosmic-ray hits the rejection should drop
            frame[rng.integers(0, shape[0], 20), rng.integers(0, shape[1], 20)] += 3000
        return stack

    start = time.perf_counter()
    bias = vantu.build_bias(write_frames(folder, "Bias", frames(15, 0), {}), folder / "master_bias.fits")
    dark = vantu.build_dark(write_frames(folder, "Dark", frames(15, np.where(hot, 2000, 20)), {"EXPTIME": 120.0}),
                            folder / "master_dark.fits", bias=folder / "master_bias.fits")
    flat = vantu.build_flat(write_frames(folder, "Flat", frames(15, 20000 * vignetting), {"EXPTIME": 2.0}),
                            folder / "master_flat.fits", bias=folder / "master_bias.fits")
    built = time.perf_counter() - start
    print(f"masters from 45 FITS frames in {built * 1000:.0f} ms:")
    for result in (bias, dark, flat):
        print(f"  {result!r}")


def main():
    print(f"vantu {vantu.__version__}")
    rng = np.random.default_rng(2026)
    with tempfile.TemporaryDirectory() as folder:
        build_masters(pathlib.Path(folder), rng)
    sky = random_sky(rng, TRUE_CENTRE, 2.5, 25_000)
    catalog = vantu.StarCatalog.from_stars(sky)
    truth = vantu.Wcs.from_center_scale_rotation(
        TRUE_CENTRE, ((WIDTH - 1) / 2, (HEIGHT - 1) / 2), SCALE, TRUE_ROTATION)
    image = render(sky, truth, rng)
    print(f"rendered a {WIDTH}x{HEIGHT} exposure at {SCALE}\"/px")

    start = time.perf_counter()
    stars = vantu.detect(image, sigma=5.0, max_stars=400)
    detected = time.perf_counter() - start
    print(f"detect: {len(stars)} stars in {detected * 1000:.1f} ms; brightest {stars[0]!r}")

    hint = dict(ra=TRUE_CENTRE[0] + 0.4, dec=TRUE_CENTRE[1] - 0.3, scale_arcsec_px=SCALE, radius_deg=1.0)
    start = time.perf_counter()
    solution = vantu.solve(stars, catalog, WIDTH, HEIGHT, **hint)
    solved = time.perf_counter() - start
    print(f"solve: {solution!r} in {solved * 1000:.0f} ms")
    ra, dec = solution.center
    error = math.hypot((ra - TRUE_CENTRE[0]) * math.cos(math.radians(dec)), dec - TRUE_CENTRE[1]) * 3600
    print(f"centre off the truth by {error:.2f}\"; rotation {solution.rotation_deg:.2f} deg")
    header = solution.fits_header_text()  # 80-column cards, as a FITS file stores them
    for start in range(0, 80 * 8, 80):
        print("  " + header[start:start + 80].rstrip())

    start = time.perf_counter()
    background = vantu.fit_background(image)
    flattened = background.correct(image)
    fitted = time.perf_counter() - start
    def gradient(frame):  # sky level right minus left
        return np.median(frame[:, -100:]) - np.median(frame[:, :100])
    print(f"fit_background: {background.model_kind} model; sky gradient {gradient(image):.1f}"
          f" -> {gradient(flattened):.2f} ADU in {fitted * 1000:.0f} ms")

    start = time.perf_counter()
    measured = vantu.detect_measured_stars(np.clip(image, 0, 65535).astype(np.uint16), psf_type="none")
    timed = time.perf_counter() - start
    print(f"detect_measured_stars: {len(measured.stars)} stars, HFR {measured.average_hfr:.2f} px,"
          f" noise {measured.noise_sigma:.2f} ADU in {timed * 1000:.0f} ms")

    start = time.perf_counter()
    display = vantu.stretch(flattened)
    stretched = time.perf_counter() - start
    print(f"stretch: median {np.median(image):.1f} ADU -> {np.median(display):.3f} of white"
          f" in {stretched * 1000:.0f} ms")


if __name__ == "__main__":
    main()
