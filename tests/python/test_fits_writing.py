"""The FITS writer: card texts, the file byte for byte, checks, and files other readers accept."""

import shutil
import subprocess
import struct

import numpy as np
import pytest
from astropy.io import fits as astropy_fits

import vantu_testing as vt

BLOCK = 2880


def card_text(*images):
    """Card images from their texts, each padded to 80 columns."""
    out = ""
    for text in images:
        assert len(text) <= 80, text
        out += text.ljust(80)
    return out


def write(width, height, samples, cards=(), channels=1):
    return vt.fits_write_bytes(width, height, channels, np.asarray(samples, np.float32).tobytes(), list(cards))


def test_gray_file_matches_golden_bytes():
    samples = np.array([[0.0, 1.5, -2.25], [np.inf, -0.0, 3e-38]], np.float32)
    cards = [
        ("OBJECT", "String", "M 31", "target"),
        ("EXPTIME", "Float", 300.0, ""),
        ("GAIN", "Integer", -120, "e-/ADU"),
        ("FLIPPED", "Logical", False, ""),
        ("DATE-OBS", "Raw", "2024-01-02", ""),
        ("exposure time", "Float", 0.5, "seconds"),
    ]
    header = card_text(
        "SIMPLE  =                    T / conforms to FITS standard",
        "BITPIX  =                  -32 / 32-bit IEEE floating point",
        "NAXIS   =                    2",
        "NAXIS1  =                    3",
        "NAXIS2  =                    2",
        "EXTEND  =                    T / extensions may be present",
        "OBJECT  =               'M 31' / target",
        "EXPTIME =     3.000000000000E2",
        "GAIN    =                 -120 / e-/ADU",
        "FLIPPED =                    F",
        "DATE-OBS=           2024-01-02",
        "HIERARCH exposure time =    5.000000000000E-1 / seconds",
        "END",
    ).encode("ascii")
    header += b" " * (BLOCK - len(header))
    data = samples.astype(">f4").tobytes()
    golden = header + data + b"\0" * (BLOCK - len(data))
    assert write(3, 2, samples.ravel(), cards) == golden


def test_gray_100_by_50_has_one_header_block_and_padded_data():
    raw = write(100, 50, np.arange(5000, dtype=np.float32))
    assert len(raw) == 23040
    assert raw[7 * 80 : BLOCK] == b" " * (BLOCK - 7 * 80)
    assert raw[BLOCK - 80 * 29 - 80 : BLOCK - 80 * 29] == b"END".ljust(80)
    assert raw[BLOCK + 20000 :] == b"\0" * 160


def test_rgb_is_written_as_planes_with_bits_unchanged():
    payload_nan = struct.unpack("<f", struct.pack("<I", 0x7FC12345))[0]
    interleaved = np.array([1.0, 2.0, 3.0, -0.0, payload_nan, 6.0], np.float32)
    raw = write(2, 1, interleaved, channels=3)
    assert raw[:BLOCK].decode("ascii")[5 * 80 : 6 * 80] == "NAXIS3  =                    3 / RGB planes".ljust(80)
    planes = np.frombuffer(raw[BLOCK : BLOCK + 24], ">u4")
    assert planes.tolist() == interleaved.view("<u4")[[0, 3, 1, 4, 2, 5]].tolist()


def long_string(n):
    return "".join(chr(ord("a") + i % 26) for i in range(n))


KEY60 = "K" * 60

CARD_CASES = [
    # (keyword, kind, value, comment, card images)
    ("OBJECT", "String", "M 31", "target", ["OBJECT  =               'M 31' / target"]),
    ("EXPTIME", "Float", 300.0, "", ["EXPTIME =     3.000000000000E2"]),
    ("NEG", "Integer", -(2**63), "", ["NEG     = -9223372036854775808"]),
    ("EMPTY", "String", "", "", ["EMPTY   =                   ''"]),
    ("QUOTE", "String", "It's", "", ["QUOTE   =              'It''s'"]),
    ("BLANKRAW", "Raw", "", "c", ["BLANKRAW=                      / c"]),
    ("exposure time", "Integer", 5, "", ["HIERARCH exposure time =                    5"]),
    # A comment is cut at column 80 and dropped once the value reaches column 77.
    ("CUT", "Integer", 1, "x" * 60, ["CUT     =                    1 / " + "x" * 47]),
    ("NOTE", "String", "a" * 65, "dropped", ["NOTE    = '" + "a" * 65 + "'"]),
    ("NOTE", "String", "a" * 64, "kept", ["NOTE    = '" + "a" * 64 + "' / k"]),
    ("LONGVAL", "Raw", "r" * 70, "", ["LONGVAL = " + "r" * 70]),
    # CONTINUE: 67 characters fill the first card, the rest go on the next.
    (
        "OBJECT",
        "String",
        long_string(100),
        "note",
        ["OBJECT  = '" + long_string(67) + "&'", "CONTINUE  '" + long_string(100)[67:] + "' / note"],
    ),
    # An apostrophe is never split from its double.
    (
        "OBJECT",
        "String",
        "a" * 66 + "'" + "b" * 10,
        "",
        ["OBJECT  = '" + "a" * 66 + "&'", "CONTINUE  '''" + "b" * 10 + "'"],
    ),
    (KEY60, "String", "v", "", ["HIERARCH " + KEY60 + " = 'v'"]),
    (KEY60 + "abc", "String", "xy", "", ["HIERARCH " + KEY60 + "abc = 'xy'"]),
    (KEY60 + "abc", "String", "xyzw", "", ["HIERARCH " + KEY60 + "abc = 'xy&'", "CONTINUE  'zw'"]),
]


