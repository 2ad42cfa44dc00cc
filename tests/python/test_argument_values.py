"""Argument values the shared conversions refuse for every entry, naming the argument: paths with a
NUL byte (the system would open the file named by the text before it) and integers out of range."""
import ast
import functools
import math
import os
import re
from pathlib import Path

import numpy as np
import pytest

import satellite_scenes
import vantu
from catalog_files import blind_index_bytes, pattern_key
from live_stack_files import star_field, write_fits

NUL = "embedded null byte"


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """A working folder with a readable reference frame named ref.fits."""
    monkeypatch.chdir(tmp_path)
    write_fits(tmp_path / "ref.fits", star_field()[2])
    return tmp_path


def stacker():
    return vantu.LiveStacker("ref.fits")


PATH_CASES = [
    ("LiveStacker", "reference", lambda: vantu.LiveStacker("ref.fits\0x")),
    ("push_fits", "path", lambda: stacker().push_fits("ref.fits\0junk")),
    ("finish", "output", lambda: stacker().finish(output="out.fits\0.xisf")),
    ("save_context", "path", lambda: stacker().save_context("out.vantu\0.fits")),
    ("stack_fits images", "images", lambda: vantu.stack_fits(["ref.fits\0a", "ref.fits"], "out.fits")),
    ("stack_fits output", "output", lambda: vantu.stack_fits(["ref.fits", "b.fits"], "out.fits\0.xisf")),
    ("build_bias", "output", lambda: vantu.build_bias(["ref.fits"], "bias.fits\0")),
    ("read_photo_metadata", "path", lambda: vantu.read_photo_metadata("ref.fits\0.jpg")),
    ("ParallaxVideo", "starless", lambda: vantu.ParallaxVideo(
        "ref.fits\0.png", "ref.fits", vantu.Wcs.from_center_scale_rotation((1.0, 2.0), (5.0, 5.0), 2.0))),
]


@pytest.mark.parametrize("entry, name, call", PATH_CASES, ids=[case[0] for case in PATH_CASES])
def test_a_path_with_a_nul_byte_is_refused_before_any_file_is_touched(folder, entry, name, call):
    before = sorted(os.listdir(folder))
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == f"argument '{name}': {NUL}"
    assert sorted(os.listdir(folder)) == before


def test_a_refused_output_leaves_the_stack_live(folder):
    live = stacker()
    with pytest.raises(ValueError):
        live.finish(output="out.fits\0.xisf")
    assert live.accepted_frames == 1


IMAGE = np.ones((32, 32), np.float32)

INTEGER_CASES = [
    (lambda: vantu.checkpoint_depths(-1), "argument 'total': can't convert negative int to unsigned"),
    (lambda: vantu.fit_background(IMAGE, degree=256), "argument 'degree': out of range integral type conversion "
                                                      "attempted"),
    (lambda: vantu.deconvolve(IMAGE, psf_fwhm=2.0, iterations=2**64), "argument 'iterations': int too big to convert"),
    (lambda: vantu.stretch(IMAGE, max_analysis_samples=2**64), "argument 'max_analysis_samples': int too big to "
                                                               "convert"),
    (lambda: vantu.detect(IMAGE, max_stars=-1), "argument 'max_stars': can't convert negative int to unsigned"),
    (lambda: parallax_video(fps=2**40), "argument 'fps': out of range integral type conversion attempted"),
]


@pytest.mark.parametrize("call, message", INTEGER_CASES)
def test_an_integer_out_of_range_names_its_argument(call, message):
    with pytest.raises(OverflowError) as raised:
        call()
    assert str(raised.value) == message


# ---- Numbers every entry refuses: not finite, or outside the range the parameter's meaning allows ----

STUB = Path(__file__).resolve().parents[2] / "vantu-stubs" / "__init__.pyi"
NAN, INF = math.nan, math.inf
F32 = np.zeros((16, 16), np.float32)
RGB = np.full((16, 16, 3), 0.5, np.float32)
U8 = np.zeros((16, 16), np.uint8)
MISSING = "no_such_file.fits"

