"""Saving FITS atomically beside astropy's writeto, loading JPEG and 16-bit PNG files as float
RGB beside Pillow and OpenCV, and Bayer demosaicing beside OpenCV's bilinear conversion.
Prints medians in ms and the ratios (peer time / vantu time; above 1 means vantu is faster).

Run: PYTHONPATH=build/python .venv/bin/python bench/bench_image_io.py
"""

import tempfile
from pathlib import Path

import cv2
import numpy as np
from astropy.io import fits
from PIL import Image, ImageOps

import vantu_testing as vt
from timing import median_seconds

REPEATS = 7
WIDTH, HEIGHT = 6248, 4176


def median_ms(run):
    return 1000 * median_seconds(run, REPEATS)


def report(label, ours, peer_name, peer):
    print(f"{label:<38} vantu {ours:8.1f} ms   {peer_name} {peer:8.1f} ms   ratio {peer / ours:5.2f}")


def bench_fits_save(folder):
    image = np.random.default_rng(1).standard_normal((HEIGHT, WIDTH), dtype=np.float32)
    raw = image.tobytes()
    cards = [("OBJECT", "String", "M 31", ""), ("EXPTIME", "Float", 300.0, "")]
    ours = median_ms(lambda: vt.save_image(str(folder / "ours.fits"), WIDTH, HEIGHT, 1, raw, cards, "fits"))
    header = fits.Header([("OBJECT", "M 31"), ("EXPTIME", 300.0)])
    peer = median_ms(lambda: fits.PrimaryHDU(image, header=header).writeto(folder / "peer.fits", overwrite=True))
    report(f"FITS save {WIDTH}x{HEIGHT} float32 (fsync)", ours, "astropy", peer)


def load_ours(path):
    raw, width, height = vt.load_image_file(str(path))
    return np.frombuffer(raw, np.float32).reshape(height, width, 3)


def bench_loading(folder):
    rng = np.random.default_rng(2)
    jpeg = folder / "photo.jpg"
    Image.fromarray(rng.integers(0, 256, (3000, 4000, 3), dtype=np.uint8)).save(jpeg, quality=92)

    def pillow_jpeg():
        with Image.open(jpeg) as image:
            return np.asarray(ImageOps.exif_transpose(image).convert("RGB"), np.float32) / 255.0

    report("JPEG 4000x3000 to float RGB", median_ms(lambda: load_ours(jpeg)), "Pillow", median_ms(pillow_jpeg))

    png = folder / "deep.png"
    cv2.imwrite(str(png), rng.integers(0, 65536, (2000, 3000, 3), dtype=np.uint16))

    def opencv_png():
        return cv2.imread(str(png), cv2.IMREAD_UNCHANGED)[..., ::-1].astype(np.float32) / 65535.0

    report("PNG 16-bit 3000x2000 to float RGB", median_ms(lambda: load_ours(png)), "OpenCV", median_ms(opencv_png))


def bench_debayer():
    mosaic = np.random.default_rng(3).integers(0, 65536, (HEIGHT, WIDTH), dtype=np.uint16)
    floats = mosaic.astype(np.float32).tobytes()
    out = np.empty((HEIGHT, WIDTH, 3), np.float32)
    ours = median_ms(lambda: vt.debayer_row_band(floats, WIDTH, HEIGHT, "RGGB", 0, 0, 0, out))
    peer = median_ms(lambda: cv2.cvtColor(mosaic, cv2.COLOR_BayerRG2RGB))
    report(f"Bayer {WIDTH}x{HEIGHT}, one band, 1 thread (f32/u16)", ours, "OpenCV", peer)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        bench_fits_save(folder)
        bench_loading(folder)
    bench_debayer()
