"""Synthetic 16-bit mono light frames with float bias, dark and flat masters: star fields that
drift a few pixels and turn slightly from frame to frame, seen through a flat response, with
bias and dark signal added. Lights and masters go to separate folders (some peers read a
whole folder as one sequence); files already there are kept."""
import os
import pathlib
import sys

import numpy as np
from astropy.io import fits

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from registration_fields import frame_points_for, render, similarity_matrix, star_positions  # noqa: E402

BIAS, DARK, SKY, EXPOSURE = 1000.0, 100.0, 800.0, 60.0


def write(path, data, **cards):
    if not os.path.exists(path):
        header = fits.Header()
        header.update(cards)
        fits.PrimaryHDU(data, header=header).writeto(path)
    return path


def write_calibrated_lights(folder, shape, frames):
    """({"bias", "dark", "flat"} master paths, light paths) under folder/masters and folder/lights."""
    masters_folder, lights_folder = os.path.join(folder, "masters"), os.path.join(folder, "lights")
    os.makedirs(masters_folder, exist_ok=True)
    os.makedirs(lights_folder, exist_ok=True)
    height, width = shape
    rng = np.random.default_rng(5)
    flat_response = np.linspace(0.9, 1.1, width, dtype=np.float32)[None, :].repeat(height, axis=0)
    masters = {
        "bias": write(os.path.join(masters_folder, "bias.fits"), np.full(shape, BIAS, np.float32),
                      IMAGETYP="Master Bias"),
        "dark": write(os.path.join(masters_folder, "dark.fits"), np.full(shape, BIAS + DARK, np.float32),
                      IMAGETYP="Master Dark", EXPTIME=EXPOSURE),
        "flat": write(os.path.join(masters_folder, "flat.fits"), flat_response * 20000, IMAGETYP="Master Flat"),
    }
    stars = max(60, min(400, width * height // 60000))  # sparse enough for the spacing at any size
    points, fluxes = star_positions(stars, width, height, rng, margin=60, spacing=25)
    lights = []
    for i in range(frames):
        path = os.path.join(lights_folder, f"light{i:03d}.fits")
        lights.append(path)
        if os.path.exists(path):
            continue
        truth = similarity_matrix(1.0, rng.normal(0, 0.002), *rng.normal(0, 8.0, 2))
        sky = render(frame_points_for(points, truth), fluxes, width, height, rng, sky=SKY, noise=8.0)
        raw = sky * flat_response + BIAS + DARK
        write(path, np.clip(raw, 0, 65535).astype(np.uint16), IMAGETYP="Light", EXPTIME=EXPOSURE)
    return masters, lights