# Values a parameter's own meaning gives to a number that is not finite; the walker does not expect
# them to be refused. (entry, parameter) -> (values, why).
NOT_FINITE = frozenset({"nan", "inf", "-inf"})
MEANINGFUL = {
    **{("FrameSignature.__new__", name): (NOT_FINITE, "a reading that is not finite is one the frame did not record")
       for name in ("focal_length_mm", "rotation_deg", "exposure_seconds", "camera_temp_c")},
    **{("MatchTolerances.__new__", name): (NOT_FINITE, "a tolerance is not validated: one that is NaN or negative "
                                                        "makes the comparisons that use it fail")
       for name in ("exposure_seconds", "exposure_fraction", "dark_temperature_c", "master_temperature_c",
                    "rotation_deg", "focal_length_mm")},
    **{("rotation_matches", name): (NOT_FINITE, "an angle that is not finite is unknown, and unknown matches")
       for name in ("reference", "candidate")},
    ("rotation_matches", "tolerance_deg"): (NOT_FINITE, "a tolerance follows the matching rules' own reading, as "
                                                        "MatchTolerances does"),
    **{("detect_measured_stars", name): (NOT_FINITE, "a focal length and pixel size that are not both finite and "
                                                     "positive leave the standard preset")
       for name in ("focal_length_mm", "pixel_size_um")},
    ("LiveStacker.push_fits_pipelined", "normalized_full_scale"): (NOT_FINITE, "a scale that is not positive and "
                                                                               "finite leaves the frame as stored"),
    ("rc_astro_process_file", "parameters"): (NOT_FINITE, "skipped: the values are checked against the tool's own "
                                                          "schema, which needs the external program"),
}


def _numbers():
    """(entry, parameter, annotation) of every numeric parameter of every public function and method."""
    tree = ast.parse(STUB.read_text())
    found = []

    def visit(body, owner):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, node.name + ".")
            elif isinstance(node, ast.FunctionDef) and (node.name == "__new__" or not node.name.startswith("_")):
                if any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
                    continue
                for argument in node.args.args + node.args.kwonlyargs:
                    text = ast.unparse(argument.annotation) if argument.annotation is not None else ""
                    if re.search(r"\b(float|int)\b", text) and not re.search(r"NDArray|Callable", text):
                        found.append((owner + node.name, argument.arg, text))
    visit(tree.body, "")
    return found


@functools.cache
def catalog():
    return vantu.StarCatalog.from_stars([(10.0, 20.0, 5.0)])


@functools.cache
def wcs():
    return vantu.Wcs.from_center_scale_rotation((10.0, 20.0), (8.0, 8.0), 2.0)


@functools.cache
def blind_index(folder):
    path = folder / "blind.idx"
    path.write_bytes(blind_index_bytes([pattern_key(1, 2, 3, 4, 5)], [0, 1], [0], np.zeros((1, 11), np.float32)))
    return vantu.BlindIndex.open(path)


@functools.cache
def video():
    stars = np.zeros((24, 32, 3), np.float32)
    stars[10:12, 10:12] = 0.8
    return vantu.ParallaxVideo(np.full((24, 32, 3), 0.1, np.float32), stars, wcs(), distance_pc=500,
                               unmatched_distance_pc=800, online=False, dust=False, size=(32, 18), seconds=1, fps=4)


@functools.cache
def reference():
    return np.asarray(star_field()[2], np.float32)


def measured_stars():
    return vantu.detect_measured_stars(np.zeros((16, 16), np.uint16))


def satellites():
    line1, line2 = satellite_scenes.iss_like_lines()
    return vantu.SatelliteCatalog.from_tle_text(f"{line1}\n{line2}\n")


