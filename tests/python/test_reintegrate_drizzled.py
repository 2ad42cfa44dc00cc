"""LiveStacker.reintegrate_drizzled: its argument checks, the drizzle fed with the
integration's codes (against reintegrate, the batch core's NumPy oracle and STScI drizzle),
the two routes, Bayer photosites and frame weights. Stacks the LiveStacker constructors cannot
open (identity registrations, noise weighting, photosite integration) go through vantu_testing."""
import numpy as np
import pytest
from astropy.io import fits

import vantu
import vantu_testing as vt
from batch_integration_reference import integrate
from registration_fields import render, star_positions
from reintegration_frames import HEIGHT, SHIFTS, SKY, TRAIL_VALUE, WIDTH, read_store_frame, trail_mask, write_frames

FINISHED = "live stack has already been finished"
STILL_TRAIL = 3


def live_stack(paths, retain=False, normalization="none"):
    opts = vantu.StackOptions(normalization=normalization, local_tile_size=32)
    stacker = vantu.LiveStacker(paths[0], options=opts)
    if retain:
        stacker.retain_frames_for_reintegration()
    for path in paths[1:]:
        assert stacker.push_fits(path).accepted
    return stacker


def still_frames(directory, kind="mono", count=9):
    """Frames of one star field that never moves, a trail in frame 3; (paths, frames)."""
    points, fluxes = star_positions(40, WIDTH, HEIGHT, np.random.default_rng(7), margin=10, spacing=9)
    paths, frames = [], []
    for i in range(count):
        image = render(points, fluxes, WIDTH, HEIGHT, np.random.default_rng(100 + i), sky=SKY, noise=2.0)
        if i == STILL_TRAIL:
            image = np.where(trail_mask(7), image + TRAIL_VALUE, image)
        image = image.astype(np.float32)
        header = fits.Header()
        if kind == "rggb":
            header["BAYERPAT"] = "RGGB"
        path = directory / f"still-{kind}-{i}.fits"
        fits.PrimaryHDU(image, header=header).writeto(path)
        paths.append(str(path))
        frames.append(image)
    return paths, np.stack(frames)


def identity_stack(paths, frames, retain=False, weights=None, **choices):
    """A stack whose every frame is admitted on the identity registration from its file."""
    opts = vantu.StackOptions(normalization="none")
    stack = vt.open_stack_file(paths[0], options=opts, **choices)
    if retain:
        vt.retain_frames(stack)
    photosite = choices.get("cfa_integration") == "bayer_drizzle"
    for i, (path, frame) in enumerate(zip(paths[1:], frames[1:]), start=1):
        extra = {"weights": weights[i], "noise": [1.0] * len(weights[i])} if weights else {}
        samples = photosites(frame) if photosite else frame
        assert "rejected" not in vt.integrate_registered(stack, samples, photosite=photosite, source=path, **extra)
    return stack


def rggb_sites():
    """The channel of each pixel of an RGGB mosaic."""
    site = np.zeros((HEIGHT, WIDTH), int)
    site[0::2, 1::2] = site[1::2, 0::2] = 1
    site[1::2, 1::2] = 2
    return site


def photosites(mosaic):
    """A mosaic on three channels: each pixel in its own colour's channel, NaN in the others."""
    out = np.full(mosaic.shape + (3,), np.nan, np.float32)
    site = rggb_sites()
    for channel in range(3):
        out[..., channel][site == channel] = mosaic[site == channel]
    return out


@pytest.fixture(scope="module")
def shifted(tmp_path_factory):
    directory = tmp_path_factory.mktemp("shifted")
    paths = write_frames(directory, "mono")
    return paths, live_stack(paths, retain=True), live_stack(paths)


# ---- the arguments ----

