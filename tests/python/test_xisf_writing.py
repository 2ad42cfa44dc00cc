"""The XISF writer: the exact file layout, read-back with our reader and with xml.etree +
NumPy, header alignment, the refusals, and the compressed and checksummed block encodings
checked with Python's own codecs and hashlib."""

import hashlib
import re
import struct
import xml.etree.ElementTree as ET
import zlib

import lz4.block
import numpy as np
import pytest
import zstandard

import vantu_testing

NS = "{http://www.pixinsight.com/xisf}"
TIME = re.compile(rb'id="XISF:CreationTime" type="TimePoint" value="(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"')


def write(tmp_path, samples, width, height, channels=1, cards=(), bounds=None, codec=None, level=None,
          shuffle=False, checksum=None, name="out.xisf"):
    path = tmp_path / name
    data = np.ascontiguousarray(samples, np.float32).tobytes()
    vantu_testing.xisf_write_file(str(path), width, height, channels, data, list(cards), bounds, codec, level,
                                  shuffle, checksum)
    return path.read_bytes()


def split(raw):
    assert raw[:8] == b"XISF0100" and raw[12:16] == b"\0\0\0\0"
    length = struct.unpack_from("<I", raw, 8)[0]
    header = raw[16:16 + length].rstrip(b" ")
    return length, header, ET.fromstring(header)


def image_of(root):
    return root.find(NS + "Image")


def block_of(raw, image):
    _, position, size = image.get("location").split(":")
    return raw[int(position):int(position) + int(size)]


def test_golden_gray_3x2(tmp_path):
    samples = [0, 0.25, 0.5, 0.75, 1, 0.125]
    cards = [("OBJECT", "String", "M31 'core'", "target"), ("EXPTIME", "Float", 1.5, ""),
             ("GAIN", "Integer", -3, "e"), ("ROTATED", "Logical", True, "a & b <c>")]
    raw = write(tmp_path, samples, 3, 2, cards=cards)
    stamp = TIME.search(raw).group(1).decode()
    header = (
        '<?xml version="1.0" encoding="UTF-8"?><xisf version="1.0" xmlns="http://www.pixinsight.com/xisf"'
        ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
        ' xsi:schemaLocation="http://www.pixinsight.com/xisf http://pixinsight.com/xisf/xisf-1.0.xsd">'
        '<Image geometry="3:2:1" sampleFormat="Float32" bounds="0:1" colorSpace="Gray" pixelStorage="Planar"'
        ' location="attachment:4096:24">'
        '<FITSKeyword name="OBJECT" value="&apos;M31 &apos;&apos;core&apos;&apos;&apos;" comment="target"/>'
        '<FITSKeyword name="EXPTIME" value="1.500000000000E0" comment=""/>'
        '<FITSKeyword name="GAIN" value="-3" comment="e"/>'
        '<FITSKeyword name="ROTATED" value="T" comment="a &amp; b &lt;c&gt;"/>'
        '</Image><Metadata>'
        f'<Property id="XISF:CreationTime" type="TimePoint" value="{stamp}"/>'
        '<Property id="XISF:CreatorApplication" type="String">vantu-xisf 0.4.0</Property>'
        '<Property id="XISF:CreatorOS" type="String">Linux</Property>'
        '<Property id="XISF:BlockAlignmentSize" type="UInt16" value="4096"/>'
        '</Metadata></xisf>').encode()
    expected = (b"XISF0100" + struct.pack("<I", 4080) + b"\0" * 4 + header + b" " * (4080 - len(header))
                + np.array(samples, "<f4").tobytes())
    assert raw == expected
    assert len(raw) == 4096 + 24


def test_rgb_reads_back_with_our_reader_and_numpy(tmp_path):
    rng = np.random.default_rng(3)
    pixels = rng.normal(100, 30, (4, 5, 3)).astype(np.float32)
    pixels[1, 2, 0] = np.nan
    cards = [("OBJECT", "String", "NGC 7000", "North America"), ("HISTORY", "String", "one", ""),
             ("HISTORY", "String", "two", ""), ("XBINNING", "Integer", 2, "")]
    raw = write(tmp_path, pixels, 5, 4, 3, cards=cards)
    _, _, root = split(raw)
    image = image_of(root)
    assert image.get("geometry") == "5:4:3" and image.get("colorSpace") == "RGB"
    finite = pixels[np.isfinite(pixels)]
    assert [float(b) for b in image.get("bounds").split(":")] == [float(finite.min()), float(finite.max())]
    planes = np.frombuffer(block_of(raw, image), "<f4").reshape(3, 4, 5)
    np.testing.assert_array_equal(planes, np.moveaxis(pixels, 2, 0))
    assert [(k.get("name"), k.get("value")) for k in image.findall(NS + "FITSKeyword")] == [
        ("OBJECT", "'NGC 7000'"), ("HISTORY", "'one'"), ("HISTORY", "'two'"), ("XBINNING", "2")]

    ours = vantu_testing.xisf_read(str(tmp_path / "out.xisf"), True)
    assert (ours["width"], ours["height"], ours["channels"], ours["form"]) == (5, 4, 3, "F32")
    np.testing.assert_array_equal(np.frombuffer(ours["samples"], np.float32).reshape(3, 4, 5), planes)
    assert ours["cards"][:4] == [("OBJECT", ("String", "NGC 7000")), ("HISTORY", ("String", "one")),
                                 ("HISTORY", ("String", "two")), ("XBINNING", ("Integer", 2))]


