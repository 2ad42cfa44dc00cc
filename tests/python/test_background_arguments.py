"""The checks of fit_background and BackgroundModel.correct, in the order they run."""
import numpy as np
import pytest

import vantu

IMAGE = np.random.default_rng(2).normal(1.0, 0.01, (64, 80)).astype(np.float32)
CONFIG = "invalid background configuration: "


@pytest.mark.parametrize("kwargs,message", [
    ({"samples_per_axis": 2}, CONFIG + "samples_per_axis must be at least 3"),
    ({"samples_per_axis": 2, "search_steps": 100}, CONFIG + "samples_per_axis must be at least 3"),
    ({"samples_per_axis": 513}, CONFIG + "samples_per_axis must not exceed 512"),
    ({"sample_radius": 0}, CONFIG + "sample_radius must be greater than zero"),
    ({"search_steps": 65}, CONFIG + "search_steps must not exceed 64"),
    ({"fit_rejection_iterations": 17}, CONFIG + "fit_rejection_iterations must not exceed 16"),
    ({"sample_rejection_sigma": 0.0}, CONFIG + "sample_rejection_sigma must be finite and greater than zero"),
    ({"fit_rejection_sigma": -1}, CONFIG + "fit_rejection_sigma must be finite and greater than zero"),
    ({"border_fraction": -1e-300}, CONFIG + "border_fraction must be finite and in [0, 0.45)"),
    ({"border_fraction": 0.45}, CONFIG + "border_fraction must be finite and in [0, 0.45)"),
    ({"degree": 5}, CONFIG + "polynomial degree must be between 0 and 4"),
    ({"degree": 5, "ridge": -1.0}, CONFIG + "polynomial degree must be between 0 and 4"),
    ({"model": "rbf", "max_control_points": 15}, CONFIG + "radial-basis max_control_points must be between 16 and 512"),
    ({"model": "rbf", "max_control_points": 513}, CONFIG + "radial-basis max_control_points must be between 16 and 512"),
    ({"model": "auto", "allow_radial_basis": True, "max_control_points": 8},
     CONFIG + "radial-basis max_control_points must be between 16 and 512"),
    ({"model": "auto", "minimum_improvement": float(np.nextafter(0.75, 1))},
     CONFIG + "automatic minimum_improvement must be finite and in [0, 0.75]"),
    ({"degree": 2, "samples_per_axis": 3, "search_steps": 0, "border_fraction": 0.4, "sample_radius": 1},
     "not enough usable background samples: found 9, need at least 12"),
])
def test_engine_checks(kwargs, message):
    with pytest.raises(vantu.EngineError) as failure:
        vantu.fit_background(IMAGE, **kwargs)
    assert str(failure.value) == message


@pytest.mark.parametrize("kwargs, name, value", [
    ({"sample_rejection_sigma": float("nan")}, "sample_rejection_sigma", "NaN"),
    ({"ridge": float("inf")}, "ridge", "inf"),
    ({"model": "rbf", "rbf_smoothing": float("nan"), "max_control_points": 8}, "rbf_smoothing", "NaN"),
    ({"model": "auto", "minimum_improvement": float("nan")}, "minimum_improvement", "NaN"),
    ({"degree": 5, "border_fraction": -float("inf")}, "border_fraction", "-inf"),
])
def test_numbers_that_are_not_finite_are_refused_before_the_engine_checks(kwargs, name, value):
    with pytest.raises(ValueError) as failure:
        vantu.fit_background(IMAGE, **kwargs)
    assert str(failure.value) == f"argument '{name}': must be a finite number, got {value}"


@pytest.mark.parametrize("kwargs", [
    {"model": "rbf", "degree": 5}, {"model": "auto", "max_control_points": 8},
    {"model": "auto", "minimum_improvement": 0.75}, {"minimum_improvement": 5.0}, {"border_fraction": -0.0},
    {"ridge": -0.0}, {"search_steps": 0, "fit_rejection_iterations": 0},
    {"model": "Radial-Basis"}, {"model": "RBF"}, {"model": "AUTO"}, {"model": "Poly"},
])
def test_accepted_options(kwargs):
    model = vantu.fit_background(IMAGE, **kwargs)
    if kwargs.get("fit_rejection_iterations") == 0:
        assert model.diagnostics["rejection_iterations"] == model.diagnostics["rejected_residual"] == 0


