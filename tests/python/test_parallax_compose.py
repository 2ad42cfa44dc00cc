"""Parallax frame composition through the test-only module: the layer row kernel against
scipy's bilinear resampling, its processor builds, and frames of the builder scene."""

import math

import numpy as np
import pytest
from scipy import ndimage

import vantu_testing as vt


def layer(height, width, seed=3):
    rng = np.random.default_rng(seed)
    return rng.uniform(0.0, 2.0, (height, width, 3)).astype(np.float32)


def affine(theta, zoom, centre, frame_size):
    """origin, step_x, step_y of a frame rotated by theta that shows the layer 1/zoom as large."""
    cos, sin = math.cos(theta) / zoom, math.sin(theta) / zoom
    fw, fh = frame_size
    fc = ((fw - 1) / 2, (fh - 1) / 2)
    origin = (centre[0] - cos * fc[0] + sin * fc[1], centre[1] - sin * fc[0] - cos * fc[1])
    return origin, (cos, sin), (-sin, cos)


def image_points(origin, step_x, step_y, frame_size):
    fw, fh = frame_size
    v, u = np.mgrid[0:fh, 0:fw].astype(np.float64)
    px = origin[0] + u * step_x[0] + v * step_y[0]
    py = origin[1] + u * step_x[1] + v * step_y[1]
    return px.astype(np.float32), py.astype(np.float32)


def half_texel_reference(image, px, py):
    """map_coordinates with the edge texels reaching half a texel outward."""
    h, w = image.shape[:2]
    def clamp(c, side):
        inside = (c >= -0.5) & (c <= side - 0.5)
        return np.where(inside, np.clip(c, 0, side - 1), c)
    coords = [clamp(py, h), clamp(px, w)]
    return np.stack([ndimage.map_coordinates(image[..., c].astype(np.float64), coords, order=1,
                                             mode="grid-constant", cval=0.0) for c in range(3)], axis=-1)


@pytest.mark.parametrize("target", vt.layer_kernel_targets())
@pytest.mark.parametrize("theta, zoom", [(0.0, 1.0), (0.4, 1.7), (-1.1, 0.6), (math.pi / 3, 3.1)])
def test_layer_row_matches_bilinear_resampling(target, theta, zoom):
    image = layer(37, 53)
    frame = (61, 45)
    origin, step_x, step_y = affine(theta, zoom, (26.0, 18.0), frame)
    got = vt.layer_through_mapping(image, origin, step_x, step_y, *frame, target)
    px, py = image_points(origin, step_x, step_y, frame)
    interior = (px >= 0) & (px <= 52) & (py >= 0) & (py <= 36)
    plain = np.stack([ndimage.map_coordinates(image[..., c].astype(np.float64), [py, px], order=1,
                                              mode="grid-constant", cval=0.0) for c in range(3)], axis=-1)
    assert interior.sum() > 100
    np.testing.assert_allclose(got[interior], plain[interior], atol=1e-5)
    # At the edges the outermost texels reach half a texel outward, then fade to black.
    np.testing.assert_allclose(got, half_texel_reference(image, px, py), atol=1e-5)


def test_layer_builds_are_bit_identical():
    image = layer(64, 80, seed=11)
    frame = (97, 71)
    origin, step_x, step_y = affine(0.77, 1.3, (41.3, 29.8), frame)
    frames = [vt.layer_through_mapping(image, origin, step_x, step_y, *frame, target)
              for target in vt.layer_kernel_targets()]
    assert "baseline" in vt.layer_kernel_targets()
    for other in frames[1:]:
        assert np.array_equal(other.view(np.uint32), frames[0].view(np.uint32))


def dust_reference(dust, cell, x, y):
    """Bilinear between cell centres, flat beyond the outermost ones."""
    rows, cols = dust.shape
    gx = np.clip(x / cell - 0.5, 0, cols - 1)
    gy = np.clip(y / cell - 0.5, 0, rows - 1)
    return ndimage.map_coordinates(dust.astype(np.float64), [gy, gx], order=1, mode="nearest")


# One column is read a cell at a time, wider layers a pair of cells at a time; the frame
# reaches past every edge of the dust so that the last column and row are read.
@pytest.mark.parametrize("cols, rows, cell", [(1, 4, 16.0), (2, 1, 16.0), (2, 3, 20.0), (9, 7, 6.5), (13, 10, 4.0)])
def test_dust_dims_by_its_ratio_along_the_sight_and_builds_agree(cols, rows, cell):
    image = layer(64, 80, seed=11)
    frame = (97, 71)
    origin, step_x, step_y = affine(0.77, 1.3, (41.3, 29.8), frame)
    dust = np.random.default_rng(cols * rows).uniform(0.01, 1.0, (rows, cols)).astype(np.float32)
    sight = ((-9.5, 6.0), (0.8, 0.35), (-0.3, 0.9))
    frames = []
    for target in vt.layer_kernel_targets():
        got = vt.dusty_layer_through_mapping(image, origin, step_x, step_y, *frame, target, dust.tolist(), cell, *sight)
        undimmed = vt.layer_through_mapping(image, origin, step_x, step_y, *frame, target)
        px, py = (p.astype(np.float64) for p in image_points(origin, step_x, step_y, frame))
        sx, sy = (p.astype(np.float64) for p in image_points(*sight, frame))
        ratio = np.minimum(dust_reference(dust, cell, sx, sy) / dust_reference(dust, cell, px, py), 1.5)
        np.testing.assert_allclose(got, undimmed * ratio[..., None], rtol=2e-5, atol=1e-6)
        frames.append(got)
    for other in frames[1:]:
        assert np.array_equal(other.view(np.uint32), frames[0].view(np.uint32))


