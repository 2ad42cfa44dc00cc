"""LiveStacker.push_fits_pipelined: frames prepared in parallel and admitted in path order leave the
stack exactly as pushing them one by one; repeats, unreadable files and rejections become
dispositions; the declared unit range rescaled on request."""
import math
import os
import pathlib

import numpy as np
import pytest

import vantu
import vantu_testing as vt
import xisf_builder as xb
from live_stack_files import HEIGHT, WIDTH, frame_at, star_field, write_fits
from pool_workers import workers  # noqa: F401

F32 = np.float32
SHIFTS = [(1.0, 0.0, 3.0, -2.0), (1.0, 0.01, -4.0, 5.0), (1.0, -0.005, 1.5, 2.5), (1.0, 0.0, -2.0, -3.0),
          (1.0, 0.0, 5.0, 1.0), (1.0, 0.003, 0.5, -4.5)]
DISPOSITION_FIELDS = ("source", "accepted", "reason", "matched_stars", "registration_rms_pixels",
                      "registration_drift_pixels", "scale", "rotation_degrees", "translation_x", "translation_y",
                      "normalization_mean_gain", "normalization_mean_offset", "overlap_fraction",
                      "integrated_fraction", "accepted_samples", "rejected_samples")
STATE_KEYS = ("mean", "m2", "coverage", "rejection", "weight_sums", "accepted_frames", "rejected_frames",
              "reference_noise", "calibration_sources", "ledger", "input_paths")


def repeated(path):
    return f"stacking error: FITS frame {path} has already been used by this stack"


@pytest.fixture(scope="module")
def field():
    return star_field()


@pytest.fixture(scope="module")
def lights(field, tmp_path_factory):
    """A reference and its lights over a bias of 5, the last light blank sky (registration rejects it)."""
    folder = tmp_path_factory.mktemp("lights")
    bias = write_fits(folder / "bias.fits", np.full((HEIGHT, WIDTH), 5.0), IMAGETYP="Master Bias")
    reference = write_fits(folder / "reference.fits", field[2] + 5)
    paths = [write_fits(folder / f"light{i}.fits", frame_at(field, truth, 10 + i) + 5)
             for i, truth in enumerate(SHIFTS)]
    paths.append(write_fits(folder / "blank.fits", np.random.default_rng(3).normal(105, 2, (HEIGHT, WIDTH))))
    return reference, bias, paths


def open_stacker(lights):
    reference, bias, _ = lights
    return vantu.LiveStacker(reference, bias=bias)


def disposition_fields(disposition):
    return tuple(getattr(disposition, name) for name in DISPOSITION_FIELDS)


def assert_same_stack(left, right):
    a, b = vt.live_stacker_state(left), vt.live_stacker_state(right)
    for key in STATE_KEYS:
        assert a[key] == b[key], key
    sa, sb = left.snapshot(), right.snapshot()
    for name in ("image", "variance", "coverage", "rejected_samples"):
        np.testing.assert_array_equal(getattr(sa, name), getattr(sb, name))
    assert (sa.accepted_frames, sa.rejected_frames) == (sb.accepted_frames, sb.rejected_frames)


@pytest.mark.parametrize("pool", [1, None])
@pytest.mark.parametrize("count", [0, 1, 3, 100])  # 0 runs one worker, 100 one per path
def test_the_stack_ends_as_after_one_by_one_pushes(lights, workers, pool, count):
    if pool is not None:
        workers(pool)
    paths = lights[2]
    sequential = open_stacker(lights)
    one_by_one = [sequential.push_fits(path) for path in paths]
    pipelined = open_stacker(lights)
    dispositions, report = pipelined.push_fits_pipelined(paths, workers=count)
    assert_same_stack(pipelined, sequential)
    assert [disposition_fields(d) for d in dispositions] == [disposition_fields(d) for d in one_by_one]
    assert (report.integrated, report.rejected, report.failed) == (len(SHIFTS), 1, 0)
    assert dispositions[-1].reason.startswith("registration failed: ")


def test_frames_kept_for_reintegration_are_staged_by_the_pipeline(lights, tmp_path):
    paths = lights[2]
    stacks = [open_stacker(lights), open_stacker(lights)]
    for index, stacker in enumerate(stacks):
        (tmp_path / str(index)).mkdir()
        stacker.retain_frames_for_reintegration(scratch_directory=tmp_path / str(index))
    for path in paths:
        stacks[0].push_fits(path)
    stacks[1].push_fits_pipelined(paths, workers=3)
    # the reference and every accepted light in the store, nothing staged left behind
    expected = sorted(f"frame-{i}.f32" for i in range(len(SHIFTS) + 1))
    for index in range(2):
        (store,) = (tmp_path / str(index)).iterdir()
        assert sorted(os.listdir(store)) == expected
    # A missing scratch folder forces whole-frame passes from the sources: the store route must match it.
    kept = [stacker.reintegrate() for stacker in stacks]
    from_sources = stacks[1].reintegrate(scratch_directory=tmp_path / "missing")
    for result in kept[1:] + [from_sources]:
        for name in ("image", "variance", "coverage", "rejected_samples"):
            np.testing.assert_array_equal(getattr(result, name), getattr(kept[0], name))


