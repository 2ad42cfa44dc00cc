import math
import pathlib

import pytest

import vantu
import vantu_testing as t


def test_record_attributes_are_new_objects_at_every_read():
    shelf = t.StarShelf("/data/frames/m31.fits")
    star = shelf.star
    star_class = type(star)  # the test module's own copy of the Star class
    assert star_class.__module__ == "vantu" and star_class.__name__ == "Star"
    assert star is not shelf.star
    assert (star.x, star.y, star.flux, star.peak, star.area) == (1.0, 2.0, 3.0, 3.0, 1)

    stars = shelf.stars
    assert [type(item) for item in stars] == [star_class, star_class]
    again = shelf.stars
    assert stars is not again and all(a is not b for a, b in zip(stars, again))
    assert [(s.x, s.area) for s in again] == [(4.0, 2), (7.0, 3)]
    assert stars[0].peak == 0.10000000149011612  # widened exactly from float32
    stars.clear()  # changing a returned list changes nothing
    assert len(shelf.stars) == 2
    assert t.StarShelf.stars.__doc__ == "Two stars."


def test_paths_and_absent_values():
    shelf = t.StarShelf(pathlib.Path("/data/b\udcffad.fits"))
    assert type(shelf.path) is pathlib.PosixPath
    assert shelf.path == pathlib.Path("/data/b\udcffad.fits")
    assert shelf.path is not shelf.path
    assert shelf.missing is None


def test_attributes_are_read_only():
    shelf = t.StarShelf("x")
    with pytest.raises(AttributeError):
        shelf.star = None
    with pytest.raises(AttributeError):
        shelf.extra = 1


def test_mutable_reads_take_a_shared_borrow():
    probe = t.BorrowProbe(7)
    assert probe.count == 7
    # shared borrows stack: a read inside a shared borrow proceeds
    assert probe.hold_shared(lambda: probe.count) == 7
    assert probe.hold_shared(lambda: probe.hold_shared(lambda: probe.count)) == 7


@pytest.mark.parametrize(
    "outer, inner, text",
    [
        ("hold_exclusive", lambda probe: probe.count, "Already mutably borrowed"),
        ("hold_exclusive", lambda probe: probe.hold_shared(lambda: None), "Already mutably borrowed"),
        ("hold_exclusive", lambda probe: probe.hold_exclusive(lambda: None), "Already borrowed"),
        ("hold_shared", lambda probe: probe.hold_exclusive(lambda: None), "Already borrowed"),
    ],
)
def test_borrow_conflicts_fail_at_once_and_leave_nothing_borrowed(outer, inner, text):
    probe = t.BorrowProbe(3)
    with pytest.raises(RuntimeError) as raised:
        getattr(probe, outer)(lambda: inner(probe))
    assert str(raised.value) == text
    assert probe.hold_exclusive(lambda: "free") == "free"


def test_borrow_is_released_after_an_exception():
    probe = t.BorrowProbe(3)
    with pytest.raises(ZeroDivisionError):
        probe.hold_exclusive(lambda: 1 / 0)
    assert probe.count == 3


def test_binding_fails_before_the_borrow():
    probe = t.BorrowProbe(1)
    text = r"BorrowProbe.hold_exclusive\(\) missing 1 required positional argument: 'callback'"
    with pytest.raises(TypeError, match=text):
        probe.hold_shared(lambda: probe.hold_exclusive())


def test_entry_guard_memory_error():
    with pytest.raises(MemoryError, match="^out of memory: a buffer the call needs could not be allocated$"):
        t.throw_bad_alloc()


def test_entry_guard_internal_failure_is_no_ordinary_exception():
    with pytest.raises(BaseException) as raised:
        try:
            t.throw_runtime_error()
        except Exception:  # must not catch it
            pytest.fail("InternalFailure was caught as an Exception")
    failure = type(raised.value)
    assert failure.__name__ == "InternalFailure"
    assert failure.__bases__ == (BaseException,)
    assert str(raised.value) == "invariant failed in a test entry"
    assert not hasattr(vantu, "InternalFailure")


def test_result_helpers_fill_dicts_in_order():
    result = t.result_dict()
    assert list(result.items()) == [
        ("object", Ellipsis),
        ("str", "text"),
        ("absent_str", None),
        ("present_str", "here"),
        ("f64", 0.1),
        ("absent_f64", None),
        ("f32", 0.10000000149011612),
        ("absent_f32", None),
        ("u64", 2**64 - 1),
        ("pair", (1.5, -2.5)),
        ("objects", [True, None]),
        ("inside", True),
        ("region", (1, 2, 30, 40)),
        ("dust_transmission", (0.5, 0.10000000149011612)),
        ("galaxies_lifted", ["M31", "M33"]),
        ("appended", ["a", False]),
    ]


class Index:
    def __index__(self):
        return 4


@pytest.mark.parametrize(
    "row, key, value",
    [
        ({"ra": 1.5}, "ra", 1.5),
        ({"ra": 2}, "ra", 2.0),
        ({"ra": Index()}, "ra", 4.0),
        ({"ruwe": None}, "ruwe", None),
        ({}, "ruwe", None),
    ],
)
def test_optional_row_values(row, key, value):
    assert t.gaia_value(row, key) == value


@pytest.mark.parametrize("row", [{}, {"ra": None}])
def test_required_row_values(row):
    with pytest.raises(ValueError) as raised:
        t.gaia_value(row, "ra", required=True)
    assert str(raised.value) == "every Gaia row needs a ra value"


def test_required_row_value_nan_is_a_value():
    assert math.isnan(t.gaia_value({"ra": float("nan")}, "ra", required=True))


def test_row_value_conversion_errors_pass_unchanged():
    with pytest.raises(TypeError, match="must be real number, not str"):
        t.gaia_value({"dec": "12"}, "dec", required=True)

    class Broken(dict):
        def __getitem__(self, key):
            raise OSError("lookup failed")

    with pytest.raises(OSError, match="lookup failed"):
        t.gaia_value(Broken(), "ra")