@pytest.mark.parametrize("samples, bounds", [
    ([5.0] * 6, "5:6"),
    ([np.nan, np.inf, -np.inf, np.nan, np.nan, np.nan], "0:1"),
    ([2, 7, 2, 7, np.nan, 2], "2:7"),
    ([2.0 ** 25] * 6, "33554432:33554433"),
    ([-2.0 ** 24] * 6, "-16777216:-16777215"),
])
def test_computed_bounds(tmp_path, samples, bounds):
    _, _, root = split(write(tmp_path, samples, 3, 2))
    assert image_of(root).get("bounds") == bounds


def test_given_bounds_and_number_texts(tmp_path):
    cards = [("A", "Float", 1e-300, ""), ("B", "Float", 123456789.0, ""), ("C", "Float", -0.0, ""),
             ("D", "Float", 0.0025, ""), ("E", "Raw", "(1, 2)", "")]
    _, _, root = split(write(tmp_path, [0.5] * 6, 3, 2, cards=cards, bounds=(0.25, 1e20)))
    image = image_of(root)
    assert image.get("bounds") == "0.25:100000000000000000000"
    assert [k.get("value") for k in image.findall(NS + "FITSKeyword")] == [
        "1.000000000000E-300", "1.234567890000E8", "-0.000000000000E0", "2.500000000000E-3", "(1, 2)"]


def test_header_ending_on_the_boundary(tmp_path):
    base_length = len(split(write(tmp_path, [0] * 6, 3, 2, cards=[("NOTE", "String", "", "")]))[1])
    fill = 8192 - 16 - base_length
    exact = write(tmp_path, [0] * 6, 3, 2, cards=[("NOTE", "String", "", "x" * fill)])
    length, header, root = split(exact)
    assert length == len(header) == 8192 - 16
    assert image_of(root).get("location") == "attachment:8192:24" and len(exact) == 8192 + 24
    over = write(tmp_path, [0] * 6, 3, 2, cards=[("NOTE", "String", "", "x" * (fill + 1))])
    length, header, root = split(over)
    # the longer location text ("12288" for "8192") is part of the rebuilt header
    assert length == 12288 - 16 and len(header) == 8192 - 16 + 2
    assert image_of(root).get("location") == "attachment:12288:24"
    np.testing.assert_array_equal(np.frombuffer(block_of(over, image_of(root)), "<f4"), np.zeros(6))


@pytest.mark.parametrize("width, height, channels, count, cards, options, message", [
    (0, 2, 1, 0, [], {}, "malformed XISF: implausible image dimensions"),
    (2 ** 32, 2 ** 32, 3, 1, [], {}, "malformed XISF: image dimensions overflow"),
    (3, 2, 1, 5, [], {}, "malformed XISF: pixel buffer has 5 samples; expected 6"),
    (3, 2, 1, 6, [("object", "Integer", 1, "")], {}, 'malformed XISF: invalid FITS keyword "object"'),
    (3, 2, 1, 6, [("NAXIS2", "Integer", 1, "")], {}, "malformed XISF: NAXIS2 is managed by the XISF writer"),
    (3, 2, 1, 6, [("CHECKSUM", "String", "x", "")], {}, "malformed XISF: CHECKSUM is managed by the XISF writer"),
    (3, 2, 1, 6, [("OBJECT", "String", "a", ""), ("OBJECT", "String", "b", "")], {},
     "malformed XISF: duplicate FITS header OBJECT"),
    (3, 2, 1, 6, [("GAIN", "Float", float("nan"), "")], {}, "malformed XISF: non-finite FITS header GAIN"),
    (3, 2, 1, 6, [("NOTE", "String", "bell\x07", "")], {},
     "malformed XISF: FITS header NOTE holds text that XML cannot carry"),
    (3, 2, 1, 6, [("NOTE", "Integer", 1, "\ufffe")], {},
     "malformed XISF: FITS header NOTE holds text that XML cannot carry"),
    (3, 2, 1, 6, [], {"bounds": (1, 1)}, "malformed XISF: bounds 1:1 do not describe a range"),
    (3, 2, 1, 6, [], {"bounds": (0, float("nan"))}, "malformed XISF: bounds 0:NaN do not describe a range"),
    (3, 2, 1, 6, [], {"codec": "zlib", "level": 10}, "malformed XISF: compression level 10 is outside the range of Zlib"),
    (3, 2, 1, 6, [], {"codec": "zstd", "level": 0}, "malformed XISF: compression level 0 is outside the range of Zstd"),
    (3, 2, 1, 6, [], {"codec": "lz4", "level": 1}, "malformed XISF: compression level 1 is outside the range of Lz4"),
    (3, 2, 1, 6, [], {"codec": "lz4hc"}, "unsupported XISF: LZ4HC compression is not available for writing"),
])
def test_refusals_leave_no_file(tmp_path, width, height, channels, count, cards, options, message):
    data = np.zeros(count, np.float32).tobytes()
    with pytest.raises(ValueError) as raised:
        vantu_testing.xisf_write_file(str(tmp_path / "out.xisf"), width, height, channels, data, cards,
                                      options.get("bounds"), options.get("codec"), options.get("level"), False, None)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []



