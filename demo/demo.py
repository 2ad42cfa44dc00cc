"""A first look at vantu: the road from a camera's files to a picture.

Bias, dark, flat and light frames are written as FITS files, as a capture program leaves them:
a small camera with a read-out pattern, hot pixels, vignetting and cosmic-ray hits looks at a
random patch of sky. vantu integrates the calibration frames into masters, calibrates,
registers and stacks the dithered lights into one FITS file, then finds the stars of the
stack, recovers where the camera was pointing from a rough hint, models and subtracts the sky
gradient, measures star sizes and tone-maps the linear image for display.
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


def render_sky(stars, wcs):
    """The light reaching the sensor: sky level, a gradient and the stars, in ADU."""
    image = np.full((HEIGHT, WIDTH), 100.0, np.float32)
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


class Sensor:
    """A small camera: a read-out offset pattern, hot pixels, vignetting and read noise."""

    def __init__(self, rng):
        self.rng = rng
        self.offset = 500 + rng.normal(0, 3, (HEIGHT, WIDTH))
        self.hot = np.where(rng.random((HEIGHT, WIDTH)) < 0.001, 2000.0, 20.0)  # dark signal per exposure
        self.vignetting = 1 - 0.3 * np.hypot(*np.mgrid[-1:1:HEIGHT * 1j, -1:1:WIDTH * 1j]) ** 2

    def expose(self, light, dark=True, cosmic_rays=20):
        frame = self.offset + light * self.vignetting + (self.hot if dark else 0)
        frame = frame + self.rng.normal(0, 5, frame.shape)
        frame[self.rng.integers(0, HEIGHT, cosmic_rays), self.rng.integers(0, WIDTH, cosmic_rays)] += 3000
        return frame


def write_frames(folder, kind, frames, cards):
    paths = []
    for i, frame in enumerate(frames):
        header = fits.Header({"IMAGETYP": kind, **cards})
        path = folder / f"{kind.lower()}_{i:02d}.fits"
        fits.PrimaryHDU(np.round(np.clip(frame, 0, 65535)).astype(np.uint16), header).writeto(path)
        paths.append(str(path))
    return paths


def build_masters(folder, sensor):
    """Bias, dark and flat masters from frames of the camera, a few hit by cosmic rays."""
    start = time.perf_counter()
    bias = vantu.build_bias(write_frames(folder, "Bias", [sensor.expose(0, dark=False) for _ in range(9)], {}),
                            folder / "master_bias.fits")
    dark = vantu.build_dark(write_frames(folder, "Dark", [sensor.expose(0) for _ in range(9)], {"EXPTIME": 120.0}),
                            folder / "master_dark.fits", bias=folder / "master_bias.fits")
    flat_frames = [sensor.expose(np.full((HEIGHT, WIDTH), 20000.0), dark=False) for _ in range(9)]
    flat = vantu.build_flat(write_frames(folder, "Flat", flat_frames, {"EXPTIME": 2.0}),
                            folder / "master_flat.fits", bias=folder / "master_bias.fits")
    built = time.perf_counter() - start
    print(f"masters from 27 FITS frames in {built * 1000:.0f} ms:")
    for result in (bias, dark, flat):
        print(f"  {result!r}")


def stack_lights(folder, sky, sensor, rng, count=8):
    """Dithered light frames, calibrated with the masters, registered and integrated."""
    lights = []
    for i in range(count):
        # pointing dither in degrees; the first light, the stack's reference, is on target
        dx, dy = rng.uniform(-0.01, 0.01, 2) if i else (0.0, 0.0)
        wcs = vantu.Wcs.from_center_scale_rotation(
            (TRUE_CENTRE[0] + dx, TRUE_CENTRE[1] + dy), ((WIDTH - 1) / 2, (HEIGHT - 1) / 2), SCALE, TRUE_ROTATION)
        lights.append(sensor.expose(render_sky(sky, wcs)))
    paths = write_frames(folder, "Light", lights, {"EXPTIME": 120.0})
    start = time.perf_counter()
    masters = dict(bias=folder / "master_bias.fits", dark=folder / "master_dark.fits",
                   flat=folder / "master_flat.fits")
    stacker = vantu.LiveStacker(paths[0], **masters)
    stacker.retain_frames_for_reintegration()  # registered frames kept for a second, clipped pass
    for path in paths[1:]:
        disposition = stacker.push_fits(path)
        if not disposition:
            print(f"  {path}: rejected, {disposition.reason}")
    stacked = time.perf_counter() - start
    start = time.perf_counter()
    clipped = stacker.reintegrate(sigma_low=3.0, sigma_high=3.0)
    reintegrated = time.perf_counter() - start
    output = folder / "stack.fits"
    result = stacker.finish(output=output)
    print(f"stack: {result.accepted_frames} of {count} lights calibrated, registered and integrated"
          f" in {stacked * 1000:.0f} ms -> {output.name}")
    print(f"reintegrate: {int(clipped.rejected_samples.sum())} samples (cosmic rays among them) clipped"
          f" at 3 sigma over all frames in {reintegrated * 1000:.0f} ms")
    return clipped.image[..., 0] if clipped.image.ndim == 3 else clipped.image


def main():
    print(f"vantu {vantu.__version__}")
    rng = np.random.default_rng(2026)
    sky = random_sky(rng, TRUE_CENTRE, 2.5, 25_000)
    catalog = vantu.StarCatalog.from_stars(sky)
    sensor = Sensor(rng)
    print(f"a {WIDTH}x{HEIGHT} camera at {SCALE}\"/px")
    with tempfile.TemporaryDirectory() as folder:
        build_masters(pathlib.Path(folder), sensor)
        image = stack_lights(pathlib.Path(folder), sky, sensor, rng)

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
