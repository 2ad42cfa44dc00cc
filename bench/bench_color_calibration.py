"""Colour calibration: calibrate_color on a 6000 x 4000 x 3 field with 3000 Gaia rows, beside
photutils aperture photometry of the same stars and a NumPy line fit; ColorCalibration.apply
beside NumPy's where(isfinite(x), x * g + o, x); the offline photometry cone (1 degree) at 180
and 1800 bands, and the validation of a 10000-band file."""
import pathlib
import sys
import tempfile

import numpy as np
from photutils.aperture import ApertureStats, CircularAnnulus, CircularAperture, aperture_photometry

import vantu

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from catalog_files import tiles_per_band  # noqa: E402
from color_fields import ColourField  # noqa: E402
from photometry_catalog_files import PhotometryStars, write_photometry_catalog  # noqa: E402
from timing import median_seconds  # noqa: E402


def peer_calibration(field, radius):
    """Aperture sums with an annulus median sky per channel, then one line fit per channel."""
    rows = [r for r in field.rows if r.get("bp_rp") is not None]
    x, y = field.astropy_wcs.all_world2pix([r["ra"] for r in rows], [r["dec"] for r in rows], 0)
    inside = (x > 30) & (y > 30) & (x < field.width - 30) & (y < field.height - 30)
    positions = np.column_stack([x[inside], y[inside]])
    colour = np.array([r["bp_rp"] for r in rows])[inside]
    aperture = CircularAperture(positions, radius)
    annulus = CircularAnnulus(positions, radius + 3.0, 2 * radius + 3.0)
    flux = []
    for c in range(3):
        plane = field.image[:, :, c]
        sky = ApertureStats(plane, annulus).median
        flux.append(np.asarray(aperture_photometry(plane, aperture)["aperture_sum"]) - sky * aperture.area)
    fits = [np.polyfit(colour, -2.5 * np.log10(flux[c] / flux[1]), 1) for c in (0, 2)]
    return fits


def bench_calibration():
    field = ColourField(width=6000, height=4000, count=3000, seed=9, clip_level=30000.0, margin=40)
    print(f"calibrate_color: 6000 x 4000 x 3, {len(field.rows)} rows")
    ours = median_seconds(lambda: vantu.calibrate_color(field.image, field.wcs, field.rows), 5)
    calibration = vantu.calibrate_color(field.image, field.wcs, field.rows)
    peer = median_seconds(lambda: peer_calibration(field, calibration.aperture_radius), 3)
    print(f"  vantu                      {ours * 1e3:8.1f} ms ({calibration.stars_measured} stars measured)")
    print(f"  photutils + numpy.polyfit  {peer * 1e3:8.1f} ms   ratio {peer / ours:.1f}x")

    g = np.array(calibration.gains, dtype=np.float32)
    o = np.array(calibration.offsets, dtype=np.float32)
    image = field.image
    ours = median_seconds(lambda: calibration.apply(image), 7)
    peer = median_seconds(lambda: np.where(np.isfinite(image), image * g + o, image), 7)
    print("ColorCalibration.apply: 6000 x 4000 x 3")
    print(f"  vantu                      {ours * 1e3:8.1f} ms")
    print(f"  numpy where                {peer * 1e3:8.1f} ms   ratio {peer / ours:.1f}x")


def bench_offline_cone(folder):
    rng = np.random.default_rng(3)
    stars = PhotometryStars.random(rng, 2_000_000)
    for n_bands in (180, 1800):
        path = folder / f"phot-{n_bands}.bin"
        write_photometry_catalog(path, stars, n_bands)
        seconds = median_seconds(lambda: vantu.gaia_photometry_catalog_cone(path, 83.8, -5.4, 1.0), 15)
        found = len(vantu.gaia_photometry_catalog_cone(path, 83.8, -5.4, 1.0))
        print(f"  {n_bands:5d} bands, 2,000,000 stars: {seconds * 1e3:8.2f} ms per 1-degree cone ({found} stars)")
        path.unlink()


def bench_validation(folder):
    """A 10000-band file of empty tiles: the index alone is 1.5 GB, all of it checked per call."""
    n_bands = 10000
    tiles = sum(tiles_per_band(n_bands))
    header = b"VANTUPH1" + np.uint32(n_bands).tobytes() + bytes(16) + np.uint16(0).tobytes() + bytes(2)
    index_end = len(header) + 12 * tiles
    path = folder / "phot-10000.bin"
    with open(path, "wb") as file:
        file.write(header)
        chunk = 8_000_000
        for first in range(0, tiles, chunk):
            entries = np.zeros(min(chunk, tiles - first), dtype=[("offset", "<u8"), ("count", "<u4")])
            entries["offset"] = index_end
            file.write(entries.tobytes())
    seconds = median_seconds(lambda: vantu.gaia_photometry_catalog_cone(path, 83.8, -5.4, 1.0), 5)
    print(f"  10000 bands ({tiles} tiles, {index_end / 1e9:.2f} GB index): {seconds * 1e3:8.1f} ms per call")
    path.unlink()


def main():
    bench_calibration()
    print("gaia_photometry_catalog_cone")
    with tempfile.TemporaryDirectory() as name:
        bench_offline_cone(pathlib.Path(name))
        bench_validation(pathlib.Path(name))


if __name__ == "__main__":
    main()