def unshuffle(data, item):
    count = len(data) // item
    return bytes(np.frombuffer(data[:count * item], np.uint8).reshape(item, count).T.tobytes()) + data[count * item:]


DECODERS = {
    "zlib": lambda data, size: zlib.decompress(data),
    "lz4": lambda data, size: lz4.block.decompress(data, uncompressed_size=size),
    "zstd": lambda data, size: zstandard.ZstdDecompressor().decompress(data, max_output_size=size),
}


@pytest.mark.parametrize("codec, level, shuffle, normalized", [
    ("zlib", None, False, "67"), ("zlib", 9, True, "100"), ("zlib", 1, False, "12"),
    ("lz4", None, True, None), ("zstd", None, False, "10"), ("zstd", 22, True, "100"),
])
@pytest.mark.parametrize("checksum", [None, "sha-256", "sha3-512"])
def test_compressed_blocks_decode_with_python_codecs(tmp_path, codec, level, shuffle, normalized, checksum):
    pixels = np.tile(np.arange(64, dtype=np.float32), (32, 3))  # 32 × 64 RGB, compressible
    raw = write(tmp_path, pixels, 64, 32, 3, codec=codec, level=level, shuffle=shuffle, checksum=checksum)
    _, _, root = split(raw)
    image = image_of(root)
    fields = image.get("compression").split(":")
    name = codec + ("+sh" if shuffle else "")
    assert fields == ([name, str(pixels.nbytes), "4"] if shuffle else [name, str(pixels.nbytes)])
    assert image.get("subblocks") is None
    stored = block_of(raw, image)
    plain = DECODERS[codec](stored, pixels.nbytes)
    if shuffle:
        plain = unshuffle(plain, 4)
    np.testing.assert_array_equal(np.frombuffer(plain, "<f4").reshape(3, 32, 64),
                                  np.moveaxis(pixels.reshape(32, 64, 3), 2, 0))
    properties = {p.get("id"): p for p in root.find(NS + "Metadata")}
    assert properties["XISF:CompressionCodecs"].text == name
    level_property = properties.get("XISF:CompressionLevel")
    assert (level_property.get("value") if level_property is not None else None) == normalized
    if checksum:
        algorithm, digest = image.get("checksum").split(":")
        assert algorithm == checksum
        assert digest == hashlib.new(checksum.replace("-", "").replace("sha3", "sha3_"), stored).hexdigest()
        assert properties["XISF:ChecksumAlgorithms"].text == checksum
    else:
        assert image.get("checksum") is None and "XISF:ChecksumAlgorithms" not in properties
    ours = vantu_testing.xisf_read(str(tmp_path / "out.xisf"), False)
    assert np.frombuffer(ours["samples"], np.float32).tobytes() == plain


@pytest.mark.parametrize("checksum", ["sha-1", "sha-256", "sha-512", "sha3-256", "sha3-512"])
def test_checksum_of_raw_block(tmp_path, checksum):
    pixels = np.random.default_rng(5).random((6, 7), np.float32)
    raw = write(tmp_path, pixels, 7, 6, checksum=checksum)
    _, _, root = split(raw)
    image = image_of(root)
    algorithm, digest = image.get("checksum").split(":")
    assert digest == hashlib.new(algorithm.replace("-", "").replace("sha3", "sha3_"), block_of(raw, image)).hexdigest()
    assert image.get("compression") is None
    vantu_testing.xisf_read(str(tmp_path / "out.xisf"), False)  # verifies the checksum


def test_noise_that_does_not_shrink_is_stored_plain(tmp_path):
    noise = np.random.default_rng(9).integers(0, 2 ** 32, 400, dtype=np.uint32).view(np.float32)
    noise = np.where(np.isfinite(noise), noise, 0).astype(np.float32)
    raw = write(tmp_path, noise, 20, 20, codec="lz4")
    _, _, root = split(raw)
    image = image_of(root)
    assert image.get("compression") is None
    properties = {p.get("id") for p in root.find(NS + "Metadata")}
    assert "XISF:CompressionCodecs" not in properties and "XISF:CompressionLevel" not in properties
    assert block_of(raw, image) == noise.astype("<f4").tobytes()
