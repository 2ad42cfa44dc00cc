"""Automatic tours of the catalogued objects: which objects become targets, the route, the
framing, turns, pans and waits of the stops, the plan's dict, and the errors of
plan_parallax_tour."""

import math

import numpy as np
import pytest
from astropy.wcs import WCS

import vantu
import vantu_testing as vt
from object_catalog_files import make_object, v3_table

W, H = 3000, 2000
SCALE = 2.0  # arcsec a pixel: a major axis of m arcmin is a radius of 15 m pixels
CENTRE_SKY = (83.8, -5.4)
FRAME = (1920, 1080)
# Whole image fitted into a 1920 x 1080 frame: 1.5625 image pixels a frame pixel.
HX, HY = 1500.0, 843.75
DIAG = math.hypot(W, H)

STOP_KEYS = ["name", "focus", "dolly", "zoom", "rotate_deg", "pan", "travel", "hold", "spin_deg", "push", "title"]


def astropy_wcs():
    wcs = WCS(naxis=2)
    wcs.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    wcs.wcs.crval = CENTRE_SKY
    wcs.wcs.crpix = [W / 2 + 1, H / 2 + 1]
    wcs.wcs.cd = [[-SCALE / 3600, 0.0], [0.0, SCALE / 3600]]
    return wcs


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_header(astropy_wcs().to_header())


def placed(designation, x, y, *, major=None, kind=1, **fields):
    ra, dec = astropy_wcs().wcs_pix2world([[x, y]], 0)[0]
    return make_object(kind=kind, ra_deg=float(ra), dec_deg=float(dec), major_axis_arcmin=major,
                       designation=designation, **fields)


# (designation, x, y, fields, kept when `targets` is not given)
FIELD = [
    ("M 42", 400, 300, dict(major=10.0, magnitude=4.0, common_name="Orion Nebula"), True),
    ("NGC 2024", 2500, 1600, dict(major=2.0, magnitude=8.0, common_name="Flame Nebula"), True),
    ("IC 434", 1700, 900, dict(major=30.0, magnitude=7.0), True),
    ("LDN 1622", 2400, 500, dict(major=8.0, common_name="Boogeyman"), True),
    ("Lane 3", 500, 1600, dict(major=4.0, kind=7, common_name="Dark Lane"), True),
    ("Sh2-276", 1300, 1500, dict(major=3.0), True),
    ("HD 37742", 1000, 1000, dict(magnitude=2.0, kind=9, common_name="Alnitak"), False),
    ("M 78", 2000, 1300, dict(major=6.0, kind=13, common_name="Hidden"), False),
    ("M 43", 40, 1000, dict(major=2.0), False),  # inside the edge margin
    ("M 44", 1500, 1000, dict(major=60.0, common_name="Too Big"), False),  # radius 900 > 0.35 of 2000
    ("PGC 5", 2700, 1200, dict(major=1.0), False),  # 0.4: below the threshold
    ("LDN 9", 200, 300, dict(major=1.0), False),  # 0.3
]


def tour_name(designation, fields):
    return f"{designation} ({fields['common_name']})" if "common_name" in fields else designation


POSITIONS = {tour_name(designation, fields): (x, y) for designation, x, y, fields, _ in FIELD}
KEPT = {tour_name(designation, fields) for designation, _, _, fields, kept in FIELD if kept}


@pytest.fixture(scope="module")
def catalog(tmp_path_factory):
    path = tmp_path_factory.mktemp("tour") / "objects.bin"
    path.write_bytes(v3_table([placed(designation, x, y, **fields) for designation, x, y, fields, _ in FIELD]))
    return path


def write_catalog(tmp_path, objects):
    path = tmp_path / "objects.bin"
    path.write_bytes(v3_table(objects))
    return path


def target_stops(plan):
    return [stop for stop in plan["tour"] if stop["name"] is not None]


def route_length(points):
    centre = ((W - 1) / 2, (H - 1) / 2)
    round_trip = [centre, *points, centre]
    return sum(math.dist(a, b) for a, b in zip(round_trip, round_trip[1:]))


