import inspect
import subprocess
import sys
import weakref

import numpy as np
import pytest

import vantu
from catalogue import CLASSES, FUNCTIONS, REGISTRATION_ORDER


def registered(name):
    return name in vantu.__all__


def test_module_attributes():
    assert vantu.__version__ == "0.29.1"
    assert vantu.__doc__ == ""
    # Registered names appear in their fixed order, each once, and only those are exported.
    assert vantu.__all__ == [name for name in REGISTRATION_ORDER if name in vantu.__all__]
    assert vantu.__all__[-3:] == ["SolveError", "EngineError", "__version__"]
    for name in vantu.__all__:
        assert hasattr(vantu, name)


def test_module_is_the_stable_abi_build():
    # One file serves Python 3.11 and later; a full-API file beside it would be imported first.
    assert vantu.__file__.endswith(".abi3.so")


def test_second_initialisation_is_refused():
    script = (
        "import ctypes, vantu\n"
        "init = ctypes.PyDLL(vantu.__file__).PyInit_vantu\n"
        "init.restype = ctypes.py_object\n"
        "try:\n"
        "    init()\n"
        "except ImportError as error:\n"
        "    print('refused', 'once per interpreter process' in str(error), vantu.Star(1, 2, 3).x)\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "refused True 1.0"


def test_reimport_is_refused():
    script = 'import sys, vantu; del sys.modules["vantu"]; import vantu'
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr.strip().endswith(
        "ImportError: vantu may be initialised only once per interpreter process; it already was"
    )


@pytest.mark.parametrize(
    "name, doc, bases",
    [
        ("SolveError", "The field could not be solved (too few stars, no catalog match, or no verified hypothesis).",
         (RuntimeError,)),
        ("StackError", "Calibration, registration, or stacking failed.", (RuntimeError,)),
        # Also a ValueError: most of its errors refuse an argument's value.
        ("EngineError", "Stretching, color composition, background fitting, or deconvolution failed during computation.",
         (RuntimeError, ValueError)),
    ],
)
def test_exception_classes(name, doc, bases):
    if not registered(name):
        pytest.skip(f"{name} is registered with its group")
    cls = getattr(vantu, name)
    assert cls.__bases__ == bases
    assert cls.__doc__ == doc
    assert cls.__module__ == "vantu" and cls.__name__ == name


def test_function_signatures_match_the_catalogue():
    for name in vantu.__all__:
        if name in FUNCTIONS:
            function = getattr(vantu, name)
            assert function.__text_signature__ == FUNCTIONS[name], name
            assert function.__module__ == "vantu" and function.__self__ is vantu
            inspect.signature(function)


def test_class_signatures_match_the_catalogue():
    for name in vantu.__all__:
        if name not in CLASSES:
            continue
        cls = getattr(vantu, name)
        constructor, methods = CLASSES[name]
        assert cls.__module__ == "vantu" and cls.__qualname__ == name
        if constructor is None:
            with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
                cls()
        else:
            assert cls.__text_signature__ == constructor, name
        # A class may be registered before every one of its methods is built.
        for method, signature in methods.items():
            if hasattr(cls, method):
                assert getattr(cls, method).__text_signature__ == signature, f"{name}.{method}"


def public_callables():
    """(name, object) of every function, class and class member of the module."""
    for name in vantu.__all__:
        value = getattr(vantu, name)
        if isinstance(value, type):
            yield name, value
            for member in vars(value):
                yield f"{name}.{member}", getattr(value, member)
        elif callable(value):
            yield name, value


def test_every_signature_shows_real_defaults():
    shown = 0
    for name, value in public_callables():
        if getattr(value, "__text_signature__", None) is None:
            continue
        for parameter in inspect.signature(value).parameters.values():
            assert parameter.default is not Ellipsis, f"{name}: {parameter.name}"
        shown += 1
    assert shown > 100


@pytest.mark.parametrize("name, images, keywords, default_of", [
    ("stretch", 1, dict(model="auto-mtf"), "shadows_clip"),
    ("combine_narrowband", 2, dict(palette="foraxx-hoo"), "foraxx_shadows_clip"),
])
def test_a_default_shown_is_the_one_used(name, images, keywords, default_of):
    function = getattr(vantu, name)
    rng = np.random.default_rng(3)
    arrays = [rng.gamma(2.0, 0.05, (40, 50)).astype(np.float32) for _ in range(images)]
    default = inspect.signature(function).parameters[default_of].default
    omitted, given = function(*arrays, **keywords), function(*arrays, **keywords, **{default_of: default})
    np.testing.assert_array_equal(getattr(omitted, "image", omitted), getattr(given, "image", given))


def test_classes_are_closed():
    star = vantu.Star(1, 2, 3)
    with pytest.raises(TypeError):
        class Derived(vantu.Star):  # noqa: F841
            pass
    with pytest.raises(AttributeError):
        star.extra = 1
    with pytest.raises(AttributeError):
        star.x = 5.0
    assert star.x == 1.0
    with pytest.raises(TypeError):
        weakref.ref(star)