def test_repeats_and_unreadable_files_fail_without_changing_the_stack(field, lights, tmp_path, monkeypatch):
    reference, bias, paths = lights
    monkeypatch.chdir(paths[0].rsplit("/", 1)[0])
    missing = str(tmp_path / "late.fits")
    named = [paths[0], "light0.fits", missing, f"{tmp_path}/./late.fits", paths[1], reference, bias]
    stacker = open_stacker(lights)
    dispositions, report = stacker.push_fits_pipelined(named, workers=2)
    assert [d.source for d in dispositions] == [pathlib.Path(path) for path in named]
    assert [d.accepted for d in dispositions] == [True, False, False, False, True, False, False]
    assert dispositions[1].reason == repeated("light0.fits")
    assert dispositions[2].reason.startswith(f"failed to read FITS frame {missing}: ")
    assert dispositions[3].reason == repeated(named[3])
    assert dispositions[5].reason == repeated(reference) and dispositions[6].reason == repeated(bias)
    assert (report.integrated, report.rejected, report.failed) == (2, 0, 5)
    assert (stacker.accepted_frames, stacker.rejected_frames) == (3, 0)

    # nothing of the missing file was kept, so a later call reads it
    write_fits(missing, frame_at(field, SHIFTS[2], 12) + 5)
    (late,), report = stacker.push_fits_pipelined([missing])
    assert late.accepted and (report.integrated, report.failed) == (1, 0)


def test_a_rejected_frame_is_recorded_and_repeats_in_a_later_call(lights):
    blank = lights[2][-1]
    stacker = open_stacker(lights)
    (rejected,), report = stacker.push_fits_pipelined([blank])
    assert not rejected.accepted and rejected.reason.startswith("registration failed: ")
    assert (report.rejected, stacker.rejected_frames) == (1, 1)
    (again,), report = stacker.push_fits_pipelined([blank])
    assert again.reason == repeated(blank) and report.failed == 1
    with pytest.raises(ValueError, match="has already been used by this stack"):
        stacker.push_fits(blank)


def unit_range_light(field, folder, bounds):
    """A light stored divided by 65535 in an XISF file declaring `bounds`, its ledger entry read back."""
    image = (frame_at(field, SHIFTS[0], 10) + 5) / F32(65535)
    attributes = {} if bounds is None else {"bounds": bounds}
    element, blocks = xb.image_element(image.astype(F32), "Float32", attributes=attributes)
    path = folder / "light.xisf"
    path.write_bytes(xb.monolithic(xb.document(element), blocks))
    return str(path)


@pytest.mark.parametrize("bounds, scale", [
    ("0:1", 65535.0), ("0:65535", 65535.0), ("0:1", None), ("0:1", 0.0), ("0:1", -1.0), ("0:1", math.nan),
    ("0:1", 1e39),  # infinite as a 32-bit float
])
def test_normalized_full_scale_rescales_a_declared_unit_range(field, lights, tmp_path, bounds, scale):
    path = unit_range_light(field, tmp_path, bounds)
    stacker = open_stacker(lights)
    (disposition,), _ = stacker.push_fits_pipelined([path], normalized_full_scale=scale)
    if bounds == "0:1" and scale == 65535.0:
        # multiplied back onto the reference's scale, with the range recorded for re-reads
        assert disposition.accepted
        record = vt.live_stacker_state(stacker)["ledger"][-1]
        assert record["source"][1] == 65535.0
        assert np.median(record["gains"]) == pytest.approx(1.0, rel=0.05)
    else:
        # left as stored, 65535 times too faint for the reference
        assert disposition.reason.startswith("normalization gain range 6")


def test_a_fits_frame_is_never_rescaled(lights):
    stacker = open_stacker(lights)
    (disposition,), _ = stacker.push_fits_pipelined(lights[2][:1], normalized_full_scale=65535.0)
    assert np.median(vt.live_stacker_state(stacker)["ledger"][-1]["gains"]) == pytest.approx(1.0, rel=0.05)


def test_empty_lists_and_refusals(field, lights):
    stacker = open_stacker(lights)
    dispositions, report = stacker.push_fits_pipelined([])
    assert dispositions == [] and repr(report) == "PipelineReport(integrated=0, rejected=0, failed=0)"
    prepared = vantu.LiveStacker.from_array(np.ascontiguousarray(field[2]))
    with pytest.raises(vantu.StackError, match="^stacking error: this stack was started from prepared pixels; "
                                                "use push_linear for every later frame$"):
        prepared.push_fits_pipelined([])
    with pytest.raises(TypeError, match="^argument 'paths': a list of file paths is needed; a single str is not one "):
        stacker.push_fits_pipelined(lights[2][0])
    with pytest.raises(OverflowError):
        stacker.push_fits_pipelined([], workers=-1)
    with pytest.raises(TypeError):
        stacker.push_fits_pipelined([], normalized_full_scale="1")
    stacker.finish()
    with pytest.raises(vantu.StackError, match="^stacking error: live stack has already been finished$"):
        stacker.push_fits_pipelined([])
