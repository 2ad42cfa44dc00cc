"""One table of malformed monolithic files and the exact texts the reader shows for them."""

import struct

import pytest

import vantu_testing
import xisf_builder as xb

GOOD_IMAGE = '<Image geometry="2:1:1" sampleFormat="UInt8" location="inline:hex">0102</Image>'


def image(attributes='geometry="2:1:1" sampleFormat="UInt8" location="inline:hex"', content="0102"):
    return f"<Image {attributes}>{content}</Image>"


def doc(body):
    return xb.monolithic(xb.document(body))


def preamble(length, reserved=0, header=b""):
    return b"XISF0100" + struct.pack("<II", length, reserved) + header


M, U = "malformed XISF: ", "unsupported XISF: "
SPACE = 'x="0.64:0.30:0.15" y="0.33:0.60:0.06" Y="0.21:0.72:0.07"'

CASES = [
    # container
    ("short file", b"XISF0100\0\0\0", "not an XISF 1.0 file"),
    ("other signature", b"XISF0200" + bytes(8), "not an XISF 1.0 file"),
    ("reserved first", preamble(0, 1), M + "reserved preamble field is not zero"),
    ("zero length", preamble(0), M + "XML header length 0 is outside the supported range"),
    ("long header", preamble(16777217), M + "XML header length 16777217 is outside the supported range"),
    ("header past end", preamble(10, 0, b"<xisf/>"), M + "XML header runs past EOF"),
    ("xml in .xisf", b'<?xml version="1.0"?><xisf version="1.0"/>',
     U + "an XML header without the XISF0100 signature is a distributed unit, which is read only from a .xish "
     "header file opened by path"),
    ("no declaration", b"<xisf version='1.0'></xisf>", "not an XISF 1.0 file"),
    # XML document
    ("doctype", doc("").replace(b"<xisf", b"<!DOCTYPE xisf><xisf"), U + "XML document types"),
    ("entity", doc("&nbsp;"), M + "undefined XML entity &nbsp;"),
    ("entity outside", doc("").replace(b"<xisf", b"&bad;<xisf"), M + "undefined XML entity &bad;"),
    ("mismatched end", doc("<Metadata></Image>"), M + "invalid XML header: end tag </Image> does not match <Metadata>"),
    ("bad char reference", doc("&#xD800;"),
     M + "invalid XML reference: character reference to a character XML does not allow in &#xD800;"),
    ("duplicate attribute", doc('<Metadata a="1" a="2"/>'), M + "invalid XML attribute: duplicate attribute a"),
    ("unquoted attribute", doc("<Metadata a=1/>"), M + "invalid XML attribute: value of attribute a is not quoted"),
    ("attribute entity", doc('<Metadata a="&x;"/>'), M + "invalid XML attribute: undefined entity &x;"),
    ("deep nesting", doc("<a>" * 300), M + "invalid XML header: elements nested more than 256 deep"),
    ("no root", xb.monolithic(xb.XML_DECLARATION + "<XISF version='1.0'></XISF>"), M + "missing xisf root element"),
    ("version", xb.monolithic(xb.document("", root='<xisf version="1.00">')), U + 'XISF version Some("1.00")'),
    ("no version", xb.monolithic(xb.document("", root="<xisf>")), U + "XISF version None"),
    ("no images", doc("<Metadata><Image/></Metadata>"), M + "file contains no images"),
    # Image element
    ("no geometry", doc(image('sampleFormat="UInt8"')), M + "Image is missing geometry"),
    ("1-D", doc(image('geometry="100:50" sampleFormat="UInt8"')),
     U + 'image geometry Some("100:50"); only two-dimensional images are supported'),
    ("geometry piece", doc(image('geometry="-8:8:1" sampleFormat="UInt8"')), M + "invalid unsigned integer -8"),
    ("two channels", doc(image('geometry="100:50:2" sampleFormat="UInt8"')), U + "image geometry 100:50:2"),
    ("overflow", doc(image('geometry="4294967296:4294967296:1" sampleFormat="UInt8"')), M + "image dimensions overflow"),
    ("implausible", doc(image('geometry="50001:40000:1" sampleFormat="UInt8"')), M + "implausible image dimensions"),
    ("no format", doc(image('geometry="2:1:1"')), M + "Image is missing sampleFormat"),
    ("format", doc(image('geometry="2:1:1" sampleFormat=" UInt8"')), U + "sample format  UInt8"),
    ("storage", doc(image('geometry="2:1:1" sampleFormat="UInt8" pixelStorage="normal"')),
     M + "invalid pixel storage model normal"),
    ("complex lab", doc(image('geometry="2:1:3" sampleFormat="Complex64" colorSpace="CIELab"')),
     U + "complex CIELab image; complex images have no representable range"),
    ("gray rgb", doc(image('geometry="2:1:3" sampleFormat="UInt8"')), U + "3-channel Gray image"),
    ("lower rgb", doc(image('geometry="2:1:3" sampleFormat="UInt8" colorSpace="rgb"')), U + "3-channel rgb image"),
    ("complex", doc(image('geometry="1:1:1" sampleFormat="Complex32" location="inline:hex" checksum="x"',
                          "0000000000000000")), U + "complex samples; use read_complex_image"),
    ("reference", doc(image(content='0102<Reference ref=" nowhere "/>')), M + "Reference to undefined element nowhere"),
    ("reference bomb", doc('<Metadata><Property id="big" uid="a" type="String">' + "x" * 10000 + "</Property></Metadata>"
                           + image(content="0102" + '<Reference ref="a"/>' * 2000)),
     M + "Image elements copy more than the header holds"),
    ("property id", doc(image(content='0102<Property type="String"/>')), M + "Property is missing id"),
    ("property type", doc(image(content='0102<Property id="a"/>')), M + "Property is missing type"),
    ("keyword name", doc(image(content="0102<FITSKeyword value='1'/>")), M + "FITSKeyword is missing name"),
    ("cfa pattern", doc(image(content='0102<ColorFilterArray width="4" height="2"/>')),
     M + "ColorFilterArray is missing pattern"),
    ("cfa width", doc(image(content='0102<ColorFilterArray width="two" height="2" pattern="RGGB"/>')),
     M + "invalid unsigned integer two"),
    ("lab gamma", doc(image('geometry="1:1:3" sampleFormat="UInt8" colorSpace="CIELab" location="inline:hex"',
                            f'000000<RGBWorkingSpace gamma="0" {SPACE}/>')), M + "invalid RGBWorkingSpace gamma 0"),
    ("lab x", doc(image('geometry="1:1:3" sampleFormat="UInt8" colorSpace="CIELab" location="inline:hex"',
                        '000000<RGBWorkingSpace gamma="sRGB" x="0.64:0.30:0.15:" y="1:1:1" Y="1:1:1"/>')),
     M + "invalid RGBWorkingSpace x=0.64:0.30:0.15:"),
    ("lab singular", doc(image('geometry="1:1:3" sampleFormat="UInt8" colorSpace="CIELab" location="inline:hex"',
                               f'000000<RGBWorkingSpace gamma="SRGB" {SPACE}/>'
                               '<RGBWorkingSpace gamma="2" x="0.3:0.3:0.3" y="0.3:0.3:0.3" Y="1:1:1"/>')),
     M + "RGBWorkingSpace primaries do not define a valid space"),
    ("lab float", doc(image('geometry="1:1:3" sampleFormat="Float32" colorSpace="CIELab" location="inline:hex"',
                            "000000000000000000000000")), M + "floating-point CIELab image has no usable bounds"),
    # data blocks
    ("no location", doc(image('geometry="2:1:1" sampleFormat="UInt8"')), M + "data block has no location"),
    ("location case", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="Inline:hex"')),
     M + "invalid data block location Inline:hex"),
    ("attachment form", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="attachment:4096"')),
     M + "invalid attachment location attachment:4096"),
    ("attachment overflow",
     doc(image('geometry="2:1:1" sampleFormat="UInt8" location="attachment:18446744073709551615:2"')),
     M + "attachment range overflows"),
    ("attachment outside", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="attachment:0:2"')),
     M + "attachment 0:2 is outside the file"),
    ("external", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="path(/tmp/x.xisb)"')),
     M + "external data block path(/tmp/x.xisb) in a monolithic XISF file"),
    ("no Data", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="embedded"')),
     M + "embedded block has no Data element"),
    ("Data encoding", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="embedded"', "<Data>0102</Data>")),
     M + "Data is missing encoding"),
    ("base64", doc(image('geometry="1:1:1" sampleFormat="UInt8" location="inline:base64"', "QQ=A")),
     M + "invalid Base64 data block"),
    ("base16", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="inline:hex"', "414")),
     M + "invalid Base16 data block"),
    ("text encoding", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="inline:base32"')),
     U + "data block encoding base32"),
    ("byte order", doc(image('geometry="2:1:1" sampleFormat="UInt8" location="inline:hex" byteOrder="Big"')),
     M + "invalid byte order Big"),
    ("block size", doc(image('geometry="3:1:1" sampleFormat="UInt8" location="inline:hex"')),
     M + "data block size 2 does not match the expected 3"),
]