STARS = [(1.0, 2.0, 3.0)]
# entry -> (the callable, given the working folder; arguments that let it reach its numbers)
CALLS = {
    "Star.__new__": (lambda _: vantu.Star, dict(x=1.0, y=2.0, flux=3.0)),
    "detect": (lambda _: vantu.detect, dict(image=F32)),
    "StarCatalog.from_stars": (lambda _: vantu.StarCatalog.from_stars, dict(stars=[(10.0, 20.0, 5.0)])),
    "StarCatalog.cone_search": (lambda _: catalog().cone_search, dict(ra=10.0, dec=20.0, radius_deg=1.0)),
    "Wcs.from_center_scale_rotation": (lambda _: vantu.Wcs.from_center_scale_rotation,
                                       dict(center=(10.0, 20.0), crpix=(8.0, 8.0), scale_arcsec_px=2.0)),
    "Wcs.pixel_to_world": (lambda _: wcs().pixel_to_world, dict(x=1.0, y=2.0)),
    "Wcs.world_to_pixel": (lambda _: wcs().world_to_pixel, dict(ra=10.0, dec=20.0)),
    "Wcs.footprint": (lambda _: wcs().footprint, dict(width=16, height=16)),
    "solve": (lambda _: vantu.solve, dict(stars=STARS, catalog=catalog(), width=16, height=16, ra=10.0, dec=20.0,
                                          scale_arcsec_px=2.0)),
    "solve_blind": (lambda folder: functools.partial(vantu.solve_blind, index=blind_index(folder)),
                    dict(stars=STARS, catalog=catalog(), width=16, height=16)),
    "read_photo_metadata": (lambda _: vantu.read_photo_metadata, dict(path=MISSING)),
    "BackgroundModel.correct": (lambda _: vantu.fit_background(np.ones((32, 32), np.float32)).correct,
                                dict(image=np.ones((32, 32), np.float32))),
    "fit_background": (lambda _: vantu.fit_background, dict(image=F32)),
    "SatelliteCatalog.resolve": (lambda folder: functools.partial(vantu.SatelliteCatalog.resolve, cache_dir=folder),
                                 dict(time=0.0)),
    "SatelliteCatalog.tracks_in_footprint": (lambda _: satellites().tracks_in_footprint,
                                             dict(wcs=wcs(), width=16, height=16, start=2.2e9, duration_s=1.0,
                                                  observer_itrf=(6.4e6, 0.0, 0.0))),
    "combine_rgb": (lambda _: vantu.combine_rgb, dict(red=F32, green=F32, blue=F32)),
    "combine_lrgb": (lambda _: vantu.combine_lrgb, dict(luminance=F32, red=F32, green=F32, blue=F32)),
    "combine_narrowband": (lambda _: vantu.combine_narrowband, dict(ha=F32, oiii=F32)),
    "gaia_photometry_cone": (lambda _: vantu.gaia_photometry_cone, dict(ra=10.0, dec=20.0, radius_deg=1.0)),
    "gaia_photometry_catalog_cone": (lambda _: vantu.gaia_photometry_catalog_cone,
                                     dict(path=MISSING, ra=10.0, dec=20.0, radius_deg=1.0)),
    "calibrate_color": (lambda _: vantu.calibrate_color, dict(image=RGB, wcs=wcs(), gaia=[])),
    "deconvolve": (lambda _: vantu.deconvolve, dict(image=F32, psf_fwhm=2.0)),
    "gaussian_blur": (lambda _: vantu.gaussian_blur, dict(image=F32, sigma=1.0)),
    "canny": (lambda _: vantu.canny, dict(image=U8, low=10, high=20)),
    "erode": (lambda _: vantu.erode, dict(image=U8)),
    "dilate": (lambda _: vantu.dilate, dict(image=U8)),
    "dt_filter": (lambda _: vantu.dt_filter, dict(guide=F32, src=F32, sigma_spatial=2.0, sigma_color=0.1)),
    "remove_structures": (lambda _: vantu.remove_structures, dict(image=np.zeros((16, 16)))),
    "stretch": (lambda _: vantu.stretch, dict(image=F32)),
    "StackOptions.__new__": (lambda _: vantu.StackOptions, dict()),
    "checkpoint_depths": (lambda _: vantu.checkpoint_depths, dict(total=4)),
    "LiveStacker.__new__": (lambda _: vantu.LiveStacker, dict(reference=MISSING)),
    "LiveStacker.open_fits_with_reference_image": (lambda _: vantu.LiveStacker.open_fits_with_reference_image,
                                                   dict(reference_image=MISSING, channel_reference=MISSING)),
    "LiveStacker.open_fits_with_reference_image_candidates": (
        lambda _: vantu.LiveStacker.open_fits_with_reference_image_candidates,
        dict(reference_image=MISSING, channel_references=[MISSING])),
    "LiveStacker.push_fits_pipelined": (lambda _: vantu.LiveStacker("ref.fits").push_fits_pipelined,
                                        dict(paths=[MISSING])),
    "LiveStacker.reintegrate": (lambda _: vantu.LiveStacker.from_array(reference()).reintegrate, dict()),
    "LiveStacker.reintegrate_drizzled": (lambda _: vantu.LiveStacker.from_array(reference()).reintegrate_drizzled, dict()),
    "stack_fits": (lambda _: vantu.stack_fits, dict(images=[MISSING], output="out.fits")),
    "choose_reference": (lambda _: vantu.choose_reference, dict(images=[MISSING])),
    "build_bias": (lambda _: vantu.build_bias, dict(images=[MISSING], output="bias.fits")),
    "build_dark": (lambda _: vantu.build_dark, dict(images=[MISSING], output="dark.fits")),
    "build_flat": (lambda _: vantu.build_flat, dict(images=[MISSING], output="flat.fits")),
    "detect_measured_stars": (lambda _: vantu.detect_measured_stars, dict(image=np.zeros((16, 16), np.uint16))),
    "triangle_tilt_analysis": (lambda _: vantu.triangle_tilt_analysis, dict(result=measured_stars())),
    "ParallaxVideo.frame": (lambda _: video().frame, dict(index=0)),
    "plan_parallax_tour": (lambda _: vantu.plan_parallax_tour, dict(width=32, height=24, wcs=wcs(), size=(32, 18))),
    "FrameSignature.__new__": (lambda _: vantu.FrameSignature, dict()),
    "MatchTolerances.__new__": (lambda _: vantu.MatchTolerances, dict()),
    "rotation_matches": (lambda _: vantu.rotation_matches, dict(reference=1.0, candidate=2.0)),
    "coherent_subset": (lambda _: vantu.coherent_subset, dict(candidates=[])),
    "coherent_subset_indices": (lambda _: vantu.coherent_subset_indices, dict(candidates=[])),
    "sort_by_proximity": (lambda _: vantu.sort_by_proximity, dict(frames=[])),
}

