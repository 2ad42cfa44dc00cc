"""Wcs.pixel_to_world / world_to_pixel (SIP order 3) per scalar call, beside astropy's scalar calls."""

from astropy.io import fits
from astropy.wcs import WCS

import vantu
from timing import median_ns

HEADER = {
    "CTYPE1": "RA---TAN-SIP", "CTYPE2": "DEC--TAN-SIP", "CRVAL1": 150.0, "CRVAL2": 2.2,
    "CRPIX1": 2001.0, "CRPIX2": 1501.0, "CD1_1": -1.6e-4, "CD1_2": 2e-5, "CD2_1": 2e-5, "CD2_2": 1.6e-4,
    "A_ORDER": 3, "B_ORDER": 3, "AP_ORDER": 3, "BP_ORDER": 3,
    "A_0_2": 1e-6, "A_1_1": -2e-6, "A_2_0": 3e-6, "A_0_3": 1e-10, "A_3_0": -2e-10, "A_1_2": 3e-10, "A_2_1": 1e-10,
    "B_0_2": -1e-6, "B_1_1": 2e-6, "B_2_0": 1e-6, "B_0_3": -1e-10, "B_3_0": 2e-10,
    "AP_1_0": 1e-5, "AP_0_2": -1e-6, "AP_1_1": 2e-6, "AP_2_0": -3e-6, "AP_3_0": 2e-10,
    "BP_0_1": -1e-5, "BP_0_2": 1e-6, "BP_1_1": -2e-6, "BP_2_0": -1e-6, "BP_0_3": 1e-10,
}


def main():
    ours = vantu.Wcs.from_header(HEADER)
    theirs = WCS(fits.Header(HEADER))
    ra, dec = ours.pixel_to_world(1234.5, 987.25)
    namespace = {"ours": ours, "theirs": theirs, "ra": ra, "dec": dec}
    cases = [
        ("pixel_to_world", "ours.pixel_to_world(1234.5, 987.25)", "theirs.all_pix2world(1234.5, 987.25, 0)"),
        ("world_to_pixel", "ours.world_to_pixel(ra, dec)", "theirs.all_world2pix(ra, dec, 0)"),
    ]
    print(f"{'case':16} {'vantu ns':>10} {'astropy ns':>11} {'astropy call':>32} {'ratio':>7}")
    for name, statement, peer_statement in cases:
        mine = median_ns(statement, namespace, 200_000)
        peer = median_ns(peer_statement, namespace, 5_000)
        print(f"{name:16} {mine:10.1f} {peer:11.1f} {peer_statement.split('(')[0]:>32} {mine / peer:7.4f}")


if __name__ == "__main__":
    main()
