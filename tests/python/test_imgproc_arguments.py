"""Argument binding, conversion and checks of the image operations, in their fixed order."""
import math
import re

import numpy as np
import pytest

import vantu

U8 = np.zeros((4, 5), np.uint8)
F32 = np.zeros((4, 5), np.float32)
FORTRAN = np.asfortranarray(np.zeros((4, 5), np.uint8))
SHAPE = "image arrays must have shape \\(height, width\\)"
CONTIGUOUS = "image arrays must be C-contiguous"
U8_FUNCTIONS = ["gaussian_blur", "median_blur3", "erode", "dilate", "otsu_threshold", "otsu_binary"]


def call(name, image, **kwargs):
    function = getattr(vantu, name)
    return function(image, 1.0, **kwargs) if name == "gaussian_blur" else function(image, **kwargs)


class SubArray(np.ndarray):
    pass


def frame_cases():
    """What every one of the six shares: conversion of image and the array check."""
    for name in U8_FUNCTIONS:
        wrong_type = (ValueError, "image must be a uint8 or float32 array") if name == "gaussian_blur" else (
            TypeError, "argument 'image'")
        yield pytest.param(name, lambda n=name: call(n, [[1, 2]]), *wrong_type, id=f"{name}-list")
        yield pytest.param(name, lambda n=name: call(n, U8.astype(np.float64)), *wrong_type, id=f"{name}-float64")
        yield pytest.param(name, lambda n=name: call(n, U8.astype(bool)), *wrong_type, id=f"{name}-bool")
        yield pytest.param(name, lambda n=name: call(n, np.zeros(5, np.uint8)), ValueError, SHAPE, id=f"{name}-1d")
        yield pytest.param(name, lambda n=name: call(n, np.zeros((2, 2, 2), np.uint8)), ValueError, SHAPE,
                           id=f"{name}-3d")
        yield pytest.param(name, lambda n=name: call(n, FORTRAN), ValueError, CONTIGUOUS, id=f"{name}-fortran")
        yield pytest.param(name, lambda n=name: call(n, np.zeros((6, 6), np.uint8)[:, ::2]), ValueError, CONTIGUOUS,
                           id=f"{name}-step")
        yield pytest.param(name, lambda n=name: call(n, U8, unknown=1), TypeError, "unexpected keyword",
                           id=f"{name}-unknown-keyword")
        yield pytest.param(name, lambda n=name: getattr(vantu, n)(), TypeError, "missing", id=f"{name}-missing")


