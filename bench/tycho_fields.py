"""Star fields made from the Tycho-2 stars of astrometry.net's index files, and astrometry.net's
`solve-field` run on their star lists (bench use only)."""
import pathlib
import shutil
import subprocess
import sys
import time

import numpy as np
from astropy.io import fits

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))

from synthetic_fields import tan_wcs  # noqa: E402

INDEX_FOLDER = pathlib.Path("/usr/share/astrometry")
DENSEST_INDEX = INDEX_FOLDER / "index-tycho2-10.littleendian.fits"


def peer_available():
    return DENSEST_INDEX.exists() and shutil.which("solve-field") and shutil.which("query-starkd")


def index_stars(folder):
    """(ra, dec, mag) of every star of the densest Tycho-2 index file."""
    table = pathlib.Path(folder) / "tycho2-stars.fits"
    subprocess.run(["query-starkd", "-r", "0", "-d", "0", "-R", "180", "-t", "MAG_VT", "-o", str(table),
                    str(DENSEST_INDEX)], check=True, capture_output=True)
    with fits.open(table) as hdus:
        data = hdus[1].data
        return (np.array(data["RA"], dtype=np.float64), np.array(data["DEC"], dtype=np.float64),
                np.array(data["MAG_VT"], dtype=np.float64))


def angular_distance_deg(ra, dec, centre_ra, centre_dec):
    a, d, ca, cd = np.radians(ra), np.radians(dec), np.radians(centre_ra), np.radians(centre_dec)
    cos = np.sin(d) * np.sin(cd) + np.cos(d) * np.cos(cd) * np.cos(a - ca)
    return np.degrees(np.arccos(np.clip(cos, -1.0, 1.0)))


class TychoField:
    """The catalog stars inside a TAN field seen as detections: 10 % missed, 0.3 px of noise,
    20 faint false stars, brightest first."""

    def __init__(self, ra, dec, mag, centre, scale, rotation, flipped, width, height, rng):
        self.width, self.height, self.scale, self.flipped = width, height, scale, flipped
        self.centre = centre
        self.truth = tan_wcs(centre[0], centre[1], scale, rotation, flipped, width, height)
        near = angular_distance_deg(ra, dec, *centre) < self.radius_deg() * 1.2
        x, y = self.truth.all_world2pix(ra[near], dec[near], 0)
        inside = (x >= 0) & (y >= 0) & (x <= width - 1) & (y <= height - 1) & (rng.random(x.size) > 0.1)
        x = x[inside] + rng.normal(0, 0.3, inside.sum())
        y = y[inside] + rng.normal(0, 0.3, inside.sum())
        flux = 10 ** (-0.4 * mag[near][inside]) * 1e8
        stars = list(zip(x.tolist(), y.tolist(), flux.tolist()))
        faint = flux.min() * 0.5
        stars += list(zip((rng.random(20) * width).tolist(), (rng.random(20) * height).tolist(),
                          (rng.random(20) * faint).tolist()))
        stars.sort(key=lambda s: -s[2])
        self.stars = stars

    def radius_deg(self):
        return np.hypot(self.width, self.height) / 2.0 * self.scale / 3600.0

    def centre_error_arcsec(self, solution):
        ra, dec = self.truth.all_pix2world([(self.width - 1) / 2.0], [(self.height - 1) / 2.0], 0)
        return float(angular_distance_deg(solution.center[0], solution.center[1], ra[0], dec[0]) * 3600.0)

    def write_xylist(self, path):
        """The star list as solve-field reads it: 1-based X, Y and FLUX, brightest first."""
        stars = np.array(self.stars)
        columns = [fits.Column(name="X", format="D", array=stars[:, 0] + 1.0),
                   fits.Column(name="Y", format="D", array=stars[:, 1] + 1.0),
                   fits.Column(name="FLUX", format="D", array=stars[:, 2])]
        fits.BinTableHDU.from_columns(columns).writeto(path, overwrite=True)


def solve_field_seconds(xylist, width, height, min_scale, max_scale, folder):
    """Wall seconds of one `solve-field` run on an xylist against the installed Tycho-2 index
    files, and whether it solved."""
    folder = pathlib.Path(folder)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    command = ["solve-field", str(xylist), "--width", str(width), "--height", str(height),
               "--scale-units", "arcsecperpix", "--scale-low", str(min_scale), "--scale-high", str(max_scale),
               "--no-plots", "--overwrite", "--dir", str(folder), "--cpulimit", "60",
               "--corr", "none", "--rdls", "none", "--match", "none", "--index-xyls", "none", "--new-fits", "none"]
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True)
    seconds = time.perf_counter() - start
    return seconds, (folder / (pathlib.Path(xylist).stem + ".wcs")).exists()
