"""A small camera looking at a made-up patch of sky: FITS frames to practise on.

`write_session` leaves bias, dark, flat and dithered light frames in a folder, as a capture
program would: a read-out offset pattern, hot pixels, vignetting, read noise, a sky gradient
and cosmic-ray hits. The sky is a random star list that doubles as the plate solver's catalog;
each star has a colour, which a colour camera (three-plane FITS cubes) records with a cast of
too much red and too little blue. The demo and the guide's examples both run on it.
"""
import dataclasses
import math
import pathlib

import numpy as np
from astropy.io import fits

import vantu

CENTRE = (83.82, -5.39)  # degrees: where the camera points
ROTATION_DEG = 37.0
SOLAR_BP_RP = 0.82
COLOUR_CAST = np.array([1.3, 1.0, 0.8])  # the colour camera's red, green and blue response
# How much brighter a star is in each channel per unit of Gaia BP-RP colour beyond the Sun's,
# in magnitudes: red stars are brighter in red, blue ones in blue.
COLOUR_TERMS = np.array([-0.6, 0.0, 0.8])


@dataclasses.dataclass
class Session:
    """The paths of one night's frames and the truth they were made from."""

    bias: list
    darks: list
    flats: list
    lights: list
    sky: list  # (ra_deg, dec_deg, mag) of every star, in no order
    colours: list  # the Gaia BP-RP colour of each star of `sky`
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
    # magnitudes 6 to 16, fainter stars more common (counts grow by 10^0.35 a magnitude)
    mag = 6 + np.log10(1 + rng.random(count) * (10**3.5 - 1)) / 0.35
    return list(zip(ra.tolist(), dec.tolist(), mag.tolist()))


class Camera:
    """A sensor with an offset pattern, hot pixels, vignetting and read noise, in ADU."""

    def __init__(self, rng, width, height, scale_arcsec_px, colour=False):
        self.rng, self.width, self.height, self.scale = rng, width, height, scale_arcsec_px
        self.shape = (height, width, 3) if colour else (height, width)
        self.offset = 500 + rng.normal(0, 3, self.shape)
        self.hot = np.where(rng.random(self.shape) < 0.001, 2000.0, 20.0)  # dark signal per exposure
        vignetting = 1 - 0.3 * np.hypot(*np.mgrid[-1:1:height * 1j, -1:1:width * 1j]) ** 2
        self.vignetting = vignetting[..., None] if colour else vignetting
        self.response = COLOUR_CAST if colour else None

    def pointing(self, dither_deg=(0.0, 0.0)):
        centre = (CENTRE[0] + dither_deg[0], CENTRE[1] + dither_deg[1])
        crpix = ((self.width - 1) / 2, (self.height - 1) / 2)
        return vantu.Wcs.from_center_scale_rotation(centre, crpix, self.scale, ROTATION_DEG)

    def sky_light(self, stars, colours, wcs):
        """The light reaching the sensor: sky level, a gradient and the stars."""
        image = np.zeros(self.shape)
        sky = 100.0 + np.linspace(0, 30, self.width)[None, :]
        image += sky[..., None] * self.response if image.ndim == 3 else sky
        ys, xs = np.mgrid[-6:7, -6:7]
        for (ra, dec, mag), bp_rp in zip(stars, colours):
            pixel = wcs.world_to_pixel(ra, dec)
            if pixel is None:
                continue
            x, y = pixel
            if not (6 <= x < self.width - 7 and 6 <= y < self.height - 7):
                continue
            ix, iy = int(x), int(y)
            blob = np.exp(-((xs + ix - x) ** 2 + (ys + iy - y) ** 2) / (2 * 1.6**2))
            blob = 400 * 10 ** (-0.4 * (mag - 16)) * blob / blob.sum()
            if image.ndim == 3:
                channels = self.response * 10 ** (-0.4 * COLOUR_TERMS * (bp_rp - SOLAR_BP_RP))
                blob = blob[..., None] * channels
            image[iy - 6:iy + 7, ix - 6:ix + 7] += blob
        return image

    def expose(self, light, dark=True, cosmic_rays=20):
        frame = self.offset + light * self.vignetting + (self.hot if dark else 0)
        frame = frame + self.rng.normal(0, 5, frame.shape)
        frame[self.rng.integers(0, self.height, cosmic_rays), self.rng.integers(0, self.width, cosmic_rays)] += 3000
        return frame


def fits_layout(frame):
    """FITS keeps a colour image's planes first: (3, height, width)."""
    return np.moveaxis(frame, -1, 0) if frame.ndim == 3 else frame


def write_frames(folder, kind, frames, cards):
    paths = []
    for i, frame in enumerate(frames):
        path = pathlib.Path(folder) / f"{kind.lower()}_{i:02d}.fits"
        header = fits.Header({"IMAGETYP": kind, **cards})
        samples = np.round(np.clip(fits_layout(frame), 0, 65535)).astype(np.uint16)
        fits.PrimaryHDU(samples, header).writeto(path, overwrite=True)
        paths.append(str(path))
    return paths


def write_session(folder, *, width=480, height=360, scale_arcsec_px=6.0, lights=6, calibration_frames=5,
                  stars=12000, colour=False, seed=2026):
    """Writes one night's bias, dark, flat and light frames into `folder` and returns their paths.

    The first light points at the target; the others are dithered by up to 20 pixels. With
    `colour` the camera records red, green and blue, and the frames are three-plane cubes.
    """
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(seed)
    radius_deg = 1.5 * math.hypot(width, height) * scale_arcsec_px / 3600
    sky = random_sky(rng, CENTRE, radius_deg, stars)
    colours = rng.uniform(0.2, 1.6, stars).tolist()
    camera = Camera(rng, width, height, scale_arcsec_px, colour)
    bias = write_frames(folder, "Bias", [camera.expose(0, dark=False) for _ in range(calibration_frames)], {})
    darks = write_frames(folder, "Dark", [camera.expose(0) for _ in range(calibration_frames)], {"EXPTIME": 120.0})
    flat_light = np.full(camera.shape, 20000.0)
    flats = write_frames(folder, "Flat", [camera.expose(flat_light, dark=False) for _ in range(calibration_frames)],
                         {"EXPTIME": 2.0})
    dither = 20 * scale_arcsec_px / 3600
    frames = []
    for i in range(lights):
        offset = rng.uniform(-dither, dither, 2) if i else (0.0, 0.0)
        frames.append(camera.expose(camera.sky_light(sky, colours, camera.pointing(offset))))
    light_paths = write_frames(folder, "Light", frames, {"EXPTIME": 120.0})
    return Session(bias, darks, flats, light_paths, sky, colours, width, height, scale_arcsec_px)
