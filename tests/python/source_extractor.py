"""Runs the source-extractor program on a frame and reads its catalog back; tests that use it
skip where it is not installed."""

import shutil
import subprocess

import numpy as np
import pytest
from astropy.io import fits

PROGRAM = shutil.which("source-extractor")
FILTER = "/usr/share/source-extractor/default.conv"
COLUMNS = ["X_IMAGE", "Y_IMAGE", "FWHM_IMAGE", "FLUX_RADIUS", "FLAGS", "ELONGATION", "FLUX_MAX", "BACKGROUND"]

needs_source_extractor = pytest.mark.skipif(PROGRAM is None, reason="source-extractor is not installed")


def source_extractor(frame, folder, threshold=3.0):
    """The catalog of `frame` (sources in rows, the COLUMNS as fields, x and y 0-indexed) and the
    background RMS source-extractor measured."""
    image, catalog, parameters = folder / "frame.fits", folder / "frame.cat", folder / "columns.param"
    fits.PrimaryHDU(frame.astype(np.float32)).writeto(image, overwrite=True)
    parameters.write_text("\n".join(COLUMNS) + "\n")
    config = folder / "default.sex"
    config.write_text(subprocess.run([PROGRAM, "-dd"], capture_output=True, text=True, check=True).stdout)
    run = subprocess.run(
        [PROGRAM, str(image), "-c", str(config), "-CATALOG_NAME", str(catalog), "-CATALOG_TYPE", "ASCII",
         "-PARAMETERS_NAME", str(parameters), "-FILTER_NAME", FILTER, "-DETECT_THRESH", str(threshold),
         "-ANALYSIS_THRESH", str(threshold), "-SATUR_LEVEL", "64879.65", "-PHOT_FLUXFRAC", "0.5",
         "-VERBOSE_TYPE", "NORMAL", "-CHECKIMAGE_TYPE", "NONE", "-BACK_SIZE", "64"],
        capture_output=True, text=True, check=True)
    rms = float(run.stderr.split("RMS:")[1].split()[0]) if "RMS:" in run.stderr else None
    rows = np.loadtxt(catalog, ndmin=2)
    table = np.zeros(len(rows), dtype=[(name, np.float64) for name in COLUMNS])
    for k, name in enumerate(COLUMNS):
        table[name] = rows[:, k] if len(rows) else []
    table["X_IMAGE"] -= 1.0
    table["Y_IMAGE"] -= 1.0
    return table, rms
