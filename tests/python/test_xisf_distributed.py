"""Distributed units: .xish header files with their blocks in .xisb data-blocks files and
plain files, named by path(...) and url(file:...) locations."""

import os
import urllib.parse

import numpy as np
import pytest

import vantu_testing
import xisf_builder as xb

ARRAY = np.arange(6, dtype=np.uint8).reshape(2, 3)
DATA = ARRAY.tobytes()


def unit(tmp_path, location, blocks_file=None, extra="", name="unit.xish", header_prefix=""):
    if blocks_file is not None:
        (tmp_path / "blocks.xisb").write_bytes(blocks_file)
    element = f'<Image geometry="3:2:1" sampleFormat="UInt8" location="{location}"/>'
    path = tmp_path / name
    path.write_text(header_prefix + xb.document(extra + element))
    return path


def read(path, metadata=False):
    return vantu_testing.xisf_read(str(path), metadata)


def fails(path, message):
    with pytest.raises(ValueError) as failure:
        read(path)
    assert str(failure.value) == message


CHAIN = xb.data_blocks_file([b"other", DATA], [[(7, 0), (0x1A, None)], [(0x1A, 1), (0x1A, 0)]])


@pytest.mark.parametrize("suffix", [":0x1A", ":0X+1a", ": 26 ", ":+26"])
def test_index_ids_through_a_chain(tmp_path, suffix):
    path = unit(tmp_path, f"path(@header_dir/blocks.xisb){suffix}", CHAIN)
    assert read(path)["samples"] == DATA


def test_whole_file_by_absolute_path_and_url(tmp_path):
    plain = tmp_path / "a b%.raw"
    plain.write_bytes(DATA)
    assert read(unit(tmp_path, f"path({plain})"))["samples"] == DATA
    url = "file://" + urllib.parse.quote(str(plain))
    assert read(unit(tmp_path, f" url( {url} ) "))["samples"] == DATA
    localhost = "FILE://LocalHost" + urllib.parse.quote(str(plain))
    assert read(unit(tmp_path, f"url({localhost})"))["samples"] == DATA


def test_header_file_preamble(tmp_path):
    block = "path(@header_dir/blocks.xisb):7"
    blocks = xb.data_blocks_file([DATA], [[(7, 0)]])
    assert read(unit(tmp_path, block, blocks, header_prefix="\ufeff" + " " * 8))["samples"] == DATA
    assert read(unit(tmp_path, block, header_prefix="\t\r\n" + " " * 8))["samples"] == DATA
    assert read(unit(tmp_path, block, name="UNIT.XiSh"))["samples"] == DATA
    fails(unit(tmp_path, block, header_prefix="\ufeff" + " " * 9), "not an XISF 1.0 file")
    fails(unit(tmp_path, block, header_prefix=" " * 12), "not an XISF 1.0 file")
    big = tmp_path / "big.xish"
    big.write_bytes(b'<?xml version="1.0"?>' + b" " * (16777217 - 21))
    fails(big, "malformed XISF: XML header file is too large")


def test_metadata_blocks_from_other_files(tmp_path):
    blocks = xb.data_blocks_file([DATA, b"THUMB"], [[(1, 0), (2, 1)]])
    extra = ('<Metadata><Property id="Thumb" type="ByteArray" location="path(@header_dir/blocks.xisb):2"/>'
             '<Property id="Lost" type="ByteArray" location="path(@header_dir/blocks.xisb):3"/></Metadata>')
    path = unit(tmp_path, "path(@header_dir/blocks.xisb):1", blocks, extra)
    metadata = read(path, True)["metadata"]
    assert [p["block"] for p in metadata["metadata_properties"]] == [b"THUMB"]
    assert metadata["warnings"] == [f"Lost: malformed XISF: {tmp_path}/blocks.xisb: the block index has no block 0x3"]


def index_fault(tmp_path, message):
    return f"malformed XISF: {tmp_path}/blocks.xisb: {message}"