def test_zero_sized_image_reaches_the_engine():
    with pytest.raises(vantu.EngineError, match=r"^invalid image: dimensions and channel count must be non-zero$"):
        vantu.fit_background(np.zeros((0, 10), np.float32))


@pytest.mark.parametrize("call,error,message", [
    (lambda: vantu.fit_background(IMAGE, model="radial basis", samples_per_axis=1), ValueError,
     "background model must be automatic, polynomial, or radial_basis"),
    (lambda: vantu.fit_background(IMAGE, model="polynomials"), ValueError,
     "background model must be automatic, polynomial, or radial_basis"),
    (lambda: vantu.fit_background(IMAGE, model=""), ValueError,
     "background model must be automatic, polynomial, or radial_basis"),
    (lambda: vantu.fit_background(IMAGE, mask=np.zeros((64, 80, 1), bool)), ValueError,
     "background mask must have shape (height, width)"),
    (lambda: vantu.fit_background(IMAGE, mask=np.zeros((80, 64), bool)), ValueError,
     "background mask must have shape (height, width)"),
    (lambda: vantu.fit_background(IMAGE, mask=np.zeros((64, 80), bool, order="F")), ValueError,
     "background mask must be C-contiguous"),
    (lambda: vantu.fit_background(IMAGE, mask=np.zeros((64, 80), np.float32)), TypeError, None),
    (lambda: vantu.fit_background(IMAGE, degree=256), OverflowError, None),
    (lambda: vantu.fit_background(IMAGE, degree=-1), OverflowError, None),
    (lambda: vantu.fit_background(IMAGE, sample_radius="3"), TypeError, None),
    (lambda: vantu.fit_background(IMAGE, allow_radial_basis=1), TypeError, None),
    (lambda: vantu.fit_background(IMAGE.astype(np.float64)), TypeError, None),
    (lambda: vantu.fit_background(np.zeros((4, 4, 2), np.float32)), ValueError,
     "image arrays must have shape (height, width) or (height, width, 3)"),
    (lambda: vantu.fit_background(np.asfortranarray(IMAGE)), ValueError, "image arrays must be C-contiguous"),
    (lambda: vantu.fit_background(IMAGE, 3), TypeError, None),
])
def test_argument_and_shape_errors(call, error, message):
    with pytest.raises(error) as failure:
        call()
    if message is not None:
        assert str(failure.value) == message


@pytest.fixture(scope="module")
def model():
    return vantu.fit_background(IMAGE)


@pytest.mark.parametrize("args,kwargs,error,message", [
    ((), {}, TypeError, None),
    ((IMAGE,), {"bogus": 1}, TypeError, None),
    ((IMAGE.astype(np.float64),), {}, TypeError, None),
    ((IMAGE,), {"mode": 1}, TypeError, None),
    ((IMAGE,), {"strength": "1"}, TypeError, None),
    ((IMAGE.T.copy(),), {"mode": "nonsense"}, ValueError, "image shape differs from the fitted background model"),
    ((np.dstack([IMAGE] * 3),), {}, ValueError, "image shape differs from the fitted background model"),
    ((IMAGE,), {"mode": "sub"}, ValueError, "background correction mode must be subtract or divide"),
    ((IMAGE,), {"mode": "sub", "strength": 2.0}, ValueError, "background correction mode must be subtract or divide"),
    ((IMAGE,), {"strength": 1.5}, vantu.EngineError,
     "invalid correction strength: expected a finite value in [0, 1], got 1.5"),
    ((IMAGE,), {"strength": -0.1, "mode": "divide"}, vantu.EngineError,
     "invalid correction strength: expected a finite value in [0, 1], got -0.1"),
    ((IMAGE,), {"strength": float("nan")}, ValueError, "argument 'strength': must be a finite number, got NaN"),
    ((IMAGE,), {"strength": 2}, vantu.EngineError,
     "invalid correction strength: expected a finite value in [0, 1], got 2"),
])
def test_correct_checks_in_order(model, args, kwargs, error, message):
    with pytest.raises(error) as failure:
        model.correct(*args, **kwargs)
    if message is not None:
        assert str(failure.value) == message


def test_mode_words_ignore_case(model):
    assert model.correct(IMAGE, mode="SUBTRACT").shape == IMAGE.shape
    assert model.correct(image=IMAGE, mode="DiViDe", strength=1).shape == IMAGE.shape


def test_receiver_check():
    method = type(vantu.fit_background(IMAGE)).render
    with pytest.raises(TypeError):
        method(object())
