"""The stack options document: number layout, the golden default text, round trips, the
reader's rules and texts, validation, and the frame signature JSON."""

import json
import random
import struct

import numpy as np
import pytest

import vantu
import vantu_testing as vt

DEFAULT_DOCUMENT = (
    '{"registration":{"detection_sigma":4.0,"maximum_stars":200,"triangle_stars":24,"descriptor_tolerance":0.015,'
    '"scale_tolerance":0.08,"match_tolerance_pixels":2.5,"maximum_drift_pixels":256.0,"maximum_drift_fraction":0.15,'
    '"minimum_matches":6,"maximum_candidates":384},"normalization":{"mode":"global"},'
    '"rejection":{"mode":"delta-sigma","options":{"low_sigma":3.0,"high_sigma":3.0,"warmup_samples":5,'
    '"minimum_sigma":0.000001}},"acceptance":{"maximum_registration_rms_pixels":2.0,"maximum_scale_deviation":0.04,'
    '"maximum_rotation_degrees":10.0,"minimum_overlap_fraction":0.6,"minimum_normalization_gain":0.25,'
    '"maximum_normalization_gain":4.0,"minimum_integrated_fraction":0.5},"cosmetic":null}')


def layout(value, f32):
    """The document's number text, laid out from NumPy's shortest digits."""
    value = np.float32(value) if f32 else np.float64(value)
    if not np.isfinite(value):
        return "null"
    if value == 0:
        return "-0.0" if np.signbit(value) else "0.0"
    mantissa, exponent = np.format_float_scientific(value, unique=True).split("e")
    sign = "-" if mantissa.startswith("-") else ""
    digits = mantissa.lstrip("-").replace(".", "").rstrip("0") or "0"
    e = int(exponent)
    low, high = (-6, 12) if f32 else (-5, 15)
    if e < low or e > high:
        return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + str(e)
    if e < 0:
        return sign + "0." + "0" * (-e - 1) + digits
    if len(digits) <= e + 1:
        return sign + digits + "0" * (e + 1 - len(digits)) + ".0"
    return sign + digits[:e + 1] + "." + digits[e + 1:]


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def f64_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


@pytest.mark.parametrize("value, f32, text", [
    (1e-6, True, "0.000001"), (1e-6, False, "1e-6"), (0.15, False, "0.15"), (4.0, True, "4.0"),
    (0.6, True, "0.6"), (256.0, False, "256.0"), (0.015, False, "0.015"), (1e16, False, "1e16"),
    (1.5e-7, True, "1.5e-7"), (1.5e-7, False, "1.5e-7"), (-2.5, False, "-2.5"), (0.0, False, "0.0"),
    (1e15, False, "1000000000000000.0"), (1e12, True, "1000000000000.0"), (1e13, True, "1e13"),
    (1e-5, False, "0.00001"), (123456789e7, False, "1234567890000000.0"), (float("inf"), False, "null"),
    (float("nan"), True, "null"),
])
def test_number_layout_examples(value, f32, text):
    assert (vt.format_json_f32 if f32 else vt.format_json_f64)(value) == text


def edge_values():
    for e in (-7, -6, -5, 12, 13, 15, 16):
        for mantissa in (1.0, 1.5, 9.999999, 2.718281828459045):
            yield mantissa * 10.0 ** e
            yield -mantissa * 10.0 ** e


@pytest.mark.parametrize("f32", [True, False], ids=["f32", "f64"])
def test_number_layout_matches_numpy_digits_and_reads_back_exactly(f32):
    rng = np.random.default_rng(20261215)
    if f32:
        patterns = rng.integers(0, 2**32, size=100_000, dtype=np.uint64).astype(np.uint32).view(np.float32)
    else:
        patterns = rng.integers(0, 2**64, size=100_000, dtype=np.uint64).view(np.float64)
    extremes = [np.finfo(np.float32 if f32 else np.float64).max, np.finfo(np.float32 if f32 else np.float64).tiny,
                np.finfo(np.float32 if f32 else np.float64).smallest_subnormal]
    values = [float(v) for v in patterns if np.isfinite(v)] + list(edge_values()) + [float(v) for v in extremes]
    write = vt.format_json_f32 if f32 else vt.format_json_f64
    read = vt.read_json_f32 if f32 else vt.read_json_f64
    bits = f32_bits if f32 else f64_bits
    for value in values:
        stored = float(np.float32(value)) if f32 else value
        text = write(stored)
        assert text == layout(stored, f32), value
        assert bits(read(text.encode())) == bits(stored), text


