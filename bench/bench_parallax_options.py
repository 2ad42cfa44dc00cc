"""Reading a parallax call's options: all 40 keywords with a 1,000-stop text tour and 1,000
labels, beside a pure-Python reader of the same input (shlex for the stop texts, float and
dict checks for the rest)."""

import pathlib
import shlex
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import median_seconds  # noqa: E402

import vantu_testing as vt  # noqa: E402

STOP_KEYS = {"dolly", "zoom", "rotate", "pan", "travel", "hold", "spin", "push", "depth"}
CHOICES = {"start": ("focus", "whole"), "easing": ("in_out", "linear"), "quality": ("standard", "high"),
           "small_stars": ("drop", "field")}
FLOATS = {"distance_pc", "unmatched_distance_pc", "dolly", "truck", "truck_angle_deg", "pan", "zoom", "zoom_end",
          "growth_limit", "fade_from", "tour_glide", "seconds", "overlay_density", "gaia_max_mag", "dust_opacity"}
BOOLS = {"online", "keep_galaxies", "dust", "tour_titles", "tour_loop", "overlay"}
PATHS = {"objects", "object_distances", "star_distances", "gaia_cache"}
PAIRS = {"focus", "distance_focus", "rotate_deg"}


def python_stop(text):
    words = shlex.split(text, posix=True)
    if not words:
        raise ValueError("a stop needs a place, X,Y or whole")
    stop = {"place": None, "title": None, "depth": None}
    if words[0] != "whole":
        x, y = words[0].split(",", 1)
        stop["place"] = (float(x), float(y))
    for word in words[1:]:
        key, value = word.split("=", 1)
        if key == "title":
            stop["title"] = value or None
        elif key in STOP_KEYS:
            stop[key] = float(value)
        else:
            raise ValueError(key)
    return stop


def python_options(kwargs):
    parsed = {}
    for name, value in kwargs.items():
        if value is None:
            continue
        if name in FLOATS:
            parsed[name] = float(value)
        elif name in BOOLS:
            if type(value) is not bool:
                raise TypeError(name)
            parsed[name] = value
        elif name in PATHS:
            parsed[name] = str(value)
        elif name in PAIRS:
            a, b = value
            parsed[name] = (float(a), float(b))
        elif name in CHOICES:
            if value not in CHOICES[name]:
                raise ValueError(name)
            parsed[name] = value
        elif name in ("max_stars", "fps"):
            parsed[name] = int(value)
        elif name == "tour":
            parsed[name] = [python_stop(item) for item in value]
        elif name == "labels":
            parsed[name] = [(float(x), float(y), float(r), str(t)) for x, y, r, t in value]
        elif name == "size":
            width, height = value.lower().split("x")
            parsed[name] = (int(width), int(height))
        elif name == "label_color":
            digits = value.strip().lstrip("#")
            parsed[name] = tuple(int(digits[i:i + 2], 16) for i in (0, 2, 4))
        elif name == "auto_tour":
            parsed[name] = dict(value)
        elif name == "watermark":
            parsed[name] = value
        else:
            raise ValueError(name)
    return parsed


def call_options():
    tour = [f'{i % 600},{i % 400}.5 dolly=0.{i % 9} zoom=1.5 rotate=-{i % 30} travel=6 hold=1 '
            f'title="Stop {i}"' for i in range(1000)]
    labels = [(float(i), float(i % 300), 4.0, f"label {i}") for i in range(1000)]
    return dict(
        distance_pc=300.0, distance_focus=(10.0, 20.0), unmatched_distance_pc=900.0, objects="/data/objects.bin",
        object_distances="/data/d.bin", star_distances="/data/s.bin", gaia_max_mag=15.5, gaia_cache="/tmp/cache",
        online=False, max_stars=200, small_stars="field", keep_galaxies=True, dust=False, dust_opacity=2.0,
        focus=(100.0, 50.0), auto_tour={"hold": 2.0}, tour=tour, labels=labels, watermark="made here", dolly=0.5,
        truck=0.1, truck_angle_deg=30.0, pan=0.2, zoom=1.2, zoom_end=1.5, rotate_deg=(0.0, 10.0),
        growth_limit=3.0, fade_from=5.0, tour_glide=0.3, size="1920x1080", seconds=10.0, overlay_density=0.5,
        fps=24, start="whole", easing="linear", quality="high", tour_titles=True, tour_loop=True, overlay=True,
        label_color="#F0F4F8",
    )


def main():
    options = call_options()
    assert len(options) == 40
    vt.limit_workers(2)
    vt.validate_parallax_options(**options)  # parses and checks, returning nothing to convert
    ours = median_seconds(lambda: vt.validate_parallax_options(**options), 20)
    theirs = median_seconds(lambda: python_options(options), 5)
    vt.limit_workers(0)
    print(f"  parse and check options  vantu {ours * 1e3:7.2f} ms   pure Python {theirs * 1e3:7.2f} ms   "
          f"ratio {theirs / ours:5.1f}x")


if __name__ == "__main__":
    main()
