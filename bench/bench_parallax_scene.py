"""Parallax scene preparation on a 6000 x 4000 field with 5000 stars: the whole road and its
light stages, beside NumPy doing the same light arithmetic, and the peak memory of a child
process that prepares the scene once."""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import child_peak_rss_mb, median_seconds  # noqa: E402

import vantu  # noqa: E402
import vantu_testing as vt  # noqa: E402

W, H, STARS = 6000, 4000, 5000
CAP = np.float32(1 - 2**-16)

FIELD_SOURCE = f"""
import numpy as np
def make_field():
    rng = np.random.default_rng(7)
    display = np.full(({H}, {W}), 0.03, np.float32)
    yy, xx = np.mgrid[-15:16, -15:16]
    for _ in range({STARS}):
        x, y = rng.integers(16, {W} - 16), rng.integers(16, {H} - 16)
        amplitude, gamma = rng.uniform(0.05, 0.9), rng.uniform(1.2, 3.0)
        display[y - 15:y + 16, x - 15:x + 16] += (amplitude * (1 + (xx * xx + yy * yy) / gamma**2) ** -2.5).astype(np.float32)
    stars = np.repeat(display[..., None], 3, axis=2)
    del display
    np.clip(stars, 0, 1, out=stars)
    starless = np.full(({H}, {W}, 3), 0.08, np.float32)
    return starless, stars
"""
exec(FIELD_SOURCE)

OPTIONS = dict(distance_pc=300.0, online=False, dust=False, keep_galaxies=True)


def numpy_light(display):
    d = np.clip(np.nan_to_num(display, nan=0.0), 0, 1)
    brightest = d.max(axis=2)
    m = (-np.log((np.float32(1) - np.minimum(brightest, CAP)).astype(np.float64))).astype(np.float32)
    with np.errstate(invalid="ignore", divide="ignore"):
        light = (d * m[..., None]) / brightest[..., None]
    light[brightest <= 0] = 0
    return light


def numpy_halve(a):
    s = a[0::2, 0::2].copy()
    count = np.ones(s.shape[:2] + (1,), np.float32)
    for part in (a[0::2, 1::2], a[1::2, 0::2], a[1::2, 1::2]):
        s[: part.shape[0], : part.shape[1]] += part
        count[: part.shape[0], : part.shape[1]] += 1
    return s / count


def scene_signature(result):
    summary, scene = result
    parts = [scene["field_layer"][0].tobytes(), scene["star_field_layer"][0].tobytes()]
    parts += [star["sprite"].tobytes() for star in scene["stars"]]
    return summary, hash(b"".join(parts))


def main():
    starless, stars = make_field()
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), 1.5)
    prepare = lambda: vt.build_prepared_scene(starless, stars, wcs, **OPTIONS)  # noqa: E731

    light = vt.display_to_light(stars)
    to_light, halving = vt.light_stage_seconds(stars, 5)  # engine time alone, no array copies
    results = {
        "display_to_light": (to_light, median_seconds(lambda: numpy_light(stars), 3)),
        "halve_light_image": (halving, median_seconds(lambda: numpy_halve(light), 3)),
    }
    for name, (ours, theirs) in results.items():
        print(f"  {name:20s} vantu {ours * 1e3:8.1f} ms   numpy {theirs * 1e3:8.1f} ms   ratio {theirs / ours:6.1f}x")

    total = median_seconds(prepare, 3)
    summary, _ = prepare()
    print(f"  build_prepared_scene {total:8.2f} s  ({summary['detected_stars']} stars detected, "
          f"{summary['flying_stars']} flying)")

    signatures = []
    for workers in (1, 8):
        vt.limit_workers(workers)
        signatures.append(scene_signature(prepare()))
    vt.limit_workers(0)
    print(f"  identical on 1 and 8 workers: {signatures[0] == signatures[1]}")

    script = (f"import sys; sys.path.insert(0, {str(pathlib.Path(vt.__file__).parent)!r})\n"
              "import vantu, vantu_testing as vt\n" + FIELD_SOURCE +
              "starless, stars = make_field()\n"
              f"wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), ({W / 2}, {H / 2}), 1.5)\n"
              "del make_field\n"
              f"vt.build_prepared_scene(starless, stars, wcs, scene_arrays=False, **{OPTIONS!r})\n")
    print(f"  peak RSS of a child that prepares once (inputs included): {child_peak_rss_mb(script):.0f} MB")


if __name__ == "__main__":
    main()