def option_cases():
    blur = vantu.gaussian_blur
    for word in ["nearest", "", "reflect ", "ignore"]:
        yield pytest.param("gaussian_blur", lambda w=word: blur(U8, 1.0, border=w), ValueError,
                           "border must be replicate, reflect, or reflect101", id=f"blur-border-{word!r}")
    yield pytest.param("gaussian_blur", lambda: blur(U8, 1.0, ksize=4), ValueError,
                       "ksize must be odd \\(or 0 for auto\\)", id="blur-even-ksize")
    yield pytest.param("gaussian_blur", lambda: blur(U8, 1.0, ksize=3.0), TypeError, "argument 'ksize'",
                       id="blur-float-ksize")
    yield pytest.param("gaussian_blur", lambda: blur(U8, 1.0, ksize=-1), OverflowError, None, id="blur-negative-ksize")
    yield pytest.param("gaussian_blur", lambda: blur(U8, "1"), TypeError, "argument 'sigma'", id="blur-text-sigma")
    for sigma in [0.0, -2.0, float("nan"), float("inf")]:
        yield pytest.param("gaussian_blur", lambda s=sigma: blur(F32, s), ValueError,
                           "sigma must be finite and greater than zero" if math.isfinite(sigma)
                           else "argument 'sigma': must be a finite number", id=f"blur-sigma-{sigma}")
    # A kernel is refused before anything is allocated once its radius passes 16 times the larger side.
    for image, largest in [(U8, "26.666666666666668"), (F32, "20.0")]:
        for sigma in [2**40, 1e300]:
            got = re.escape(repr(float(sigma)))
            yield pytest.param("gaussian_blur", lambda i=image, s=sigma: blur(i, s), ValueError,
                               f"^sigma must be at most {largest} for a 5\u00d74 image .*; got {got}$",
                               id=f"blur-huge-sigma-{image.dtype}-{sigma:g}")
        for ksize in [163, 2**40 + 1, 2**64 - 1]:
            yield pytest.param("gaussian_blur", lambda i=image, k=ksize: blur(i, 1.0, ksize=k), ValueError,
                               f"^ksize must be at most 161 for a 5\u00d74 image .*; got {ksize}$",
                               id=f"blur-huge-ksize-{image.dtype}-{ksize}")
    # Fixed order: border before ksize before the image's type.
    yield pytest.param("gaussian_blur", lambda: blur([1], 1.0, ksize=2, border="x"), ValueError, "border must be",
                       id="blur-order-border")
    yield pytest.param("gaussian_blur", lambda: blur([1], 1.0, ksize=2), ValueError, "ksize must be odd",
                       id="blur-order-ksize")
    for name in ["erode", "dilate"]:
        function = getattr(vantu, name)
        yield pytest.param(name, lambda f=function: f(U8, shape="disk"), ValueError,
                           "shape must be rect, ellipse, or cross", id=f"{name}-shape")
        yield pytest.param(name, lambda f=function: f(U8, shape="", border="x"), ValueError, "shape must be",
                           id=f"{name}-order-shape")
        yield pytest.param(name, lambda f=function: f(U8, border="Wrap", ksize=4), ValueError,
                           "border must be ignore, replicate, reflect, or reflect101", id=f"{name}-border")
        for ksize in [0, 4]:
            yield pytest.param(name, lambda f=function, k=ksize: f(U8, ksize=k), ValueError, "ksize must be odd$",
                               id=f"{name}-ksize-{ksize}")
        yield pytest.param(name, lambda f=function: f(np.zeros(3, np.uint8), ksize=2), ValueError,
                           "ksize must be odd$", id=f"{name}-order-ksize-before-array")
        yield pytest.param(name, lambda f=function: f(U8, ksize=13), ValueError,
                           "ksize must not exceed 2 \\* max\\(width, height\\) \\+ 1", id=f"{name}-ksize-bound")
        yield pytest.param(name, lambda f=function: f(U8, 3), TypeError, "positional", id=f"{name}-positional-ksize")
        yield pytest.param(name, lambda f=function: f(U8, ksize=-3), OverflowError, None, id=f"{name}-negative")
    for name in ["median_blur3", "otsu_threshold", "otsu_binary"]:
        yield pytest.param(name, lambda n=name: getattr(vantu, n)(U8, U8), TypeError, "positional",
                           id=f"{name}-surplus")


