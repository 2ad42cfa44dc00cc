import numpy as np
import pytest
from astropy.io import fits

import vantu
import vantu_testing
from search_isolation import executable_folders, isolated_search  # noqa: F401  (fixture)


def test_message_bytes_that_are_not_utf8_are_shown_replaced():
    with pytest.raises(ValueError) as raised:
        vantu_testing.raise_value_error(b"bad \xff name")
    assert str(raised.value) == "bad \ufffd name"


# ---- errors about a file name it ------------------------------------------------------------

def light_file(path):
    header = fits.Header()
    header["IMAGETYP"] = "Light"
    fits.PrimaryHDU(np.full((4, 5), 100.0, np.float32), header).writeto(path)
    return str(path)


def two_plane_file(path):
    fits.PrimaryHDU(np.zeros((2, 4, 5), np.float32)).writeto(path)
    return str(path)


FILE_ERRORS = [
    ("master of the wrong kind", vantu.StackError,
     lambda d: vantu.build_flat([light_file(d / "a.fits"), light_file(d / "b.fits")], d / "m.fits",
                                bias=light_file(d / "bias.fits")),
     "calibration error: expected a BIAS master but the frame metadata of {d}/bias.fits declares light"),
    ("two image planes", vantu.StackError,
     lambda d: vantu.stack_fits([two_plane_file(d / "two.fits"), light_file(d / "b.fits")], d / "s.fits"),
     "invalid image: {d}/two.fits has 2 image planes; frames of 1 or 3 planes are stacked"),
    ("missing satellite element file", FileNotFoundError,
     lambda d: vantu.SatelliteCatalog.open(d / "none.tle"),
     "failed to read {d}/none.tle: No such file or directory"),
    ("missing parallax image", FileNotFoundError,
     lambda d: vantu.ParallaxVideo(d / "none.png", d / "none.png",
                                   vantu.Wcs.from_center_scale_rotation((10.0, 20.0), (32.0, 32.0), 5.0, 0.0)),
     "failed to open {d}/none.png: image error: No such file or directory"),
    ("missing photometry catalog", FileNotFoundError,
     lambda d: vantu.gaia_photometry_catalog_cone(d / "none.bin", 10.0, 20.0, 1.0),
     "photometry catalog {d}/none.bin does not exist"),
]


@pytest.mark.parametrize("case, error, call, message", FILE_ERRORS, ids=[c[0] for c in FILE_ERRORS])
def test_errors_about_a_file_name_it(tmp_path, case, error, call, message):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert str(raised.value) == message.format(d=tmp_path)


# ---- a search that finds nothing says what works ------------------------------------------

def test_not_found_texts_name_every_way_to_a_file(isolated_search):
    home = isolated_search
    folders = (f"{executable_folders()}, {home}/.local/share/vantu/catalogs, "
               f"{home}/.local/share/vantu")
    download = ("vantu.fetch_catalogs() downloads the files from the catalog bundle server that "
                "VANTU_CATALOG_BUNDLE_BASE names and returns their paths")
    with pytest.raises(FileNotFoundError) as raised:
        vantu.StarCatalog.open()
    assert str(raised.value) == (
        "no star catalog found; pass a file or a folder, set VANTU_STAR_DATA to one, or put one of "
        "stars-deep-gaia20.bin, stars-deep-gaia17.bin, stars-gaia.bin, stars-lite-tycho2.bin, stars.bin in one of "
        f"the folders searched ({folders}); {download}")
    with pytest.raises(FileNotFoundError) as raised:
        vantu.BlindIndex.open()
    assert str(raised.value) == (
        "no blind index found; pass a file or a folder, set VANTU_BLIND_INDEX to one, or put blind-gaia16.idx or "
        f"another .idx file in one of the folders searched ({folders}); {download}")
