"""Live-stack context files: a saved and reopened stack continues bit for bit like one that
never stopped, saved files parse section by section with an independent reader, crafted files
fail with the reader's texts, and failed saves leave the old file and no temporary behind.
Stacks only vantu_testing can build (noise weighting, a quadratic model, hand-made frames) are
saved and reopened through its entries."""
import json
import os
import resource
import struct
import subprocess
import sys

import numpy as np
import pytest
from astropy.io import fits

import vantu
import vantu_testing as vt
import context_format as cf
from registration_fields import frame_points_for, render, similarity_matrix, star_positions

F32 = np.float32
WIDTH, HEIGHT = 160, 120
SHIFTS = [(1.0, 0.004, 2.0, -1.5), (1.0, -0.003, -1.0, 2.5), (1.0, 0.002, 0.5, 0.5), (1.0, 0.0, -2.0, -1.0)]


@pytest.fixture(scope="module")
def field():
    rng = np.random.default_rng(12)
    points, fluxes = star_positions(50, WIDTH, HEIGHT, rng, margin=20, spacing=12)
    return points, fluxes, render(points, fluxes, WIDTH, HEIGHT, rng, noise=2.0)


def frame_at(field, truth, seed):
    points, fluxes, _ = field
    moved = frame_points_for(points, similarity_matrix(*truth))
    return render(moved, fluxes, WIDTH, HEIGHT, np.random.default_rng(seed), noise=2.0)


def write_fits(path, data, **cards):
    header = fits.Header()
    header.update(cards)
    fits.PrimaryHDU(np.asarray(data, F32), header=header).writeto(path, overwrite=True)
    return str(path)


def frames_on_disk(field, tmp_path, offset=0.0):
    return [write_fits(tmp_path / f"light{i}.fits", frame_at(field, truth, 10 + i) + offset, GAIN=100, EXPTIME=30.0)
            for i, truth in enumerate(SHIFTS)]


def assert_same_state(left, right):
    a, b = vt.stack_state(left), vt.stack_state(right)
    for key in ("mean", "m2", "coverage", "rejection", "weight_sums"):
        assert a[key] == b[key], key
    np.testing.assert_array_equal(a["reference"], b["reference"])
    for key in ("accepted_frames", "rejected_frames", "reference_noise", "calibration_sources", "input_mode",
                "reference_integrated"):
        assert a[key] == b[key], key
    assert len(a["ledger"]) == len(b["ledger"])
    for x, y in zip(a["ledger"], b["ledger"]):
        assert {k: v for k, v in x.items()} == {k: v for k, v in y.items()}
    sa, sb = vt.snapshot(left), vt.snapshot(right)
    for key in ("mean", "variance", "coverage", "rejection"):
        np.testing.assert_array_equal(sa[key], sb[key])


# ---- save, open, push the rest ----

def raw_files(field, tmp_path, bias):
    """The reference, the frames to push and the masters, with a bias master when asked."""
    offset = 1.0 if bias else 0.0
    reference = write_fits(tmp_path / "reference.fits", field[2] + offset, GAIN=100, EXPTIME=30.0)
    masters = {"bias": write_fits(tmp_path / "bias.fits", np.full((HEIGHT, WIDTH), 1.0), GAIN=100)} if bias else {}
    return reference, frames_on_disk(field, tmp_path, offset), masters


def assert_same_snapshot(left, right):
    assert repr(left) == repr(right)
    a, b = left.snapshot(), right.snapshot()
    for key in ("image", "variance", "coverage", "rejected_samples"):
        np.testing.assert_array_equal(getattr(a, key), getattr(b, key))


