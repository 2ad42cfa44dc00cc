"""Reintegration of stacks the LiveStacker constructors cannot open yet (noise weighting, Bayer
photosite integration) and of calls on other pools, through vantu_testing."""
import os

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from batch_integration_reference import integrate
from reintegration_frames import read_store_frame, write_frames

KEYS = ("mean", "variance", "coverage", "rejection")


def open_stack(paths, retain, scratch=None, **choices):
    stack = vt.open_stack_file(paths[0], options=vantu.StackOptions(normalization="none"), **choices)
    if retain:
        vt.retain_frames(stack, scratch_directory=scratch)
    for path in paths[1:]:
        assert "rejected" not in vt.push_raw_frame(stack, path)
    return stack


def assert_same(a, b):
    for key in KEYS:
        np.testing.assert_array_equal(a[key], b[key])
    assert a["accepted_frames"] == b["accepted_frames"]


@pytest.mark.parametrize("kind,choices", [("mono", {}), ("colour", {}), ("mono", {"weighting": "inverse-noise-variance"}),
                                          ("colour", {"weighting": "inverse-noise-variance"}),
                                          ("rggb", {"cfa_integration": "bayer_drizzle"})])
def test_routes_pools_and_pool_jobs_give_the_same_arrays(kind, choices, tmp_path):
    paths = write_frames(tmp_path, kind)
    missing = str(tmp_path / "missing")
    kept, plain = open_stack(paths, True, **choices), open_stack(paths, False, **choices)
    expected = vt.reintegrate(kept)
    assert expected["rejection"].sum() > 0
    for stack, scratch in ((kept, None), (plain, missing), (plain, None)):
        assert_same(vt.reintegrate(stack, scratch_directory=scratch, threads=16), expected)
        assert_same(vt.reintegrate(stack, scratch_directory=scratch, in_pool=True), expected)
        assert_same(vt.reintegrate(stack, scratch_directory=scratch), expected)


def test_noise_weights_reach_the_integration(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stack = open_stack(paths, True, scratch=tmp_path, weighting="inverse-noise-variance")
    weights = [record["weights"] for record in vt.stack_state(stack)["ledger"]]
    assert len({w[0] for w in weights}) > 1
    (directory,) = [p for p in os.listdir(tmp_path) if "vantu-reintegrate-" in p]
    frames = np.stack([read_store_frame(tmp_path / directory / f"frame-{i}.f32")[1] for i in range(12)])
    result, oracle = vt.reintegrate(stack), integrate(frames, weights=weights)
    np.testing.assert_array_equal(result["coverage"].ravel(), oracle["coverage"])
    np.testing.assert_array_equal(result["rejection"].ravel(), oracle["rejected"])
    np.testing.assert_allclose(result["mean"].ravel(), oracle["mean"], rtol=1e-6, atol=1e-4)


def test_a_photosite_stack_keeps_its_frames_raw_and_fills_its_holes(tmp_path):
    paths = write_frames(tmp_path, "rggb")
    stack = open_stack(paths, True, scratch=tmp_path, cfa_integration="bayer_drizzle")
    (directory,) = [p for p in os.listdir(tmp_path) if "vantu-reintegrate-" in p]
    shape, frame = read_store_frame(tmp_path / directory / "frame-3.f32")
    assert shape[2] == 3
    # one photosite colour per pixel, the other two channels empty
    assert (np.isfinite(frame).sum(axis=2) <= 1).all()
    result = vt.reintegrate(stack)
    assert np.isfinite(result["mean"]).mean() > 0.95
