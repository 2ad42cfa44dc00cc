"""Tile-compressed FITS images: astropy-compressed fixtures in every codec and dither mode,
and hand-made tables for fall-back columns, descriptors, edge tiles and the error texts."""

import struct
import warnings
import zlib

import numpy as np
import pytest
from astropy.io import fits

import vantu_testing as vt

import fits_builder as fb

RNG = np.random.default_rng(18)
SHAPE = (45, 70)


def ints(low, high, dtype, shape=SHAPE):
    return RNG.integers(low, high, size=shape).astype(dtype)


def floats_with_specials(dtype):
    values = RNG.standard_normal(SHAPE).astype(dtype) * 100
    values[0, :5] = 0.0
    values[1, 3] = np.nan
    values[2, 7:9] = np.nan
    return values


def write_compressed(path, data, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(data, **options)]).writeto(path)
        return fits.getdata(path, ext=1)


def ours(path):
    form, samples, width, height, planes, _ = vt.fits_read(str(path))
    dtype = {"U8": np.uint8, "U16": np.uint16, "I32": np.int32, "F32": np.float32, "F64": np.float64}[form]
    shape = (planes, height, width) if planes > 1 else (height, width)
    floats = np.frombuffer(vt.fits_read_f32(str(path))[0], dtype=np.float32).reshape(shape)
    return form, np.frombuffer(samples, dtype=dtype).reshape(shape), floats


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