@pytest.mark.parametrize("keyword, kind, value, comment, images", CARD_CASES)
def test_card_text(keyword, kind, value, comment, images):
    assert vt.fits_format_card(keyword, kind, value, comment) == card_text(*images)


REFUSED_CARDS = [
    ("", "Integer", 1, "", 'invalid FITS keyword ""'),
    ("exposure", "Integer", 1, "", 'invalid FITS keyword "exposure"'),
    (" ABC", "Integer", 1, "", 'invalid FITS keyword " ABC"'),
    ("ABC ", "Integer", 1, "", 'invalid FITS keyword "ABC "'),
    ("A/B LONG", "Integer", 1, "", 'invalid FITS keyword "A/B LONG"'),
    ('SAY "HI"\t', "Integer", 1, "", 'invalid FITS keyword "SAY \\"HI\\"\\t"'),
    ("TAB\x01KEYWORD", "Integer", 1, "", 'invalid FITS keyword "TAB\\u{1}KEYWORD"'),
    ("OBJECT", "String", "caf\u00e9", "", "FITS string OBJECT is not ASCII"),
    ("OBJECT", "String", "tab\there", "", "FITS string OBJECT is not ASCII"),
    ("OBJECT", "Integer", 1, "10\u00b0", "FITS comment for OBJECT is not ASCII"),
    ("OBJECT", "Integer", 1, "bell\x07", "FITS comment for OBJECT is not ASCII"),
    ("OBJECT", "Raw", "x\x7f", "", "non-ASCII raw FITS header OBJECT"),
    ("EXPTIME", "Float", float("nan"), "", "non-finite FITS header EXPTIME"),
    ("EXPTIME", "Float", float("-inf"), "", "non-finite FITS header EXPTIME"),
    (KEY60, "Float", 1.0, "", f"FITS header {KEY60} does not fit in one card"),
    ("LONGRAW", "Raw", "r" * 71, "", "FITS header LONGRAW does not fit in one card"),
    ("K" * 66, "String", "abc", "", f"FITS header {'K' * 66} does not fit in one card"),
    # Even an empty string needs room for its two apostrophes.
    ("K" * 68, "String", "", "", f"FITS header {'K' * 68} does not fit in one card"),
]


@pytest.mark.parametrize("keyword, kind, value, comment, message", REFUSED_CARDS)
def test_card_refusals(keyword, kind, value, comment, message):
    with pytest.raises(ValueError) as error:
        vt.fits_format_card(keyword, kind, value, comment)
    assert str(error.value) == "malformed FITS: " + message


@pytest.mark.parametrize(
    "value, text",
    [
        (1.0, "1.000000000000E0"),
        (0.5, "5.000000000000E-1"),
        (123456.789, "1.234567890000E5"),
        (-2.5e-10, "-2.500000000000E-10"),
        (0.0, "0.000000000000E0"),
        (-0.0, "-0.000000000000E0"),
        (1e300, "1.000000000000E300"),
        (5e-324, "4.940656458412E-324"),
        # Ties on the exact binary value go to the even digit.
        (1234567890123.5, "1.234567890124E12"),
        (1234567890122.5, "1.234567890122E12"),
        (0.1, "1.000000000000E-1"),
    ],
)
def test_header_float_text(value, text):
    assert vt.fits_format_float(value) == text


