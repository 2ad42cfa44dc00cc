"""Parallax video options, tour stops, labels, frame sizes and image arguments, as read from
Python (through the test-only module until the video class exists)."""

import pathlib
import re

import numpy as np
import pytest

import vantu_testing as vt

DEFAULT_FILM_SIZE = (1920, 1080)


def options(**kwargs):
    return vt.parse_parallax_options(**kwargs)


def test_defaults_of_both_records():
    parsed = options()
    scene, film = parsed["scene"], parsed["film"]
    assert scene == {
        "distance_pc": None, "distance_focus": None, "unmatched_distance_pc": None, "objects": None,
        "object_distances": None, "star_distances": None, "gaia_max_mag": 16.0, "gaia_cache": None,
        "online": True, "max_stars": None, "small_stars": 1, "keep_galaxies": False, "dust": True,
        "dust_opacity": 3.0,
    }
    assert film["size"] == DEFAULT_FILM_SIZE and film["fps"] == 30 and film["dolly"] == 0.4
    assert film["label_color"] == (240, 244, 248) and film["watermark"] is None
    assert (film["start"], film["easing"], film["quality"]) == (0, 1, 0)
    assert film["tour"] == [] and film["labels"] == [] and film["auto_tour"] is None


@pytest.mark.parametrize(
    "kwargs, part, key, value",
    [
        ({"zoom": None}, "film", "zoom", 1.0),
        ({"no_such_option": None}, "film", "zoom", 1.0),
        ({"fps": True}, "film", "fps", 1),
        ({"online": np.bool_(False)}, "scene", "online", False),
        ({"gaia_max_mag": 1e39}, "scene", "gaia_max_mag", float("inf")),
        ({"max_stars": 7}, "scene", "max_stars", 7),
        ({"small_stars": "field"}, "scene", "small_stars", 0),
        ({"objects": pathlib.Path("/data/objects.bin")}, "scene", "objects", "/data/objects.bin"),
        ({"focus": np.array([3.0, 4.5])}, "film", "focus", (3.0, 4.5)),
        ({"rotate_deg": [1, 2]}, "film", "rotate_deg", (1.0, 2.0)),
        ({"size": "1080p-portrait"}, "film", "size", (1080, 1920)),
        ({"size": (1080, 1920)}, "film", "size", (1080, 1920)),
        ({"size": [1080, 1920]}, "film", "size", (1080, 1920)),
        ({"size": (2**32 + 16, 16)}, "film", "size", (2**32 + 16, 16)),
        ({"auto_tour": True}, "film", "auto_tour", (None, 1.5, 1.0)),
        ({"auto_tour": False}, "film", "auto_tour", None),
        ({"auto_tour": 3}, "film", "auto_tour", (3, 1.5, 1.0)),
        ({"auto_tour": 0}, "film", "auto_tour", (0, 1.5, 1.0)),
        ({"auto_tour": {"hold": 2}}, "film", "auto_tour", (None, 2.0, 1.0)),
        ({"auto_tour": {"targets": None}}, "film", "auto_tour", (None, 1.5, 1.0)),
        ({"watermark": True}, "film", "watermark", "Rendered with vantu"),
        ({"watermark": ""}, "film", "watermark", ""),
        ({"watermark": False}, "film", "watermark", None),
        ({"label_color": "#0aFF10"}, "film", "label_color", (10, 255, 16)),
        ({"label_color": "##0aff10"}, "film", "label_color", (10, 255, 16)),
        ({"label_color": "  0AFF10 "}, "film", "label_color", (10, 255, 16)),
        ({"easing": "linear"}, "film", "easing", 0),
        ({"quality": "high", "start": "whole"}, "film", "quality", 1),
        ({"dolly": 2.0}, "film", "dolly", 2.0),
        ({"tour": []}, "film", "tour", []),
    ],
)
def test_keyword_conversions(kwargs, part, key, value):
    assert options(**kwargs)[part][key] == value


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"spin": 1}, ValueError, 'unknown parallax video option "spin"'),
        ({"fps": 24.0}, TypeError, None),
        ({"fps": 2**32}, OverflowError, None),
        ({"max_stars": -1}, OverflowError, None),
        ({"online": 1}, TypeError, "argument 'online': 'int' object cannot be converted to 'bool'"),
        ({"objects": b"/x"}, TypeError, "argument 'objects': 'bytes' object cannot be converted to 'str'"),
        ({"objects": 3}, TypeError, None),
        ({"size": (1, 2, 3)}, ValueError, "argument 'size': expected a sequence of length 2 (got 3)"),
        ({"size": 5}, TypeError, "argument 'size': 'int' object cannot be converted to 'Sequence'"),
        ({"size": "16386x16"}, ValueError, "argument 'size': 16386x16: sides must be at most 16384"),
        ({"focus": 1.0}, TypeError, "argument 'focus': 'float' object cannot be converted to 'Sequence'"),
        ({"auto_tour": 1.5}, TypeError, "argument 'auto_tour': 'float' object cannot be converted to 'dict'"),
        ({"auto_tour": -2}, TypeError, "argument 'auto_tour': 'int' object cannot be converted to 'dict'"),
        ({"auto_tour": [1]}, TypeError, "argument 'auto_tour': 'list' object cannot be converted to 'dict'"),
        ({"auto_tour": {"speed": 1}}, ValueError, 'unknown auto_tour field "speed"'),
        ({"auto_tour": {"hold": None}}, TypeError, None),
        ({"watermark": 3}, TypeError, "argument 'watermark': 'int' object cannot be converted to 'str'"),
        ({"label_color": "#abc"}, ValueError, "expected a colour as #RRGGBB; got #abc"),
        ({"label_color": " #0011223344"}, ValueError, "expected a colour as #RRGGBB; got  #0011223344"),
        ({"easing": "smooth"}, ValueError, 'easing must be one of in_out, linear; got "smooth"'),
        ({"small_stars": 'k"e'}, ValueError, 'small_stars must be one of drop, field; got "k\\"e"'),
        ({"start": 1}, TypeError, "argument 'start': 'int' object cannot be converted to 'str'"),
        ({"tour": 5}, TypeError, None),
        ({"tour": "whole"}, ValueError, "a stop's place is X,Y or whole; got w"),
        ({"labels": [(1, 2)]}, ValueError, "a label is (x, y, text) or (x, y, radius, text)"),
    ],
)
def test_keyword_refusals(kwargs, error, message):
    with pytest.raises(error) as raised:
        options(**kwargs)
    if message is not None:
        assert str(raised.value) == message