def region_cases():
    contour = np.array([[0, 0], [3, 0], [3, 3]], np.int32)
    guide = np.zeros((4, 5), np.float32)
    f64 = np.zeros((4, 5))
    yield pytest.param("canny", lambda: vantu.canny(U8, 3.0, 5), TypeError, "argument 'low'", id="canny-float")
    yield pytest.param("canny", lambda: vantu.canny(U8, 2**31, 5), OverflowError, None, id="canny-overflow")
    yield pytest.param("canny", lambda: vantu.canny(F32, 1, 5), TypeError, "argument 'image'", id="canny-dtype")
    yield pytest.param("canny", lambda: vantu.canny(FORTRAN, 1, 5), ValueError, CONTIGUOUS, id="canny-fortran")
    yield pytest.param("find_contours", lambda: vantu.find_contours(F32), TypeError, "argument 'image'",
                       id="contours-dtype")
    yield pytest.param("contour_area", lambda: vantu.contour_area(contour.astype(np.int64)), TypeError,
                       "argument 'contour'", id="area-int64")
    for bad in (contour.reshape(-1), np.zeros((3, 3), np.int32), np.zeros((2, 3, 2), np.int32)):
        yield pytest.param("contour_area", lambda b=bad: vantu.contour_area(b), ValueError,
                           "contour must be an int32 array of shape \\(n, 2\\)", id=f"area-shape-{bad.shape}")
    yield pytest.param("contour_area", lambda: vantu.contour_area(np.asfortranarray(np.zeros((3, 2), np.int32))),
                       ValueError, "contour arrays must be C-contiguous", id="area-fortran")
    yield pytest.param("dt_filter", lambda: vantu.dt_filter(guide, guide.astype(">f8"), 1.0, 1.0), TypeError,
                       "argument 'src'", id="dt-big-endian-float64")
    yield pytest.param("dt_filter", lambda: vantu.dt_filter(guide[0], guide[0], 1.0, 1.0, num_iters=0), ValueError,
                       "num_iters must be at least 1", id="dt-iterations-before-arrays")
    yield pytest.param("dt_filter", lambda: vantu.dt_filter(guide, np.zeros((5, 4), np.float32), 1.0, 1.0),
                       ValueError, "guide and src must have the same shape", id="dt-shape")
    yield pytest.param("dt_filter", lambda: vantu.dt_filter(guide, guide, 1.0, 1.0, num_iters=-1), OverflowError,
                       None, id="dt-negative-iterations")
    yield pytest.param("remove_structures", lambda: vantu.remove_structures(F32), TypeError, "argument 'image'",
                       id="structures-float32")
    yield pytest.param("remove_structures", lambda: vantu.remove_structures(f64[0], method="wavelet"), ValueError,
                       "method must be filtered or atrous", id="structures-method-before-array")
    yield pytest.param("remove_structures", lambda: vantu.remove_structures(np.zeros((2, 2, 2))), ValueError, SHAPE,
                       id="structures-3d")


@pytest.mark.parametrize("name, run, error, message", [*frame_cases(), *option_cases(), *region_cases()])
def test_argument_errors(name, run, error, message):
    with pytest.raises(error, match=message) as raised:
        run()
    assert type(raised.value) is error


@pytest.mark.parametrize("image", [U8, F32], ids=["uint8", "float32"])
def test_the_largest_kernel_is_taken(image):
    largest = 160 / (6 if image.dtype == np.uint8 else 8)
    assert vantu.gaussian_blur(image, largest).shape == image.shape
    assert vantu.gaussian_blur(image, 1.0, ksize=161).shape == image.shape
    with pytest.raises(ValueError, match="^sigma must be at most"):
        vantu.gaussian_blur(image, math.nextafter(largest, math.inf))


@pytest.mark.parametrize("name", U8_FUNCTIONS)
def test_frame_accepts_what_it_should(name):
    image = np.arange(20, dtype=np.uint8).reshape(4, 5)
    before = image.copy()
    sub = image.view(SubArray)
    assert np.array_equal(np.asarray(call(name, sub)), np.asarray(call(name, image)))
    for thin in (np.zeros((1, 6), np.uint8), np.zeros((6, 1), np.uint8)[:, :1]):
        call(name, thin)
    empty = call(name, np.zeros((0, 3), np.uint8))
    assert empty == 0 if name == "otsu_threshold" else empty.shape == (0, 3)
    assert np.array_equal(image, before)


def test_keywords_and_case_folding():
    assert np.array_equal(vantu.gaussian_blur(image=U8, sigma=1, border="REFLECT"),
                          vantu.gaussian_blur(U8, 1.0, border="reflect"))
    assert np.array_equal(vantu.erode(U8, shape="ELLIPSE", border="Reflect101"), vantu.erode(U8, border="reflect101"))
    assert vantu.gaussian_blur(F32, 2).dtype == np.float32 and vantu.gaussian_blur(U8, True).dtype == np.uint8
