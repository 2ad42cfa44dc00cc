"""StackOptions from Python: defaults, conversions, choices, validation and the error order."""

import numpy as np
import pytest

import vantu
import vantu_testing as vt

DEFAULT_SIGNATURE = (
    '(*, normalization="global", local_tile_size=256, rejection="delta-sigma", sigma_low=3.0, sigma_high=3.0, '
    'rejection_warmup=5, rejection_minimum_sigma=1.0e-6, detection_sigma=4.0, maximum_stars=200, '
    'triangle_stars=24, descriptor_tolerance=0.015, scale_tolerance=0.08, match_tolerance_pixels=2.5, '
    'maximum_drift_pixels=256.0, maximum_drift_fraction=0.15, minimum_matches=6, maximum_candidates=384, '
    'maximum_registration_rms=2.0, maximum_scale_deviation=0.04, maximum_rotation_degrees=10.0, '
    'minimum_overlap=0.60, minimum_normalization_gain=0.25, maximum_normalization_gain=4.0, '
    'minimum_integrated_fraction=0.50, demosaic="vng")')


def test_defaults_signature_properties_and_repr():
    options = vantu.StackOptions()
    assert vantu.StackOptions.__text_signature__ == DEFAULT_SIGNATURE
    assert repr(options) == ('StackOptions(normalization="global", rejection="delta-sigma", '
                             'maximum_drift_pixels=256.0, maximum_drift_fraction=0.150)')
    assert (options.normalization, options.local_tile_size, options.rejection, options.demosaic) == (
        "global", None, "delta-sigma", "vng")
    assert options.maximum_drift_pixels == 256.0 and options.maximum_drift_fraction == 0.15
    # The record is the engine default, which options=None stands for.
    assert vt.stack_options_json(options) == vt.stack_options_json(None)
    assert vantu.StackOptions.demosaic.__doc__ == 'How Bayer frames are demosaiced: "vng", "mhc", or "bilinear".'
    assert options != vantu.StackOptions() and options == options
    with pytest.raises(AttributeError):
        options.demosaic = "mhc"


@pytest.mark.parametrize("keywords, normalization, tile, rejection, demosaic", [
    ({"normalization": "local_background"}, "local-background", 256, "delta-sigma", "vng"),
    ({"normalization": "local", "local_tile_size": 16}, "local", 16, "delta-sigma", "vng"),
    ({"normalization": "global", "local_tile_size": 8}, "global", None, "delta-sigma", "vng"),
    ({"normalization": "none", "rejection": "delta_sigma"}, "none", None, "delta-sigma", "vng"),
    ({"rejection": "none", "rejection_warmup": 1}, "global", None, "none", "vng"),
    ({"demosaic": "mhc"}, "global", None, "delta-sigma", "mhc"),
    ({"demosaic": "bilinear"}, "global", None, "delta-sigma", "bilinear"),
])
def test_choices_read_back_by_their_canonical_names(keywords, normalization, tile, rejection, demosaic):
    options = vantu.StackOptions(**keywords)
    assert (options.normalization, options.local_tile_size, options.rejection, options.demosaic) == (
        normalization, tile, rejection, demosaic)


def test_repr_rounds_the_drift_figures_and_floats_take_their_field_width():
    options = vantu.StackOptions(maximum_drift_pixels=100, maximum_drift_fraction=0.5)
    assert repr(options).endswith("maximum_drift_pixels=100.0, maximum_drift_fraction=0.500)")
    assert type(options.maximum_drift_pixels) is float and options.maximum_drift_pixels == 100.0
    assert repr(vantu.StackOptions(maximum_drift_pixels=0.25, maximum_drift_fraction=0.0625)).endswith(
        "maximum_drift_pixels=0.2, maximum_drift_fraction=0.062)")
    # sigma_low is a 32-bit field: the document shows the float nearest 0.1, shortest at that width.
    document = vt.stack_options_json(vantu.StackOptions(sigma_low=0.1, detection_sigma=True))
    assert '"low_sigma":0.1,' in document and '"detection_sigma":1.0,' in document
    assert vt.stack_options_json(vantu.StackOptions(descriptor_tolerance=np.float32(0.1))).count(
        '"descriptor_tolerance":0.10000000149011612,') == 1


class Index:
    def __index__(self):
        return 64