def test_plan_of_the_field(wcs, catalog):
    plan = vantu.plan_parallax_tour(W, H, wcs, objects=catalog)
    assert list(plan) == ["tour", "focus", "focus_name"]
    assert all(list(stop) == STOP_KEYS for stop in plan["tour"])
    first, last = plan["tour"][0], plan["tour"][-1]
    for whole in (first, last):
        assert (whole["name"], whole["focus"], whole["title"], whole["zoom"]) == (None, None, None, 1.0)
    assert (first["travel"], first["hold"], last["hold"]) == (0.0, 1.5, 4.5)

    targets = target_stops(plan)
    assert sorted(stop["name"] for stop in targets) == sorted(KEPT)
    assert all(stop["title"] == stop["name"] for stop in targets)
    assert all(stop["spin_deg"] == 0.0 and stop["push"] == 0.0 for stop in plan["tour"])
    # M 42 scores 1 + 0.25 * 0.75 + 0.2 + 0.15 * 0.5: the focus is its position, not its stop's view.
    assert plan["focus_name"] == "M 42 (Orion Nebula)"
    assert plan["focus"] == pytest.approx((400.0, 300.0), abs=1e-6)
    m42 = next(stop for stop in targets if stop["name"] == plan["focus_name"])
    assert m42["focus"] != pytest.approx(plan["focus"])

    # The three best hold half as long again.
    holds = {stop["name"]: stop["hold"] for stop in targets}
    assert sorted(holds.values()) == [1.5] * (len(KEPT) - 3) + [2.25] * 3
    assert holds["M 42 (Orion Nebula)"] == holds["NGC 2024 (Flame Nebula)"] == 2.25

    assert vantu.plan_parallax_tour(W, H, wcs, objects=catalog) == plan


def test_route_cannot_be_shortened_by_two_opt(wcs, catalog):
    points = [POSITIONS[stop["name"]] for stop in target_stops(vantu.plan_parallax_tour(W, H, wcs, objects=catalog))]
    best = route_length(points)
    for i in range(len(points)):
        for j in range(i + 1, len(points)):
            reversed_run = points[:i] + points[i:j + 1][::-1] + points[j + 1:]
            assert route_length(reversed_run) >= best - 1e-6


def test_targets_are_kept_apart(wcs, tmp_path):
    # A crowd of bright objects and a pair 0.05 of the diagonal apart: only the better of each
    # neighbourhood survives.
    positions = {f"NGC {100 + i} (Knot {i})": (400 + 37 * i, 400 + 29 * (i % 5)) for i in range(30)}
    positions |= {"M 1": (1500 + 0.05 * DIAG, 1000), "M 2": (1500, 1000)}
    objects = [placed(f"NGC {100 + i}", *positions[f"NGC {100 + i} (Knot {i})"], major=3.0, magnitude=6.0 + i / 10,
                      common_name=f"Knot {i}") for i in range(30)]
    objects += [placed("M 1", *positions["M 1"], major=3.0), placed("M 2", *positions["M 2"], major=3.0, magnitude=5.0)]
    plan = vantu.plan_parallax_tour(W, H, wcs, objects=write_catalog(tmp_path, objects), targets=30)
    names = [stop["name"] for stop in target_stops(plan)]
    assert "M 2" in names and "M 1" not in names and "NGC 100 (Knot 0)" in names
    chosen = [positions[name] for name in names]
    assert all(math.dist(a, b) >= 0.08 * DIAG for k, a in enumerate(chosen) for b in chosen[k + 1:])


@pytest.mark.parametrize("motion", [1.0, 0.5])
def test_turns_and_pans_follow_the_motion(wcs, catalog, motion):
    stops = target_stops(vantu.plan_parallax_tour(W, H, wcs, objects=catalog, motion=motion))
    for k, stop in enumerate(stops):
        x, y = POSITIONS[stop["name"]]
        visible = (1 - stop["dolly"]) / stop["zoom"]
        edge = min(min(x, W - 1 - x) / HX, min(y, H - 1 - y) / HY)
        q = min(max(edge / (1.25 * visible) - 0.5, 0.0), 1.0)
        magnitude = [12, 6, 10, 14, 8][k % 5] * motion * (0.4 + 0.6 * q)
        assert stop["rotate_deg"] == pytest.approx(magnitude if k % 2 == 0 else -magnitude, abs=1e-6)
        assert stop["pan"] == pytest.approx(min(1.0, 0.3 * motion * q), abs=1e-6)


