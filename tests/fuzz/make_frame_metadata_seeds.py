"""Writes a seed corpus for the frame metadata fuzz target: headers holding the keywords that
frame metadata reads, in their usual and unusual forms.

Usage: make_frame_metadata_seeds.py OUTPUT_FOLDER
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import fits_builder as fb  # noqa: E402

HEADERS = {
    "light": ["IMAGETYP= 'Light Frame'", "EXPTIME =                300.0", "DATE-OBS= '2024-01-15T22:30:00.000Z'",
              "BAYERPAT= 'rggb    '", "ROWORDER= 'BOTTOM-UP'", "NAXIS1  =                 6000",
              "NAXIS2  =                 4000", "GAIN    =                120.9", "CCD-TEMP= 'NaN     '"],
    "master": ["VANTUMST= 'DARK    '", "XPOSURE = ' 12.5 '", "BIASSUB = 'yes     '", "DARKSUB =                    2",
               "FLATNORM=                    T", "DATE-BEG= '+2023-02-+29T23:59:59.6'", "READOUTM= 'High Gain'"],
    "odd": ["exptime =                   12", "FOCALLEN=                 -1.0", "ROTATANG=                 1E30",
            "DATE-OBS= '2024-01-15T22:30:00+01:00'", "INSTRUME= '   '", "CAMERA  = 'ZWO'", "NAXIS3  =                    3"],
}


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name, cards in HEADERS.items():
        (folder / f"{name}.hdr").write_bytes(fb.header(*cards))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
