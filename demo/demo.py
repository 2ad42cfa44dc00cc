"""A first look at vantu: the road from a camera's files to a picture.

Bias, dark, flat and light frames are written as FITS files, as a capture program leaves them
(practice_sky.py): a small camera with a read-out pattern, hot pixels, vignetting and
cosmic-ray hits looks at a random patch of sky. vantu integrates the calibration frames into
masters, calibrates, registers and stacks the dithered lights, integrates them again with
3-sigma clipping, then finds the stars of the stack, recovers where the camera was pointing
from a rough hint, models and subtracts the sky gradient, measures star sizes and stretches
the linear image into a picture. The results stay in demo-output/ beside the README.
"""
import math
import pathlib
import shutil
import tempfile
import time

import numpy as np
from astropy.io import fits
from PIL import Image

import practice_sky
import vantu

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = REPOSITORY / "demo-output"
WIDTH, HEIGHT, SCALE = 2000, 1500, 1.5  # pixels, arcseconds per pixel


def build_masters(night):
    """Bias, dark and flat masters from frames of the camera, a few hit by cosmic rays."""
    start = time.perf_counter()
    bias = vantu.build_bias(night.bias, OUTPUT / "master_bias.fits")
    dark = vantu.build_dark(night.darks, OUTPUT / "master_dark.fits", bias=bias.output)
    flat = vantu.build_flat(night.flats, OUTPUT / "master_flat.fits", bias=bias.output)
    built = time.perf_counter() - start
    frames = len(night.bias) + len(night.darks) + len(night.flats)
    print(f"masters from {frames} FITS frames in {built * 1000:.0f} ms:")
    for result in (bias, dark, flat):
        print(f"  {result!r}")
    return dict(bias=bias.output, dark=dark.output, flat=flat.output)


def stack_lights(night, masters):
    """The lights calibrated with the masters, registered and integrated; then clipped again."""
    start = time.perf_counter()
    stacker = vantu.LiveStacker(night.lights[0], **masters)
    stacker.retain_frames_for_reintegration()  # registered frames kept for a second, clipped pass
    for path in night.lights[1:]:
        disposition = stacker.push_fits(path)
        if not disposition:
            print(f"  {path}: rejected, {disposition.reason}")
    stacked = time.perf_counter() - start
    start = time.perf_counter()
    clipped = stacker.reintegrate(sigma_low=3.0, sigma_high=3.0)
    reintegrated = time.perf_counter() - start
    output = OUTPUT / "stack.fits"
    final = stacker.finish(output=output)
    print(f"stack: {final.accepted_frames} of {len(night.lights)} lights calibrated, registered and integrated"
          f" in {stacked * 1000:.0f} ms -> {output}")
    print(f"reintegrate: {int(clipped.rejected_samples.sum())} samples (cosmic rays among them) clipped"
          f" at 3 sigma over all frames in {reintegrated * 1000:.0f} ms")
    return clipped.image


def solve(image, night):
    start = time.perf_counter()
    stars = vantu.detect(image, sigma=5.0, max_stars=400)
    detected = time.perf_counter() - start
    print(f"detect: {len(stars)} stars in {detected * 1000:.1f} ms; brightest {stars[0]!r}")

    true_ra, true_dec = night.centre
    hint = dict(ra=true_ra + 0.4, dec=true_dec - 0.3, scale_arcsec_px=SCALE, radius_deg=1.0)
    start = time.perf_counter()
    solution = vantu.solve(stars, night.catalog(), WIDTH, HEIGHT, **hint)
    solved = time.perf_counter() - start
    print(f"solve: {solution!r} in {solved * 1000:.0f} ms")
    ra, dec = solution.center
    error = math.hypot((ra - true_ra) * math.cos(math.radians(dec)), dec - true_dec) * 3600
    print(f"centre off the truth by {error:.2f}\"; rotation {solution.rotation_deg:.2f} deg")
    return solution


def save_solution(solution, image):
    """The WCS header as text, and the clipped stack as FITS with that WCS."""
    header = solution.fits_header_text()  # 80-column cards, as a FITS file stores them
    cards = [header[i:i + 80].rstrip() for i in range(0, len(header), 80)]
    (OUTPUT / "solution-header.txt").write_text("\n".join(cards) + "\n")
    print("WCS header:")
    for card in cards:
        print("  " + card)
    fits.PrimaryHDU(image, fits.Header.fromstring(header)).writeto(OUTPUT / "stack-clipped.fits", overwrite=True)


def picture(image):
    """The sky gradient removed, star sizes measured and the stack stretched into a PNG."""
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
    linear = np.clip(flattened, 0, None) / np.float32(65535)  # stretch reads [0, 1]; the stack is in 16-bit ADU
    display = vantu.stretch(linear, model="auto-mtf")  # the sky's median to 0.2 of white
    stretched = time.perf_counter() - start
    print(f"stretch: median {np.median(image):.1f} ADU -> {np.median(display):.3f} of white"
          f" in {stretched * 1000:.0f} ms")
    Image.fromarray((np.clip(display, 0, 1) * 255 + 0.5).astype(np.uint8)).save(OUTPUT / "stack.png")


def main():
    print(f"vantu {vantu.__version__}")
    print(f"a {WIDTH}x{HEIGHT} camera at {SCALE}\"/px")
    shutil.rmtree(OUTPUT, ignore_errors=True)
    OUTPUT.mkdir()
    with tempfile.TemporaryDirectory() as frames:
        night = practice_sky.write_session(frames, width=WIDTH, height=HEIGHT, scale_arcsec_px=SCALE,
                                           lights=8, calibration_frames=9, stars=10_000)
        masters = build_masters(night)
        image = stack_lights(night, masters)  # the reintegration reads the frames, so inside the folder
    solution = solve(image, night)
    save_solution(solution, image)
    picture(image)
    print(f"\nthe results, in {OUTPUT}:")
    for path in sorted(OUTPUT.iterdir()):
        print(f"  {path}")
    print(f"next: the guide, docs/guide/ (make docs, then open {REPOSITORY / 'build/docs/html/index.html'})")


if __name__ == "__main__":
    main()