@pytest.mark.parametrize("bias", [False, True], ids=["plain", "bias"])
def test_reopened_stacker_continues_bit_identically(field, tmp_path, bias):
    reference, frames, masters = raw_files(field, tmp_path, bias)
    straight, interrupted = [vantu.LiveStacker(reference, **masters) for _ in range(2)]
    for frame in frames:
        assert straight.push_fits(frame)
    for frame in frames[:2]:
        interrupted.push_fits(frame)
    path = tmp_path / "stack.vantu"
    assert interrupted.save_context(path) is None
    reopened = vantu.LiveStacker.open_context(path)
    assert_same_snapshot(interrupted, reopened)
    with pytest.raises(ValueError, match="has already been used by this stack"):
        reopened.push_fits(frames[0])
    for frame in frames[2:]:
        assert reopened.push_fits(frame)
    assert_same_snapshot(straight, reopened)
    # The whole state, ledger and inputs included, matches the uninterrupted stack's.
    straight.save_context(tmp_path / "straight.vantu")
    reopened.save_context(tmp_path / "reopened.vantu")
    version, payload = cf.read_file(tmp_path / "straight.vantu")
    assert version == 3 and cf.read_file(tmp_path / "reopened.vantu") == (version, payload)
    metadata, _ = cf.parse_payload(version, payload)
    assert metadata["input_paths"][-len(frames):] == frames


@pytest.mark.parametrize("case", ["weighted", "quadratic"])
def test_reopened_weighted_or_warped_stack_continues_bit_identically(field, tmp_path, case):
    reference, frames, _ = raw_files(field, tmp_path, False)
    options = {"weighting": "inverse-noise-variance"} if case == "weighted" else {"model": "quadratic"}
    straight, interrupted = [vt.open_stack_file(reference, **options) for _ in range(2)]
    for frame in frames:
        assert "rejected" not in vt.push_raw_frame(straight, frame)
    for frame in frames[:2]:
        vt.push_raw_frame(interrupted, frame)
    path = tmp_path / "stack.vantu"
    vt.save_context(interrupted, str(path))
    reopened = vt.open_context(str(path))
    for frame in frames[2:]:
        assert "rejected" not in vt.push_raw_frame(reopened, frame)
    assert_same_state(straight, reopened)
    version, payload = cf.read_file(path)
    assert version == (4 if case == "weighted" else 3)
    metadata, _ = cf.parse_payload(version, payload)
    assert metadata.get("frame_warps", False) == (case == "quadratic")

    # Saving the reopened stack again gives the same payload.
    vt.save_context(vt.open_context(str(path)), str(tmp_path / "again.vantu"))
    assert cf.read_file(tmp_path / "again.vantu") == (version, payload)


@pytest.mark.parametrize("channels,weighting", [(1, None), (3, None), (3, "inverse-noise-variance")])
def test_prepared_stack_round_trips_and_parses_section_by_section(field, tmp_path, channels, weighting):
    reference = field[2] if channels == 1 else np.ascontiguousarray(np.repeat(field[2][:, :, None], 3, axis=2))
    options = vantu.StackOptions(minimum_integrated_fraction=0.0)
    stacks = [vt.open_prepared_stack(reference, options, weighting=weighting) for _ in range(2)]
    rng = np.random.default_rng(5)
    frames = [(reference + rng.normal(0, 1, reference.shape)).astype(F32) for _ in range(4)]
    noise = [1.5] * channels if weighting else ()
    weights = [0.5] * channels if weighting else ()
    for frame in frames:
        vt.integrate_registered(stacks[0], frame, noise=noise, weights=weights)
    for frame in frames[:2]:
        vt.integrate_registered(stacks[1], frame, noise=noise, weights=weights)
    path = tmp_path / "prepared.vantu"
    vt.save_context(stacks[1], str(path))

    version, payload = cf.read_file(path)
    metadata, sections = cf.parse_payload(version, payload)
    state = vt.stack_state(stacks[1])
    assert sections["trailing"] == b""
    assert metadata["input_mode"] == "prepared_only" and metadata["input_paths"] == []
    assert metadata["accepted_frames"] == 3 and metadata["reference"]["channels"] == channels
    assert sections["mean"].tobytes() == state["mean"] and sections["coverage"].tobytes() == state["coverage"]
    np.testing.assert_array_equal(sections["reference"], reference.ravel())
    records, sources = cf.decode_ledger(sections["ledger"])
    assert len(records) == 3 and all(r["source"] is None for r in records) and sources == [None]
    if weighting:
        assert version == 4 and sections["weight_sums"].tobytes() == state["weight_sums"]
        weight_records = cf.decode_weight_records(sections["weight_records"])
        assert weight_records[0][1] == [1.0] * channels and weight_records[1] == ([1.5] * channels, [0.5] * channels)
    else:
        assert version == 3 and "weight_sums" not in sections
    assert json.loads(sections["metadata_text"]) == metadata and b" " not in sections["metadata_text"]

    reopened = vt.open_context(str(path))
    for frame in frames[2:]:
        vt.integrate_registered(reopened, frame, noise=noise, weights=weights)
    assert_same_state(stacks[0], reopened)


