"""The composition entries on 6000 x 4000 float32 mono stacks (NaN borders as registration leaves
them) beside a NumPy implementation of the same formulas: levels by np.partition at the two
percentile indices of the strided samples, vectorised per-pixel arithmetic, np.stack into RGB.
The NumPy side is handed the inscribed region (it does not measure coverage) and skips the
copy of its inputs that the entries make. Effective GB/s counts the bytes of the per-pixel
pass (input stacks read, RGB written) over the whole call, beside np.copyto moving as many
bytes (half read, half written). Foraxx-SHO's per-pixel pass is also timed alone (inside the
engine, after the levels and curves are found), with the same bytes: its call adds the copy of
the inputs and the strided samples' ranking to it. crop_report runs over four stacks. Needs the
test build (vantu_testing caps the pool and times the pass)."""
import pathlib
import statistics
import sys

import numpy as np

import vantu
import vantu_testing as vt
from timing import median_seconds, seconds_on_two_and_all_workers

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import stretch_reference as stretch_ref  # noqa: E402  the auto-mtf curve and its evaluation

F32 = np.float32
HEIGHT, WIDTH = 4000, 6000
REPEATS = 5
SAMPLES = 1000000
LUMA = (F32(0.2126), F32(0.7152), F32(0.0722))


def stacks(count):
    rng = np.random.default_rng(47)
    planes = []
    for i in range(count):
        plane = rng.gamma(4.0, 0.01, (HEIGHT, WIDTH)).astype(F32)
        plane[: 10 + 7 * i, :] = np.nan  # each stack shifted a little, as registered frames are
        plane[:, WIDTH - 15 - 5 * i :] = np.nan
        planes.append(plane)
    return planes


