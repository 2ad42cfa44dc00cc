"""Star fields seen through a known TAN solution, for plate-solving tests."""
import numpy as np
from astropy.wcs import WCS

import vantu


def tan_wcs(ra, dec, scale_arcsec_px, rotation_deg, flipped, width, height):
    wcs = WCS(naxis=2)
    wcs.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    wcs.wcs.crval = [ra, dec]
    wcs.wcs.crpix = [(width + 1) / 2.0, (height + 1) / 2.0]
    s = scale_arcsec_px / 3600.0
    t = np.radians(rotation_deg)
    parity = -1.0 if flipped else 1.0
    wcs.wcs.cd = [[-s * np.cos(t) * parity, s * np.sin(t)], [s * np.sin(t) * parity, s * np.cos(t)]]
    return wcs


def sky_cone(ra, dec, radius_deg, count, rng):
    """Uniform stars in a cone, with magnitudes 6 to 16."""
    r = np.radians(radius_deg) * np.sqrt(rng.random(count))
    angle = 2 * np.pi * rng.random(count)
    d0, a0 = np.radians(dec), np.radians(ra)
    sin_dec = np.sin(d0) * np.cos(r) + np.cos(d0) * np.sin(r) * np.sin(angle)
    star_dec = np.arcsin(sin_dec)
    star_ra = a0 + np.arctan2(np.cos(angle) * np.sin(r) * np.cos(d0), np.cos(r) - np.sin(d0) * sin_dec)
    mag = 6.0 + 10.0 * rng.random(count)
    return np.degrees(star_ra) % 360.0, np.degrees(star_dec), mag


class Field:
    def __init__(self, ra=150.0, dec=20.0, scale=1.5, rotation=30.0, flipped=False, width=2000, height=1500,
                 shuffle_ranks=False, distortion=0.0, catalog_count=4000, bright_distractors=0, catalog_radius=3.0,
                 seed=3):
        rng = np.random.default_rng(seed)
        self.width, self.height, self.scale = width, height, scale
        self.truth = tan_wcs(ra, dec, scale, rotation, flipped, width, height)
        self.truth_flipped = bool(np.linalg.det(self.truth.wcs.cd) < 0)
        cat_ra, cat_dec, cat_mag = sky_cone(ra, dec, catalog_radius, catalog_count, rng)
        self.catalog = vantu.StarCatalog.from_stars(list(zip(cat_ra.tolist(), cat_dec.tolist(), cat_mag.tolist())))
        x, y = self.truth.all_world2pix(cat_ra, cat_dec, 0)
        inside = (x >= 0) & (y >= 0) & (x <= width - 1) & (y <= height - 1) & (rng.random(x.size) > 0.1)
        x, y, mag = x[inside], y[inside], cat_mag[inside]
        if distortion:
            # Radial distortion: pixels move out by distortion x (r / half-diagonal)^3 pixels.
            cx, cy = (width - 1) / 2.0, (height - 1) / 2.0
            half = np.hypot(width, height) / 2.0
            r = np.hypot(x - cx, y - cy) / half
            x = cx + (x - cx) * (1 + distortion / half * r**2)
            y = cy + (y - cy) * (1 + distortion / half * r**2)
        flux = 10 ** (-0.4 * mag) * 1e8
        if shuffle_ranks:
            flux = flux * rng.random(flux.size) * 50
        x = x + rng.normal(0, 0.3, x.size)
        y = y + rng.normal(0, 0.3, y.size)
        stars = [(float(a), float(b), float(f)) for a, b, f in zip(x, y, flux)]
        stars += [(float(a), float(b), float(f)) for a, b, f in
                  zip(rng.random(20) * width, rng.random(20) * height, rng.random(20) * 1e4)]
        # Bright false stars spread over the whole image outshine every real one.
        brightest = max(s[2] for s in stars)
        stars += [(float(a), float(b), brightest * (2 + i)) for i, (a, b) in
                  enumerate(zip(rng.random(bright_distractors) * width, rng.random(bright_distractors) * height))]
        stars.sort(key=lambda s: -s[2])
        self.stars = stars[:500]

    def centre_error_arcsec(self, solution):
        ra, dec = solution.center
        true_ra, true_dec = self.truth.all_pix2world([(self.width - 1) / 2.0], [(self.height - 1) / 2.0], 0)
        a = np.radians([ra, dec])
        b = np.radians([true_ra[0], true_dec[0]])
        cos = np.sin(a[1]) * np.sin(b[1]) + np.cos(a[1]) * np.cos(b[1]) * np.cos(a[0] - b[0])
        return float(np.degrees(np.arccos(min(1.0, cos))) * 3600.0)