@pytest.mark.parametrize("weighting", [None, "inverse-noise-variance"])
def test_external_reference_stack_round_trips(field, tmp_path, weighting):
    external = field[2]
    first = frame_at(field, (1.0, 0.0, 0.0, 0.0), 3)
    options = vantu.StackOptions(minimum_integrated_fraction=0.0)
    stacks = [vt.open_prepared_stack(first, options, weighting=weighting, external=external) for _ in range(2)]
    noise = [2.0] if weighting else ()
    weights = [0.7] if weighting else ()
    frames = [frame_at(field, (1.0, 0.0, 0.0, 0.0), 20 + i) for i in range(3)]
    for frame in frames:
        vt.integrate_registered(stacks[0], frame, noise=noise, weights=weights)
    vt.integrate_registered(stacks[1], frames[0], noise=noise, weights=weights)
    path = tmp_path / "external.vantu"
    vt.save_context(stacks[1], str(path))
    version, payload = cf.read_file(path)
    metadata, sections = cf.parse_payload(version, payload)
    assert metadata["external_reference"] is True and metadata["alignment_reference"] == metadata["reference"]
    np.testing.assert_array_equal(sections["alignment_reference"], external.ravel())
    reopened = vt.open_context(str(path))
    assert vt.stack_state(reopened)["reference_integrated"] is False
    for frame in frames[1:]:
        vt.integrate_registered(reopened, frame, noise=noise, weights=weights)
    assert_same_state(stacks[0], reopened)


# ---- crafted files ----

@pytest.fixture(scope="module")
def saved(field, tmp_path_factory):
    """A version 4 (weighted) colour-free context with a bias master, as (version, payload)."""
    tmp = tmp_path_factory.mktemp("saved")
    reference = write_fits(tmp / "reference.fits", field[2] + 1, GAIN=100, EXPTIME=30.0)
    bias = write_fits(tmp / "bias.fits", np.full((HEIGHT, WIDTH), 1.0), GAIN=100)
    stack = vt.open_stack_file(reference, bias=bias, weighting="inverse-noise-variance")
    vt.push_raw_frame(stack, frames_on_disk(field, tmp, 1.0)[0])
    path = tmp / "saved.vantu"
    vt.save_context(stack, str(path))
    return cf.read_file(path)


def reopen(tmp_path, version, payload, checksum=True):
    path = tmp_path / "crafted.vantu"
    cf.write_file(path, version, payload, checksum)
    with pytest.raises(vantu.StackError) as raised:
        vantu.LiveStacker.open_context(path)
    prefix = f"failed to read stack context {path}: "
    assert str(raised.value).startswith(prefix)
    return str(raised.value)[len(prefix):]


def with_metadata(version, payload, change):
    metadata, sections = cf.parse_payload(version, payload)
    change(metadata)
    text = json.dumps(metadata, separators=(",", ":")).encode()
    return cf.build_payload(version, text, sections)


def with_text(version, payload, edit):
    metadata, sections = cf.parse_payload(version, payload)
    return cf.build_payload(version, edit(sections["metadata_text"]), sections, metadata)


def with_section(version, payload, name, edit):
    _, sections = cf.parse_payload(version, payload)
    sections[name] = edit(sections[name])
    return cf.build_payload(version, sections["metadata_text"], sections)


def setter(*path_and_value):
    *path, value = path_and_value

    def change(metadata):
        target = metadata
        for key in path[:-1]:
            target = target[key]
        if value is KeyError:
            del target[path[-1]]
        else:
            target[path[-1]] = value
    return change