ASTROPY_CASES = [
    # (name, data factory, compression options, stored form)
    ("rice_u8", lambda: ints(0, 256, np.uint8), dict(compression_type="RICE_1"), "U8"),
    ("rice_i16", lambda: ints(-32768, 32768, np.int16), dict(compression_type="RICE_1"), "F32"),
    ("rice_u16", lambda: ints(0, 65536, np.uint16), dict(compression_type="RICE_1"), "U16"),
    ("rice_i32", lambda: ints(-2**31, 2**31, np.int32), dict(compression_type="RICE_1"), "I32"),
    ("rice_constant", lambda: np.full(SHAPE, 1234, np.int16), dict(compression_type="RICE_1"), "U16"),
    ("rice_edge_tiles", lambda: ints(0, 5000, np.int16), dict(compression_type="RICE_1", tile_shape=(16, 30)), "U16"),
    ("gzip1_u8", lambda: ints(0, 256, np.uint8), dict(compression_type="GZIP_1"), "U8"),
    ("gzip1_i16", lambda: ints(-32768, 32768, np.int16), dict(compression_type="GZIP_1"), "F32"),
    ("gzip1_i32", lambda: ints(-2**31, 2**31, np.int32), dict(compression_type="GZIP_1"), "I32"),
    ("gzip2_u16", lambda: ints(0, 65536, np.uint16), dict(compression_type="GZIP_2", tile_shape=(7, 70)), "U16"),
    ("gzip2_i32", lambda: ints(-2**31, 2**31, np.int32), dict(compression_type="GZIP_2"), "I32"),
    ("plio_u8", lambda: ints(0, 256, np.uint8), dict(compression_type="PLIO_1"), "U8"),
    ("plio_mask", lambda: (ints(0, 8, np.int16) // 7) * 3, dict(compression_type="PLIO_1"), "U16"),
    ("plio_i32", lambda: ints(0, 4000, np.int32), dict(compression_type="PLIO_1", tile_shape=(5, 20)), "I32"),
    ("nocompress_i16", lambda: ints(-32768, 32768, np.int16), dict(compression_type="NOCOMPRESS"), "F32"),
    ("gzip1_f32_lossless", lambda: floats_with_specials(np.float32), dict(compression_type="GZIP_1", quantize_level=0.0), "F32"),
    ("gzip2_f64_lossless", lambda: floats_with_specials(np.float64), dict(compression_type="GZIP_2", quantize_level=0.0), "F64"),
    ("cube_5_planes", lambda: ints(0, 1000, np.int16, (5, 20, 30)), dict(compression_type="RICE_1", tile_shape=(1, 20, 30)), "U16"),
    ("cube_3d_tiles", lambda: ints(0, 1000, np.int16, (3, 20, 30)), dict(compression_type="GZIP_2", tile_shape=(2, 7, 8)), "U16"),
] + [
    (f"{codec.lower()}_f32_q{mode}_seed{seed}", lambda: floats_with_specials(np.float32),
     dict(compression_type=codec, quantize_method=mode, dither_seed=seed, tile_shape=(9, 32)), "F32")
    for codec in ("RICE_1", "GZIP_1", "GZIP_2")
    for mode in (-1, 1, 2)
    for seed in (1, 9999)
] + [
    ("rice_f64_q1", lambda: floats_with_specials(np.float64), dict(compression_type="RICE_1", quantize_method=1), "F64"),
]


@pytest.mark.parametrize("name,make,options,form", ASTROPY_CASES, ids=[c[0] for c in ASTROPY_CASES])
def test_astropy_compressed_images_decode_exactly(tmp_path, name, make, options, form):
    path = tmp_path / f"{name}.fits"
    theirs = write_compressed(path, make(), **options)
    if theirs.ndim == 3:
        theirs = theirs[:3]
    got_form, samples, floats = ours(path)
    assert got_form == form
    if theirs.dtype.kind == "f":
        assert same_bits(samples, theirs.astype(samples.dtype.newbyteorder("=")))
    else:
        assert np.array_equal(samples, theirs)
    assert np.array_equal(floats, theirs.astype(np.float32), equal_nan=True)


def test_hcompress_is_refused(tmp_path):
    path = tmp_path / "hcompress.fits"
    write_compressed(path, ints(0, 1000, np.int16), compression_type="HCOMPRESS_1")
    with pytest.raises(ValueError, match=r"^unsupported FITS: HCOMPRESS_1 tile compression$"):
        vt.fits_read(str(path))


def test_translated_header(tmp_path):
    path = tmp_path / "header.fits"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        hdu = fits.CompImageHDU(ints(0, 60000, np.uint16), compression_type="RICE_1")
        hdu.header["OBJECT"] = "M 42"
        fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(path)
    cards = vt.fits_read(str(path))[5]
    keywords = [k for k, _, _ in cards]
    assert keywords[:6] == ["XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT"]
    assert ("BITPIX", "Integer", 16) in cards and ("NAXIS1", "Integer", 70) in cards
    assert ("BZERO", "Integer", 32768) in cards and ("OBJECT", "String", "M 42") in cards
    assert not any(k.startswith(("TTYPE", "TFORM", "ZCMPTYPE", "ZTILE", "ZNAME", "ZVAL")) for k in keywords)


# Hand-made tables.

def be(values, dtype):
    return np.asarray(values).astype(dtype).tobytes()


def read_floats(path):
    return ours(path)[2]


def nocompress_i16(path, shape, tile, tiles):
    rows, heap = fb.one_tile_per_row(tiles)
    zcards = fb.zimage_cards(16, shape, "NOCOMPRESS", tile)
    return fb.compressed_file(path, zcards, [("COMPRESSED_DATA", "1PB")], rows, heap)


def test_edge_tiles_are_placed(tmp_path):
    image = np.arange(5 * 7).reshape(5, 7)
    tiles = [be(image[y:y + 2, x:x + 3], ">i2") for y in range(0, 5, 2) for x in range(0, 7, 3)]
    path = nocompress_i16(tmp_path / "edges.fits", (5, 7), (2, 3), tiles)
    assert np.array_equal(read_floats(path), image)


def test_q_descriptors_and_whole_row_default_tiles(tmp_path):
    image = np.arange(12).reshape(3, 4) - 5
    heap = b"".join(be(row, ">i2") for row in image)
    rows = [fb.q_descriptor(8, 8 * i) for i in range(3)]
    path = fb.compressed_file(tmp_path / "q.fits", fb.zimage_cards(16, (3, 4), "NOCOMPRESS"),
                              [("compressed_data ", "1QB(8)")], rows, heap)
    assert np.array_equal(read_floats(path), image)


@pytest.mark.parametrize("column,form", [("GZIP_COMPRESSED_DATA", "1PB"), ("UNCOMPRESSED_DATA", "1PE")])
def test_fallback_columns(tmp_path, column, form):
    # Tiles with an empty compressed array come from the fall-back column as stored: floats,
    # ZSCALE not applied.
    tiles = [np.array([1.5, -2.25], ">f4").tobytes(), np.array([3.0, np.nan], ">f4").tobytes()]
    if column == "GZIP_COMPRESSED_DATA":
        tiles = [zlib.compress(tile) for tile in tiles]
    rows, heap = fb.one_tile_per_row(tiles, element_size=1 if form == "1PB" else 4)
    rows = [fb.p_descriptor(0, 0) + row for row in rows]
    zcards = fb.zimage_cards(-32, (2, 2), "RICE_1") + ["ZSCALE  = 10.0"]
    path = fb.compressed_file(tmp_path / "fallback.fits", zcards, [("COMPRESSED_DATA", "1PB"), (column, form)], rows, heap)
    assert np.array_equal(read_floats(path), [[1.5, -2.25], [3.0, np.nan]], equal_nan=True)


@pytest.mark.parametrize("zbitpix,expected", [(16, [np.nan, 5, np.nan, 8]), (8, [7, 5, 7, 8])])
def test_zblank_column(tmp_path, zbitpix, expected):
    tiles = [be([7, 5], ">i2" if zbitpix == 16 else ">u1"), be([7, 8], ">i2" if zbitpix == 16 else ">u1")]
    rows, heap = fb.one_tile_per_row(tiles)
    rows = [row + be([7], ">i4") for row in rows]
    zcards = fb.zimage_cards(zbitpix, (2, 2), "NOCOMPRESS")
    path = fb.compressed_file(tmp_path / "zblank.fits", zcards, [("COMPRESSED_DATA", "1PB"), ("ZBLANK", "1J")], rows, heap)
    assert np.array_equal(read_floats(path).ravel(), np.array(expected, np.float32), equal_nan=True)


def test_zscale_zzero_columns_restore_quantized_values(tmp_path):
    tiles = [be([1, -2], ">i4"), be([3, 4], ">i4")]
    rows, heap = fb.one_tile_per_row(tiles)
    rows = [row + be([scale], ">f8") + be([zero], ">f8") for row, scale, zero in zip(rows, [0.5, 2.0], [10.0, -1.0])]
    zcards = fb.zimage_cards(-32, (2, 2), "NOCOMPRESS") + ["ZQUANTIZ= 'NO_DITHER'"]
    columns = [("COMPRESSED_DATA", "1PB"), ("ZSCALE", "1D"), ("ZZERO", "1D")]
    path = fb.compressed_file(tmp_path / "zscale.fits", zcards, columns, rows, heap)
    assert np.array_equal(read_floats(path), [[10.5, 9.0], [5.0, 7.0]])


def simple_table(tmp_path, zcards=None, columns=(("COMPRESSED_DATA", "1PB"),), tiles=None, rows=None, heap=b"",
                 shape=(2, 2), zbitpix=16, codec="NOCOMPRESS", extra=()):
    if tiles is not None:
        rows, heap = fb.one_tile_per_row(tiles)
    if rows is None:
        rows, heap = fb.one_tile_per_row([be([1, 2], ">i2"), be([3, 4], ">i2")])
    zc = fb.zimage_cards(zbitpix, shape, codec) if zcards is None else zcards
    return fb.compressed_file(tmp_path / "table.fits", list(zc) + list(extra), list(columns), rows, heap)


def replace_card(path, old, new):
    raw = path.read_bytes()
    old_card, new_card = fb.card(old), fb.card(new)
    assert raw.count(old_card) == 1
    path.write_bytes(raw.replace(old_card, new_card))
    return path


ERROR_CASES = [
    ("missing ZCMPTYPE", lambda t: simple_table(t, zcards=fb.zimage_cards(16, (2, 2), "X")[:-1]),
     "malformed FITS: missing ZCMPTYPE"),
    ("lower-case codec", lambda t: simple_table(t, codec="rice_1"), "unsupported FITS: rice_1 tile compression"),
    ("rice block size", lambda t: simple_table(t, codec="RICE_1", extra=["ZNAME1  = 'blocksize'", "ZVAL1   = 0"]),
     "malformed FITS: invalid Rice BLOCKSIZE"),
    ("rice bytepix", lambda t: simple_table(t, codec="RICE_1", extra=["ZNAME1  = 'BYTEPIX'", "ZVAL1   = 8"]),
     "unsupported FITS: Rice BYTEPIX 8"),
    ("table size", lambda t: replace_card(simple_table(t), "PCOUNT  =                    8", "PCOUNT  = -8"),
     "malformed FITS: implausible table size"),
    ("theap", lambda t: simple_table(t, extra=["THEAP   = -1"]), "malformed FITS: invalid THEAP"),
    ("missing tform", lambda t: replace_card(simple_table(t), "TFORM1  = '1PB'", "TFORM1  = 1"),
     "malformed FITS: missing TFORM1"),
    ("invalid tform", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "1P")]), "malformed FITS: invalid TFORM1"),
    ("unknown tform letter", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "1PB"), ("X", "2Z")]),
     "malformed FITS: invalid TFORM2"),
    ("columns overrun", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "1PB"), ("ZSCALE", "1D")]),
     "malformed FITS: table columns overrun NAXIS1"),
    ("no compressed column", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "2J")]),
     "malformed FITS: compressed image without a COMPRESSED_DATA column"),
    ("zero tile", lambda t: simple_table(t, extra=["ZTILE1  = 0"]), "malformed FITS: invalid ZTILEn"),
    ("fewer tiles", lambda t: simple_table(t, tiles=[be([1, 2], ">i2")]),
     "malformed FITS: compressed image has fewer tiles than its size needs"),
    ("tile count overflow", lambda t: simple_table(t, zcards=fb.zimage_cards(16, (2**62, 2**62, 1, 2, 2), "NOCOMPRESS")),
     "malformed FITS: implausible tile count"),
    ("implausibly large", lambda t: simple_table(t, shape=(30000, 30000), tiles=[b"\0" * 4],
                                                 extra=["ZTILE1  = 30000", "ZTILE2  = 30000"]),
     "malformed FITS: compressed image is implausibly large for its table"),
    ("implausible tile", lambda t: simple_table(t, codec="GZIP_1", shape=(2000, 2000), zbitpix=8,
                                                tiles=[zlib.compress(b"\0" * 64)], extra=["ZTILE2  = 2000"]),
     "malformed FITS: implausible tile size"),
    ("truncated table", lambda t: t.joinpath("cut.fits").write_bytes(simple_table(t).read_bytes()[:2 * 2880 + 10]) and t / "cut.fits",
     "malformed FITS: data runs past EOF"),
    ("array type", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "1PZ")]), "malformed FITS: invalid array type"),
    ("negative count", lambda t: simple_table(t, rows=[fb.p_descriptor(-1, 0), fb.p_descriptor(4, 0)], heap=b"\0" * 4),
     "malformed FITS: invalid heap descriptor"),
    ("past the heap", lambda t: simple_table(t, rows=[fb.p_descriptor(4, 0), fb.p_descriptor(4, 2)], heap=b"\0" * 4),
     "malformed FITS: heap descriptor runs past the heap"),
    ("no data", lambda t: simple_table(t, rows=[fb.p_descriptor(4, 0), fb.p_descriptor(0, 0)], heap=b"\0" * 4),
     "malformed FITS: tile 2 holds no data"),
    ("rice ends early", lambda t: simple_table(t, codec="RICE_1", tiles=[b"\0\0\0\0\xff", b"\0"]),
     "malformed FITS: Rice tile ends early"),
    ("gzip garbage", lambda t: simple_table(t, codec="GZIP_1", tiles=[b"garbage!", b"garbage!"]),
     "malformed FITS: GZIP tile: incorrect header check"),
    ("gzip truncated", lambda t: simple_table(t, codec="GZIP_1", tiles=[zlib.compress(b"\0" * 4)[:-3]] * 2),
     "malformed FITS: GZIP tile: stream ends early"),
    ("plio bytes", lambda t: simple_table(t, codec="PLIO_1"), "malformed FITS: PLIO_1 data must be 16-bit words"),
    ("plio short", lambda t: simple_table(t, codec="PLIO_1", columns=[("COMPRESSED_DATA", "1PI")],
                                          rows=[fb.p_descriptor(2, 0)] * 2, heap=b"\0\0\0\0"),
     "malformed FITS: PLIO line list ends early"),
    ("size mismatch", lambda t: simple_table(t, tiles=[b"\0" * 5] * 2), "malformed FITS: tile size does not match its pixel count"),
    ("3-byte samples", lambda t: simple_table(t, tiles=[b"\0" * 6] * 2), "malformed FITS: tile holds 3-byte samples"),
    ("uncompressed type", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "1PB"), ("UNCOMPRESSED_DATA", "1PA")],
                                                 rows=[fb.p_descriptor(0, 0) + fb.p_descriptor(2, 0)] * 2, heap=b"ab"),
     "malformed FITS: unsupported UNCOMPRESSED_DATA type"),
    ("zscale column type", lambda t: simple_table(t, zbitpix=-32, codec="RICE_1", columns=[("COMPRESSED_DATA", "1PB"), ("ZSCALE", "1A")],
                                                  rows=[fb.p_descriptor(5, 0) + b"x"] * 2, heap=b"\0\0\0\0\0"),
     "malformed FITS: unsupported ZSCALE column type"),
    ("floats in integer image", lambda t: simple_table(t, columns=[("COMPRESSED_DATA", "1PB"), ("UNCOMPRESSED_DATA", "1PE")],
                                                       rows=[fb.p_descriptor(0, 0) + fb.p_descriptor(2, 0)] * 2, heap=b"\0" * 8),
     "malformed FITS: integer image tile holds floating-point data"),
    ("integers without zscale", lambda t: simple_table(t, zbitpix=-32, codec="RICE_1", tiles=[b"\0\0\0\0\0"] * 2),
     "malformed FITS: floating-point tile holds integers but no ZSCALE to restore them"),
]


@pytest.mark.parametrize("name,make,text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_error_texts(tmp_path, name, make, text):
    path = make(tmp_path)
    with pytest.raises(ValueError) as failure:
        vt.fits_read(str(path))
    assert str(failure.value) == text


def test_rice_codec_aliases_and_parameters(tmp_path):
    # A one-block tile of two 16-bit pixels: start 5, code 0 (all equal), so both are 5.
    tile = struct.pack(">h", 5) + b"\x00"
    path = simple_table(tmp_path, codec="RICE_ONE", tiles=[tile, tile],
                        extra=["ZNAME1  = 'BYTEPIX'", "ZVAL1   = 2", "ZNAME2  = 'blocksize'", "ZVAL2   = 16"])
    assert np.array_equal(read_floats(path), [[5, 5], [5, 5]])
