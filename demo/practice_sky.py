"""A small camera looking at a made-up patch of sky: FITS frames to practise on.

`write_session` leaves bias, dark, flat and dithered light frames in a folder, as a capture
program would: a read-out offset pattern, hot pixels, vignetting, read noise, a sky gradient
and cosmic-ray hits. The sky is a random star list that doubles as the plate solver's catalog.
The demo and the guide's examples both run on it.
"""
import dataclasses
import math
import pathlib

import numpy as np
from astropy.io import fits

import vantu

CENTRE = (83.82, -5.39)  # degrees: where the camera points
ROTATION_DEG = 37.0


@dataclasses.dataclass
class Session:
    """The paths of one night's frames and the truth they were made from."""

    bias: list
    darks: list
    flats: list
    lights: list
    sky: list  # (ra_deg, dec_deg, mag) of every star, brightest not first
    width: int
    height: int
    scale_arcsec_px: float
    centre: tuple = CENTRE

    def catalog(self):
        return vantu.StarCatalog.from_stars(self.sky)


def random_sky(rng, centre, radius_deg, count):
    ra0, dec0 = centre
    dec = dec0 + radius_deg * (2 * rng.random(count) - 1)
    ra = ra0 + radius_deg * (2 * rng.random(count) - 1) / math.cos(math.radians(dec0))
    mag = 6 + 10 * rng.random(count)
    return list(zip(ra.tolist(), dec.tolist(), mag.tolist()))


class Camera:
    """A sensor with an offset pattern, hot pixels, vignetting and read noise, in ADU."""

    def __init__(self, rng, width, height, scale_arcsec_px):
        self.rng, self.width, self.height, self.scale = rng, width, height, scale_arcsec_px
        self.offset = 500 + rng.normal(0, 3, (height, width))
        self.hot = np.where(rng.random((height, width)) < 0.001, 2000.0, 20.0)  # dark signal per exposure
        self.vignetting = 1 - 0.3 * np.hypot(*np.mgrid[-1:1:height * 1j, -1:1:width * 1j]) ** 2

    def pointing(self, dither_deg=(0.0, 0.0)):
        centre = (CENTRE[0] + dither_deg[0], CENTRE[1] + dither_deg[1])
        crpix = ((self.width - 1) / 2, (self.height - 1) / 2)
        return vantu.Wcs.from_center_scale_rotation(centre, crpix, self.scale, ROTATION_DEG)

    def sky_light(self, stars, wcs):
        """The light reaching the sensor: sky level, a gradient and the stars."""
        image = np.full((self.height, self.width), 100.0)
        image += np.linspace(0, 30, self.width)[None, :]
        ys, xs = np.mgrid[-6:7, -6:7]
        for ra, dec, mag in stars:
            pixel = wcs.world_to_pixel(ra, dec)
            if pixel is None:
                continue
            x, y = pixel
            if not (6 <= x < self.width - 7 and 6 <= y < self.height - 7):
                continue
            ix, iy = int(x), int(y)
            blob = np.exp(-((xs + ix - x) ** 2 + (ys + iy - y) ** 2) / (2 * 1.6**2))
            image[iy - 6:iy + 7, ix - 6:ix + 7] += 400 * 10 ** (-0.4 * (mag - 16)) * blob / blob.sum()
        return image

    def expose(self, light, dark=True, cosmic_rays=20):
        frame = self.offset + light * self.vignetting + (self.hot if dark else 0)
        frame = frame + self.rng.normal(0, 5, frame.shape)
        frame[self.rng.integers(0, self.height, cosmic_rays), self.rng.integers(0, self.width, cosmic_rays)] += 3000
        return frame


def write_frames(folder, kind, frames, cards):
    paths = []
    for i, frame in enumerate(frames):
        path = pathlib.Path(folder) / f"{kind.lower()}_{i:02d}.fits"
        header = fits.Header({"IMAGETYP": kind, **cards})
        fits.PrimaryHDU(np.round(np.clip(frame, 0, 65535)).astype(np.uint16), header).writeto(path, overwrite=True)
        paths.append(str(path))
    return paths


def write_session(folder, *, width=480, height=360, scale_arcsec_px=6.0, lights=6, calibration_frames=5,
                  stars=4000, seed=2026):
    """Writes one night's bias, dark, flat and light frames into `folder` and returns their paths.

    The first light points at the target; the others are dithered by up to 20 pixels.
    """
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(seed)
    radius_deg = 1.5 * math.hypot(width, height) * scale_arcsec_px / 3600
    sky = random_sky(rng, CENTRE, radius_deg, stars)
    camera = Camera(rng, width, height, scale_arcsec_px)
    bias = write_frames(folder, "Bias", [camera.expose(0, dark=False) for _ in range(calibration_frames)], {})
    darks = write_frames(folder, "Dark", [camera.expose(0) for _ in range(calibration_frames)], {"EXPTIME": 120.0})
    flat_light = np.full((height, width), 20000.0)
    flats = write_frames(folder, "Flat", [camera.expose(flat_light, dark=False) for _ in range(calibration_frames)],
                         {"EXPTIME": 2.0})
    dither = 20 * scale_arcsec_px / 3600
    frames = []
    for i in range(lights):
        offset = rng.uniform(-dither, dither, 2) if i else (0.0, 0.0)
        frames.append(camera.expose(camera.sky_light(sky, camera.pointing(offset))))
    light_paths = write_frames(folder, "Light", frames, {"EXPTIME": 120.0})
    return Session(bias, darks, flats, light_paths, sky, width, height, scale_arcsec_px)