@pytest.mark.parametrize("keywords, error, text", [
    ({"local_tile_size": 256.0}, TypeError, "argument 'local_tile_size': 'float' object cannot be interpreted as an integer"),
    ({"local_tile_size": -1}, OverflowError, "argument 'local_tile_size': can't convert negative int to unsigned"),
    ({"maximum_stars": 2**64}, OverflowError, "argument 'maximum_stars': int too big to convert"),
    ({"rejection_warmup": 2**32}, OverflowError,
     "argument 'rejection_warmup': out of range integral type conversion attempted"),
    ({"normalization": 1}, TypeError, "argument 'normalization': 'int' object cannot be converted to 'str'"),
    ({"sigma_low": "3"}, TypeError, "argument 'sigma_low': must be real number, not str"),
    ({"demosaic": "VNG"}, ValueError, "demosaic must be 'vng', 'mhc', or 'bilinear', not \"VNG\""),
    ({"normalization": "Global"}, ValueError,
     "normalization must be 'none', 'global', 'local', or 'local-background', not \"Global\""),
    ({"normalization": 'a"b\\\n'}, ValueError,
     "normalization must be 'none', 'global', 'local', or 'local-background', not \"a\\\"b\\\\\\n\""),
    ({"rejection": "sigma"}, ValueError, "rejection must be 'none' or 'delta-sigma', not \"sigma\""),
    # The demosaic name is checked before normalization, the names before validation.
    ({"demosaic": "x", "normalization": "y"}, ValueError, "demosaic must be 'vng', 'mhc', or 'bilinear', not \"x\""),
    ({"normalization": "y", "triangle_stars": 2}, ValueError,
     "normalization must be 'none', 'global', 'local', or 'local-background', not \"y\""),
    ({"triangle_stars": 2}, ValueError,
     "registration failed: invalid registration options: triangle_stars must be at least 3, got 2"),
    ({"triangle_stars": 2, "normalization": "local", "local_tile_size": 8}, ValueError,
     "registration failed: invalid registration options: triangle_stars must be at least 3, got 2"),
    ({"normalization": "local", "local_tile_size": 8}, ValueError,
     "stacking error: local normalization tile size must be at least 16 pixels: "
     "local_tile_size must be at least 16, got 8"),
    # A refusal names the keyword that set the field, not the field's document key.
    ({"rejection_warmup": 1}, ValueError,
     "stacking error: invalid delta-sigma options: rejection_warmup must be at least 2, got 1"),
    ({"sigma_low": 0.0}, ValueError,
     "stacking error: invalid delta-sigma options: sigma_low must be a positive finite number, got 0"),
    ({"rejection_minimum_sigma": -1e-7}, ValueError,
     "stacking error: invalid delta-sigma options: rejection_minimum_sigma must be a positive finite number, got -1e-07"),
    ({"maximum_stars": 5}, ValueError, "registration failed: invalid registration options: "
     "maximum_stars must be at least minimum_matches (6), got 5"),
    ({"scale_tolerance": 1.0}, ValueError, "registration failed: invalid registration options: "
     "scale_tolerance must be a finite number in [0, 1), got 1"),
    ({"maximum_rotation_degrees": 181}, ValueError, "stacking error: invalid frame acceptance criteria: "
     "maximum_rotation_degrees must be a finite number in [0, 180], got 181"),
    ({"maximum_registration_rms": 0.0}, ValueError, "stacking error: invalid frame acceptance criteria: "
     "maximum_registration_rms must be a positive finite number, got 0"),
    ({"minimum_overlap": 1.1}, ValueError, "stacking error: invalid frame acceptance criteria: "
     "minimum_overlap must be a finite number in [0, 1], got 1.1"),
    ({"minimum_normalization_gain": 2, "maximum_normalization_gain": 1.5}, ValueError,
     "stacking error: invalid frame acceptance criteria: maximum_normalization_gain must be a finite number "
     "of at least minimum_normalization_gain (2), got 1.5"),
    ({"minimum_overlap": float("nan")}, ValueError, "argument 'minimum_overlap': must be a finite number, got NaN"),
])
def test_refusals(keywords, error, text):
    with pytest.raises(error) as raised:
        vantu.StackOptions(**keywords)
    assert type(raised.value) is error and str(raised.value) == text


def test_integer_keywords_take_index_objects_and_positional_arguments_are_refused():
    assert vantu.StackOptions(normalization="local", local_tile_size=Index()).local_tile_size == 64
    with pytest.raises(TypeError):
        vantu.StackOptions("global")
    with pytest.raises(TypeError, match="unexpected keyword"):
        vantu.StackOptions(drizzle=True)