def test_default_options_give_the_golden_document():
    assert vt.stack_options_json(None) == DEFAULT_DOCUMENT
    assert vt.reread_stack_options_json(DEFAULT_DOCUMENT.encode()) == DEFAULT_DOCUMENT
    assert list(json.loads(DEFAULT_DOCUMENT, object_pairs_hook=lambda pairs: [k for k, _ in pairs])) == [
        "registration", "normalization", "rejection", "acceptance", "cosmetic"]


def random_positive(rng, f32):
    value = 10.0 ** rng.uniform(-9, 18) * rng.uniform(1, 10)
    return float(np.float32(value)) if f32 else value


def random_fraction(rng, f32, include_one=True):
    value = rng.choice([0.0, rng.random() ** 3, rng.random(), 1.0 if include_one else 0.5])
    return float(np.float32(value)) if f32 else value


def obj(pairs):
    return "{" + ",".join(f'"{k}":{v}' for k, v in pairs) + "}"


def random_document(rng):
    """A valid options record in canonical text, every choice drawn from all its variants."""
    big = lambda low: rng.choice([low, low + 1, rng.randrange(low, 2**64), 2**64 - 1])
    minimum_matches = big(3)
    registration = [
        ("detection_sigma", layout(random_positive(rng, True), True)),
        ("maximum_stars", rng.randrange(minimum_matches, 2**64)),
        ("triangle_stars", big(3)),
        ("descriptor_tolerance", layout(random_positive(rng, False), False)),
        ("scale_tolerance", layout(random_fraction(rng, False, include_one=False), False)),
        ("match_tolerance_pixels", layout(random_positive(rng, False), False)),
        ("maximum_drift_pixels", layout(random_positive(rng, False), False)),
        ("maximum_drift_fraction", layout(random_fraction(rng, False), False)),
        ("minimum_matches", minimum_matches),
        ("maximum_candidates", big(1)),
    ]
    model = rng.choice(["similarity", "affine", "quadratic"])
    if model != "similarity":
        registration.append(("model", f'"{model}"'))
    pairs = [("registration", obj(registration))]
    mode = rng.choice(["none", "global", "local", "local-background"])
    normalization = [("mode", f'"{mode}"')]
    if mode.startswith("local"):
        normalization.append(("options", obj([("tile_size", big(16))])))
    pairs.append(("normalization", obj(normalization)))
    if rng.random() < 0.5:
        pairs.append(("rejection", '{"mode":"none"}'))
    else:
        pairs.append(("rejection", obj([("mode", '"delta-sigma"'), ("options", obj([
            ("low_sigma", layout(random_positive(rng, True), True)),
            ("high_sigma", layout(random_positive(rng, True), True)),
            ("warmup_samples", rng.choice([2, rng.randrange(2, 2**32), 2**32 - 1])),
            ("minimum_sigma", layout(random_positive(rng, True), True))]))])))
    minimum_gain = random_positive(rng, True)
    pairs.append(("acceptance", obj([
        ("maximum_registration_rms_pixels", layout(random_positive(rng, False), False)),
        ("maximum_scale_deviation", layout(random_fraction(rng, False, include_one=False), False)),
        ("maximum_rotation_degrees", layout(rng.choice([0.0, 180.0, rng.uniform(0, 180)]), False)),
        ("minimum_overlap_fraction", layout(random_fraction(rng, True), True)),
        ("minimum_normalization_gain", layout(minimum_gain, True)),
        ("maximum_normalization_gain", layout(rng.choice([minimum_gain, minimum_gain * 2.5]), True)),
        ("minimum_integrated_fraction", layout(random_fraction(rng, True), True))])))
    if rng.random() < 0.5:
        pairs.append(("cosmetic", "null"))
    else:
        pairs.append(("cosmetic", obj([("low_sigma", layout(random_positive(rng, True), True)),
                                       ("high_sigma", layout(random_positive(rng, True), True))])))
    if rng.random() < 0.5:
        low = float(np.float32(rng.choice([1.0, rng.uniform(1e-6, 1)])))
        high = float(np.float32(rng.choice([1.0, rng.uniform(1, 1e6)])))
        pairs.append(("weighting", obj([("mode", '"inverse-noise-variance"'), ("minimum_weight", layout(low, True)),
                                        ("maximum_weight", layout(high, True))])))
    if rng.random() < 0.5:
        pairs.append(("cfa_integration", '"bayer_drizzle"'))
    if rng.random() < 0.5:
        pairs.append(("interpolation", '"lanczos3"'))
    demosaic = rng.choice(["vng", "mhc", "bilinear"])
    if demosaic != "vng":
        pairs.append(("demosaic", f'"{demosaic}"'))
    return obj(pairs)