@pytest.mark.parametrize("arguments, error, message", [
    (dict(scale=0), ValueError, "stacking error: drizzle scale must be 1 to 4"),
    (dict(scale=5), ValueError, "stacking error: drizzle scale must be 1 to 4"),
    (dict(drop_shrink=0.0), ValueError, "stacking error: drizzle drop shrink must be greater than 0 and at most 1"),
    (dict(drop_shrink=-1.0), ValueError, "stacking error: drizzle drop shrink must be greater than 0 and at most 1"),
    (dict(drop_shrink=float("nan")), ValueError, "argument 'drop_shrink': must be a finite number, got NaN"),
    (dict(drop_shrink=1.0000001), ValueError,
     "stacking error: drizzle drop shrink must be greater than 0 and at most 1"),
    (dict(sigma_low=0.0, scale=0), ValueError, "argument 'sigma_low': must be a finite number > 0.0, got 0.0"),
    (dict(scale=-1), OverflowError, None),
    (dict(scale=2 ** 32), OverflowError, None),
    (dict(scale=2.0), TypeError, "argument 'scale'"),
    (dict(drop_shrink="0.9"), TypeError, "drop_shrink"),
    (dict(scale=5, drop_shrink=0.0, sigma_high=3.0), ValueError, "stacking error: drizzle scale must be 1 to 4"),
])
def test_argument_refusals(shifted, arguments, error, message):
    _, stacker, _ = shifted
    with pytest.raises(error) as raised:
        stacker.reintegrate_drizzled(**arguments)
    if message:
        assert message in str(raised.value)
        if error is ValueError:
            assert str(raised.value) == message


def test_a_finished_stack_is_refused_first(tmp_path):
    paths = write_frames(tmp_path, "mono")
    stacker = live_stack(paths[:3])
    stacker.finish()
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        stacker.reintegrate_drizzled(scale=0, drop_shrink=float("nan"))
    with pytest.raises(TypeError):
        vantu.LiveStacker.reintegrate_drizzled(stacker, 2)


def test_a_drop_shrink_of_one_and_the_signature(shifted):
    _, stacker, _ = shifted
    snapshot, drizzled = stacker.reintegrate_drizzled(scale=1, drop_shrink=1.0)
    assert isinstance(snapshot, vantu.StackSnapshot) and isinstance(drizzled, vantu.DrizzleResult)
    assert (drizzled.width, drizzled.height, drizzled.channels, drizzled.scale) == (WIDTH, HEIGHT, 1, 1)
    assert (drizzled.accepted_frames, drizzled.rejected_frames) == (12, 0)
    method = vantu.LiveStacker.reintegrate_drizzled
    assert method.__text_signature__ == ("($self, *, scale=1, drop_shrink=None, sigma_low=3.0, sigma_high=3.0, "
                                         "scratch_directory=None)")
    doc = method.__doc__
    assert "0.9" in doc and "1.0" in doc and "photosite" in doc


def test_small_drops_leave_nan_where_no_weight_arrived(shifted):
    _, stacker, _ = shifted
    _, drizzled = stacker.reintegrate_drizzled(scale=3, drop_shrink=0.3)
    image, weight = drizzled.image, drizzled.weight
    assert image.shape == (3 * HEIGHT, 3 * WIDTH)
    # a drop 0.9 output pixels wide, centred on each reference pixel, reaches only the middle
    # of its 3x3 block
    middle = np.zeros(weight.shape, bool)
    middle[1::3, 1::3] = True
    assert (weight[~middle] == 0).all() and (weight[middle] > 0).mean() > 0.99
    np.testing.assert_array_equal(np.isnan(image), weight == 0)


# ---- what the drizzle drops ----

@pytest.mark.parametrize("retain", [False, True])
def test_scale_one_on_still_frames_is_the_reintegrated_mean(retain, tmp_path):
    paths, frames = still_frames(tmp_path)
    stack = identity_stack(paths, frames, retain=retain)
    expected = vt.reintegrate(stack)
    snapshot, (image, weight) = vt.reintegrate_drizzled(stack, scale=1, drop_shrink=1.0)
    covered = expected["coverage"] > 0
    assert expected["rejection"][trail_mask(7)].min() >= 1
    np.testing.assert_allclose(image[covered], expected["mean"][covered], rtol=1e-6)
    np.testing.assert_array_equal(weight, expected["coverage"].astype(np.float32))
    assert np.isnan(image[~covered]).all()
    for key in ("mean", "variance", "coverage", "rejection"):
        np.testing.assert_array_equal(snapshot[key], expected[key])


def test_the_snapshot_is_reintegrate_with_the_same_sigmas(shifted):
    _, kept, plain = shifted
    for stacker, scratch in ((kept, None), (plain, "/nonexistent/vantu")):
        snapshot, _ = stacker.reintegrate_drizzled(scale=2, sigma_low=2.5, sigma_high=2.0, scratch_directory=scratch)
        expected = stacker.reintegrate(sigma_low=2.5, sigma_high=2.0, scratch_directory=scratch)
        for a, b in ((snapshot.image, expected.image), (snapshot.variance, expected.variance),
                     (snapshot.coverage, expected.coverage), (snapshot.rejected_samples, expected.rejected_samples)):
            np.testing.assert_array_equal(a, b)
        assert (snapshot.accepted_frames, snapshot.rejected_frames) == (expected.accepted_frames, 0)


