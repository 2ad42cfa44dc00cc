"""Demosaicing a 24 MP CFA frame: bilinear against OpenCV's uint16 Bayer conversion, VNG
against OpenCV's 8-bit VNG, MHC against colour-demosaicing's Malvar 2004; on one worker and
with the pool. debayer_frame reads the mosaic where it lies and hands its result to NumPy
without a copy, as cvtColor does.

Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_demosaic.py
"""

import warnings

import cv2
import numpy as np

import vantu_testing as vt
from timing import median_seconds

warnings.simplefilter("ignore")
import colour_demosaicing  # noqa: E402

SHAPE = (4000, 6000)


def main():
    rng = np.random.default_rng(7)
    mosaic16 = rng.integers(0, 65536, SHAPE, dtype=np.uint16)
    mosaic = mosaic16.astype(np.float32)
    mosaic8 = (mosaic16 >> 8).astype(np.uint8)
    layout = ("RGGB", 0, 0)
    cv2.setNumThreads(1)
    peers = [
        ("bilinear", lambda: vt.debayer_frame(mosaic, layout, "bilinear"),
         "OpenCV cvtColor uint16", lambda: cv2.cvtColor(mosaic16, cv2.COLOR_BayerBG2RGB), 5),
        ("vng", lambda: vt.debayer_frame(mosaic, layout, "vng"),
         "OpenCV cvtColor 8-bit VNG", lambda: cv2.cvtColor(mosaic8, cv2.COLOR_BayerBG2RGB_VNG), 3),
        ("mhc", lambda: vt.debayer_frame(mosaic, layout, "mhc"),
         "colour-demosaicing Malvar2004", lambda: colour_demosaicing.demosaicing_CFA_Bayer_Malvar2004(mosaic, "RGGB"), 1),
    ]
    print(f"24 MP RGGB mosaic {SHAPE[1]}x{SHAPE[0]}, medians")
    for method, ours, peer_name, peer, repeats in peers:
        vt.limit_workers(1)
        one = median_seconds(ours, repeats)
        vt.limit_workers(0)
        many = median_seconds(ours, repeats)
        theirs = median_seconds(peer, repeats)
        print(f"  {method:9s} vantu 1 worker {one * 1e3:8.1f} ms, pool {many * 1e3:8.1f} ms;"
              f" {peer_name} {theirs * 1e3:8.1f} ms; ratio peer/vantu: 1 worker {theirs / one:.2f}, pool {theirs / many:.2f}")


if __name__ == "__main__":
    main()
