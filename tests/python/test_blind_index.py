import math

import numpy as np
import pytest

import vantu_testing
from vantu import BlindIndex
from catalog_files import blind_index_bytes, pattern_key
from search_isolation import isolated_search  # noqa: F401  (fixture)

KEYS = [pattern_key(1, 2, 3, 4, 5), pattern_key(1, 2, 3, 4, 9), pattern_key(200, 0, 0, 0, 255)]
BOUNDS = [0, 2, 2, 4]
REFERENCES = [1, 0, 2, 1]
PATTERNS = np.arange(3 * 11, dtype=np.float32).reshape(3, 11) / 8


def write(tmp_path, data, name="blind-gaia16.idx"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def test_sections_are_read_in_place(tmp_path):
    path = write(tmp_path, blind_index_bytes(KEYS, BOUNDS, REFERENCES, PATTERNS))
    index = BlindIndex.open(path)
    assert index.pattern_count() == 3
    keys, bounds, references, patterns = vantu_testing.blind_index_sections(index)
    assert np.frombuffer(keys, "<u8").tolist() == KEYS
    assert np.frombuffer(bounds, "<u4").tolist() == BOUNDS
    assert np.frombuffer(references, "<u4").tolist() == REFERENCES
    assert np.array_equal(np.frombuffer(patterns, "<f4").reshape(3, 11), PATTERNS)


def test_minimal_shapes(tmp_path):
    one = blind_index_bytes([7], [0, 1], [0], np.zeros(11))
    assert len(one) == 128
    assert BlindIndex.open(write(tmp_path, one)).pattern_count() == 1
    # No keys: the bounds section still holds one entry; unreferenced patterns still count.
    empty = blind_index_bytes([], [0], [0, 1], np.zeros((2, 11)))
    assert len(empty) == 68 + 8 + 88
    assert BlindIndex.open(write(tmp_path, empty)).pattern_count() == 2


def test_build_parameters(tmp_path):
    accepted = blind_index_bytes([], [0], [], [], parameters=(-5.0, 0.001))
    assert BlindIndex.open(write(tmp_path, accepted)).pattern_count() == 0


def bad_files():
    good = dict(keys=[7], bounds=[0, 1], references=[0], patterns=np.zeros(11))
    one = blind_index_bytes(**good)
    return [
        (one[:63], "not a VANTUBI1 blind index"),
        (b"VANTUBI2" + one[8:], "not a VANTUBI1 blind index"),
        *[(blind_index_bytes(**good, parameters=p), "invalid build parameters")
          for p in [(1.0, 0.0), (1.0, -1.0), (1.0, math.inf), (1.0, math.nan), (math.nan, 1.0), (-math.inf, 1.0)]],
        (blind_index_bytes(**good, descriptor_schema=64), "unsupported descriptor or tier schema"),
        (blind_index_bytes(**good, tier_schema=2), "unsupported descriptor or tier schema"),
        (blind_index_bytes(**good, reference_count=2**32), "index arrays exceed the format limits"),
        (blind_index_bytes(**good, pattern_count=2**32), "index arrays exceed the format limits"),
        (blind_index_bytes(**good, key_count=2**61), "index size overflows this platform"),
        (blind_index_bytes(**good, key_count=2**64 - 1), "index size overflows this platform"),
        (one + b"\x00", "file length is 129, expected 128"),
        (one[:-1], "file length is 127, expected 128"),
        (blind_index_bytes(**good, key_count=2), "file length is 128, expected 140"),
    ]


@pytest.mark.parametrize("data, message", bad_files())
def test_open_errors(tmp_path, data, message):
    path = write(tmp_path, data)
    with pytest.raises(OSError) as info:
        BlindIndex.open(path)
    assert type(info.value) is OSError
    assert str(info.value) == f"catalog error: invalid blind index {path}: {message}"


def test_location(isolated_search, tmp_path, monkeypatch):
    with pytest.raises(FileNotFoundError) as info:
        BlindIndex.open()
    assert str(info.value).startswith("no blind index found; pass a file or a folder")
    folder = tmp_path / "indexes"
    folder.mkdir()
    write(folder, blind_index_bytes([], [0], [], [], ), "zz.idx")
    monkeypatch.setenv("VANTU_BLIND_INDEX", str(folder))
    assert BlindIndex.open().pattern_count() == 0
    (folder / "blind-gaia16.idx").mkdir()
    with pytest.raises(OSError) as info:
        BlindIndex.open()
    assert type(info.value) is OSError
    assert str(info.value) == f"catalog error: invalid blind index {folder / 'blind-gaia16.idx'}: Is a directory"