def nan_at(index):
    def edit(values):
        values = values.copy()
        values[index] = np.nan
        return values
    return edit


MUTATIONS = [
    ("schema 3", lambda v, p: with_metadata(v, p, setter("schema_version", 3)),
     "metadata schema version 3 does not match container version 4"),
    ("equal weighting", lambda v, p: with_metadata(v, p, lambda m: m["options"].pop("weighting")),
     "weighted context options do not select frame weighting"),
    ("channels 2", lambda v, p: with_metadata(v, p, setter("reference", "channels", 2)),
     "context has invalid image dimensions or channels"),
    ("no frames", lambda v, p: with_metadata(v, p, lambda m: m.update(accepted_frames=0,
                                                                   calibration=dict(m["calibration"],
                                                                                    dark_exposure_seconds=0.0))),
     "context must contain at least its reference frame"),
    ("external without image", lambda v, p: with_metadata(v, p, setter("external_reference", True)),
     "external-reference context holds no alignment reference"),
    ("path without image", lambda v, p: with_metadata(v, p, setter("reference_image_path", "x.fits")),
     "context names a reference image but holds no alignment reference"),
    ("dark exposure 0", lambda v, p: with_metadata(v, p, setter("calibration", "dark_exposure_seconds", 0.0)),
     "context has an invalid master-dark exposure"),
    ("safe scaling", lambda v, p: with_metadata(v, p, lambda m: m["calibration"].update(
        dark_exposure_seconds=30.0, dark_scaling_safe=True)),
     "context declares safe dark scaling without a usable master exposure"),
    ("no reference metadata", lambda v, p: with_metadata(v, p, setter("reference_metadata", KeyError)),
     "context is missing reference-frame metadata"),
    ("no bias signature", lambda v, p: with_metadata(v, p, setter("calibration", "bias_signature", KeyError)),
     "context is missing master-bias compatibility metadata"),
    ("unknown key", lambda v, p: with_metadata(v, p, setter("site", 1)),
     "unknown field `site`, expected one of"),
    ("duplicate options", lambda v, p: with_text(v, p, lambda t: t[:-1] + b',"accepted_frames":2}'),
     "duplicate field `accepted_frames` at line 1 column"),
    ("float schema", lambda v, p: with_text(v, p, lambda t: t.replace(b'"schema_version":4', b'"schema_version":4.0')),
     "invalid type: floating point `4.0`, expected u32 at line 1 column"),
    ("trailing x", lambda v, p: with_text(v, p, lambda t: t + b" x"), "at line 1 column"),
    ("NaN in m2", lambda v, p: with_section(v, p, "second_moment", nan_at(7)),
     "context has a non-finite accumulator at sample 7"),
    ("coverage 9", lambda v, p: with_section(v, p, "coverage", lambda c: np.full_like(c, 9)),
     "context coverage 9 exceeds accepted frame count 2 at sample 0"),
    ("weight sum 0.5 at no coverage", lambda v, p: with_section(
        v, with_section(v, p, "coverage", lambda c: np.where(np.arange(c.size) == 3, 0, c).astype(c.dtype)),
        "weight_sums", lambda w: np.where(np.arange(w.size) == 3, 0.5, w).astype(w.dtype)),
     "context has an invalid weight sum 0.5 for coverage 0 at sample 3"),
    ("noise 0", lambda v, p: with_section(v, p, "reference_noise", lambda n: n * 0),
     "context has invalid reference-frame noise"),
    ("ledger source tag 2", lambda v, p: with_section(v, p, "ledger", lambda b: b[:1] + b"\x02" + b[2:]),
     "invalid option tag 2"),
    ("no calibration sets", lambda v, p: with_section(v, p, "ledger", lambda b: b"\x00\x00"),
     "admitted-frame ledger has no calibration sets"),
    ("records beyond accepted", lambda v, p: with_metadata(v, p, setter("accepted_frames", 1)),
     "admitted-frame ledger lists 2 frames but the stack admitted 1"),
    ("first weight 0.999", lambda v, p: with_section(v, p, "weight_records", lambda b: b.replace(
        struct.pack("<f", 1.0), struct.pack("<f", 0.999), 1)),
     "context has an invalid weight record for admitted frame 1"),
    ("trailing byte", lambda v, p: p + b"\x00", "context has trailing payload data"),
    ("second frame", lambda v, p: p, None),  # handled below with two frames
    ("metadata too large", lambda v, p: struct.pack("<Q", 8_388_609) + p[8:], "context metadata is too large"),
    ("ledger too large", lambda v, p: with_section(v, p, "ledger", lambda b: b)[:0] + ledger_length(v, p, 2**32 + 1),
     "admitted-frame ledger is too large"),
    ("ledger truncated", lambda v, p: ledger_length(v, p, 2**32), "admitted-frame ledger is truncated"),
    ("records claim 2^60", lambda v, p: with_section(v, p, "ledger", lambda b: cf.varint(2**60) + b[1:]),
     "list of 1152921504606846976 entries is longer than its data"),
]