def test_first_failing_keyword_wins_in_call_order():
    with pytest.raises(TypeError):
        options(fps=24.0, online=1, spin=3)
    with pytest.raises(ValueError, match="unknown parallax video option"):
        options(spin=3, fps=24.0)


WHOLE = {"place": None, "depth": None, "title": None, "dolly": 0.0, "zoom": 1.0, "rotate_deg": 0.0, "pan": 0.0,
         "travel": 5.0, "hold": 0.0, "spin_deg": 0.0, "push": 0.0}


@pytest.mark.parametrize(
    "item, changes",
    [
        ("whole", {}),
        ('120,80 zoom=2 hold=3 title="Orion Nebula"', {"place": (120.0, 80.0), "zoom": 2.0, "hold": 3.0,
                                                       "title": "Orion Nebula"}),
        ('"10,20"', {"place": (10.0, 20.0)}),
        ("10,20", {"place": (10.0, 20.0)}),
        (" 1,2\tzoom=2 zoom=3\n", {"place": (1.0, 2.0), "zoom": 3.0}),
        ("1,2 title=", {"place": (1.0, 2.0)}),
        ("1,2 depth=800", {"place": (1.0, 2.0), "depth": 800.0}),
        ("1,2 zoom=+1e0 dolly=.5 pan=5.", {"place": (1.0, 2.0), "zoom": 1.0, "dolly": 0.5, "pan": 5.0}),
        ("1,2 zoom=INF", {"place": (1.0, 2.0), "zoom": float("inf")}),
        ("whole zoom=-1", {"zoom": -1.0}),
        ('whole title=a\\"b c"', {"title": "a\\b c"}),
        ('whole title=a\\b', {"title": "a\\b"}),
        ('whole "title=say \\"hi\\" \\n"', {"title": 'say "hi" \\n'}),
        ('"1, 2" rotate=-10 spin=4 push=0.1 travel=6', {"place": (1.0, 2.0), "rotate_deg": -10.0, "spin_deg": 4.0,
                                                      "push": 0.1, "travel": 6.0}),
        ({"name": "M42"}, {}),
        ({"focus": None, "title": ""}, {}),
        ({"focus": (3, 4), "title": "T", "hold": 2, "rotate_deg": 5, "spin_deg": 1}, {"place": (3.0, 4.0), "title": "T",
                                                                                      "hold": 2.0, "rotate_deg": 5.0,
                                                                                      "spin_deg": 1.0}),
    ],
)
def test_stop_forms(item, changes):
    assert vt.parse_tour_stop(item) == {**WHOLE, **changes}


