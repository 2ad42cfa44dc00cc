"""Reference frame scoring and choice (through vantu_testing): synthetic frames ranked as
built, the binned-plane figures against NumPy, unscorable frames and the ranking rule."""
import numpy as np
import pytest

import vantu_testing as vt
from fits_builder import image_file
from registration_fields import render, star_positions

F32 = np.float32


def upper_median(values):
    return np.sort(values)[values.size // 2]


def binned(image):
    p = image.astype(F32)
    return ((p[0::2, 0::2] + p[0::2, 1::2]) + p[1::2, 0::2]) + p[1::2, 1::2]


def field(star_flux, gradient, seed):
    rng = np.random.default_rng(seed)
    points, _ = star_positions(60, 256, 256, rng, margin=16, spacing=14)
    image = render(points, np.full(60, star_flux), 256, 256, rng, noise=3.0)
    return image + np.linspace(0, gradient, 256, dtype=F32)[None, :]


@pytest.fixture(scope="module")
def frames():
    return {
        "best": field(4e4, 0.0, 1),       # strong stars, flat sky
        "graded": field(4e4, 2.0, 2),     # strong stars, gently sloped sky
        "weak": field(8e3, 0.0, 3),       # well below 70 % of the best score
        "weakest": field(3e3, 0.0, 4),
    }


def test_candidates_rank_as_built(frames, tmp_path):
    order = ["weak", "best", "weakest", "graded"]
    paths = []
    for name in order:
        paths.append(tmp_path / f"{name}.fits")
        image_file(paths[-1], frames[name], -32)
    index, scores = vt.score_reference_candidates(paths + [tmp_path / "missing.fits"], 2)
    assert index == order.index("best")
    assert scores[-1] is None
    ranking = vt.choose_reference_index([(s["score"], s["background_variation"]) for s in scores[:-1]] + [None])
    assert [order[i] for i in ranking] == ["best", "graded", "weak", "weakest"]


def test_figures_of_one_frame(frames):
    image = frames["graded"]
    score = vt.score_reference(image)
    plane = binned(image)
    assert score["background"] == upper_median(plane.ravel())
    tiles = np.array([upper_median(plane[y:y + 64, x:x + 64].ravel()) for y in (0, 64) for x in (0, 64)])
    centre = upper_median(tiles)
    assert score["background_variation"] == F32(1.4826) * upper_median(np.abs(tiles - centre))
    assert 50 <= score["stars"] <= 60 and score["median_star_area"] > 3 and score["score"] > 0


def test_a_colour_frame_bins_all_channels(frames):
    mono = frames["best"]
    colour = np.ascontiguousarray(np.repeat(mono[:, :, None], 3, axis=2))
    assert vt.score_reference(colour)["background"] == upper_median(
        (((colour[0::2, 0::2].sum(axis=2, dtype=F32) + colour[0::2, 1::2].sum(axis=2, dtype=F32))
          + colour[1::2, 0::2].sum(axis=2, dtype=F32)) + colour[1::2, 1::2].sum(axis=2, dtype=F32)).ravel())


@pytest.mark.parametrize("case", ["100 x 100", "constant", "saturated"])
def test_unscorable_frames(frames, case):
    if case == "100 x 100":
        image = np.ascontiguousarray(frames["best"][:100, :100])
    elif case == "constant":
        image = np.full((256, 256), 4.0, F32)
    else:
        # Every star clipped flat at the top of the range: normalized peaks of 1.
        image = np.minimum(frames["best"], F32(200.0))
    assert vt.score_reference(image) is None


def test_no_scorable_frame_fails(tmp_path):
    with pytest.raises(ValueError, match="^stacking error: no frame could be scored as a reference$"):
        vt.score_reference_candidates([], 8)
    image_file(tmp_path / "flat.fits", np.full((256, 256), 3.0, F32), -32)
    with pytest.raises(ValueError, match="^stacking error: no frame could be scored as a reference$"):
        vt.score_reference_candidates([tmp_path / "flat.fits", tmp_path / "missing.fits"], 0)


@pytest.mark.parametrize("scores, ranking", [
    ([(10, 5), (7, 1), (6.9, 0)], [1, 0, 2]),
    ([(3, 0)], [0]),
    ([None, (5, 2), (5, 2), (1, 0), (1, 0)], [1, 2, 3, 4]),  # ties keep list order in both groups
    ([None, None], []),
])
def test_choose_reference_index(scores, ranking):
    assert vt.choose_reference_index(scores) == ranking