@pytest.mark.parametrize(
    "width, height, channels, count, cards, message",
    [
        (2**32, 2**32, 1, 0, [], "image dimensions overflow"),
        (2**62, 2, 3, 0, [], "image dimensions overflow"),
        (0, 5, 1, 0, [], "implausible image dimensions"),
        (5, 0, 1, 0, [], "implausible image dimensions"),
        (40000, 40000, 3, 0, [], "implausible image dimensions"),
        (3, 2, 1, 5, [], "pixel buffer has 5 samples; expected 6"),
        (2, 1, 3, 2, [], "pixel buffer has 2 samples; expected 6"),
        (1, 1, 1, 1, [("NAXIS3", "Integer", 3, "")], "NAXIS3 is managed by the FITS writer"),
        (1, 1, 1, 1, [("NAXIS1000", "Integer", 3, "")], "NAXIS1000 is managed by the FITS writer"),
        (1, 1, 1, 1, [("BZERO", "Float", 0.0, "")], "BZERO is managed by the FITS writer"),
        (1, 1, 1, 1, [("DATASUM", "String", "0", "")], "DATASUM is managed by the FITS writer"),
        (1, 1, 1, 1, [("END", "Logical", True, "")], "END is managed by the FITS writer"),
        (1, 1, 1, 1, [("object", "String", "x", "")], 'invalid FITS keyword "object"'),
        (
            1, 1, 1, 1,
            [("OBJECT", "String", "a", ""), ("NAXISA", "Integer", 1, ""), ("OBJECT", "String", "b", "")],
            "duplicate FITS header OBJECT",
        ),
        (1, 1, 1, 1, [("BLANK", "Integer", 1, ""), ("GAIN", "Float", float("inf"), "")], "non-finite FITS header GAIN"),
    ],
)
def test_write_checks(width, height, channels, count, cards, message):
    with pytest.raises(ValueError) as error:
        vt.fits_write_bytes(width, height, channels, np.zeros(count, np.float32).tobytes(), cards)
    assert str(error.value) == "malformed FITS: " + message


CARDS_FOR_READERS = [
    ("OBJECT", "String", "NGC 7000 'North America' " + "x" * 90, "long string"),
    ("EXPTIME", "Float", 300.25, "seconds"),
    ("GAIN", "Integer", 139, ""),
    ("BAYERPAT", "String", "RGGB", ""),
    ("FLIPPED", "Logical", True, ""),
    ("ESO DET CHIP", "Integer", 3, "hierarch"),
]


@pytest.fixture(params=[1, 3], ids=["gray", "rgb"])
def written_file(request, tmp_path):
    channels = request.param
    rng = np.random.default_rng(7)
    width, height = 37, 23
    samples = rng.normal(size=width * height * channels).astype(np.float32)
    path = tmp_path / "written.fits"
    path.write_bytes(write(width, height, samples, CARDS_FOR_READERS, channels))
    return path, samples, width, height, channels


def test_written_file_reads_back_in_astropy(written_file):
    path, samples, width, height, channels = written_file
    with astropy_fits.open(path) as hdus:
        data = hdus[0].data
        header = hdus[0].header
        if channels == 1:
            np.testing.assert_array_equal(data, samples.reshape(height, width))
        else:
            np.testing.assert_array_equal(data, samples.reshape(height, width, 3).transpose(2, 0, 1))
        assert header["OBJECT"] == CARDS_FOR_READERS[0][2]
        assert header["EXPTIME"] == 300.25
        assert header["GAIN"] == 139
        assert header["FLIPPED"] is True
        assert header["ESO DET CHIP"] == 3


def test_written_file_reads_back_in_our_reader(written_file):
    path, samples, width, height, channels = written_file
    form, raw, w, h, planes, cards = vt.fits_read(str(path))
    assert (form, w, h, planes) == ("F32", width, height, channels)
    planar = samples.reshape(-1, channels).T.ravel()
    np.testing.assert_array_equal(np.frombuffer(raw, np.float32), planar)
    values = {keyword: value for keyword, _, value in cards}
    assert values["OBJECT"] == CARDS_FOR_READERS[0][2]
    assert values["ESO DET CHIP"] == 3


@pytest.mark.skipif(shutil.which("fitsverify") is None, reason="fitsverify is not installed")
def test_written_file_passes_fitsverify(written_file):
    # The one warning allowed: long strings without a LONGSTRN card, which the file leaves out.
    run = subprocess.run(["fitsverify", str(written_file[0])], capture_output=True, text=True)
    assert "Verification found" in run.stdout, run.stdout + run.stderr
    assert "and 0 error(s)" in run.stdout, run.stdout
    warnings = run.stdout.split("*** Warning:")[1:]
    assert all("LONGSTRN" in warning for warning in warnings), run.stdout


@pytest.mark.skipif(shutil.which("fitsverify") is None, reason="fitsverify is not installed")
def test_file_without_long_strings_passes_fitsverify_cleanly(tmp_path):
    path = tmp_path / "plain.fits"
    path.write_bytes(write(4, 3, np.arange(36, dtype=np.float32), CARDS_FOR_READERS[1:], channels=3))
    run = subprocess.run(["fitsverify", "-q", str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith("verification OK"), run.stdout


def test_written_file_passes_astropy_verify(written_file):
    with astropy_fits.open(written_file[0]) as hdus:
        hdus.verify("exception")