def test_stop_in_options_is_parsed_in_order():
    film = options(tour=["whole", "1,2 hold=1"])["film"]
    assert [stop["place"] for stop in film["tour"]] == [None, (1.0, 2.0)]


@pytest.mark.parametrize(
    "item, error, message",
    [
        ("10 , 20", ValueError, "a stop's place is X,Y or whole; got 10"),
        ("1,2,3", ValueError, "2,3: invalid float literal"),
        ("1,", ValueError, ": cannot parse float from empty string"),
        ("1,2 zoom", ValueError, "expected key=value in a stop; got zoom"),
        ("1,2 zoom=", ValueError, "zoom=: cannot parse float from empty string"),
        ("1,2 speed=3", ValueError,
         "a stop takes dolly, zoom, rotate, pan, travel, hold, spin, push, depth and title; got speed"),
        ("1,2 speed=fast", ValueError, "speed=fast: invalid float literal"),
        ('1,2 title="open', ValueError, 'a stop has an unclosed quote: 1,2 title="open'),
        ('1,2 title="open\\', ValueError, 'a stop has an unclosed quote: 1,2 title="open\\'),
        ("", ValueError, "a stop needs a place, X,Y or whole"),
        (" \t\u3000", ValueError, "a stop needs a place, X,Y or whole"),
        ("Whole", ValueError, "a stop's place is X,Y or whole; got Whole"),
        ({"depth": 3}, ValueError, 'unknown tour stop field "depth"'),
        ({"hold": None}, TypeError, None),
        ({"title": 3}, TypeError, "'int' object cannot be converted to 'str'"),
        ({"focus": (1, 2, 3)}, ValueError, "expected a sequence of length 2 (got 3)"),
        ({1: 2}, TypeError, "'int' object cannot be converted to 'str'"),
        ([1, 2], TypeError, "'list' object cannot be converted to 'dict'"),
    ],
)
def test_stop_refusals(item, error, message):
    with pytest.raises(error) as raised:
        vt.parse_tour_stop(item)
    if message is not None:
        assert str(raised.value) == message


NUMBER_SPELLINGS = ["1", "-1", "+1", "1.", ".5", "1.5e3", "1E-3", "1e+3", "inf", "-Infinity", "nan", "NaN",
                    "0.1", "1e400", "1e-400", "007", "", " 1", "1 ", "1e", "e3", ".", "+", "1.2.3", "0x10",
                    "1_000", "in", "infinit", "1d3", "١"]


def python_float_grammar(text):
    return re.fullmatch(r"[+-]?((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|(?i:inf|infinity|nan))", text, re.ASCII) is not None


@pytest.mark.parametrize("spelling", NUMBER_SPELLINGS)
def test_stop_numbers_follow_the_grammar(spelling):
    if python_float_grammar(spelling):
        stop = vt.parse_tour_stop(f"whole zoom={spelling}")
        expected = float(spelling)
        assert stop["zoom"] == expected or (expected != expected and stop["zoom"] != stop["zoom"])
    else:
        with pytest.raises(ValueError):
            vt.parse_tour_stop(f'whole "zoom={spelling}"')


