"""Compressed, byte-shuffled, split and checksummed data blocks, written with zlib, lz4,
zstandard and hashlib."""

import itertools
import os
import zlib

import numpy as np
import pytest

import vantu_testing
import xisf_builder as xb

ARRAY = np.arange(4 * 5 * 3, dtype=np.uint16).reshape(4, 5, 3) * 1009
PLAIN = xb.sample_bytes(ARRAY, "UInt16")


def read(tmp_path, raw):
    path = tmp_path / "image.xisf"
    path.write_bytes(raw)
    return vantu_testing.xisf_read(str(path), False)


def rgb_file(stored, attributes, placement="attachment"):
    return xb.image_file(ARRAY, "UInt16", colour_space="RGB", stored=stored, attributes=attributes, placement=placement)


@pytest.mark.parametrize("codec, item_size, pieces",
                         list(itertools.product(["zlib", "lz4", "lz4hc", "zstd"], [None, 2, 3, 1000], [1, 3])))
def test_codecs_shuffles_and_sub_blocks(tmp_path, codec, item_size, pieces):
    stored, attributes = xb.compress(PLAIN, codec, item_size, pieces)
    result = read(tmp_path, rgb_file(stored, attributes))
    assert result["samples"] == PLAIN


def test_shuffled_big_endian_samples(tmp_path):
    big = xb.sample_bytes(ARRAY, "UInt16", "big")
    stored, attributes = xb.compress(big, "zstd", 2)
    raw = xb.image_file(ARRAY, "UInt16", colour_space="RGB", byte_order="big", stored=stored, attributes=attributes)
    assert read(tmp_path, raw)["samples"] == PLAIN


def test_sub_block_stored_raw(tmp_path):
    noise = os.urandom(len(PLAIN))
    head, _ = xb.compress(noise[:40], "lz4")
    stored = head + noise[40:]
    attributes = {"compression": f"lz4:{len(noise)}", "subblocks": f"{len(head)},40:{len(noise) - 40},{len(noise) - 40}"}
    assert read(tmp_path, rgb_file(stored, attributes))["samples"] == noise


@pytest.mark.parametrize("algorithm", ["sha1", "sha-1", "sha256", "sha-256", "sha512", "sha-512", "sha3-256", "sha3-512"])
def test_every_digest_verifies(tmp_path, algorithm):
    result = read(tmp_path, rgb_file(PLAIN, {"checksum": xb.checksum(PLAIN, algorithm)}))
    assert result["samples"] == PLAIN


def test_digest_forms(tmp_path):
    name, digest = xb.checksum(PLAIN).split(":")
    assert read(tmp_path, rgb_file(PLAIN, {"checksum": f" {name}: {digest.upper()} "}))["samples"] == PLAIN
    stored, attributes = xb.compress(PLAIN, "zlib", 2)
    compressed = rgb_file(stored, {**attributes, "checksum": xb.checksum(stored, "sha256")})
    assert read(tmp_path, compressed)["samples"] == PLAIN
    inline = rgb_file(PLAIN, {"checksum": xb.checksum(PLAIN)}, placement="inline:base64")
    assert read(tmp_path, inline)["samples"] == PLAIN


def mismatch(expected, data, algorithm="sha1"):
    return f"malformed XISF: checksum mismatch: expected {expected}, got {xb.checksum(data, algorithm).split(':')[1]}"


STORED_ZLIB, ZLIB_ATTRIBUTES = xb.compress(PLAIN, "zlib")
N = len(PLAIN)

BLOCK_CASES = [
    ("descriptor parts", PLAIN, {"compression": "zlib"}, "malformed XISF: invalid compression descriptor zlib"),
    ("codec case", PLAIN, {"compression": f"ZLIB:{N}"}, "unsupported XISF: compression codec ZLIB"),
    ("codec suffix", PLAIN, {"compression": f"lzma+sh:{N}:2"}, "unsupported XISF: compression codec lzma"),
    ("missing item size", PLAIN, {"compression": f"zlib+sh:{N}"},
     f"malformed XISF: missing shuffle item size in zlib+sh:{N}"),
    ("unexpected parameter", PLAIN, {"compression": f"zlib:{N}:4"},
     f"malformed XISF: unexpected compression parameter in zlib:{N}:4"),
    ("declared size", PLAIN, {"compression": "zlib:1000"},
     f"malformed XISF: declared uncompressed size 1000 does not match the expected {N}"),
    ("sub-block item", STORED_ZLIB, {**ZLIB_ATTRIBUTES, "subblocks": f"{len(STORED_ZLIB)},{N}:"},
     f"malformed XISF: invalid compression subblocks {len(STORED_ZLIB)},{N}:"),
    ("sub-block number", STORED_ZLIB, {**ZLIB_ATTRIBUTES, "subblocks": "100,200,300"},
     "malformed XISF: invalid unsigned integer 200,300"),
    ("sub-block sums", STORED_ZLIB, {**ZLIB_ATTRIBUTES, "subblocks": f"1,{N}"},
     f"malformed XISF: subblocks hold 1 compressed and {N} uncompressed bytes; the block holds {len(STORED_ZLIB)} "
     f"and should expand to {N}"),
    ("item size zero", STORED_ZLIB, {"compression": f"zlib+sh:{N}:0"}, "malformed XISF: shuffle item size is zero"),
    ("overlong zlib", zlib.compress(PLAIN + b"x"), {"compression": f"zlib:{N}"},
     f"malformed XISF: decompressed {N + 1} bytes; expected {N}"),
    ("short zstd", xb.compress(PLAIN[:-2], "zstd")[0], {"compression": f"zstd:{N}"},
     f"malformed XISF: decompressed {N - 2} bytes; expected {N}"),
    ("corrupt zlib", b"\x78\x9c\xff\xff\xff" + bytes(20), {"compression": f"zlib:{N}"},
     "I/O error: invalid block type"),
    ("corrupt lz4", b"\xf0" + bytes(10), {"compression": f"lz4:{N}"},
     "malformed XISF: invalid LZ4 block: malformed input or output larger than declared"),
    ("corrupt zstd", b"\x28\xb5\x2f\xfd" + bytes(10), {"compression": f"zstd:{N}"},
     "I/O error: zstd stream is truncated"),
    ("no colon", PLAIN, {"checksum": "sha1"}, "malformed XISF: invalid checksum sha1"),
    ("algorithm case", PLAIN, {"checksum": "SHA1:00"}, "unsupported XISF: checksum algorithm SHA1"),
    ("md5", PLAIN, {"checksum": "md5:00"}, "unsupported XISF: checksum algorithm md5"),
    ("short digest", PLAIN, {"checksum": "sha1:ABC"}, mismatch("ABC", PLAIN)),
    ("digest of samples", STORED_ZLIB, {**ZLIB_ATTRIBUTES, "checksum": xb.checksum(PLAIN)},
     mismatch(xb.checksum(PLAIN).split(":")[1], STORED_ZLIB)),
    ("checksum before codec", b"\xf0" + bytes(10), {"compression": f"lz4:{N}", "checksum": "sha1:00"},
     mismatch("00", b"\xf0" + bytes(10))),
]


@pytest.mark.parametrize("name, stored, attributes, message", BLOCK_CASES, ids=[c[0] for c in BLOCK_CASES])
def test_block_errors(tmp_path, name, stored, attributes, message):
    with pytest.raises(ValueError) as failure:
        read(tmp_path, rgb_file(stored, attributes))
    assert str(failure.value) == message