def levels(region, black=0.001, white=0.995):
    flat = region.reshape(-1)
    stride = max(-(-flat.size // SAMPLES), 1)
    values = flat[::stride]
    values = values[np.isfinite(values)]
    n = values.size
    lo, hi = (min(int(np.floor(float(F32(p) * F32(n - 1)) + 0.5)), n - 1) for p in (black, white))
    part = np.partition(values, (lo, hi))
    return part[lo], F32(1) / (part[hi] - part[lo])


def normalized(region):
    black, scale = levels(region)
    return np.clip((region - black) * scale, F32(0), F32(1))


def numpy_rgb(planes, region):
    cut = [p[region[1] : region[1] + region[3], region[0] : region[0] + region[2]] for p in planes]
    finite = np.isfinite(cut[0]) & np.isfinite(cut[1]) & np.isfinite(cut[2])
    out = np.stack([normalized(c) for c in cut], axis=-1)
    out[~finite] = np.nan
    return out


def numpy_lrgb(planes, region, weight=F32(0.5)):
    cut = [p[region[1] : region[1] + region[3], region[0] : region[0] + region[2]] for p in planes]
    finite = np.isfinite(cut[0]) & np.isfinite(cut[1]) & np.isfinite(cut[2]) & np.isfinite(cut[3])
    l, r, g, b = (normalized(c) for c in cut)
    y = r * LUMA[0] + g * LUMA[1] + b * LUMA[2]
    t = (F32(1) - weight) * y + l * weight
    scaled = (y > F32(1e-8)) & np.isfinite(t)
    with np.errstate(all="ignore"):
        k = np.where(scaled, t / y, F32(0))
    out = np.stack([np.where(scaled, k * r, t), np.where(scaled, g * k, t), np.where(scaled, b * k, t)], axis=-1)
    out[~finite] = np.nan
    return out


def numpy_foraxx_sho(planes, region):
    cut = [p[region[1] : region[1] + region[3], region[0] : region[0] + region[2]] for p in planes]
    finite = np.isfinite(cut[0]) & np.isfinite(cut[1]) & np.isfinite(cut[2])
    stretched = []
    for c in cut:
        n = normalized(c)
        flat = n.reshape(-1)
        sample = flat[:: max(-(-flat.size // SAMPLES), 1)]
        sample = sample[np.isfinite(sample)]
        median = np.partition(sample, sample.size // 2)[sample.size // 2]
        deviations = np.abs(sample - median)
        mad = np.partition(deviations, sample.size // 2)[sample.size // 2]
        curve = stretch_ref.auto_mtf(median, mad, float(F32(0.2)), float(F32(-2.8)))
        stretched.append(stretch_ref.evaluate(curve, n))
    h, o, s = stretched
    p = np.clip(h * o, F32(0), F32(1))
    k = np.power(p, F32(1) - p)
    m = np.power(o, F32(1) - o)
    out = np.stack([m * s + h * (F32(1) - m), k * h + (F32(1) - k) * o, o], axis=-1)
    out[~finite] = np.nan
    return out


def main():
    planes = stacks(4)
    whole = (0, 0, WIDTH, HEIGHT)
    inscribed = vantu.crop_report(dict(zip("lrgb", planes)), crop="inscribed")["region"]
    source = np.ones((HEIGHT, WIDTH, 3), F32)
    target = np.empty_like(source)
    copy = median_seconds(lambda: np.copyto(target, source), REPEATS)
    copy_gbs = 2 * source.nbytes / copy / 1e9
    print(f"{WIDTH}x{HEIGHT} float32 stacks; medians; inscribed region {inscribed}")
    print(f"  np.copyto of {source.nbytes / 1e6:.0f} MB: {copy * 1e3:7.1f} ms, {copy_gbs:5.2f} GB/s")
    print(f"  {'case':30} {'2 workers':>10} {'all':>8} {'numpy':>8} {'numpy/all':>10} {'GB/s all':>9} {'of copy':>8}")
    l, r, g, b = planes
    for crop, region in (("none", whole), ("inscribed", inscribed)):
        cases = [
            ("combine_rgb native", lambda: vantu.combine_rgb(r, g, b, crop=crop), lambda: numpy_rgb([r, g, b], region), 3),
            ("combine_lrgb replace 0.5", lambda: vantu.combine_lrgb(l, r, g, b, luminance_weight=0.5, crop=crop),
             lambda: numpy_lrgb([l, r, g, b], region), 4),
            ("combine_narrowband SHO", lambda: vantu.combine_narrowband(r, g, b, crop=crop),
             lambda: numpy_rgb([b, r, g], region), 3),
            ("combine_narrowband Foraxx-SHO", lambda: vantu.combine_narrowband(r, g, b, palette="foraxx-sho", crop=crop),
             lambda: numpy_foraxx_sho([r, g, b], region), 3),
        ]
        print(f"  crop {crop}")
        pixels = region[2] * region[3]
        for name, ours, numpy_call, inputs in cases:
            two, pool = seconds_on_two_and_all_workers(ours, REPEATS)
            theirs = median_seconds(numpy_call, 3)
            pass_bytes = pixels * 4 * (inputs + 3)
            gbs = pass_bytes / pool / 1e9
            print(f"  {name:30} {two * 1e3:10.1f} {pool * 1e3:8.1f} {theirs * 1e3:8.1f} {theirs / pool:10.2f} "
                  f"{gbs:9.2f} {gbs / copy_gbs:7.0%}")
    passes = statistics.median(vt.foraxx_pass_seconds(r, g, b, REPEATS + 1)[1:])  # the first warms the output
    gbs = WIDTH * HEIGHT * 4 * (3 + 3) / passes / 1e9  # three stacks read, RGB written
    print(f"  Foraxx-SHO per-pixel pass alone (none): {passes * 1e3:.1f} ms on all, {gbs:.2f} GB/s, "
          f"{gbs / copy_gbs:.0%} of copy")
    report_two, report = seconds_on_two_and_all_workers(
        lambda: vantu.crop_report(dict(zip("lrgb", planes)), crop="inscribed"), REPEATS)
    print(f"  crop_report inscribed, 4 x {WIDTH * HEIGHT / 1e6:.0f} MP: {report_two * 1e3:.1f} ms on 2 workers, "
          f"{report * 1e3:.1f} ms on all")


if __name__ == "__main__":
    main()
