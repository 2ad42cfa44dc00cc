import math
import struct

import pytest

import vantu
import vantu_testing


def test_fields_and_defaults():
    star = vantu.Star(1, 2, 3)
    assert (star.x, star.y, star.flux, star.peak, star.area) == (1.0, 2.0, 3.0, 3.0, 1)
    assert type(star.area) is int and type(star.x) is float
    star = vantu.Star(0.125, 4, 1e10, 0.1)
    assert star.peak == 0.10000000149011612
    assert vantu.Star(1, 2, 3, peak=None, area=7).area == 7
    assert vantu.Star(1, 2, 3, area=True).area == 1

@pytest.mark.parametrize("kwargs, name", [({"x": math.nan}, "x"), ({"y": math.inf}, "y"), ({"flux": -math.inf}, "flux"),
                                          ({"peak": math.nan}, "peak"), ({"peak": 1e39}, "peak")])
def test_a_number_that_is_not_finite_is_refused(kwargs, name):
    with pytest.raises(ValueError, match=rf"^argument '{name}': must be a finite number, got "):
        vantu.Star(**{"x": 1, "y": 2, "flux": 3, **kwargs})


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1, 2), {}, TypeError, "Star.__new__() missing 1 required positional argument: 'flux'"),
        ((), {}, TypeError, "Star.__new__() missing 3 required positional arguments: 'x', 'y', and 'flux'"),
        ((1,), {}, TypeError, "Star.__new__() missing 2 required positional arguments: 'y' and 'flux'"),
        ((1, 2, 3, 4, 5, 6), {}, TypeError, "Star.__new__() takes from 3 to 5 positional arguments but 6 were given"),
        ((1, 2, 3), {"x": 1}, TypeError, "Star.__new__() got multiple values for argument 'x'"),
        ((1, 2, 3), {"sigm": 1}, TypeError, "Star.__new__() got an unexpected keyword argument 'sigm'"),
        (("a", 2, 3), {}, TypeError, "argument 'x': must be real number, not str"),
        ((1, 2, 3), {"peak": "p"}, TypeError, "argument 'peak': must be real number, not str"),
        ((1, 2, 3), {"area": 1.5}, TypeError, "argument 'area': 'float' object cannot be interpreted as an integer"),
        ((1, 2, 3), {"area": None}, TypeError, "argument 'area': 'NoneType' object cannot be interpreted as an integer"),
        ((1, 2, 3), {"area": -1}, OverflowError, "argument 'area': can't convert negative int to unsigned"),
        ((1, 2, 3), {"area": 2**32}, OverflowError, "argument 'area': out of range integral type conversion attempted"),
    ],
)
def test_binding_errors(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        vantu.Star(*args, **kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "star, text",
    [
        (vantu.Star(12.3456, 4, 1234.5), "Star(x=12.35, y=4.00, flux=1234.5)"),
        (vantu.Star(12.3456, 4, 1234.56), "Star(x=12.35, y=4.00, flux=1234.6)"),
        (vantu.Star(0.125, 0.375, 0.25), "Star(x=0.12, y=0.38, flux=0.2)"),  # ties to even on the exact value
        (vantu.Star(-0.001, -0.0, 0.05), "Star(x=-0.00, y=-0.00, flux=0.1)"),
    ],
)
def test_repr(star, text):
    assert repr(star) == text


def fluxes(stars):
    return [struct.pack(">d", s[2]) for s in stars]


def test_star_list_order_and_conversion():
    stars = vantu_testing.extract_star_list([(1, 2, 5.0), vantu.Star(3, 4, 9.0, 2.5, 7)])
    assert stars == [(3.0, 4.0, 9.0, 2.5, 7), (1.0, 2.0, 5.0, 5.0, 1)]
    given = [(0, 0, -0.0), (1, 0, 0.0), (2, 0, -1e300), (3, 0, 1e300)]
    order = [s[0] for s in vantu_testing.extract_star_list(given)]
    assert order == [3.0, 1.0, 0.0, 2.0]
    assert vantu_testing.extract_star_list(iter([])) == []


@pytest.mark.parametrize("count", [5, 20, 21, 200])
def test_star_list_is_stable_at_every_length(count):
    # Few distinct fluxes, so stability decides most of the order.
    given = [(i, 0, float(i % 3)) for i in range(count)]
    expected = sorted(given, key=lambda s: -s[2])
    assert [s[0] for s in vantu_testing.extract_star_list(given)] == [s[0] for s in expected]


@pytest.mark.parametrize(
    "stars",
    [[(1, 2)], [[1, 2, 3]], [(1, 2, 3, 4)], [(1, 2, "x")], [None]],
)
def test_star_list_refusals(stars):
    with pytest.raises(ValueError, match=r"^stars must be vantu\.Star objects or \(x, y, flux\) tuples$"):
        vantu_testing.extract_star_list(stars)


@pytest.mark.parametrize("item, name", [((math.nan, 2, 3), "x"), ((1, math.inf, 3), "y"), ((1, 2, -math.inf), "flux")])
def test_star_list_refuses_numbers_that_are_not_finite(item, name):
    with pytest.raises(ValueError, match=rf"^{name} must be a finite number, got "):
        vantu_testing.extract_star_list([(1, 2, 3), item])


def test_star_list_passes_interpreter_errors_through():
    with pytest.raises(TypeError, match="not iterable"):
        vantu_testing.extract_star_list(5)

    def failing():
        yield (1, 2, 3)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        vantu_testing.extract_star_list(failing())

    class Interrupting:
        def __float__(self):
            raise KeyboardInterrupt

    # Only ordinary exceptions of a failed number conversion are discarded.
    with pytest.raises(KeyboardInterrupt):
        vantu_testing.extract_star_list([(1, 2, Interrupting())])


def test_numpy_rows_are_not_tuples():
    np = pytest.importorskip("numpy")
    with pytest.raises(ValueError):
        vantu_testing.extract_star_list(np.zeros((2, 3)))