def test_sigmas_whose_tails_underflow_leave_nothing_out(shifted):
    _, kept, plain = shifted
    for stacker in (kept, plain):
        _, clipped = stacker.reintegrate_drizzled(scale=2)
        results = [stacker.reintegrate_drizzled(scale=2, sigma_low=s, sigma_high=s) for s in (40.0, 1e30)]
        for snapshot, _ in results:
            assert (snapshot.rejected_samples == 0).all()
        (_, loose), (_, looser) = results
        np.testing.assert_array_equal(loose.image, looser.image)
        np.testing.assert_array_equal(loose.weight, looser.weight)
        # the trails' samples come back
        assert (loose.weight >= clipped.weight).all() and loose.weight.sum() > clipped.weight.sum()


def test_the_feed_matches_the_drizzle_engine_on_oracle_codes(tmp_path):
    paths, frames = still_frames(tmp_path)
    stack = identity_stack(paths, frames)
    oracle = integrate(frames)
    _, (image, weight) = vt.reintegrate_drizzled(stack, scale=2, drop_shrink=0.9)
    batch = [{"image": frame, "similarity": (1.0, 0.0, 0.0, 0.0), "codes": codes.astype(np.uint8)}
             for frame, codes in zip(frames, oracle["codes"])]
    _, _, expected, expected_weight, errors = vt.drizzle([batch], WIDTH, HEIGHT, 1, scale=2, drop_shrink=0.9)
    assert errors == [None]
    np.testing.assert_array_equal(image, expected)
    np.testing.assert_array_equal(weight, expected_weight)


def test_scale_two_agrees_with_stsci_drizzle(tmp_path):
    """Still frames through LiveStacker (registrations a few thousandths of a pixel off the
    identity); STScI drops the same frames with the oracle's rejections, computed on the
    frames the store kept, weighted 0."""
    resample = pytest.importorskip("drizzle.resample")
    paths, frames = still_frames(tmp_path)
    stacker = vantu.LiveStacker(paths[0], options=vantu.StackOptions(normalization="none"))
    stacker.retain_frames_for_reintegration(scratch_directory=tmp_path)
    transforms = [(1.0, 0.0, 0.0, 0.0)]
    for path in paths[1:]:
        d = stacker.push_fits(path)
        transforms.append((d.scale, np.radians(d.rotation_degrees), d.translation_x, d.translation_y))
    (store,) = [p for p in tmp_path.iterdir() if "vantu-reintegrate-" in p.name]
    registered = np.stack([read_store_frame(store / f"frame-{i}.f32")[1] for i in range(len(paths))])
    codes = integrate(registered)["codes"].reshape(registered.shape)
    _, drizzled = stacker.reintegrate_drizzled(scale=2, drop_shrink=0.9)
    image, weight = drizzled.image, drizzled.weight
    np.testing.assert_array_equal(np.isnan(image), weight == 0)
    driz = resample.Drizzle(kernel="square", out_shape=(2 * HEIGHT, 2 * WIDTH), fillval="NaN")
    ys, xs = np.indices((HEIGHT, WIDTH), dtype=np.float64)
    for frame, (s, theta, tx, ty), frame_codes in zip(frames, transforms, codes):
        a, b = s * np.cos(theta), s * np.sin(theta)
        rx, ry = a * xs - b * ys + tx, b * xs + a * ys + ty
        # STScI puts pixel centres at integers of the output grid: ours sit at (P + 0.5) s - 0.5
        pixmap = np.dstack(((rx + 0.5) * 2 - 0.5, (ry + 0.5) * 2 - 0.5))
        column = np.clip(np.rint(rx).astype(int), 0, WIDTH - 1)
        row = np.clip(np.rint(ry).astype(int), 0, HEIGHT - 1)
        kept = (frame_codes[row, column] != 1).astype(np.float32)
        driz.add_image(frame, exptime=1.0, pixmap=pixmap, pixfrac=0.9, pixel_scale_ratio=0.5, iscale=0.25,
                       in_units="cps", weight_map=kept)
    both = (weight > 0) & (driz.out_wht > 0)
    assert both.mean() > 0.9
    # its "cps" output is per output pixel: our surface brightness over scale squared
    np.testing.assert_allclose(image[both] / 4, driz.out_img[both], rtol=1e-4)
    trail = np.repeat(np.repeat(trail_mask(7), 2, 0), 2, 1)
    assert np.nanmedian(image[trail]) < SKY + TRAIL_VALUE / len(frames) / 4