@pytest.mark.parametrize(
    "item, expected",
    [
        ((10, 20, "Vega"), {"text": "Vega", "x": 10.0, "y": 20.0, "radius": 0.0}),
        ([10, 20, 5, "Vega"], {"text": "Vega", "x": 10.0, "y": 20.0, "radius": 5.0}),
        (iter((1.5, 2, "a")), {"text": "a", "x": 1.5, "y": 2.0, "radius": 0.0}),
    ],
)
def test_labels(item, expected):
    assert vt.parse_label(item) == expected


@pytest.mark.parametrize(
    "item, error, message",
    [
        ((10, 20), ValueError, "a label is (x, y, text) or (x, y, radius, text)"),
        ((10, 20, 5, 6, "Vega"), ValueError, "a label is (x, y, text) or (x, y, radius, text)"),
        ("Vega", ValueError, "a label is (x, y, text) or (x, y, radius, text)"),
        ((10, 20, 7), TypeError, "'int' object cannot be converted to 'str'"),
        (5, TypeError, None),
        (("x", 20, "a"), TypeError, None),
    ],
)
def test_label_refusals(item, error, message):
    with pytest.raises(error) as raised:
        vt.parse_label(item)
    if message is not None:
        assert str(raised.value) == message


@pytest.mark.parametrize(
    "text, size",
    [
        ("  4K ", (3840, 2160)), ("1080P-Portrait", (1080, 1920)), ("2160p", (3840, 2160)), ("4k", (3840, 2160)),
        ("720p", (1280, 720)), ("1440p", (2560, 1440)), ("1920X1080", (1920, 1080)), ("1920 x 1080", (1920, 1080)),
        ("+1920x+1080", (1920, 1080)), ("16x16", (16, 16)), ("16384x16", (16384, 16)),
    ],
)
def test_frame_size_names(text, size):
    assert vt.parse_frame_size(text) == size


NAMES = "720p, 1080p, 1440p, 4k, 2160p"


@pytest.mark.parametrize(
    "text, message",
    [
        ("1920x1080-portrait", "1080-portrait: invalid digit found in string"),
        ("-portrait", f"expected WIDTHxHEIGHT or one of {NAMES} (with -portrait for tall); got -portrait"),
        ("", f"expected WIDTHxHEIGHT or one of {NAMES} (with -portrait for tall); got "),
        ("x1080", ": cannot parse integer from empty string"),
        (" 1921x1080", " 1921x1080: sides must be even and at least 16"),
        ("14x16", "14x16: sides must be even and at least 16"),
        ("0x0", "0x0: sides must be even and at least 16"),
        ("16386x16", "16386x16: sides must be at most 16384"),
        ("9" * 20 + "x16", "9" * 20 + ": number too large to fit in target type"),
        ("1280x720x2", "720x2: invalid digit found in string"),
        ("+x16", "+: invalid digit found in string"),
        ("-16x16", "-16: invalid digit found in string"),
    ],
)
def test_frame_size_refusals(text, message):
    with pytest.raises(ValueError) as raised:
        vt.parse_frame_size(text)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a,
        lambda a: np.asfortranarray(a),
        lambda a: a[::-1, ::-1, ::-1],
        lambda a: a.transpose(1, 0, 2),
        lambda a: np.repeat(a, 2, axis=1)[:, ::2],
        lambda a: (np.nan_to_num(a) * 170).astype(np.uint8),
        lambda a: np.asfortranarray((np.nan_to_num(a) * 170).astype(np.uint8))[::-1],
    ],
)
def test_image_arrays_copy_logical_values(make):
    rng = np.random.default_rng(5)
    base = rng.random((5, 7, 3), dtype=np.float32) * 1.5
    base[0, 0, 0] = np.nan
    array = make(base)
    expected = np.ascontiguousarray(array)
    if array.dtype == np.uint8:
        expected = expected.astype(np.float32) / np.float32(255)
    got = vt.parse_image_argument(array, "starless")
    assert got.dtype == np.float32 and got.shape == expected.shape
    assert got.tobytes() == expected.astype(np.float32).tobytes()


def test_image_paths_are_taken_down_unchecked(tmp_path):
    assert vt.parse_image_argument("", "stars") == ""
    assert vt.parse_image_argument(tmp_path / "none.png", "stars") == str(tmp_path / "none.png")


