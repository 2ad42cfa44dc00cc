"""Every entry that takes arrays, as a table of calls: each call applies a conversion of the
caller's choosing to every array it passes."""

import numpy as np
import pytest

import vantu
from color_fields import ColourField
from live_stack_files import frame_at, star_field

F32 = np.float32


@pytest.fixture(scope="module")
def field():
    return star_field()


@pytest.fixture(scope="module")
def colour():
    return ColourField(width=512, height=384, count=160)


def star_values(stars):
    return [(s.x, s.y, s.flux, s.peak, s.area) for s in stars]


def measured_star():
    yy, xx = np.mgrid[0:100, 0:100]
    star = 8000 * np.exp(-((xx - 50.3) ** 2 + (yy - 40.7) ** 2) / 8.0)
    return (1000 + star + np.random.default_rng(4).integers(0, 3, star.shape)).astype(np.uint16)


def plane(colour, channel):
    return np.ascontiguousarray(colour.image[..., channel])


# (entry, run(field, colour, convert) -> result): `convert` is applied to every array argument.
ENTRIES = [
    ("detect", lambda f, c, cv: star_values(vantu.detect(cv(f[2])))),
    ("stretch", lambda f, c, cv: vantu.stretch(cv(f[2]))),
    ("fit_background", lambda f, c, cv: vantu.fit_background(cv(f[2])).render()),
    ("BackgroundModel.correct",
     lambda f, c, cv: vantu.fit_background(f[2]).correct(cv(f[2]))),
    ("deconvolve", lambda f, c, cv: vantu.deconvolve(cv(f[2]), psf_fwhm=2.5)),
    ("LiveStacker.from_array", lambda f, c, cv: vantu.LiveStacker.from_array(cv(f[2])).snapshot().image),
    ("LiveStacker.push", lambda f, c, cv: push_and_snapshot(f, cv)),
    ("combine_rgb", lambda f, c, cv: vantu.combine_rgb(*(cv(plane(c, i)) for i in (0, 1, 2)))),
    ("combine_lrgb", lambda f, c, cv: vantu.combine_lrgb(*(cv(plane(c, i)) for i in (1, 0, 1, 2)))),
    ("combine_narrowband", lambda f, c, cv: vantu.combine_narrowband(*(cv(plane(c, i)) for i in (0, 1, 2)))),
    ("crop_report", lambda f, c, cv: vantu.crop_report({name: cv(plane(c, i)) for i, name in enumerate("rgb")})),
    ("calibrate_color", lambda f, c, cv: calibration_values(vantu.calibrate_color(cv(c.image), c.wcs, c.rows))),
    ("ColorCalibration.apply", lambda f, c, cv: vantu.calibrate_color(c.image, c.wcs, c.rows).apply(cv(c.image))),
    ("fit_flat_pedestal", lambda f, c, cv: vantu.fit_flat_pedestal(cv(f[2]), cv(f[2] / F32(100) + F32(0.5)))),
    ("gaussian_blur", lambda f, c, cv: vantu.gaussian_blur(cv(f[2]), 1.5)),
    ("dt_filter", lambda f, c, cv: vantu.dt_filter(cv(f[2] / F32(1000)), cv(f[2] / F32(1000)), 4.0, 0.1)),
    ("remove_structures", lambda f, c, cv: vantu.remove_structures(cv(f[2].astype(np.float64)))),
    ("contour_area", lambda f, c, cv: vantu.contour_area(cv(np.array([[0, 0], [9, 0], [9, 7], [0, 7]], np.int32)))),
    ("detect_measured_stars",
     lambda f, c, cv: [(s.x, s.y, s.hfr, s.fwhm, s.flux) for s in vantu.detect_measured_stars(cv(measured_star())).stars]),
]


def push_and_snapshot(field, convert):
    stacker = vantu.LiveStacker.from_array(field[2])
    disposition = stacker.push(convert(frame_at(field, (1.0, 0.0, 2.0, -1.0), 3)))
    assert disposition.accepted
    return stacker.snapshot().image


def calibration_values(calibration):
    return calibration.gains, calibration.offsets, calibration.red_fit, calibration.blue_fit, calibration.background