# The range each number's meaning allows, in the words of its refusal ("must be a finite number
# {range}"): "" for any finite number, "in [low, high]", "in (low, high]", ">= bound", "> bound"
# or "<= bound". A tuple parameter has one range per item, None for an integer item.
RANGES = {
    ('Star.__new__', 'x'): '',
    ('Star.__new__', 'y'): '',
    ('Star.__new__', 'flux'): '',
    ('Star.__new__', 'peak'): '',
    ('detect', 'sigma'): '> 0.0',
    ('detect', 'max_elongation'): '>= 1.0',
    ('StarCatalog.from_stars', 'stars'): ('', 'in [-90.0, 90.0]', ''),
    ('StarCatalog.cone_search', 'ra'): '',
    ('StarCatalog.cone_search', 'dec'): 'in [-90.0, 90.0]',
    ('StarCatalog.cone_search', 'radius_deg'): '>= 0.0',
    ('Wcs.from_center_scale_rotation', 'center'): ('', ''),
    ('Wcs.from_center_scale_rotation', 'crpix'): ('', ''),
    ('Wcs.from_center_scale_rotation', 'scale_arcsec_px'): '> 0.0',
    ('Wcs.from_center_scale_rotation', 'rotation_deg'): '',
    ('Wcs.pixel_to_world', 'x'): '',
    ('Wcs.pixel_to_world', 'y'): '',
    ('Wcs.world_to_pixel', 'ra'): '',
    ('Wcs.world_to_pixel', 'dec'): 'in [-90.0, 90.0]',
    ('solve', 'stars'): ('', '', ''),
    ('solve', 'ra'): '',
    ('solve', 'dec'): 'in [-90.0, 90.0]',
    ('solve', 'scale_arcsec_px'): '> 0.0',
    ('solve', 'radius_deg'): 'in [0.0, 180.0]',
    ('solve', 'scale_tolerance'): '>= 0.0',
    ('solve_blind', 'stars'): ('', '', ''),
    ('solve_blind', 'min_scale_arcsec_px'): '> 0.0',
    ('solve_blind', 'max_scale_arcsec_px'): '> 0.0',
    ('BackgroundModel.correct', 'strength'): '',
    ('fit_background', 'ridge'): '',
    ('fit_background', 'rbf_smoothing'): '',
    ('fit_background', 'minimum_improvement'): '',
    ('fit_background', 'sample_rejection_sigma'): '',
    ('fit_background', 'fit_rejection_sigma'): '',
    ('fit_background', 'border_fraction'): '',
    ('SatelliteCatalog.resolve', 'time'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'start'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'duration_s'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'latitude'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'longitude'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'altitude_m'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'observer_itrf'): ('', '', ''),
    ('SatelliteCatalog.tracks_in_footprint', 'sample_interval_s'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'coarse_interval_s'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'min_elevation_deg'): '',
    ('SatelliteCatalog.tracks_in_footprint', 'max_element_age_s'): '',
    ('combine_rgb', 'black_percentile'): '',
    ('combine_rgb', 'white_percentile'): '',
    ('combine_lrgb', 'luminance_weight'): '',
    ('combine_lrgb', 'black_percentile'): '',
    ('combine_lrgb', 'white_percentile'): '',
    ('combine_narrowband', 'black_percentile'): '',
    ('combine_narrowband', 'white_percentile'): '',
    ('combine_narrowband', 'foraxx_target_median'): '',
    ('combine_narrowband', 'foraxx_shadows_clip'): '',
    ('gaia_photometry_cone', 'ra'): '',
    ('gaia_photometry_cone', 'dec'): 'in [-90.0, 90.0]',
    ('gaia_photometry_cone', 'radius_deg'): '>= 0.0',
    ('gaia_photometry_cone', 'max_mag'): '',
    ('gaia_photometry_catalog_cone', 'ra'): '',
    ('gaia_photometry_catalog_cone', 'dec'): 'in [-90.0, 90.0]',
    ('gaia_photometry_catalog_cone', 'radius_deg'): '>= 0.0',
    ('gaia_photometry_catalog_cone', 'max_mag'): '',
    ('calibrate_color', 'epoch'): '',
    ('calibrate_color', 'white_bp_rp'): '',
    ('calibrate_color', 'aperture_radius'): '',
    ('deconvolve', 'psf_fwhm'): '',
    ('deconvolve', 'amount'): '',
    ('deconvolve', 'noise_fraction'): '',
    ('deconvolve', 'max_correction'): '',
    ('gaussian_blur', 'sigma'): '',
    ('dt_filter', 'sigma_spatial'): '',
    ('dt_filter', 'sigma_color'): '',
    ('stretch', 'black'): '',
    ('stretch', 'white'): '',
    ('stretch', 'strength'): '',
    ('stretch', 'black_percentile'): '',
    ('stretch', 'white_percentile'): '',
    ('stretch', 'shadows'): '',
    ('stretch', 'midtone'): '',
    ('stretch', 'highlights'): '',
    ('stretch', 'stretch_factor'): '',
    ('stretch', 'local_intensity'): '',
    ('stretch', 'symmetry_point'): '',
    ('stretch', 'protect_shadows'): '',
    ('stretch', 'protect_highlights'): '',
    ('stretch', 'target_median'): '',
    ('stretch', 'shadows_clip'): '',
    ('StackOptions.__new__', 'sigma_low'): '',
    ('StackOptions.__new__', 'sigma_high'): '',
    ('StackOptions.__new__', 'rejection_minimum_sigma'): '',
    ('StackOptions.__new__', 'detection_sigma'): '',
    ('StackOptions.__new__', 'descriptor_tolerance'): '',
    ('StackOptions.__new__', 'scale_tolerance'): '',
    ('StackOptions.__new__', 'match_tolerance_pixels'): '',
    ('StackOptions.__new__', 'maximum_drift_pixels'): '',
    ('StackOptions.__new__', 'maximum_drift_fraction'): '',
    ('StackOptions.__new__', 'maximum_registration_rms'): '',
    ('StackOptions.__new__', 'maximum_scale_deviation'): '',
    ('StackOptions.__new__', 'maximum_rotation_degrees'): '',
    ('StackOptions.__new__', 'minimum_overlap'): '',
    ('StackOptions.__new__', 'minimum_normalization_gain'): '',
    ('StackOptions.__new__', 'maximum_normalization_gain'): '',
    ('StackOptions.__new__', 'minimum_integrated_fraction'): '',
    ('LiveStacker.__new__', 'dark_exposure_seconds'): '',
    ('LiveStacker.open_fits_with_reference_image', 'dark_exposure_seconds'): '',
    ('LiveStacker.open_fits_with_reference_image_candidates', 'dark_exposure_seconds'): '',
    ('LiveStacker.reintegrate', 'sigma_low'): '> 0.0',
    ('LiveStacker.reintegrate', 'sigma_high'): '> 0.0',
    ('LiveStacker.reintegrate_drizzled', 'drop_shrink'): '',
    ('LiveStacker.reintegrate_drizzled', 'sigma_low'): '> 0.0',
    ('LiveStacker.reintegrate_drizzled', 'sigma_high'): '> 0.0',
    ('stack_fits', 'dark_exposure_seconds'): '',
    ('build_bias', 'sigma_low'): '> 0.0',
    ('build_bias', 'sigma_high'): '> 0.0',
    ('build_dark', 'exposure_seconds'): '> 0.0',
    ('build_dark', 'sigma_low'): '> 0.0',
    ('build_dark', 'sigma_high'): '> 0.0',
    ('build_flat', 'dark_flat_exposure_seconds'): '',
    ('build_flat', 'exposure_seconds'): '> 0.0',
    ('build_flat', 'sigma_low'): '> 0.0',
    ('build_flat', 'sigma_high'): '> 0.0',
    ('detect_measured_stars', 'sensitivity'): '>= 0.0',
    ('triangle_tilt_analysis', 'angle_degrees'): '',
    ('plan_parallax_tour', 'hold'): '',
    ('plan_parallax_tour', 'motion'): '',
}