def test_no_motion_neither_turns_nor_pans(wcs, catalog):
    plan = vantu.plan_parallax_tour(W, H, wcs, objects=catalog, motion=0.0, hold=-0.0)
    assert all(stop["rotate_deg"] == 0 and stop["pan"] == 0 for stop in plan["tour"])


def pull_backs_where_deep_views_are_far_apart(tour):
    """Checks every target stop's travel and returns the number of pull-back stops."""
    previous, previous_dolly, pulled_back = ((W - 1) / 2, (H - 1) / 2), 0.0, 0
    for index, stop in enumerate(tour[1:-1], start=1):
        if stop["name"] is None:
            continue
        before = tour[index - 1]
        if math.dist(previous, stop["focus"]) > 0.35 * DIAG and previous_dolly > 0.5 and stop["dolly"] > 0.5:
            pulled_back += 1
            assert (before["name"], before["title"], before["hold"], before["zoom"]) == (None, None, 0.0, 1.0)
            assert before["dolly"] == pytest.approx(min(0.4 * min(previous_dolly, stop["dolly"]), 0.4))
            assert stop["travel"] == pytest.approx(before["travel"] + 1.0)
            assert 2.0 <= before["travel"] <= 4.5
        else:
            assert before["name"] is not None or index == 1
            assert 4.0 <= stop["travel"] <= 9.0
        previous, previous_dolly = stop["focus"], stop["dolly"]
    assert 4.0 <= tour[-1]["travel"] <= 8.0
    return pulled_back


def test_pull_back_between_deep_views_far_apart(wcs, catalog, tmp_path):
    pull_backs_where_deep_views_are_far_apart(vantu.plan_parallax_tour(W, H, wcs, objects=catalog)["tour"])
    corners = write_catalog(tmp_path, [placed("NGC 1", 300, 300, major=2.0), placed("NGC 2", 2700, 1700, major=2.0)])
    tour = vantu.plan_parallax_tour(W, H, wcs, objects=corners)["tour"]
    assert pull_backs_where_deep_views_are_far_apart(tour) == 1
    assert [stop["name"] for stop in tour] == [None, "NGC 1", None, "NGC 2", None]


def test_given_count_drops_the_threshold(wcs, catalog, tmp_path):
    plan = vantu.plan_parallax_tour(W, H, wcs, objects=catalog, targets=3)
    assert len(target_stops(plan)) == 3
    faint = write_catalog(tmp_path, [placed("PGC 1", 1500, 1000, major=1.0)])
    with pytest.raises(ValueError, match="none has a view of its own"):
        vantu.plan_parallax_tour(W, H, wcs, objects=faint)
    single = vantu.plan_parallax_tour(W, H, wcs, objects=faint, targets=1)
    assert [stop["name"] for stop in single["tour"]] == [None, "PGC 1", None]


def test_a_target_at_the_centre_is_visited_first(wcs, tmp_path):
    objects = [placed("NGC 1", 2600, 300, major=2.0), placed("NGC 2", (W - 1) / 2, (H - 1) / 2, major=2.0),
               placed("NGC 3", 400, 1700, major=2.0)]
    plan = vantu.plan_parallax_tour(W, H, wcs, objects=write_catalog(tmp_path, objects))
    assert plan["tour"][1]["name"] == "NGC 2"


def test_stops_parse_unchanged_as_tour_stops(wcs, catalog):
    for stop in vantu.plan_parallax_tour(W, H, wcs, objects=catalog)["tour"]:
        parsed = vt.parse_tour_stop(stop)
        assert parsed == {"place": stop["focus"], "depth": None, "title": stop["title"],
                          **{key: stop[key] for key in STOP_KEYS[2:10]}}


@pytest.mark.parametrize("size", [None, "1080p", (1920, 1080)])
def test_frame_size_forms_agree(wcs, catalog, size):
    assert vantu.plan_parallax_tour(W, H, wcs, objects=catalog, size=size) == vantu.plan_parallax_tour(
        W, H, wcs, objects=catalog)


