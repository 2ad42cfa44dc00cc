"""Time per read_photo_metadata call on a 24-megapixel JPEG and a large TIFF whose
directories sit after the image data, against exifread and Pillow's getexif on the same
files. Prints medians and the ratios."""

import io
import os
import pathlib
import statistics
import sys
import tempfile
import time

import exifread
import numpy as np
from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import vantu  # noqa: E402
from photo_files import ASCII, LONG, RATIONAL, SHORT, field, jpeg_file, tiff_block  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
EXIF_FIELDS = dict(
    ifd0=[field(0x010F, ASCII, b"Canon\0"), field(0x0110, ASCII, b"EOS R6\0"), field(0x0112, SHORT, [1])],
    exif=[field(0x9003, ASCII, b"2024:05:01 22:13:45\0"), field(0x9011, ASCII, b"+02:00\0"),
          field(0x829A, RATIONAL, [(30, 1)]), field(0xA405, SHORT, [24])],
    gps=[field(0x01, ASCII, b"N\0"), field(0x02, RATIONAL, [(48, 1), (30, 1), (0, 1)]),
         field(0x03, ASCII, b"E\0"), field(0x04, RATIONAL, [(2, 1), (15, 1), (0, 1)])],
)


def make_jpeg(path):
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    base = ((x + y) % 256).astype(np.uint8)
    pixels = np.stack([base, base[::-1], (base + rng.integers(0, 16, base.shape, dtype=np.uint8))], axis=-1)
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=90, exif=b"Exif\0\0" + tiff_block(**EXIF_FIELDS))
    path.write_bytes(out.getvalue())


def make_tiff(path):
    # 16-bit RGB in one strip, IFD0 after the pixels: a reader must seek to it.
    data = np.random.default_rng(2).integers(0, 65535, WIDTH * HEIGHT * 3, dtype=np.uint16).tobytes()
    strip = [field(0x0100, LONG, [WIDTH]), field(0x0101, LONG, [HEIGHT]), field(0x0102, SHORT, [16, 16, 16]),
             field(0x0103, SHORT, [1]), field(0x0106, SHORT, [2]), field(0x0111, LONG, [8]),
             field(0x0115, SHORT, [3]), field(0x0116, LONG, [HEIGHT]), field(0x0117, LONG, [len(data)])]
    fields = dict(EXIF_FIELDS, ifd0=sorted(strip + EXIF_FIELDS["ifd0"]))
    path.write_bytes(tiff_block(**fields, data_before=data))


def median_seconds(call, repeats):
    call()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def exifread_call(path):
    with open(path, "rb") as handle:
        exifread.process_file(handle, details=False)


def pillow_call(path):
    with Image.open(path) as image:
        exif = image.getexif()
        exif.get_ifd(0x8769), exif.get_ifd(0x8825)


def main():
    with tempfile.TemporaryDirectory() as folder:
        files = {"24 MP JPEG": pathlib.Path(folder) / "photo.jpg", "large TIFF": pathlib.Path(folder) / "photo.tif"}
        make_jpeg(files["24 MP JPEG"])
        make_tiff(files["large TIFF"])
        for name, path in files.items():
            result = vantu.read_photo_metadata(path, WIDTH, HEIGHT)
            assert result["make"] == "Canon" and result["capture_time_source"] == "date_time_original", result
            ours = median_seconds(lambda: vantu.read_photo_metadata(path, WIDTH, HEIGHT), 200)
            print(f"{name} ({os.path.getsize(path) / 1e6:.1f} MB): vantu {ours * 1e6:.1f} us")
            for peer, call in (("exifread", exifread_call), ("Pillow getexif", pillow_call)):
                theirs = median_seconds(lambda: call(path), 50)
                print(f"  {peer} {theirs * 1e6:.1f} us, ratio {theirs / ours:.1f}x")


if __name__ == "__main__":
    main()