@pytest.mark.parametrize(
    "value, message",
    [
        (np.zeros((4, 5), np.float32), "starless must have shape (height, width, 3)"),
        (np.zeros((4, 5, 4), np.float32), "starless must have shape (height, width, 3)"),
        (np.zeros((4, 5, 3, 1), np.uint8), "starless must have shape (height, width, 3)"),
        (np.zeros((4, 5, 3), np.float64), "starless must be a path or a numpy array of float32 or uint8"),
        (np.zeros((4, 5, 3), np.uint16), "starless must be a path or a numpy array of float32 or uint8"),
        (b"/tmp/x.png", "starless must be a path or a numpy array of float32 or uint8"),
        ([[[0.0, 0.0, 0.0]]], "starless must be a path or a numpy array of float32 or uint8"),
    ],
)
def test_image_argument_refusals(value, message):
    with pytest.raises(ValueError) as raised:
        vt.parse_image_argument(value, "starless")
    assert str(raised.value) == message


def test_huge_array_side_gets_the_shape_message():
    huge = np.lib.stride_tricks.as_strided(np.zeros(1, np.float32), shape=(2**32, 1, 3), strides=(0, 0, 0))
    with pytest.raises(ValueError, match=r"must have shape \(height, width, 3\)"):
        vt.parse_image_argument(huge, "stars")


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("message", "the starless image is (2, 2) but the stars image is (3, 3)"), ValueError,
         "the starless image is (2, 2) but the stars image is (3, 3)"),
        (("message", ""), ValueError, ""),
        (("open", "/data/objects.bin", "M"), RuntimeError, "failed to open /data/objects.bin: M"),
        (("gaia", "timed out"), RuntimeError, "Gaia archive query failed: timed out"),
        (("no_background",), RuntimeError,
         "no catalogued object or Gaia distances near the focus point to place the background at; give its distance"),
        (("label_font", "bad"), RuntimeError, "the labels' font: bad"),
        (("video", "x"), RuntimeError, "ffmpeg failed: x"),
        (("stopped",), RuntimeError, "stopped before finishing"),
    ],
)
def test_parallax_errors_become_python_exceptions(args, error, message):
    with pytest.raises(error) as raised:
        vt.raise_parallax_error(*args)
    assert type(raised.value) is error and str(raised.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"focus": (1000, 10)}, "the focus point (1000.0, 10.0) is outside the 1000x800 image"),
        ({"focus": (-0.5, 10)}, "the focus point (-0.5, 10.0) is outside the 1000x800 image"),
        ({"focus": (1e16, 1e-5)}, "the focus point (1e16, 1e-5) is outside the 1000x800 image"),
        ({"focus": (2000, 1), "tour": ["whole", "10,900"]}, "the focus point (2000.0, 1.0) is outside the 1000x800 image"),
        ({"tour": ["whole", "10,900", "-1,-1"]}, "tour stop 2's place (10.0, 900.0) is outside the 1000x800 image"),
        ({"focus": (0, 0), "tour": ["whole", "999.5,799.5"]}, None),
    ],
)
def test_place_checks(kwargs, message):
    if message is None:
        vt.check_places_inside_image(1000, 800, **kwargs)
        return
    with pytest.raises(ValueError) as raised:
        vt.check_places_inside_image(1000, 800, **kwargs)
    assert str(raised.value) == message


def repr_with_plain_exponent(value):
    text = repr(value)
    mantissa, e, exponent = text.partition("e")
    return mantissa + e + (str(int(exponent)) if e else "")


def test_place_messages_write_floats_as_python_repr():
    rng = np.random.default_rng(8)
    values = [float(v) for v in rng.uniform(-1e6, -1, 20)] + [float(v) for v in 10.0 ** rng.uniform(-12, 30, 40)]
    values += [1e16, 1e-5, 9999999999999998.0, 0.0001, 12.0, -5.0, 123456789012345680.0]
    for value in values:
        x = -abs(value)  # always outside
        with pytest.raises(ValueError) as raised:
            vt.check_places_inside_image(10, 10, focus=(x, 1.5))
        assert str(raised.value) == f"the focus point ({repr_with_plain_exponent(x)}, 1.5) is outside the 10x10 image"
