"""Hand-made FITS files: every error text of the reader, and the scaling rules."""

import gzip
import subprocess

import numpy as np
import pytest

import vantu_testing as vt

import fits_builder as fb
from memory_cap import python_child

NAN = np.nan


def image_2x2(bitpix, *extra, naxis=None):
    cards = fb.image_cards(bitpix, (2, 2))
    if naxis is not None:
        cards[2] = f"NAXIS   = {naxis:>20}"
    return fb.header(*cards, *extra) + fb.data(np.arange(4), bitpix)


def with_blocks_of_simple(count):
    return fb.card("SIMPLE  =                    T") + b" " * (count * fb.BLOCK - 80)


ERROR_CASES = [
    ("short", b"SIMPLE" + b" " * 2873, "not a FITS file"),
    ("not_simple", b"SIMPLX" + b" " * 2874, "not a FITS file"),
    ("gzipped", gzip.compress(image_2x2(16)), "unsupported FITS: the file is gzip-compressed; decompress it first"),
    ("gzip_magic_only", b"\x1f\x8b", "unsupported FITS: the file is gzip-compressed; decompress it first"),
    ("one_gzip_byte", b"\x1f", "not a FITS file"),
    ("no_end", with_blocks_of_simple(2), "malformed FITS: header runs past EOF"),
    ("endless", with_blocks_of_simple(10_001), "malformed FITS: header has no END card within 10000 blocks"),
    ("non_ascii", fb.pad(fb.card("SIMPLE  = T") + fb.card(b"\xc3KEY    = 1") + fb.card("END")),
     "malformed FITS: non-ASCII keyword"),
    ("no_bitpix", fb.header("SIMPLE  = T", "NAXIS   = 2", "NAXIS1  = 2", "NAXIS2  = 2"), "malformed FITS: missing BITPIX"),
    ("bitpix_12", image_2x2(16).replace(b"BITPIX  =                   16", b"BITPIX  =                   12"),
     "unsupported FITS: BITPIX 12"),
    ("naxis_1", fb.header(*fb.image_cards(8, (10,))) + fb.data(np.arange(10), 8),
     "unsupported FITS: NAXIS 1 (need a 2D image)"),
    ("naxis_0", fb.header(*fb.image_cards(8, ())), "unsupported FITS: NAXIS 0 (need a 2D image)"),
    ("random_groups", fb.header(*fb.image_cards(8, (4, 0)), "GROUPS  = T"), "unsupported FITS: random groups"),
    ("naxis1_text", fb.header("SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 2", "NAXIS1  = 'two'", "NAXIS2  = 2"),
     "malformed FITS: missing or invalid NAXIS1"),
    ("naxis2_negative", fb.header("SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 2", "NAXIS1  = 2", "NAXIS2  = -2"),
     "malformed FITS: missing or invalid NAXIS2"),
    ("zero_width", fb.header(*fb.image_cards(8, (4, 0))), "malformed FITS: implausible dimensions"),
    ("too_many_samples", fb.header(*fb.image_cards(8, (50000, 50000))), "malformed FITS: implausible dimensions"),
    ("overflowing_size", fb.header(*fb.image_cards(8, (2**40, 2**40))), "malformed FITS: implausible dimensions"),
    ("truncated_data", image_2x2(32)[:2880 + 15], "malformed FITS: data runs past EOF"),
]