@pytest.mark.parametrize("arguments, error, message", [
    ({"size": "1921x1080"}, ValueError, "argument 'size': 1921x1080: sides must be even and at least 16"),
    ({"size": (1921, 1080)}, ValueError, "the frame's sides must be even and at least 16"),
    ({"size": (1920, 14)}, ValueError, "the frame's sides must be even and at least 16"),
    ({"size": (16386, 1080)}, ValueError, "the frame's sides must be at most 16384"),
    ({"size": [1920, 1080]}, TypeError, "argument 'size': 'list' object cannot be converted to 'tuple'"),
    ({"size": (1920, 1080, 3)}, ValueError, "argument 'size': expected tuple of length 2, but got tuple of length 3"),
    ({"targets": 0, "size": (3, 3)}, ValueError, "an automatic tour needs a target, and a hold and motion of at "
                                                   "least 0"),
    ({"hold": -1}, ValueError, "an automatic tour needs a target"),
    ({"motion": math.nan}, ValueError, "argument 'motion': must be a finite number, got NaN"),
    ({"motion": math.inf}, ValueError, "argument 'motion': must be a finite number, got inf"),
    ({"objects": "missing/objects.bin"}, FileNotFoundError,
     "planning a tour needs the object catalog: object catalog {tmp_path}/missing/objects.bin does not exist"),
    ({"objects": "big"}, ValueError, "no catalogued objects in the field to tour: none has a view of its own"),
    ({"objects": "broken"}, RuntimeError, "failed to open "),
])
def test_refusals(wcs, tmp_path, arguments, error, message):
    if arguments.get("objects") == "big":
        # Central and too large to frame: 600 pixels of radius against a half view of 844.
        arguments["objects"] = write_catalog(tmp_path, [placed("M 8", 1500, 1000, major=40.0, common_name="Big")])
    elif arguments.get("objects") == "broken":
        arguments["objects"] = tmp_path / "objects.bin"
        arguments["objects"].write_bytes(b"VANTUOB3 damaged")
    elif "objects" in arguments:
        arguments["objects"] = tmp_path / arguments["objects"]
    with pytest.raises(error) as raised:
        vantu.plan_parallax_tour(W, H, wcs, **arguments)
    assert str(raised.value).startswith(message.format(tmp_path=tmp_path))


@pytest.mark.parametrize("arguments, name", [
    ({"width": "wide"}, "width"), ({"wcs": "sky"}, "wcs"), ({"targets": "3"}, "targets"), ({"hold": "long"}, "hold"),
])
def test_argument_errors_name_the_argument(wcs, catalog, arguments, name):
    call = {"width": W, "height": H, "wcs": wcs, "objects": catalog, **arguments}
    with pytest.raises((TypeError, OverflowError, ValueError)) as raised:
        vantu.plan_parallax_tour(**call)
    assert name in str(raised.value) or name in str(raised.value.__cause__)


def test_scene_preparation_takes_the_planned_focus(tmp_path):
    width, height = 400, 300
    small_wcs = vantu.Wcs.from_center_scale_rotation(CENTRE_SKY, (width / 2, height / 2), SCALE)
    ra, dec = small_wcs.pixel_to_world(120.0, 90.0)
    objects = write_catalog(tmp_path, [make_object(kind=1, ra_deg=ra, dec_deg=dec, major_axis_arcmin=1.0,
                                                   designation="M 1", common_name="Crab")])
    starless = np.full((height, width, 3), 0.1, np.float32)
    stars = np.zeros((height, width, 3), np.float32)
    settings = dict(online=False, dust=False, keep_galaxies=True, distance_pc=300.0, objects=str(objects))
    summary, _ = vt.build_prepared_scene(starless, stars, small_wcs, auto_tour=True, **settings)
    assert summary["background_focus"] == pytest.approx((120.0, 90.0), abs=1e-6)
    assert summary["background_focus"] == vantu.plan_parallax_tour(width, height, small_wcs, objects=objects)["focus"]

    # The plan comes before the image checks, and its errors are returned as they are.
    settings["objects"] = str(tmp_path / "absent.bin")
    with pytest.raises(FileNotFoundError, match=r"^planning a tour needs the object catalog: object catalog .*absent.bin does not exist$"):
        vt.build_prepared_scene(starless, stars[:-2], small_wcs, auto_tour=True, **settings)
