"""Numeric vector and matrix properties held in data blocks (read through the test module)."""

import base64
import struct

import numpy as np
import pytest

import vantu_testing
import xisf_builder as xb


def unit_with(tmp_path, properties, blocks=(), metadata=""):
    element, _ = xb.image_element(np.zeros((1, 1), np.uint8), "UInt8", placement="inline:hex", children=properties)
    path = tmp_path / "props.xisf"
    path.write_bytes(xb.monolithic(xb.document(f"<Metadata>{metadata}</Metadata>" + element), list(blocks)))
    return path


def prop(key, type_name, data, encoding="base64", **attributes):
    attrs = "".join(f' {k}="{v}"' for k, v in attributes.items())
    text = base64.b64encode(data).decode() if encoding == "base64" else data.hex()
    return f'<Property id="{key}" type="{type_name}" location="inline:{encoding}"{attrs}>{text}</Property>'


def read(path, key, accessor="array", first=None, second=None):
    return vantu_testing.xisf_property_array(str(path), key, accessor, first, second)


def test_vectors_and_matrices(tmp_path):
    f64 = struct.pack("<2d", 1.5, -2.0)
    path = unit_with(tmp_path, prop("v", "Vector", f64, length="+2")
                     + prop("m", " F32Matrix ", struct.pack("<9f", *range(9)), encoding="hex", rows="3", columns="3")
                     + prop("u", "UI64Vector", struct.pack("<Q", 2**64 - 1), length="1")
                     + prop("b", "I16Vector", b"\xff\xfe", length="1", byteOrder="big")
                     + prop("c", "ByteArray", b"\x01\x02\x03", length="3")
                     + '<Property id="a" type="F64Vector" length="2" location="@BLOCK0@"/>'
                     + '<Property id="e" type="I8Matrix" rows="1" columns="2" location="embedded">'
                     '<Data encoding="hex">80 7f</Data></Property>', [f64])
    assert read(path, "v") == ([1.5, -2.0], 2, 1)
    assert read(path, "m", "matrix", 3, 3) == ([float(i) for i in range(9)], 3, 3)
    assert read(path, "u") == ([18446744073709551616.0], 1, 1)
    assert read(path, "b") == ([-2.0], 1, 1)
    assert read(path, "c", "vector", 3) == ([1.0, 2.0, 3.0], 3, 1)
    assert read(path, "a", "vector") == ([1.5, -2.0], 2, 1)
    assert read(path, "e", "matrix", 2) == ([-128.0, 127.0], 1, 2)
    assert read(path, "missing") is None


def test_compressed_and_checksummed_values(tmp_path):
    data = struct.pack("<4d", 1, 2, 3, 4)
    stored, attributes = xb.compress(data, "zstd", 8)
    path = unit_with(tmp_path, prop("z", "F64Matrix", stored, rows="2", columns="2", checksum=xb.checksum(stored),
                                    **attributes))
    assert read(path, "z", "matrix", 2, 2) == ([1.0, 2.0, 3.0, 4.0], 2, 2)


F64 = struct.pack("<2d", 1, 2)
CASES = [
    ("f32matrix", prop("k", "f32matrix", F64, rows="1", columns="1"), "array", None, None,
     "k has type f32matrix, not a real vector or matrix"),
    ("complex", prop("k", "C64Vector", F64, length="1"), "array", None, None,
     "k has type C64Vector, not a real vector or matrix"),
    ("no type", '<Property id="k" location="inline:hex"/>', "array", None, None,
     "k has type , not a real vector or matrix"),
    ("length", prop("k", "Vector", F64, length="-2"), "array", None, None, "k has no valid length attribute"),
    ("length float", prop("k", "Vector", F64, length="2.0"), "array", None, None, "k has no valid length attribute"),
    ("no rows", prop("k", "Matrix", F64, columns="2"), "array", None, None, "k has no valid rows attribute"),
    ("too large", prop("k", "F64Matrix", F64, rows="4294967296", columns="4294967296"), "array", None, None,
     "k is too large"),
    ("size", prop("k", "Vector", F64, length="3"), "array", None, None,
     "k: malformed XISF: data block size 16 does not match the expected 24"),
    ("not loaded", '<Property id="k" type="Vector" length="1" location=" elsewhere:1 "/>', "array", None, None,
     "k: malformed XISF: data block elsewhere:1 was not loaded"),
    ("Data encoding", '<Property id="k" type="Vector" length="1" location="embedded"><Data>00</Data></Property>',
     "array", None, None, "k: malformed XISF: Data element has no encoding"),
    ("dimensions", prop("k", "Vector", F64, length="2"), "matrix", 2, None, "k has inconsistent dimensions"),
    ("length mismatch", prop("k", "Vector", F64, length="2"), "vector", 3, None, "k has an inconsistent length"),
    ("vector of matrix", prop("k", "Matrix", F64, rows="1", columns="2"), "vector", None, None,
     "k has an inconsistent length"),
]


@pytest.mark.parametrize("name, element, accessor, first, second, message", CASES, ids=[c[0] for c in CASES])
def test_property_problems(tmp_path, name, element, accessor, first, second, message):
    with pytest.raises(ValueError) as failure:
        read(unit_with(tmp_path, "", metadata=element), "k", accessor, first, second)
    assert str(failure.value) == message


def test_one_column_matrix_is_a_vector(tmp_path):
    path = unit_with(tmp_path, prop("k", "Matrix", F64, rows="2", columns="1"))
    assert read(path, "k", "vector", 2) == ([1.0, 2.0], 2, 1)