@pytest.mark.parametrize("kind, normalization", [("mono", "none"), ("colour", "none"), ("rggb", "none"),
                                                 ("mono", "local-background")])
def test_band_and_whole_frame_routes_give_identical_pairs(kind, normalization, tmp_path):
    paths = write_frames(tmp_path, kind, gradients=normalization != "none")
    kept, plain = live_stack(paths, True, normalization), live_stack(paths, False, normalization)
    missing = str(tmp_path / "missing")
    pairs = [kept.reintegrate_drizzled(scale=2), plain.reintegrate_drizzled(scale=2, scratch_directory=missing),
             plain.reintegrate_drizzled(scale=2)]
    for snapshot, drizzled in pairs[1:]:
        np.testing.assert_array_equal(snapshot.image, pairs[0][0].image)
        np.testing.assert_array_equal(snapshot.rejected_samples, pairs[0][0].rejected_samples)
        np.testing.assert_array_equal(drizzled.image, pairs[0][1].image)
        np.testing.assert_array_equal(drizzled.weight, pairs[0][1].weight)
    assert pairs[0][1].channels == (1 if kind == "mono" else 3)
    if normalization != "none":
        return
    # both trails are left out: along them the drizzle holds sky (and a few stars), not a
    # twelfth of the trail's level
    for frame, (tx, ty) in ((0, (0, 0)), (7, SHIFTS[7])):
        mask = np.roll(np.roll(trail_mask(frame), ty, 0), tx, 1)
        drizzled = pairs[0][1].image[np.repeat(np.repeat(mask, 2, 0), 2, 1)]
        assert np.nanmedian(drizzled) < SKY + TRAIL_VALUE / 12 / 4


@pytest.mark.parametrize("in_pool", [False, True])
@pytest.mark.parametrize("retain", [False, True])
def test_photosites_drop_into_their_own_channels(retain, in_pool, tmp_path):
    paths, frames = still_frames(tmp_path, "rggb", count=5)
    stack = identity_stack(paths, frames, retain=retain, cfa_integration="bayer_drizzle")
    _, (image, weight) = vt.reintegrate_drizzled(stack, scale=1, drop_shrink=1.0, in_pool=in_pool)
    site = rggb_sites()
    for channel in range(3):
        own = site == channel
        assert (weight[..., channel][~own] == 0).all() and (weight[..., channel][own] > 0).all()
        np.testing.assert_array_equal(np.isnan(image[..., channel]), ~own)
    clean = ~trail_mask(7)
    np.testing.assert_allclose(image[..., 0][clean & (site == 0)], np.median(frames, axis=0)[clean & (site == 0)],
                               rtol=0.05)


@pytest.mark.parametrize("in_pool", [False, True])
@pytest.mark.parametrize("retain", [False, True])
def test_drops_carry_the_recorded_frame_weights(retain, in_pool, tmp_path):
    paths, frames = still_frames(tmp_path, count=6)
    weights = [[1.0]] + [[0.5 + 0.25 * i] for i in range(1, 6)]
    stack = identity_stack(paths, frames, retain=retain, weights=weights, weighting="inverse-noise-variance")
    recorded = [record["weights"][0] for record in vt.stack_state(stack)["ledger"]]
    assert recorded[1:] == [w[0] for w in weights[1:]]
    snapshot, (_, weight) = vt.reintegrate_drizzled(stack, scale=2, drop_shrink=1.0, in_pool=in_pool)
    # with every sample of every frame accepted, each output pixel gets every frame's weight
    full = np.repeat(np.repeat(snapshot["coverage"] == 6, 2, 0), 2, 1)
    np.testing.assert_allclose(weight[full], np.float32(sum(recorded)), rtol=1e-6)
    equal = identity_stack(paths, frames, retain=retain)
    snapshot, (_, weight) = vt.reintegrate_drizzled(equal, scale=2, drop_shrink=1.0, in_pool=in_pool)
    full = np.repeat(np.repeat(snapshot["coverage"] == 6, 2, 0), 2, 1)
    assert full.any() and (weight[full] == 6.0).all()
