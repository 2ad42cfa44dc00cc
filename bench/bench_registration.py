"""Star registration of a 6000 x 4000 frame pair with about 2000 stars (detect both frames,
match, fit the similarity) beside astroalign.find_transform on the same pair, in the same run;
vantu with 2 workers and the default pool. Then register_frame whole (Lanczos-3,
"local-background") on the same size, mono and RGB, on the default pool. vantu reads held
images (no copy of the arrays per call), except that register_frame takes over a copy of its
frame, as the live stacker hands it over. Needs the test build (vantu_testing)."""
import sys
from pathlib import Path

import astroalign
import numpy as np

import vantu_testing as vt
from timing import median_seconds, seconds_on_two_and_all_workers

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
from registration_fields import frame_points_for, render, similarity_matrix  # noqa: E402

WIDTH, HEIGHT, STARS = 6000, 4000, 2000
TRUTH = (1.0, np.radians(0.4), 12.5, -7.25)


def pair(channels=1):
    rng = np.random.default_rng(7)
    points = rng.uniform([30, 30], [WIDTH - 30, HEIGHT - 30], (STARS, 2))
    fluxes = np.sort(rng.uniform(2e3, 4e4, STARS))[::-1]
    reference = render(points, fluxes, WIDTH, HEIGHT, rng, noise=2.0, channels=channels)
    frame = render(frame_points_for(points, similarity_matrix(*TRUTH)), fluxes, WIDTH, HEIGHT, rng, noise=2.0,
                   channels=channels)
    return reference, frame


def main():
    reference, frame = pair()
    held_reference, held_frame = vt.hold_image(reference), vt.hold_image(frame)
    ours = lambda: vt.register_stars(vt.reference_model(held_reference), held_frame)  # noqa: E731
    found = ours()
    print(f"{WIDTH}x{HEIGHT} float32, {STARS} stars; matched {found['matched_stars']}, "
          f"RMS {found['rms_pixels']:.4f} px; medians in ms")
    two, default = seconds_on_two_and_all_workers(ours, repeats=3)
    peer = median_seconds(lambda: astroalign.find_transform(frame, reference), 3)
    print(f"  vantu detect + match + fit      2 workers {two * 1e3:9.1f}   default pool {default * 1e3:9.1f}")
    print(f"  astroalign.find_transform       {peer * 1e3:9.1f}")
    print(f"  vantu is {peer / two:.1f}x faster on 2 workers, {peer / default:.1f}x on the default pool")

    options = {"interpolation": "lanczos3", "normalization": "local-background", "tile_size": 256}
    for label, channels in (("mono", 1), ("RGB", 3)):
        reference, frame = (vt.hold_image(image) for image in pair(channels))
        model = vt.reference_model(reference)
        call = lambda: vt.register_frame(reference, model, frame, options)  # noqa: E731
        assert "rejected" not in call()
        print(f"  register_frame {label:4s} (Lanczos-3, local-background), default pool "
              f"{median_seconds(call, 3) * 1e3:9.1f}")


if __name__ == "__main__":
    main()