RANGE = re.compile(r"must be a finite number(?: (in [\[(]\S+, \S+\]|(?:>=|>|<=) \S+))?, got ")


def _step(bound):
    """A step past a bound that survives rounding to single precision."""
    return max(abs(bound), 1.0) * 1e-6


def _outside(stated):
    """Values just outside a stated range."""
    if not stated:
        return []
    interval = re.fullmatch(r"in ([\[(])(\S+), (\S+)\]", stated)
    if interval:
        opening, low, high = interval.group(1), float(interval.group(2)), float(interval.group(3))
        return [low if opening == "(" else low - _step(low), high + _step(high)]
    relation, bound = stated.split(" ")
    bound = float(bound)
    return [{">=": bound - _step(bound), ">": bound, "<=": bound + _step(bound)}[relation]]


def _items(annotation):
    """The kinds of the numbers inside a tuple parameter, and whether the tuples come in a list."""
    inner = re.search(r"tuple\[([^\]]*)\]", annotation)
    if not inner:
        return None, False
    return [kind.strip() for kind in inner.group(1).split(",")], annotation.startswith(("Sequence", "Iterable"))


def _refused(call, arguments, name):
    with pytest.raises((ValueError, OverflowError)) as raised:
        call(**arguments)
    message = str(raised.value)
    assert message.startswith(f"argument '{name}': "), message
    return message


