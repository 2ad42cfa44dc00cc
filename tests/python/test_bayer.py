"""Bilinear Bayer demosaicing against a plain NumPy reference of the same rules."""

import numpy as np
import pytest

import vantu_testing as vt

LAYOUTS = {"RGGB": [[0, 1], [1, 2]], "BGGR": [[2, 1], [1, 0]], "GRBG": [[1, 0], [2, 1]], "GBRG": [[1, 2], [0, 1]]}


def reference(mosaic, pattern, column_offset, row_offset):
    height, width = mosaic.shape
    layout = LAYOUTS[pattern]
    channel = np.array([[layout[(y + row_offset) % 2][(x + column_offset) % 2] for x in range(width)] for y in range(height)])
    s = mosaic.astype(np.float64)
    out = np.zeros((height, width, 3), np.float32)
    for y in range(height):
        for x in range(width):
            c = channel[y, x]
            if y in (0, height - 1) or x in (0, width - 1):
                sums, counts = np.zeros(3), np.zeros(3)
                for wy in range(max(y - 1, 0), min(y + 1, height - 1) + 1):
                    for wx in range(max(x - 1, 0), min(x + 1, width - 1) + 1):
                        sums[channel[wy, wx]] += s[wy, wx]
                        counts[channel[wy, wx]] += 1
                out[y, x] = (sums / np.maximum(counts, 1)).astype(np.float32)
            elif c == 1:
                out[y, x, channel[y, x + 1]] = np.float32((0.0 + s[y, x - 1] + s[y, x + 1]) * 0.5)
                out[y, x, channel[y + 1, x]] = np.float32((0.0 + s[y - 1, x] + s[y + 1, x]) * 0.5)
            else:
                out[y, x, 1] = np.float32((0.0 + s[y - 1, x] + s[y, x - 1] + s[y, x + 1] + s[y + 1, x]) * 0.25)
                diagonal = 0.0 + s[y - 1, x - 1] + s[y - 1, x + 1] + s[y + 1, x - 1] + s[y + 1, x + 1]
                out[y, x, 2 - c] = np.float32(diagonal * 0.25)
            out[y, x, c] = mosaic[y, x]
    return out


def debayer(mosaic, pattern, column_offset=0, row_offset=0, first_row=0, rows=None):
    height, width = mosaic.shape
    rows = height - first_row if rows is None else rows
    out = np.empty((rows, width, 3), np.float32)
    vt.debayer_row_band(mosaic.astype(np.float32).tobytes(), width, height, pattern, column_offset, row_offset, first_row, out)
    return out


@pytest.mark.parametrize("shape", [(1, 1), (1, 6), (6, 1), (2, 2), (3, 3), (5, 8), (9, 16)])
@pytest.mark.parametrize("pattern", LAYOUTS)
@pytest.mark.parametrize("column_offset, row_offset", [(0, 0), (1, 0), (0, 1), (3, 2)])
def test_matches_reference_bit_for_bit(shape, pattern, column_offset, row_offset):
    mosaic = np.random.default_rng(sum(shape)).uniform(-1, 70000, shape).astype(np.float32)
    mosaic.flat[0] = -0.0
    got = debayer(mosaic, pattern, column_offset, row_offset)
    np.testing.assert_array_equal(got.view(np.uint32), reference(mosaic, pattern, column_offset % 2, row_offset % 2).view(np.uint32))


@pytest.mark.parametrize("first_row, rows", [(0, 1), (3, 4), (5, 2), (6, 0)])
def test_bands_equal_rows_of_the_whole_image(first_row, rows):
    mosaic = np.random.default_rng(1).uniform(0, 1, (7, 10)).astype(np.float32)
    whole = debayer(mosaic, "GBRG")
    np.testing.assert_array_equal(debayer(mosaic, "GBRG", first_row=first_row, rows=rows), whole[first_row : first_row + rows])


@pytest.mark.parametrize("offsets, same_as", [((1, 0), "GRBG"), ((0, 1), "GBRG"), ((1, 1), "BGGR")])
def test_offsets_shift_the_pattern(offsets, same_as):
    mosaic = np.random.default_rng(2).uniform(0, 1, (6, 8)).astype(np.float32)
    np.testing.assert_array_equal(debayer(mosaic, "RGGB", *offsets), debayer(mosaic, same_as))


def test_two_by_two_rggb_and_one_pixel_wide_column():
    r, g1, g2, b = 1.0, 2.0, 4.0, 8.0
    out = debayer(np.array([[r, g1], [g2, b]], np.float32), "RGGB")
    assert out[0, 0].tolist() == [r, 3.0, b]
    assert out[0, 1].tolist() == [r, g1, b]
    assert out[1, 1].tolist() == [r, 3.0, b]
    column = debayer(np.array([[1.0], [2.0], [3.0]], np.float32), "RGGB")
    assert column[:, 0, 2].tolist() == [0.0, 0.0, 0.0]  # blue never occurs in the first column
