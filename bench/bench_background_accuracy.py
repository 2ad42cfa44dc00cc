"""How close fitted backgrounds come to the truth, beside photutils Background2D (box 50, with
its usual 3 x 3 mesh filter and without) and SciPy's thin-plate spline through the same samples, on a 600 x 400 quadratic sky
(noise-free and with noise 5) and on the same sky with a flat-topped nebula over a third of the
frame. Figures: RMS error over the central half in ADU, and the share of the nebula's flux that
each background takes (what a subtraction would remove from the nebula)."""
import numpy as np
from photutils.background import Background2D, MedianBackground
from scipy.interpolate import RBFInterpolator

import vantu

WIDTH, HEIGHT = 600, 400


def normalized_grid():
    u = np.arange(WIDTH) * 2.0 / (WIDTH - 1) - 1
    v = np.arange(HEIGHT) * 2.0 / (HEIGHT - 1) - 1
    return np.meshgrid(u, v)


def quadratic_sky():
    u, v = normalized_grid()
    return 1000 + 300 * u + 200 * v + 400 * u * u - 150 * u * v + 250 * v * v


def nebula():
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    return 100 * np.exp(-((((xx - 0.3 * WIDTH) / (0.16 * WIDTH)) ** 2 +
                           ((yy - 0.5 * HEIGHT) / (0.25 * HEIGHT)) ** 2) ** 4) / 2)


def centre_rms(background, truth):
    middle = (slice(HEIGHT // 4, 3 * HEIGHT // 4), slice(WIDTH // 4, 3 * WIDTH // 4))
    return float(np.sqrt(np.mean((background[middle] - truth[middle]) ** 2)))


def photutils_background(image, filter_size):
    return Background2D(image, (50, 50), filter_size=filter_size, bkg_estimator=MedianBackground()).background


def scipy_thin_plate(model):
    samples = model.samples()
    centres = np.array([[s[0] * 2.0 / (WIDTH - 1) - 1, s[1] * 2.0 / (HEIGHT - 1) - 1] for s in samples])
    spline = RBFInterpolator(centres, np.array([s[2][0] for s in samples]), kernel="thin_plate_spline", degree=1)
    u, v = normalized_grid()
    return spline(np.stack([u.ravel(), v.ravel()], axis=1)).reshape(HEIGHT, WIDTH)


def main():
    sky = quadratic_sky()
    print(f"{WIDTH}x{HEIGHT} quadratic sky; RMS over the central half, ADU")
    for noise in (0.0, 5.0):
        image = (sky + np.random.default_rng(1).normal(0, noise, sky.shape)).astype(np.float32)
        rbf = vantu.fit_background(image, model="radial_basis")
        unrejected = vantu.fit_background(image, model="radial_basis", fit_rejection_iterations=0)
        kept = [s[5] for s in rbf.samples()].count("accepted")
        print(f"  noise {noise:g}: radial basis {centre_rms(rbf.render(), sky):.3f} ({kept}/{len(rbf.samples())} kept), "
              f"without rejection {centre_rms(unrejected.render(), sky):.3f}, "
              f"scipy thin-plate {centre_rms(scipy_thin_plate(unrejected), sky):.3f}, "
              f"polynomial {centre_rms(vantu.fit_background(image).render(), sky):.3f}, "
              f"photutils {centre_rms(photutils_background(image, 3), sky):.3f} "
              f"(unfiltered {centre_rms(photutils_background(image, 1), sky):.3f})")
    extended = nebula()
    inside = extended > 5
    image = (sky + extended + np.random.default_rng(2).normal(0, 5, sky.shape)).astype(np.float32)

    def taken(background):
        return (background - sky)[inside].sum() / extended[inside].sum()

    print("share of a nebula over a third of the frame taken by the background")
    for label, options in (("polynomial", {}), ("radial basis", {"model": "radial_basis"}),
                           ("auto with radial basis", {"model": "auto", "allow_radial_basis": True})):
        model = vantu.fit_background(image, **options)
        selection = model.diagnostics.get("model_selection")
        chosen = f" (chose {selection['selected']})" if selection else ""
        print(f"  {label:24s} {taken(model.render()):6.1%}{chosen}")
    for filter_size in (3, 1):
        print(f"  {f'photutils, {filter_size} x {filter_size} filter':24s} "
              f"{taken(photutils_background(image, filter_size)):6.1%}")


if __name__ == "__main__":
    main()