NUMBERS = _numbers()
# The numbers whose meaning refuses what is not finite.
REFUSED = [(entry, name, annotation) for entry, name, annotation in NUMBERS if (entry, name) not in MEANINGFUL]


def _positions(annotation):
    kinds, _ = _items(annotation)
    return kinds or [("float" if re.search(r"\bfloat\b", annotation) else "int")]


def test_every_entry_with_numbers_has_a_call_and_every_real_number_a_range():
    assert sorted({entry for entry, _, _ in REFUSED} - set(CALLS)) == []
    assert all((entry, name) in {(e, n) for e, n, _ in NUMBERS} for entry, name in MEANINGFUL)
    assert sorted(set(RANGES) ^ {(e, n) for e, n, a in REFUSED if "float" in _positions(a)}) == []


@pytest.mark.parametrize("entry, name, annotation", REFUSED, ids=[f"{e}-{n}" for e, n, _ in REFUSED])
def test_numbers_that_make_no_sense_are_refused_naming_the_parameter(folder, entry, name, annotation):
    make, base = CALLS[entry]
    call = make(folder)
    kinds, listed = _items(annotation)
    if annotation.startswith("dict"):
        pytest.fail(f"{entry}: a mapping of numbers needs a row in MEANINGFUL")

    def with_value(position, value):
        if kinds is None:
            return {**base, name: value}
        items = list(base[name][0] if listed else base[name])
        items[position] = value
        return {**base, name: [tuple(items)] if listed else tuple(items)}

    ranges = RANGES.get((entry, name))
    for position, kind in enumerate(_positions(annotation)):
        if kind == "int":
            for value in (2**64, -2**64):
                _refused(call, with_value(position, value), name)
            continue
        stated = ranges[position] if kinds else ranges
        for value in [NAN, INF, -INF, *_outside(stated)]:
            message = _refused(call, with_value(position, value), name)
            found = RANGE.search(message)
            assert found and (found.group(1) or "") == stated, (value, message)