@pytest.mark.parametrize("name, raw, message", CASES, ids=[c[0] for c in CASES])
def test_malformed_file(tmp_path, name, raw, message):
    path = tmp_path / "bad.xisf"
    path.write_bytes(raw)
    with pytest.raises(ValueError) as failure:
        vantu_testing.xisf_read(str(path), False)
    assert str(failure.value) == message


def test_missing_file(tmp_path):
    with pytest.raises(ValueError, match="^I/O error: No such file or directory$"):
        vantu_testing.xisf_read(str(tmp_path / "none.xisf"), False)


@pytest.mark.parametrize("name", ["tiny.xisf", "tiny.xish"])
@pytest.mark.parametrize("size", [0, 15])
def test_short_files_are_not_xisf(tmp_path, name, size):
    path = tmp_path / name
    path.write_bytes(b"<?xml "[:size] + b" " * max(0, size - 6))
    with pytest.raises(ValueError, match="^not an XISF 1.0 file$"):
        vantu_testing.xisf_read(str(path), False)


def test_header_limits(tmp_path):
    body = xb.document(GOOD_IMAGE).encode()
    exact = preamble(len(body), 0, body)
    path = tmp_path / "exact.xisf"
    path.write_bytes(exact)
    assert vantu_testing.xisf_read(str(path), False)["samples"] == b"\x01\x02"
    # A header of 16 MiB exactly is read; the document is padded with blanks after the root.
    padded = body + b" " * (16777216 - len(body))
    path.write_bytes(preamble(16777216, 0, padded))
    assert vantu_testing.xisf_read(str(path), False)["samples"] == b"\x01\x02"


def test_zero_size_attachment_at_end_of_file(tmp_path):
    body = xb.document('<Metadata><Property id="empty" type="ByteArray" location="@BLOCK1@"/></Metadata>'
                       '<Image geometry="1:1:1" sampleFormat="UInt8" location="@BLOCK0@"/>')
    raw = xb.monolithic(body, [b"\x07", b""], align=1)
    assert raw.endswith(b"\x07") and f"attachment:{len(raw)}:0".encode() in raw
    path = tmp_path / "empty.xisf"
    path.write_bytes(raw)
    metadata = vantu_testing.xisf_read(str(path), True)["metadata"]
    assert metadata["metadata_properties"][0]["block"] == b"" and metadata["warnings"] == []
