"""Linear RGB star fields whose stars follow chosen colour lines, with the Gaia rows that
describe them, for colour-calibration tests."""
import numpy as np

import vantu
from synthetic_fields import tan_wcs

# -2.5 log10(C / G) = intercept + slope * (BP - RP) for C = R and C = B.
RED_LINE = (0.30, -0.45)
BLUE_LINE = (-0.25, 0.60)
WHITE = float(np.float32(0.82))


def true_gain(line, white=WHITE):
    intercept, slope = line
    return 10 ** (0.4 * (slope * white + intercept))


def channel_ratio(line, bp_rp):
    intercept, slope = line
    return 10 ** (-0.4 * (intercept + slope * bp_rp))


def render_star(image, x, y, fluxes, sigma):
    """A sampled Gaussian of total flux `fluxes[c]` per channel."""
    x0, x1 = max(int(x) - 12, 0), min(int(x) + 13, image.shape[1])
    y0, y1 = max(int(y) - 12, 0), min(int(y) + 13, image.shape[0])
    yy, xx = np.mgrid[y0:y1, x0:x1]
    profile = np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma * sigma)) / (2 * np.pi * sigma * sigma)
    image[y0:y1, x0:x1, :] += (profile[:, :, None] * np.asarray(fluxes)[None, None, :]).astype(image.dtype)


class ColourField:
    """`image` (float32, height x width x 3), `wcs` (vantu.Wcs), `rows` (Gaia dicts), and
    the truth of every star (`x`, `y`, `g`, `bp_rp`)."""

    def __init__(self, width=1024, height=768, count=400, fwhm=3.0, seed=5, sky=(140.0, 100.0, 70.0),
                 noise=(1.5, 1.2, 1.0), zero_point=24.0, clip_level=None, white_stars=12, margin=30):
        rng = np.random.default_rng(seed)
        self.width, self.height = width, height
        self.astropy_wcs = tan_wcs(120.0, 35.0, 1.6, 20.0, False, width, height)
        self.wcs = vantu.Wcs.from_header(self.astropy_wcs.to_header())
        sigma = fwhm / 2.3548
        x = rng.uniform(margin, width - margin, count)
        y = rng.uniform(margin, height - margin, count)
        g = rng.uniform(9.0, 14.0, count)
        bp_rp = rng.uniform(0.2, 1.6, count)
        # Bright stars of the white colour, for checking the calibrated result.
        bp_rp[:white_stars] = WHITE
        g[:white_stars] = rng.uniform(10.6, 11.5, white_stars)  # below the clip level
        # Blended pairs: a companion 3 px away of similar brightness.
        pairs = rng.choice(np.arange(white_stars, count), 10, replace=False)
        x = np.concatenate([x, x[pairs] + 3.0])
        y = np.concatenate([y, y[pairs]])
        g = np.concatenate([g, g[pairs] + 0.3])
        bp_rp = np.concatenate([bp_rp, bp_rp[pairs]])
        self.x, self.y, self.g, self.bp_rp = x, y, g, bp_rp
        self.white = np.zeros(len(x), dtype=bool)
        self.white[:white_stars] = True

        image = np.zeros((height, width, 3), dtype=np.float32)
        green = 10 ** (-0.4 * (g - zero_point))
        for i in range(len(x)):
            fluxes = (green[i] * channel_ratio(RED_LINE, bp_rp[i]), green[i],
                      green[i] * channel_ratio(BLUE_LINE, bp_rp[i]))
            render_star(image, x[i], y[i], fluxes, sigma)
        image += np.asarray(sky, dtype=np.float32)[None, None, :]
        image += rng.standard_normal(image.shape, dtype=np.float32) * np.asarray(noise, dtype=np.float32)[None, None, :]
        if clip_level is not None:
            np.minimum(image, np.float32(clip_level), out=image)  # saturated stars are clipped flat
        self.image = image

        ra, dec = self.astropy_wcs.all_pix2world(x, y, 0)
        self.rows = []
        for i in range(len(x)):
            row = {"ra": float(ra[i]), "dec": float(dec[i]), "pmra": None, "pmdec": None, "g": float(g[i]),
                   "bp_rp": float(bp_rp[i])}
            kind = i % 10
            if i >= white_stars and kind == 3:
                row["ruwe"] = float(rng.uniform(1.4, 3.0))  # unreliable astrometry: no colour fit
            elif i >= white_stars and kind == 5:
                row["bp_rp"] = None  # no colour
            elif kind == 7:
                del row["bp_rp"]  # the colour as two magnitudes
                row["bp"] = float(g[i] + 0.3 + 0.4 * bp_rp[i])
                row["rp"] = row["bp"] - float(bp_rp[i])
            else:
                row["ruwe"] = float(rng.uniform(0.8, 1.3))
            self.rows.append(row)
        # Rows outside the image are offered nothing.
        far_ra, far_dec = self.astropy_wcs.all_pix2world([-200.0, width + 300.0], [100.0, height + 50.0], 0)
        self.rows += [{"ra": float(a), "dec": float(d), "g": 10.0, "bp_rp": 0.8} for a, d in zip(far_ra, far_dec)]