@pytest.mark.parametrize("entry, name", [key for key, (_, why) in MEANINGFUL.items() if not why.startswith("skipped")])
def test_numbers_with_a_meaning_are_taken(folder, entry, name):
    make, base = CALLS[entry]
    for value in (NAN, INF, -INF):
        make(folder)(**{**base, name: value})


def test_the_rule_and_the_value_are_named():
    with pytest.raises(ValueError, match=r"^argument 'sigma': must be a finite number > 0\.0, got -1\.0$"):
        vantu.detect(F32, sigma=-1)
    with pytest.raises(ValueError, match=r"^argument 'stars': dec must be a finite number in \[-90\.0, 90\.0\], "
                                         r"got 95\.0$"):
        vantu.StarCatalog.from_stars([(10.0, 20.0, 5.0), (10.0, 95.0, 5.0)])
    with pytest.raises(ValueError, match=r"^argument 'stars': flux must be a finite number, got NaN$"):
        vantu.solve([(1.0, 2.0, NAN)], catalog(), 16, 16, ra=10.0, dec=20.0, scale_arcsec_px=2.0)


def test_a_value_out_of_single_precision_is_refused_not_stored_as_infinity():
    with pytest.raises(ValueError, match=r"^argument 'max_elongation': must be a finite number >= 1\.0, got 1e\+39$"):
        vantu.detect(F32, max_elongation=1e39)


