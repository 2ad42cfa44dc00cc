"""Writes the seed corpus of exif_reader_fuzz: one small file per container.

    python tests/fuzz/make_exif_reader_seeds.py CORPUS_DIR
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import piexif  # noqa: E402
from photo_files import WRITERS, exif_block, heif_file  # noqa: E402


def main(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    tiff = exif_block(
        {piexif.ImageIFD.Make: b"Canon", piexif.ImageIFD.Model: b"EOS", piexif.ImageIFD.Orientation: 1},
        {piexif.ExifIFD.DateTimeOriginal: b"2024:05:01 22:13:45", piexif.ExifIFD.OffsetTimeOriginal: b"+02:00",
         piexif.ExifIFD.SubSecTimeOriginal: b"07", piexif.ExifIFD.ExposureTime: (1, 100),
         piexif.ExifIFD.FocalLength: (50, 1), piexif.ExifIFD.FocalLengthIn35mmFilm: 80},
        {piexif.GPSIFD.GPSLatitudeRef: b"N", piexif.GPSIFD.GPSLatitude: ((48, 1), (30, 1), (1234, 100)),
         piexif.GPSIFD.GPSLongitudeRef: b"W", piexif.GPSIFD.GPSLongitude: ((2, 1), (15, 1), (0, 1)),
         piexif.GPSIFD.GPSDateStamp: b"2024:05:01", piexif.GPSIFD.GPSTimeStamp: ((12, 1), (30, 1), (1550, 100))})
    for name, writer in WRITERS.items():
        (folder / name).write_bytes(writer(tiff))
    (folder / "heif_idat").write_bytes(heif_file(tiff, split_at=30, in_idat=True))
    (folder / "heif_wide_ids").write_bytes(heif_file(tiff, wide_ids=True))
    (folder / "tiff_small").write_bytes(exif_block({piexif.ImageIFD.Make: b"Nikon"}))


if __name__ == "__main__":
    main(sys.argv[1])
