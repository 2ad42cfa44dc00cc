"""Twelve synthetic star frames for the reintegration tests: 128x96, mono, colour (three FITS
planes) or an RGGB mosaic, each moved by a known whole-pixel shift, with a satellite trail in
the reference (frame 0) and in frame 7. `write_frames` writes them as FITS files and returns
the paths with the frames as they land on the reference grid."""
import numpy as np
from astropy.io import fits

from registration_fields import render, star_positions

WIDTH, HEIGHT = 128, 96
# (tx, ty): frame i carried onto the reference by this shift, so reference pixel (x, y) shows
# frame pixel (x - tx, y - ty)
SHIFTS = [(0, 0), (2, 1), (-1, 3), (3, -2), (1, 1), (-2, -1), (0, 2), (2, -3), (-3, 0), (1, -1), (-1, -2), (2, 2)]
TRAIL_FRAMES = (0, 7)
TRAIL_VALUE = 4000.0
SKY = 100.0


def trail_mask(frame, width=WIDTH, height=HEIGHT):
    """The trail of `frame` in its own pixels: a line three pixels wide; the two never cross."""
    yy, xx = np.mgrid[0:height, 0:width]
    if frame == 0:
        distance = np.abs(yy - (0.5 * xx + 10))
    else:
        distance = np.abs(yy - (0.4 * xx + 45))
    return distance < 1.5


def _field(seed):
    rng = np.random.default_rng(seed)
    return star_positions(40, WIDTH, HEIGHT, rng, margin=10, spacing=9)


def source_frames(kind, seed=7, gradients=False):
    """The twelve frames as written (float32): (h, w) for mono and rggb, (h, w, 3) for colour.
    With `gradients` each frame's sky gets a ramp of its own."""
    points, fluxes = _field(seed)
    frames = []
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    for i, (tx, ty) in enumerate(SHIFTS):
        moved = points - np.array([tx, ty], float)
        image = render(moved, fluxes, WIDTH, HEIGHT, np.random.default_rng(100 + i), sky=SKY, noise=2.0)
        if gradients:
            image = image + np.float32(0.2 * (i % 4 + 1)) * xx.astype(np.float32) + np.float32(i) * 0.1 * yy
        if i in TRAIL_FRAMES:
            image = np.where(trail_mask(i), image + TRAIL_VALUE, image)
        image = image.astype(np.float32)
        if kind == "colour":
            image = np.ascontiguousarray(np.stack([image, image * 0.9 + 5, image * 1.1 - 5], axis=2).astype(np.float32))
        frames.append(image)
    return frames


def shift_onto_reference(frame, shift):
    """The frame on the reference grid: NaN where it has no pixel."""
    tx, ty = shift
    out = np.full(frame.shape, np.nan, np.float32)
    h, w = frame.shape[:2]
    ys, xs = slice(max(ty, 0), h + min(ty, 0)), slice(max(tx, 0), w + min(tx, 0))
    yf, xf = slice(max(-ty, 0), h + min(-ty, 0)), slice(max(-tx, 0), w + min(-tx, 0))
    out[ys, xs] = frame[yf, xf]
    return out


def write_frames(directory, kind, seed=7, gradients=False):
    """FITS paths of the twelve frames, in push order (frame 0 is the reference)."""
    cards = {"BAYERPAT": "RGGB"} if kind == "rggb" else {}
    paths = []
    for i, frame in enumerate(source_frames(kind, seed, gradients)):
        data = np.moveaxis(frame, 2, 0) if frame.ndim == 3 else frame
        header = fits.Header()
        header.update(cards)
        path = directory / f"frame-{kind}-{i:02d}.fits"
        fits.PrimaryHDU(np.ascontiguousarray(data, np.float32), header=header).writeto(path, overwrite=True)
        paths.append(str(path))
    return paths


def read_store_frame(path):
    """(width, height, channels) and the samples of a kept frame, read with numpy.fromfile."""
    header = np.fromfile(path, dtype="<u8", count=3)
    width, height, channels = (int(v) for v in header)
    samples = np.fromfile(path, dtype="<f4", offset=24)
    shape = (height, width) if channels == 1 else (height, width, channels)
    return (width, height, channels), samples.reshape(shape)
