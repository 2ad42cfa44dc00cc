"""Rendered star fields as the live stacker reads them: FITS files written with astropy, and frames
moved by a known similarity."""
import numpy as np
from astropy.io import fits

from registration_fields import frame_points_for, render, similarity_matrix, star_positions

WIDTH, HEIGHT = 200, 150


def star_field(seed=44, width=WIDTH, height=HEIGHT):
    """(points, fluxes, rendered reference) of 60 stars."""
    rng = np.random.default_rng(seed)
    points, fluxes = star_positions(60, width, height, rng, margin=20, spacing=12)
    return points, fluxes, render(points, fluxes, width, height, rng, noise=2.0)


def frame_at(field, truth, seed, channels=1, width=WIDTH, height=HEIGHT):
    """The field seen by a frame that `truth` = (scale, rotation, tx, ty) carries onto the reference."""
    points, fluxes, _ = field
    moved = frame_points_for(points, similarity_matrix(*truth))
    return render(moved, fluxes, width, height, np.random.default_rng(seed), noise=2.0, channels=channels)


def rotated_about_centre(field, degrees, seed, width=WIDTH, height=HEIGHT):
    theta = np.deg2rad(degrees)
    matrix = similarity_matrix(1.0, theta, 0.0, 0.0)
    centre = np.array([width / 2, height / 2])
    tx, ty = centre - matrix[:2, :2] @ centre
    return frame_at(field, (1.0, theta, tx, ty), seed, width=width, height=height)


def write_fits(path, data, **cards):
    header = fits.Header()
    header.update(cards)
    fits.PrimaryHDU(np.asarray(data, np.float32), header=header).writeto(path, overwrite=True)
    return str(path)