# Mappings without rotation (steps with exact zeros, of either sign), whose rows take the column
# and row parts of their reads once: zoomed in and out, flipped, reaching past every edge.
AXIS_MAPPINGS = [
    ((-3.25, -2.5), (0.75, 0.0), (0.0, 0.75)),
    ((10.0, 5.0), (1.0, -0.0), (-0.0, 1.0)),
    ((60.5, 40.25), (-1.3, 0.0), (0.0, -0.9)),
    ((-20.0, 3.0), (2.6, 0.0), (-0.0, 1.7)),
    ((0.0, -0.0), (0.37, -0.0), (0.0, 0.41)),
]


@pytest.mark.parametrize("target", vt.layer_kernel_targets())
@pytest.mark.parametrize("mapping", AXIS_MAPPINGS)
def test_rows_without_rotation_match_the_unshared_reads(target, mapping):
    image = layer(64, 80, seed=5)
    frame = (97, 71)
    shared = vt.layer_through_mapping(image, *mapping, *frame, target)
    unshared = vt.layer_through_mapping(image, *mapping, *frame, target, True)
    assert np.array_equal(shared.view(np.uint32), unshared.view(np.uint32))
    assert shared.sum() > 0
    px, py = image_points(*mapping, frame)
    np.testing.assert_allclose(shared, half_texel_reference(image, px, py), atol=1e-5)


# The dust along rows without rotation takes its cells' mixes across once a block and row; a
# rotated line of sight takes the general reads, the layer's still its column and row parts.
@pytest.mark.parametrize("target", vt.layer_kernel_targets())
@pytest.mark.parametrize("cols, rows, cell", [(1, 4, 16.0), (2, 1, 16.0), (9, 7, 6.5), (13, 10, 4.0)])
@pytest.mark.parametrize("sight", [((-9.5, 6.0), (0.8, 0.0), (0.0, 0.9)), ((70.0, 80.0), (-1.1, -0.0), (0.0, -1.3)),
                                   ((-9.5, 6.0), (0.8, 0.35), (-0.3, 0.9))])
def test_dust_along_rows_without_rotation_matches_the_unshared_reads(target, cols, rows, cell, sight):
    image = layer(64, 80, seed=11)
    frame = (97, 71)
    mapping = ((-4.0, -3.0), (0.9, 0.0), (0.0, 1.05))
    dust = np.random.default_rng(cols * rows).uniform(0.01, 1.0, (rows, cols)).astype(np.float32)
    shared = vt.dusty_layer_through_mapping(image, *mapping, *frame, target, dust.tolist(), cell, *sight)
    unshared = vt.dusty_layer_through_mapping(image, *mapping, *frame, target, dust.tolist(), cell, *sight, True)
    assert np.array_equal(shared.view(np.uint32), unshared.view(np.uint32))
    undimmed = vt.layer_through_mapping(image, *mapping, *frame, target)
    px, py = (p.astype(np.float64) for p in image_points(*mapping, frame))
    sx, sy = (p.astype(np.float64) for p in image_points(*sight, frame))
    ratio = np.minimum(dust_reference(dust, cell, sx, sy) / dust_reference(dust, cell, px, py), 1.5)
    np.testing.assert_allclose(shared, undimmed * ratio[..., None], rtol=2e-5, atol=1e-6)


def test_unknown_or_unavailable_build_is_refused():
    with pytest.raises(ValueError, match="no layer kernel build"):
        vt.layer_through_mapping(layer(4, 4), (0, 0), (1, 0), (0, 1), 4, 4, "avx9")


def test_builder_scene_frames_hold_light_and_move():
    frames = [vt.builder_scene_frame(i, blend) for i in range(6) for blend in (False, True)]
    for light in frames:
        assert light.shape == (36, 40, 3)
        assert np.isfinite(light).all() and (light >= 0).all() and light.sum() > 0
    assert not np.array_equal(frames[0], frames[10])
    assert np.array_equal(vt.builder_scene_frame(3, True), frames[7])


# The builder scene's plane (an occluder with an opaque corner) and dust over frames with and
# without rotation, standard and blended: every build, sharing its reads or not, draws the same.
@pytest.mark.parametrize("unrotated", [False, True])
@pytest.mark.parametrize("blend", [False, True])
def test_builder_scene_frames_match_the_unshared_reads_in_every_build(unrotated, blend):
    for frame in range(6):
        expected = vt.builder_scene_frame(frame, blend, unrotated, True, "baseline").view(np.uint32)
        for target in vt.layer_kernel_targets():
            for unshared in (False, True):
                got = vt.builder_scene_frame(frame, blend, unrotated, unshared, target)
                assert np.array_equal(got.view(np.uint32), expected), (frame, target, unshared)