TYPE_CASES = [
    ("solve stars", lambda: vantu.solve(None, catalog(), 16, 16, ra=10.0, dec=20.0, scale_arcsec_px=2.0),
     "argument 'stars': 'NoneType' object is not iterable"),
    ("build_bias cancel", lambda: vantu.build_bias([MISSING], "bias.fits", cancel=5),
     "argument 'cancel': 'int' object is not callable"),
    ("render on_frame", lambda: video().render(5), "argument 'on_frame': 'int' object is not callable"),
    ("render progress", lambda: video().render(lambda frame, index: True, progress="x"),
     "argument 'progress': 'str' object is not callable"),
    ("ParallaxVideo rotate_deg", lambda: parallax_video(rotate_deg=5.0),
     "argument 'rotate_deg': 'float' object cannot be converted to 'Sequence'"),
    ("ParallaxVideo quality", lambda: parallax_video(quality=1),
     "argument 'quality': 'int' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize("entry, call, message", TYPE_CASES, ids=[case[0] for case in TYPE_CASES])
def test_a_type_error_names_its_argument(folder, entry, call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_a_scratch_directory_must_be_a_folder(folder):
    (folder / "file.txt").write_text("")
    live = vantu.LiveStacker.from_array(reference())
    for given, message in [("", "must name a folder, got an empty path"),
                           ("file.txt", 'not a folder at path "file.txt"')]:
        with pytest.raises(ValueError) as raised:
            live.reintegrate(scratch_directory=given)
        assert str(raised.value) == f"argument 'scratch_directory': {message}"
    assert sorted(os.listdir(folder)) == ["file.txt", "ref.fits"]


def test_a_parallax_image_without_a_finite_sample_is_refused():
    stars = np.zeros((24, 32, 3), np.float32)
    with pytest.raises(ValueError, match="^starless has no finite sample$"):
        vantu.ParallaxVideo(np.full((24, 32, 3), NAN, np.float32), stars, wcs(), online=False, dust=False)


def parallax_video(**options):
    image = np.full((16, 16, 3), 0.2, np.float32)
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (8.0, 8.0), 2.0)
    return vantu.ParallaxVideo(image, image, wcs, online=False, dust=False, **options)


IMAGE = np.linspace(0.0, 1.0, 64 * 64, dtype=np.float32).reshape(64, 64)
TOUR_WCS = vantu.Wcs.from_center_scale_rotation((10.0, 20.0), (32.0, 32.0), 2.0)

# (entry, argument, call): values out of range, refused as ValueError naming the argument,
# whichever layer makes the check.
RANGE_CASES = [
    ("deconvolve", "psf_fwhm", lambda: vantu.deconvolve(IMAGE, psf_fwhm=0.1)),
    ("deconvolve", "noise_fraction", lambda: vantu.deconvolve(IMAGE, psf_fwhm=2.0, noise_fraction=0.3)),
    ("deconvolve", "max_correction", lambda: vantu.deconvolve(IMAGE, psf_fwhm=2.0, max_correction=0.5)),
    ("ParallaxVideo", "unmatched_distance_pc", lambda: parallax_video(distance_pc=300, unmatched_distance_pc=math.nan)),
    ("ParallaxVideo", "distance_pc", lambda: parallax_video(distance_pc=-1.0)),
    ("ParallaxVideo", "dust_opacity", lambda: parallax_video(distance_pc=300, dust_opacity=-1.0)),
    ("ParallaxVideo", "growth_limit", lambda: parallax_video(distance_pc=300, growth_limit=0.5)),
    ("ParallaxVideo", "fps", lambda: parallax_video(distance_pc=300, fps=0)),
    ("ParallaxVideo", "seconds", lambda: parallax_video(seconds=1e300)),
    ("ParallaxVideo", "fps", lambda: parallax_video(seconds=3600, fps=2000)),
    ("ParallaxVideo", "tour", lambda: parallax_video(tour=["whole", "1,1 hold=90000"])),
    ("ParallaxVideo", "size", lambda: parallax_video(size=(32, 18, 3))),
    ("gaussian_blur", "sigma", lambda: vantu.gaussian_blur(IMAGE, 2**40)),
    ("plan_parallax_tour", "hold", lambda: vantu.plan_parallax_tour(64, 64, TOUR_WCS, hold=-1.0)),
    ("StackOptions", "sigma_low", lambda: vantu.StackOptions(sigma_low=0.0)),
    ("StackOptions", "rejection_warmup", lambda: vantu.StackOptions(rejection_warmup=1)),
    ("StackOptions", "maximum_stars", lambda: vantu.StackOptions(maximum_stars=0)),
    ("StackOptions", "minimum_overlap", lambda: vantu.StackOptions(minimum_overlap=-0.5)),
    ("stretch", "stretch_factor", lambda: vantu.stretch(IMAGE, model="ghs", stretch_factor=21.0)),
    ("stretch", "local_intensity", lambda: vantu.stretch(IMAGE, model="ghs", local_intensity=-6.0)),
    ("stretch", "symmetry_point", lambda: vantu.stretch(IMAGE, model="ghs", symmetry_point=1.5)),
    ("stretch", "protect_shadows", lambda: vantu.stretch(IMAGE, model="ghs", symmetry_point=0.2, protect_shadows=0.3)),
    ("stretch", "protect_highlights", lambda: vantu.stretch(IMAGE, model="ghs", protect_highlights=-1.0)),
    ("combine_narrowband", "foraxx_target_median",
     lambda: vantu.combine_narrowband(IMAGE, IMAGE, IMAGE, palette="Foraxx-SHO", foraxx_target_median=-1.0)),
]


@pytest.mark.parametrize("entry, name, call", RANGE_CASES, ids=[f"{case[0]} {case[1]}" for case in RANGE_CASES])
def test_values_out_of_range_are_value_errors_naming_the_argument(entry, name, call):
    with pytest.raises(ValueError, match=rf"\b{name}\b"):
        call()


@pytest.mark.parametrize("call, context", [
    (lambda path: parallax_video(distance_pc=300, objects=path), "objects names no object catalog"),
    (lambda path: vantu.plan_parallax_tour(64, 64, TOUR_WCS, objects=path), "planning a tour needs the object catalog"),
], ids=["ParallaxVideo", "plan_parallax_tour"])
def test_a_missing_object_catalog_is_a_missing_file_named(tmp_path, call, context):
    path = tmp_path / "absent" / "objects.bin"
    with pytest.raises(FileNotFoundError) as raised:
        call(path)
    assert str(raised.value) == f"{context}: object catalog {path} does not exist"