@pytest.mark.parametrize("name,raw,text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_error_texts(tmp_path, name, raw, text):
    path = tmp_path / f"{name}.fits"
    path.write_bytes(raw)
    with pytest.raises(ValueError) as failure:
        vt.fits_read(str(path))
    assert str(failure.value) == text


@pytest.mark.parametrize("path,text", [
    ("missing.fits", "io error: No such file or directory"),
    (".", "io error: Is a directory"),
])
def test_io_error_texts(tmp_path, path, text):
    with pytest.raises(ValueError) as failure:
        vt.fits_read(str(tmp_path / path))
    assert str(failure.value) == text


def test_short_last_block_reads(tmp_path):
    path = tmp_path / "short_tail.fits"
    path.write_bytes(image_2x2(16)[:2880 + 8])
    assert vt.fits_read(str(path))[0] == "U16"


def read_values(path):
    form, samples, *_ = vt.fits_read(str(path))
    values = np.frombuffer(vt.fits_read_f32(str(path))[0], dtype=np.float32)
    return form, values


# (name, BITPIX, stored values, extra cards, expected form, expected floats)
SCALING_CASES = [
    ("u8_blank", 8, [255, 3, 0, 1], ["BSCALE  = 2", "BZERO   = -1", "BLANK   = 255"], "U8", [NAN, 5, -1, 1]),
    ("u16_blank_at_zero", 16, [-32768, 32767, 0, 1], ["BZERO   = 32768", "BLANK   = -32768"], "U16",
     [NAN, 65535, 32768, 32769]),
    ("u16_bzero_text", 16, [-32768, 32767, 0, 1], ["BZERO   = '32768'"], "U16", [0, 65535, 32768, 32769]),
    ("u16_bzero_float", 16, [-32768, 0, 5, 6], ["BSCALE  = 1.0", "BZERO   = 3.2768E4"], "U16", [0, 32768, 32773, 32774]),
    ("fractional_bzero", 16, [-32768, 0, 5, 6], ["BZERO   = 32768.25"], "F32", [0.25, 32768.25, 32773.25, 32774.25]),
    ("bzero_0_blank", 16, [7, 0, 8, 32767], ["BLANK   = 7"], "U16", [NAN, 0, 8, 32767]),
    ("bzero_0_blank_negative", 16, [7, 0, 65535 - 65536 + 1, 32767], ["BLANK   = -1"], "U16", [7, 0, 0, 32767]),
    ("signed_blank", 16, [-1, 0, -5, 6], ["BLANK   = -1"], "F32", [NAN, 0, -5, 6]),
    ("scaled_blank", 16, [-1, 1, -5, 6], ["BSCALE  = 2", "BZERO   = 10", "BLANK   = -1"], "F32", [NAN, 12, 0, 22]),
    ("bscale_text", 16, [-1, 1, -5, 6], ["BSCALE  = ' 0.5 '"], "F32", [-0.5, 0.5, -2.5, 3]),
    ("bscale_not_a_number", 16, [-1, 1, -5, 6], ["BSCALE  = 'half'"], "F32", [-1, 1, -5, 6]),
    ("bscale_logical", 32, [-1, 1, -5, 6], ["BSCALE  = T", "BZERO   = 1"], "I32", [0, 2, -4, 7]),
    ("first_bscale_counts", 32, [-1, 1, -5, 6], ["BSCALE  = 'x'", "BSCALE  = 3"], "I32", [-1, 1, -5, 6]),
    ("i32_float_blank_ignored", 32, [5, -2**31, 0, 1], ["BLANK   = 5.0"], "I32", [5, -2**31, 0, 1]),
    ("i32_blank", 32, [5, -2**31, 0, 1], ["BLANK   = -2147483648"], "I32", [5, NAN, 0, 1]),
    ("f32_blank_ignored", -32, [-0.0, 1.5, np.inf, NAN], ["BLANK   = 0"], "F32", [0.0, 1.5, np.inf, NAN]),
    ("f64_overflow", -64, [1e300, -1e300, 1.0, NAN], [], "F64", [np.inf, -np.inf, 1, NAN]),
    ("u64", 64, [-2**63, 2**63 - 1, 0, 1], ["BZERO   = 9223372036854775808"], "F64", [0, 2.0**64, 2.0**63, 2.0**63]),
    ("i64_scaled_blank", 64, [-2**63, 4, 0, 1], ["BSCALE  = 0.5", "BLANK   = -9223372036854775808"], "F64",
     [NAN, 2, 0, 0.5]),
]


@pytest.mark.parametrize("name,bitpix,stored,extra,form,expected", SCALING_CASES, ids=[c[0] for c in SCALING_CASES])
def test_scaling_rules(tmp_path, name, bitpix, stored, extra, form, expected):
    stored = np.array(stored, dtype=np.float64 if bitpix < 0 else np.int64).reshape(2, 2)
    path = fb.image_file(tmp_path / f"{name}.fits", stored, bitpix, *extra)
    got_form, values = read_values(path)
    assert got_form == form
    expected = np.array(expected, dtype=np.float32)
    assert np.array_equal(values, expected, equal_nan=True)
    assert np.array_equal(np.signbit(values), np.signbit(expected))


@pytest.mark.parametrize("naxis3,planes", [(0, 1), (2, 2), (4, 3), (-1, 1)])
def test_plane_count(tmp_path, naxis3, planes):
    cube = np.arange(4 * 2 * 3).reshape(4, 2, 3)
    cards = fb.image_cards(-32, (max(naxis3, 1), 2, 3))
    cards[-1] = f"NAXIS3  = {naxis3:>20}"
    path = tmp_path / "cube.fits"
    path.write_bytes(fb.header(*cards) + fb.data(cube, -32))
    form, _, width, height, got_planes, _ = vt.fits_read(str(path))
    assert (width, height, got_planes) == (3, 2, planes)
    values = np.frombuffer(vt.fits_read_f32(str(path))[0], dtype=np.float32)
    assert np.array_equal(values, cube.ravel()[: planes * 6])


ALLOCATION_SCRIPT = """
import sys
import vantu_testing as vt
# Room for the reader's small buffers, not for the 1.6 GB the file declares.
cap_memory(512 << 20)
try:
    vt.fits_read(sys.argv[1])
except ValueError as error:
    print(error)
"""


@pytest.mark.parametrize("kind,text", [
    ("plain", "malformed FITS: pixel buffer allocation failed"),
    ("compressed", "malformed FITS: table buffer allocation failed"),
])
def test_allocation_failures_are_errors(tmp_path, kind, text):
    path = tmp_path / "large.fits"
    declared = 20000 * 20000 * 4
    if kind == "plain":
        head = fb.header(*fb.image_cards(-32, (20000, 20000)))
    else:
        fb.compressed_file(path, fb.zimage_cards(-32, (2, 2), "RICE_1"), [("COMPRESSED_DATA", "1PB")],
                           [fb.p_descriptor(0, 0)] * 2)
        head = path.read_bytes()[: 2 * fb.BLOCK].replace(
            fb.card("PCOUNT  =                    0"), fb.card(f"PCOUNT  = {declared:>20}"))
    with open(path, "wb") as out:  # sparse: the declared data take no disk space
        out.write(head)
        out.truncate(len(head) + declared + 16)
    result = subprocess.run(python_child(ALLOCATION_SCRIPT, path), capture_output=True, text=True, check=True)
    assert result.stdout.strip() == text