def test_random_records_write_read_write_byte_identical():
    rng = random.Random(30)
    for _ in range(500):
        document = random_document(rng)
        assert vt.reread_stack_options_json(document.encode()) == document
        assert vt.validate_stack_options_json(document.encode()) is None, document
        keys = json.loads(document, object_pairs_hook=lambda pairs: [k for k, _ in pairs])
        assert keys == [k for k in ["registration", "normalization", "rejection", "acceptance", "cosmetic",
                                    "weighting", "cfa_integration", "interpolation", "demosaic"] if k in keys]


def replaced(document, **parts):
    """The default document with whole parts replaced by the given JSON texts."""
    text = document
    for key, value in parts.items():
        if f'"{key}":' in text:
            old = document[document.index(f'"{key}":') + len(key) + 3:]
            depth, end = 0, 0
            for end, c in enumerate(old):
                depth += c in "{["
                depth -= c in "}]"
                if depth == 0 and c in "}],l":
                    break
            text = text.replace(f'"{key}":' + old[:end + 1], f'"{key}":{value}')
        else:
            text = text[:-1] + f',"{key}":{value}' + "}"
    return text


@pytest.mark.parametrize("document, result", [
    ('{}', DEFAULT_DOCUMENT),
    (' {"registration":{}} \n\t', DEFAULT_DOCUMENT),
    ('{"normalization":{"options":{"tile_size":64,"extra":[1]},"mode":"local"}}',
     replaced(DEFAULT_DOCUMENT, normalization='{"mode":"local","options":{"tile_size":64}}')),
    ('{"normalization":{"mode":"global","options":null,"note":{"a":[]}}}', DEFAULT_DOCUMENT),
    ('{"normalization":{"mode":"local-background","options":[32]}}',
     replaced(DEFAULT_DOCUMENT, normalization='{"mode":"local-background","options":{"tile_size":32}}')),
    ('{"rejection":{"mode":"delta-sigma","options":{}}}', DEFAULT_DOCUMENT),
    ('{"rejection":{"options":[2.5],"mode":"delta-sigma"}}', DEFAULT_DOCUMENT.replace('"low_sigma":3.0', '"low_sigma":2.5')),
    ('{"rejection":{"mode":"none"}}', replaced(DEFAULT_DOCUMENT, rejection='{"mode":"none"}')),
    ('{"weighting":{"maximum_weight":8,"mode":"inverse-noise-variance"}}',
     DEFAULT_DOCUMENT[:-1] + ',"weighting":{"mode":"inverse-noise-variance","minimum_weight":0.05,"maximum_weight":8.0}}'),
    ('{"weighting":{"mode":"inverse-noise-variance"}}',
     DEFAULT_DOCUMENT[:-1] + ',"weighting":{"mode":"inverse-noise-variance","minimum_weight":0.05,"maximum_weight":20.0}}'),
    ('{"weighting":{"minimum_weight":"x","mode":"equal"}}', DEFAULT_DOCUMENT),
    ('{"cosmetic":{"low_sigma":5,"high_sigma":4.5,"note":"caf\xe9","deep":' + "[" * 120 + "]" * 120 + '}}',
     DEFAULT_DOCUMENT.replace('"cosmetic":null', '"cosmetic":{"low_sigma":5.0,"high_sigma":4.5}')),
    ('{"cosmetic":[1e-7,2]}', DEFAULT_DOCUMENT.replace('"cosmetic":null', '"cosmetic":{"low_sigma":1e-7,"high_sigma":2.0}')),
    ('{"registration":{"model":"affine","minimum_matches":8}}',
     DEFAULT_DOCUMENT.replace('"minimum_matches":6,"maximum_candidates":384}',
                              '"minimum_matches":8,"maximum_candidates":384,"model":"affine"}')),
    ('{"registration":[0.1,7]}', DEFAULT_DOCUMENT.replace('"detection_sigma":4.0,"maximum_stars":200',
                                                         '"detection_sigma":0.1,"maximum_stars":7')),
    ('{"registration":{"model":{"quadratic":null}},"interpolation":{"lanczos3":null},"demosaic":{"mhc":null},'
     '"cfa_integration":"bayer_drizzle"}',
     DEFAULT_DOCUMENT.replace('"maximum_candidates":384}', '"maximum_candidates":384,"model":"quadratic"}')[:-1]
     + ',"cfa_integration":"bayer_drizzle","interpolation":"lanczos3","demosaic":"mhc"}'),
    ('[{},{"mode":"none"}]', replaced(DEFAULT_DOCUMENT, normalization='{"mode":"none"}')),
    ('{"acceptance":{"maximum_rotation_degrees":-0,"minimum_overlap_fraction":1E0}}',
     DEFAULT_DOCUMENT.replace('"maximum_rotation_degrees":10.0,"minimum_overlap_fraction":0.6',
                              '"maximum_rotation_degrees":-0.0,"minimum_overlap_fraction":1.0')),
    ('{"registration":{"descriptor_tolerance":"\\u0030"}}',
     "invalid type: string \"0\", expected f64 at line 1 column 48"),
    ('{"normalization":{"mode":"local_background"}}',
     "unknown variant `local_background`, expected one of `none`, `global`, `local`, `local-background` at line 1 column 43"),
    ('{"rejection":{"mode":"delta-sigma"}}', "missing field `options` at line 1 column 35"),
    ('{"normalization":{"mode":"local"}}', "missing field `options` at line 1 column 33"),
    ('{"normalization":{"options":{}}}', "missing field `mode` at line 1 column 31"),
    ('{"normalization":{"mode":"none","options":{}}}', "invalid type: map, expected null at line 1 column 42"),
    ('{"normalization":{"mode":"global","mode":"none"}}', "duplicate field `mode` at line 1 column 40"),
    ('{"normalization":{"options":1,"options":2,"mode":"none"}}', "duplicate field `options` at line 1 column 39"),
    ('{"normalization":{"mode":"local","options":{"size":64}}}', "missing field `tile_size` at line 1 column 54"),
    ('{"normalization":[]}', "invalid type: sequence, expected adjacently tagged enum NormalizationMode at line 1 column 17"),
    ('{"rejection":{"mode":"delta-sigma","options":{"low_sigma":2.5,"kappa":1}}}',
     "unknown field `kappa`, expected one of `low_sigma`, `high_sigma`, `warmup_samples`, `minimum_sigma` at line 1 column 69"),
    ('{"rejection":{"mode":"delta-sigma","options":{"warmup_samples":4294967296}}}',
     "invalid value: integer `4294967296`, expected u32 at line 1 column 73"),
    ('{"rejection":{"mode":5}}', "invalid type: integer `5`, expected variant identifier at line 1 column 22"),
    ('{"weighting":{"mode":"inverse-noise-variance","minimum_weight":0.1,"floor":0}}',
     "unknown field `floor`, expected `minimum_weight` or `maximum_weight` at line 1 column 74"),
    ('{"weighting":{"maximum_weight":2,"maximum_weight":3,"mode":"inverse-noise-variance"}}',
     "duplicate field `maximum_weight` at line 1 column 49"),
    ('{"weighting":{"maximum_weight":2}}', "missing field `mode` at line 1 column 33"),
    ('{"weighting":{"mode":"noise"}}',
     "unknown variant `noise`, expected `equal` or `inverse-noise-variance` at line 1 column 28"),
    ('{"weighting":null}', "invalid type: null, expected internally tagged enum FrameWeighting at line 1 column 17"),
    ('{"cosmetic":{"low_sigma":5}}', "missing field `high_sigma` at line 1 column 27"),
    ('{"cosmetic":[5]}', "invalid length 1, expected struct ImpulseFilterOptions with 2 elements at line 1 column 15"),
    ('{"cosmetic":true}', "invalid type: boolean `true`, expected struct ImpulseFilterOptions at line 1 column 16"),
    ('{"registration":{"maximum_stars":-1}}', "invalid value: integer `-1`, expected usize at line 1 column 35"),
    ('{"registration":{"maximum_stars":200.0}}', "invalid type: floating point `200.0`, expected usize at line 1 column 38"),
    ('{"registration":{"maximum_stars":18446744073709551616}}',
     "invalid type: floating point `18446744073709551616.0`, expected usize at line 1 column 53"),
    ('{"registration":{"detection_sigma":null}}', "invalid type: null, expected f32 at line 1 column 39"),
    ('{"registration":{"model":"Affine"}}',
     "unknown variant `Affine`, expected one of `similarity`, `affine`, `quadratic` at line 1 column 33"),
    ('{"registration":[1,2,3,4,5,6,7,8,9,10,"affine",[],{}]}',
     "invalid length 13, expected struct RegistrationOptions with 11 elements at line 1 column 53"),
    ('{"registration":{},"registration":{}}', "duplicate field `registration` at line 1 column 33"),
    ('{"drizzle":true}',
     "unknown field `drizzle`, expected one of `registration`, `normalization`, `rejection`, `acceptance`, "
     "`cosmetic`, `weighting`, `cfa_integration`, `interpolation`, `demosaic` at line 1 column 10"),
    ('{"interpolation":"bicubic"}', "unknown variant `bicubic`, expected `bilinear` or `lanczos3` at line 1 column 26"),
    ('{"interpolation":{"cubic":null}}', "unknown variant `cubic`, expected `bilinear` or `lanczos3` at line 1 column 25"),
    ('{"demosaic":{"mhc":1}}', "invalid type: integer `1`, expected null at line 1 column 20"),
    ('{"cfa_integration":[]}', "invalid type: sequence, expected variant identifier at line 1 column 19"),
    ('5', "invalid type: integer `5`, expected struct StackOptions at line 1 column 1"),
    ('{\n  "registration": {\n    "maximum_stars": "many"\n  }\n}',
     'invalid type: string "many", expected usize at line 3 column 27'),
    ('{} x', "trailing characters at line 1 column 4"),
    ('', "EOF while parsing a value at line 1 column 0"),
    ('{"registration":{}', "EOF while parsing an object at line 1 column 18"),
    ('{"registration":{},}', "trailing comma at line 1 column 20"),
    ('{"registration" {}}', "expected `:` at line 1 column 17"),
    ('{registration:{}}', "key must be a string at line 1 column 2"),
    ('{"cosmetic":{"low_sigma":01,"high_sigma":1}}', "invalid number at line 1 column 27"),
    ('{"cosmetic":{"low_sigma":1e999,"high_sigma":1}}', "number out of range at line 1 column 30"),
    ('{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":"a\tb"}}',
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 49"),
    ('{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":"\\ud800"}}',
     "lone leading surrogate in hex escape at line 1 column 54"),
    ('{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":nul}}', "expected ident at line 1 column 50"),
    ('{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":' + "[" * 125 + "]" * 125 + '}}',
     DEFAULT_DOCUMENT.replace('"cosmetic":null', '"cosmetic":{"low_sigma":1.0,"high_sigma":1.0}')),
    ('{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":' + "[" * 126 + "]" * 126 + '}}',
     "recursion limit exceeded at line 1 column 172"),
    ('{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":' + '{"a":' * 100_000 + '}}',
     "recursion limit exceeded at line 1 column 672"),
])
def test_reader_cases(document, result):
    data = document.encode("latin-1")
    if result.startswith("{"):
        assert vt.reread_stack_options_json(data) == result
    else:
        with pytest.raises(ValueError) as raised:
            vt.reread_stack_options_json(data)
        assert str(raised.value) == result


def with_registration(**fields):
    return json.dumps({"registration": fields}).encode()


REG = "registration failed: invalid registration options: registration."
WEIGHTS = "stacking error: frame weight bounds must be finite with 0 < minimum <= 1 <= maximum: weighting."
TILE = "stacking error: local normalization tile size must be at least 16 pixels: normalization.options.tile_size"
DELTA = "stacking error: invalid delta-sigma options: rejection.options."
COSMETIC = "stacking error: cosmetic filter sigmas must be positive finite numbers: cosmetic."
ACCEPT = "stacking error: invalid frame acceptance criteria: acceptance."


# A refusal names the field by its key path in the document.
@pytest.mark.parametrize("document, message", [
    (with_registration(triangle_stars=2), REG + "triangle_stars must be at least 3, got 2"),
    (with_registration(minimum_matches=2), REG + "minimum_matches must be at least 3, got 2"),
    (with_registration(maximum_stars=6, minimum_matches=6), None),
    (with_registration(maximum_stars=5),
     REG + "maximum_stars must be at least registration.minimum_matches (6), got 5"),
    (with_registration(maximum_candidates=0), REG + "maximum_candidates must be at least 1, got 0"),
    (with_registration(detection_sigma=1e-45), None),  # subnormal: positive and finite
    (with_registration(detection_sigma=1e-46), REG + "detection_sigma must be a positive finite number, got 0"),
    (with_registration(scale_tolerance=1.0), REG + "scale_tolerance must be a finite number in [0, 1), got 1"),
    (with_registration(scale_tolerance=0.0), None),
    (with_registration(maximum_drift_fraction=1.0), None),
    (with_registration(maximum_drift_fraction=1.0000001),
     REG + "maximum_drift_fraction must be a finite number in [0, 1], got 1.0000001"),
    (with_registration(descriptor_tolerance=0.0), REG + "descriptor_tolerance must be a positive finite number, got 0"),
    (b'{"weighting":{"mode":"inverse-noise-variance","minimum_weight":1,"maximum_weight":1}}', None),
    (b'{"weighting":{"mode":"inverse-noise-variance","minimum_weight":0}}',
     WEIGHTS + "minimum_weight must be a finite number in (0, 1], got 0"),
    (b'{"weighting":{"mode":"inverse-noise-variance","maximum_weight":0.99}}',
     WEIGHTS + "maximum_weight must be a finite number of at least 1, got 0.99"),
    (b'{"weighting":{"mode":"inverse-noise-variance","maximum_weight":1e39}}',
     WEIGHTS + "maximum_weight must be a finite number of at least 1, got inf"),
    (b'{"normalization":{"mode":"local","options":{"tile_size":15}}}', TILE + " must be at least 16, got 15"),
    (b'{"normalization":{"mode":"local-background","options":{"tile_size":15}}}',
     TILE + " must be at least 16, got 15"),
    (b'{"normalization":{"mode":"local-background","options":{"tile_size":16}}}', None),
    (b'{"rejection":{"mode":"delta-sigma","options":{"warmup_samples":1}}}',
     DELTA + "warmup_samples must be at least 2, got 1"),
    (b'{"rejection":{"mode":"delta-sigma","options":{"minimum_sigma":0}}}',
     DELTA + "minimum_sigma must be a positive finite number, got 0"),
    (b'{"rejection":{"mode":"none"},"acceptance":{"maximum_rotation_degrees":181}}',
     ACCEPT + "maximum_rotation_degrees must be a finite number in [0, 180], got 181"),
    (b'{"cosmetic":{"low_sigma":0,"high_sigma":3}}', COSMETIC + "low_sigma must be a positive finite number, got 0"),
    (b'{"acceptance":{"maximum_rotation_degrees":180}}', None),
    (b'{"acceptance":{"minimum_normalization_gain":2,"maximum_normalization_gain":2}}', None),
    (b'{"acceptance":{"minimum_normalization_gain":2,"maximum_normalization_gain":1.5}}',
     ACCEPT + "maximum_normalization_gain must be a finite number of at least acceptance.minimum_normalization_gain "
     "(2), got 1.5"),
    (b'{"acceptance":{"maximum_scale_deviation":1}}',
     ACCEPT + "maximum_scale_deviation must be a finite number in [0, 1), got 1"),
    (b'{"acceptance":{"minimum_integrated_fraction":1.5}}',
     ACCEPT + "minimum_integrated_fraction must be a finite number in [0, 1], got 1.5"),
    # The first failing part is reported: registration before weighting before normalization.
    (b'{"registration":{"triangle_stars":2},"weighting":{"mode":"inverse-noise-variance","minimum_weight":0}}',
     REG + "triangle_stars must be at least 3, got 2"),
    (b'{"normalization":{"mode":"local","options":{"tile_size":1}},"weighting":{"mode":"inverse-noise-variance","minimum_weight":0}}',
     WEIGHTS + "minimum_weight must be a finite number in (0, 1], got 0"),
    (b'{"normalization":{"mode":"local","options":{"tile_size":1}},"rejection":{"mode":"delta-sigma","options":[0]}}',
     TILE + " must be at least 16, got 1"),
    (b'{"cosmetic":{"low_sigma":0,"high_sigma":3},"rejection":{"mode":"delta-sigma","options":[0]}}',
     DELTA + "low_sigma must be a positive finite number, got 0"),
    (b'{"cosmetic":{"low_sigma":0,"high_sigma":3},"acceptance":{"maximum_scale_deviation":1}}',
     COSMETIC + "low_sigma must be a positive finite number, got 0"),
])
def test_validation_cases(document, message):
    assert vt.validate_stack_options_json(document) == message


def test_frame_signature_json():
    full = vantu.FrameSignature(camera='ZWO "ASI"\\\b\f\n\r\t\x01\x7f', telescope=None, width=4144, height=2822,
                                channels=1, binning_x=1, binning_y=2, gain=-5, offset=0, readout_mode=None,
                                bayer_pattern="RGGB", filter="Hα", focal_length_mm=530.0,
                                rotation_deg=float("nan"), exposure_seconds=1e-7, camera_temp_c=-10.5,
                                captured_at_unix=-1)
    text = vt.frame_signature_json(full)
    assert text == ('{"camera":"ZWO \\"ASI\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f","telescope":null,"width":4144,'
                    '"height":2822,"channels":1,"binning_x":1,"binning_y":2,"gain":-5,"offset":0,"readout_mode":null,'
                    '"bayer_pattern":"RGGB","filter":"H\xce\xb1","focal_length_mm":530.0,"rotation_deg":null,'
                    '"exposure_seconds":1e-7,"camera_temp_c":-10.5,"captured_at_unix":-1}').encode("latin-1")
    assert [k for k, _ in json.loads(text, object_pairs_hook=list)] == [
        "camera", "telescope", "width", "height", "channels", "binning_x", "binning_y", "gain", "offset",
        "readout_mode", "bayer_pattern", "filter", "focal_length_mm", "rotation_deg", "exposure_seconds",
        "camera_temp_c", "captured_at_unix"]
    assert vt.reread_frame_signature_json(text) == text
    assert vt.frame_signature_json(vantu.FrameSignature()) == (
        b'{' + b','.join(b'"%s":null' % k.encode() for k in json.loads(text)) + b'}')


def test_signature_texts_that_are_not_utf8_read_back():
    # Header texts keep their bytes; a saved signature must read back as it was written.
    written = vt.reread_frame_signature_json(b'{"site":{"x":[1]},"camera":"Cam\xe9ra","width":5}')
    assert b'"camera":"Cam\xe9ra"' in written and b'"width":5' in written
    assert vt.reread_frame_signature_json(written) == written
    with pytest.raises(ValueError, match=r"invalid value: integer `9223372036854775808`, expected i64"):
        vt.reread_frame_signature_json(b'{"gain":9223372036854775808}')