def ledger_length(version, payload, length):
    """The payload cut after the ledger's length prefix, which claims `length` bytes."""
    metadata, sections = cf.parse_payload(version, payload)
    head = cf.build_payload(version, sections["metadata_text"], sections)
    prefix_at = len(head) - (8 + len(sections["ledger"])) - (8 + len(sections["weight_records"]))
    return head[:prefix_at] + struct.pack("<Q", length) + head[prefix_at + 8:]


@pytest.mark.parametrize("name,mutate,message", [m for m in MUTATIONS if m[2] is not None], ids=lambda x: x
                         if isinstance(x, str) else "")
def test_crafted_contexts_fail_with_their_texts(saved, tmp_path, name, mutate, message):
    version, payload = saved
    assert message in reopen(tmp_path, version, mutate(version, payload))


@pytest.mark.parametrize("head,message", [
    (b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", "not a Vantu live-stack context"),
    (cf.MAGIC + struct.pack("<I", 0), "unsupported context format version 0"),
    (cf.MAGIC + struct.pack("<I", 5), "unsupported context format version 5"),
    (cf.MAGIC + b"\x03\x00", "unexpected end of data"),
    (cf.MAGIC + struct.pack("<I", 3) + b"not zstd at all", "Unknown frame descriptor"),
])
def test_container_faults(tmp_path, head, message):
    path = tmp_path / "bad.vantu"
    path.write_bytes(head)
    with pytest.raises(vantu.StackError, match=message):
        vantu.LiveStacker.open_context(path)


def test_appended_frame_is_trailing_data_and_a_bad_checksum_fails(saved, tmp_path):
    version, payload = saved
    path = tmp_path / "two.vantu"
    path.write_bytes(cf.container(version, cf.compress(payload) + cf.compress(b"more")))
    with pytest.raises(vantu.StackError, match="context has trailing payload data"):
        vantu.LiveStacker.open_context(path)
    split = cf.container(version, cf.compress(payload[:1000]) + cf.compress(payload[1000:]))
    path.write_bytes(split)
    vantu.LiveStacker.open_context(path)  # frames after the first continue the payload
    broken = bytearray(cf.container(version, cf.compress(payload)))
    broken[-1] ^= 0xFF
    path.write_bytes(bytes(broken))
    with pytest.raises(vantu.StackError, match="checksum"):
        vantu.LiveStacker.open_context(path)


def test_older_versions_load_without_ledger(saved, tmp_path):
    version, payload = saved
    metadata, sections = cf.parse_payload(version, payload)
    for old in (2, 1):
        path = tmp_path / f"v{old}.vantu"
        cf.write_older_version(path, old, metadata, sections)
        # a version 1 or 2 file cannot carry weight sums: the equal-weight payload is shorter
        state = vt.stack_state(vt.open_context(str(path)))
        assert state["ledger"] == [] and state["calibration_sources"] == 1 and state["weight_sums"] is None


# ---- the peaks of memory a crafted claim may cause ----

CLAIMS = {
    "samples": ("reference", {"width": 2**20, "height": 2**20, "channels": 3}, "unexpected end of data"),
    "ledger": (None, None, "admitted-frame ledger is truncated"),
    "records": (None, None, "list of 1152921504606846976 entries is longer than its data"),
}

CHILD = r"""
import resource, sys
import vantu
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    vantu.LiveStacker.open_context(sys.argv[1])
except vantu.StackError as error:
    print(str(error))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


@pytest.mark.measures_time_or_memory
@pytest.mark.parametrize("claim", sorted(CLAIMS))
def test_claims_do_not_size_buffers(saved, tmp_path, claim):
    version, payload = saved
    if claim == "samples":
        payload = with_text(version, payload, lambda t: t.replace(
            f'"reference":{{"width":{WIDTH},"height":{HEIGHT},"channels":1}}'.encode(),
            b'"reference":{"width":1048576,"height":1048576,"channels":3}'))
    elif claim == "ledger":
        payload = ledger_length(version, payload, 2**32)
    else:
        payload = with_section(version, payload, "ledger", lambda b: cf.varint(2**60) + b[1:])
    path = tmp_path / "claim.vantu"
    cf.write_file(path, version, payload)
    out = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    message, grown_kib = out.stdout.strip().splitlines()
    assert CLAIMS[claim][2] in message
    assert int(grown_kib) < 64 * 1024


# ---- failed saves ----

@pytest.fixture()
def small_stack(field):
    stacker = vantu.LiveStacker.from_array(field[2])
    assert stacker.push(field[2])
    return stacker


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


def test_save_into_a_read_only_folder_fails_cleanly(small_stack, tmp_path):
    folder = tmp_path / "locked"
    folder.mkdir()
    target = folder / "stack.vantu"
    small_stack.save_context(target)
    old = target.read_bytes()
    folder.chmod(0o500)
    try:
        if os.access(folder, os.W_OK):
            pytest.skip("running with rights that ignore folder permissions")
        with pytest.raises(vantu.StackError, match=f"^failed to write stack context {target}: "):
            small_stack.save_context(target)
    finally:
        folder.chmod(0o700)
    assert target.read_bytes() == old and leftovers(folder) == []


def test_save_over_an_input_or_master_is_refused(field, tmp_path):
    bias = write_fits(tmp_path / "bias.fits", np.full((HEIGHT, WIDTH), 1.0), GAIN=100)
    reference = write_fits(tmp_path / "reference.fits", field[2] + 1, GAIN=100)
    light = frames_on_disk(field, tmp_path, 1.0)[0]
    stacker = vantu.LiveStacker(reference, bias=bias)
    assert stacker.push_fits(light)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    for target in ("reference.fits", "bias.fits", "light0.fits"):
        with pytest.raises(vantu.StackError, match="context path must not replace a stack input or calibration master"):
            stacker.save_context(tmp_path / "." / target)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_save_beyond_the_file_size_limit_removes_the_temporary(small_stack, field, tmp_path):
    target = tmp_path / "stack.vantu"
    small_stack.save_context(target)
    old = target.read_bytes()
    child = r"""
import resource, signal, sys
import numpy as np
import vantu
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
stacker = vantu.LiveStacker.from_array(np.load(sys.argv[2]))
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    stacker.save_context(sys.argv[1])
except vantu.StackError as error:
    print(error)
"""
    np.save(tmp_path / "field.npy", field[2])
    out = subprocess.run([sys.executable, "-c", child, str(target), str(tmp_path / "field.npy")],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith(f"failed to write stack context {target}: File too large")
    assert target.read_bytes() == old and leftovers(tmp_path) == []


def test_non_utf8_input_path_is_refused_before_writing(field, tmp_path):
    stacker = vantu.LiveStacker(write_fits(tmp_path / os.fsdecode(b"\xff.fits"), field[2], GAIN=100))
    folder = tmp_path / "out"
    folder.mkdir()
    with pytest.raises(vantu.StackError, match=r"input path .*\.fits is not valid UTF-8"):
        stacker.save_context(folder / "stack.vantu")
    assert list(folder.iterdir()) == []
