import re

import numpy as np
import pytest

import vantu
from rc_astro_fakes import HANG, FakeRcAstro, bool_parameter, schema_document

F32 = np.float32
SPLIT = [{"split": [0.6, 0.4], "stars": "processed-stars.fits"}]


@pytest.fixture
def fake(tmp_path, monkeypatch):
    fake = FakeRcAstro(tmp_path, monkeypatch)
    fake.plan(SPLIT)
    return fake


@pytest.fixture
def scratch_root(tmp_path, monkeypatch):
    """The system temporary directory of the calls, empty again after each of them."""
    root = tmp_path / "tmp"
    root.mkdir()
    monkeypatch.setenv("TMPDIR", str(root))
    yield root
    assert list(root.iterdir()) == []


def ramp(lo, hi, shape=(5, 7, 3)):
    return np.linspace(lo, hi, np.prod(shape), dtype=F32).reshape(shape)


@pytest.mark.parametrize(
    "lo, hi, offset, scale, shape",
    [(0.0, 1.0, 0.0, 1.0, (5, 7, 3)), (0.1, 0.9, 0.0, 1.0, (5, 7, 3)), (-0.5, 1.5, -0.5, 2.0, (5, 7, 3)),
     (0.2, 3.0, 0.0, 3.0, (5, 7, 3)), (-3.0, 0.5, -3.0, 3.5, (701, 600, 3))],
)
def test_split_undoes_the_range_normalisation(fake, scratch_root, lo, hi, offset, scale, shape):
    image = ramp(lo, hi, shape)
    image[1, 2, 0] = np.nan
    starless, stars = vantu.rc_astro_split_stars(image, executable=fake.path)
    offset, scale = F32(offset), F32(scale)
    normalised = image if (offset, scale) == (0, 1) else (image - offset) / scale
    expected_starless = normalised * F32(0.6)
    expected_stars = normalised * F32(0.4)
    if (offset, scale) != (0, 1):
        expected_starless = expected_starless * scale + offset
        expected_stars = expected_stars * scale
    assert starless.dtype == stars.dtype == F32 and starless.shape == stars.shape == image.shape
    np.testing.assert_array_equal(starless, expected_starless)
    np.testing.assert_array_equal(stars, expected_stars)
    assert np.isnan(starless[1, 2, 0]) and np.isnan(stars[1, 2, 0])


def test_split_request_and_working_directory(fake, scratch_root):
    vantu.rc_astro_split_stars(ramp(0, 1), executable=fake.path, host="app")
    (run,) = fake.runs()
    source = run["argv"][-1]
    folder = source.rsplit("/", 1)[0]
    assert re.fullmatch(re.escape(str(scratch_root)) + r"/\.tmp[A-Za-z0-9]{6}", folder)
    assert run["folder_mode"] == 0o700
    assert run["argv"] == ["sxt", "--host", "app", "-o", folder + "/processed.fits", "--overwrite", "--depth", "32F",
                           "--json", "--stars", "--unscreen", folder + "/input.fits"]


def test_infinities_are_normalised_too(fake, scratch_root):
    image = ramp(0, 2)
    image[0, 0] = [np.inf, -np.inf, np.nan]
    starless, _ = vantu.rc_astro_split_stars(image, executable=fake.path)
    assert starless[0, 0, 0] == np.inf and starless[0, 0, 1] == -np.inf and np.isnan(starless[0, 0, 2])


@pytest.mark.parametrize(
    "plan, schema, message",
    [
        (SPLIT, None, "the image has no finite samples to process"),
        ([{"write": "{output}"}], schema_document(), None),
        ([{"copy": ["{output}"]}], schema_document(), "the stars image was requested but the tool wrote none"),
        ([{"copy": ["{output}"]}, {"fits": "processed-stars.fits", "shape": [3, 4]}], schema_document(),
         "output geometry 4x3x1 does not match input 7x5x3"),
        (SPLIT, schema_document(parameters=[bool_parameter("unscreen")]), "unknown parameter stars"),
        ([{"exit": 4}], schema_document(), "exited with exit code: 4"),
    ],
)
def test_split_failures(fake, scratch_root, plan, schema, message):
    fake.plan(plan, schema)
    image = ramp(0, 1)
    if schema is None:
        image[:] = [np.nan, np.inf, -np.inf]
    with pytest.raises(RuntimeError) as raised:
        vantu.rc_astro_split_stars(image, executable=fake.path)
    text = str(raised.value)
    assert type(raised.value) is RuntimeError
    if message is None:  # the written output is no FITS file: the frame reader's message
        assert text.startswith("failed to read FITS frame ") and "processed.fits: " in text
    else:
        assert text == "external tool sxt: " + message


def test_split_argument_checks(fake, scratch_root):
    with pytest.raises(ValueError, match=r"^the image must have shape \(height, width, 3\)$"):
        vantu.rc_astro_split_stars(np.zeros((4, 5), F32), executable=fake.path)
    with pytest.raises(ValueError, match=r"^image arrays must have shape \(height, width\) or \(height, width, 3\)$"):
        vantu.rc_astro_split_stars(np.zeros((4, 5, 4), F32), executable=fake.path)
    with pytest.raises(TypeError, match="^argument 'image': "):
        vantu.rc_astro_split_stars(np.zeros((4, 5, 3)), executable=fake.path)
    assert fake.log() == []


def test_split_without_a_program(scratch_root, monkeypatch):
    monkeypatch.setenv("PATH", "")
    with pytest.raises(FileNotFoundError, match="^rc-astro was not found on PATH$"):
        vantu.rc_astro_split_stars(ramp(0, 1))


def test_raising_progress_wins_over_a_finished_split(fake, scratch_root):
    fake.plan([{"out": {"event": "progress", "done": 50}}] + SPLIT)

    def progress(fraction):
        raise OverflowError(f"at {fraction}")

    with pytest.raises(OverflowError, match="^at 0.5$"):
        vantu.rc_astro_split_stars(ramp(0, 1), executable=fake.path, progress=progress)


def test_cancelled_split_leaves_nothing(fake, scratch_root):
    fake.plan([{"out": {"event": "progress", "done": 1}}, HANG])
    with pytest.raises(RuntimeError, match="^cancelled by the caller$"):
        vantu.rc_astro_split_stars(ramp(0, 1), executable=fake.path, cancel=lambda: True)