FAR = 1 << 40
INDEX_CASES = [
    ("short file", b"XISB0100" + bytes(7), 31, "not an XISF data blocks file"),
    ("signature", b"XISB0101" + bytes(8), 31, "not an XISF data blocks file"),
    ("no block", xb.data_blocks_file([], [[]]), 31, "the block index has no block 0x1f"),
    ("free only", xb.data_blocks_file([DATA], [[(31, None)]]), 31, "the block index has no block 0x1f"),
    ("self loop", xb.data_blocks_file([], [[(1, None)]], {0: 16}), 31, "the block index loops"),
    ("loop A B A", xb.data_blocks_file([], [[], []], {1: 16}), 31, "the block index loops"),
    ("dangling next", xb.data_blocks_file([], [[]], {0: FAR}), 31, "the block index is truncated"),
    ("entries past end", xb.data_blocks_file([], [[(31, (16, 1))]])[:-1], 31, "the block index is truncated"),
    ("block outside", xb.data_blocks_file([b"abcdef"], [[(31, (72, 7))]]), 31, "block 0x1f is outside the file"),
    ("block overflow", xb.data_blocks_file([], [[(31, (2**64 - 1, 2))]]), 31, "block 0x1f is outside the file"),
    ("first match decides", xb.data_blocks_file([DATA], [[(31, (FAR, 6)), (31, 0)]]), 31,
     "block 0x1f is outside the file"),
]


@pytest.mark.parametrize("name, blocks, identifier, message", INDEX_CASES, ids=[c[0] for c in INDEX_CASES])
def test_index_faults(tmp_path, name, blocks, identifier, message):
    fails(unit(tmp_path, f"path(@header_dir/blocks.xisb):{identifier}", blocks), index_fault(tmp_path, message))


def test_block_at_the_end_of_the_file(tmp_path):
    blocks = xb.data_blocks_file([DATA], [[(31, 0)]])
    assert read(unit(tmp_path, "path(@header_dir/blocks.xisb):31", blocks))["samples"] == DATA


def test_entries_ending_at_the_file_end(tmp_path):
    blocks = xb.data_blocks_file([], [[(31, (16, 6))]])
    assert read(unit(tmp_path, "path(@header_dir/blocks.xisb):31", blocks))["samples"] == blocks[16:22]


def test_special_files_are_refused(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    fails(unit(tmp_path, "path(@header_dir/fifo)"), f"I/O error: {fifo} is not a regular file")
    (tmp_path / "folder").mkdir()
    fails(unit(tmp_path, "path(@header_dir/folder)"), f"I/O error: {tmp_path}/folder is not a regular file")
    fails(unit(tmp_path, "path(/dev/null)"), "I/O error: /dev/null is not a regular file")


def test_truncated_external_image(tmp_path):
    short = tmp_path / "short.raw"
    short.write_bytes(DATA[:-1])
    fails(unit(tmp_path, f"path({short})"), "malformed XISF: data block size 5 does not match the expected 6")
    blocks = xb.data_blocks_file([DATA[:-1]], [[(1, (72, 6))]])
    fails(unit(tmp_path, "path(@header_dir/blocks.xisb):1", blocks), index_fault(tmp_path, "block 0x1 is outside the file"))


M, U = "malformed XISF: ", "unsupported XISF: "
LOCATION_CASES = [
    ("attachment", "attachment:0:6", M + "attached data block in an XISF header file"),
    ("relative path", "path(blocks.xisb)", M + "invalid data block location path(blocks.xisb)"),
    ("no parenthesis", "path(/x", M + "invalid data block location path(/x"),
    ("bad suffix", "path(@header_dir/blocks.xisb)7", M + "invalid data block location path(@header_dir/blocks.xisb)7"),
    ("bad id", "path(@header_dir/blocks.xisb):0xg", M + "invalid data block location path(@header_dir/blocks.xisb):0xg"),
    ("remote scheme", "url(http://host/x.xisb)", U + "remote data block http://host/x.xisb"),
    ("remote host", "url(file://server/x.xisb)", U + "remote data block file://server/x.xisb"),
    ("one slash", "url(file:/x.xisb)", M + "invalid file URL file:/x.xisb"),
    ("bad percent", "url(file:///x%2)", M + "invalid file URL file:///x%2"),
    ("not UTF-8", "url(file:///x%ff)", M + "invalid file URL file:///x%ff"),
    ("drive letter stays", "url(file:///C:/data/x.xisb)", "I/O error: No such file or directory"),
    ("missing file", "path(@header_dir/none.xisb)", "I/O error: No such file or directory"),
]


@pytest.mark.parametrize("name, location, message", LOCATION_CASES, ids=[c[0] for c in LOCATION_CASES])
def test_location_faults(tmp_path, name, location, message):
    fails(unit(tmp_path, location, CHAIN), message)


def test_header_dir_rest_is_joined_as_text(tmp_path):
    (tmp_path / "blocks.xisb").write_bytes(xb.data_blocks_file([DATA], [[(1, 0)]]))
    assert read(unit(tmp_path, "path(@header_dir//blocks.xisb):1"))["samples"] == DATA
