import os
import re
import subprocess
import sys

import cv2
import numpy as np
import pytest

import imgproc_emulation as emulation
import vantu
import vantu_testing as vt

BORDERS = {"replicate": cv2.BORDER_REPLICATE, "reflect": cv2.BORDER_REFLECT, "reflect101": cv2.BORDER_REFLECT_101}
# Shapes: single row and column, widths around the vector blocks, and one above 16384
# samples that runs on the pool.
SHAPES = [(1, 1), (1, 9), (6, 1), (5, 7), (9, 8), (13, 17), (40, 33), (130, 131)]


def blur_f32(image, sigma, ksize, border="reflect101", route="selected"):
    if route == "selected":
        return vantu.gaussian_blur(image, sigma, ksize=ksize, border=border)
    h, w = image.shape
    return vt.imgproc_gaussian_blur_f32(image, w, h, ksize, sigma, border, route)


def blur_u8(image, sigma, ksize=0, border="reflect101"):
    return vantu.gaussian_blur(image, sigma, ksize=ksize, border=border)


median3 = vantu.median_blur3


def morphology(op, image, shape="ellipse", ksize=3, border="ignore"):
    return getattr(vantu, op)(image, shape=shape, ksize=ksize, border=border)


otsu_binary = vantu.otsu_binary


@pytest.fixture(scope="module")
def rng():
    return np.random.default_rng(20261215)


def routes():
    return ["plain", "fused"] if vt.imgproc_blur_route() == "fused" else ["plain"]


def test_public_blur_takes_the_selected_route(rng):
    image = rng.random((20, 37), dtype=np.float32)
    ours = vantu.gaussian_blur(image, 1.5)
    assert np.array_equal(ours, blur_f32(image, 1.5, 13, route=vt.imgproc_blur_route()))
    assert ours.dtype == np.float32 and ours.flags.c_contiguous and ours.flags.writeable


def test_selected_route_follows_the_processor():
    flags = open("/proc/cpuinfo").read().split()
    assert vt.imgproc_blur_route() == ("fused" if "fma" in flags and "avx" in flags else "plain")


def test_kernel_is_the_formula_with_the_c_library_exponential():
    for n, sigma in [(1, 1.0), (4, 0.7), (9, 1.0), (33, 4.2)]:
        assert vt.imgproc_gaussian_kernel(n, sigma) == emulation.gaussian_kernel(n, sigma)


@pytest.mark.parametrize("route", ["plain", "fused"])
@pytest.mark.parametrize("ksize", [1, 3, 5, 7, 9, 13, 41])
def test_float_blur_is_bit_exact_to_its_route(rng, route, ksize):
    if route not in routes():
        pytest.skip("no FMA3 on this processor")
    for shape in SHAPES:
        image = rng.uniform(-2, 2, shape).astype(np.float32)
        image.flat[::7] = -0.0  # negative zeros turn positive in the unfused tails only
        for border in BORDERS:
            ours = blur_f32(image, 1.3, ksize, border, route)
            expected = emulation.gaussian_blur_f32(image, ksize, 1.3, border, route == "fused")
            assert ours.view(np.uint32).tolist() == expected.view(np.uint32).tolist(), (shape, border)


def test_routes_differ_only_in_the_last_bits(rng):
    if routes() != ["plain", "fused"]:
        pytest.skip("no FMA3 on this processor")
    image = rng.random((64, 64), dtype=np.float32)
    plain, fused = blur_f32(image, 2.0, 17, route="plain"), blur_f32(image, 2.0, 17, route="fused")
    assert not np.array_equal(plain, fused)
    np.testing.assert_allclose(plain, fused, rtol=0, atol=1e-6)


@pytest.mark.parametrize("border", BORDERS)
def test_float_blur_agrees_with_opencv(rng, border):
    for shape in [(37, 53), (200, 300)]:
        image = rng.random(shape, dtype=np.float32)
        for sigma, ksize in [(0.5, 5), (1.0, 3), (1.0, 9), (2.0, 17), (3.0, 11), (5.0, 41)]:
            expected = cv2.GaussianBlur(image, (ksize, ksize), sigma, borderType=BORDERS[border])
            np.testing.assert_allclose(blur_f32(image, sigma, ksize, border), expected, rtol=0, atol=1e-6)


def test_float_blur_edge_cases():
    image = np.array([[1.5, -0.0, 3.0], [np.nan, 2.0, np.inf]], np.float32)
    # ksize 1: the samples themselves, but for the sign of zeros in the tail columns.
    assert blur_f32(image, 0.01, 1).tolist()[0] == [1.5, 0.0, 3.0]
    blurred = blur_f32(image, 1.0, 3)  # NaN and inf reach every window that holds them
    assert np.isnan(blurred[:, :2]).all() and (blurred[:, 2] == np.inf).all()
    assert blur_f32(np.zeros((0, 4), np.float32), 1.0, 3).size == 0


@pytest.mark.parametrize("border", BORDERS)
def test_uint8_blur_equals_opencv(rng, border):
    for shape in [(1, 1), (1, 30), (5, 7), (37, 53), (131, 140)]:
        image = rng.integers(0, 256, shape, dtype=np.uint8)
        for sigma, ksize in [(0.3, 0), (0.5, 0), (1.0, 0), (1.0, 3), (1.0, 5), (2.0, 9), (2.0, 0), (4.0, 21)]:
            expected = cv2.GaussianBlur(image, (ksize, ksize), sigma, borderType=BORDERS[border])
            assert np.array_equal(blur_u8(image, sigma, ksize, border), expected), (shape, sigma, ksize)


def test_uint8_blur_keeps_constants_and_tiny_sigma():
    image = np.full((9, 11), 255, np.uint8)
    for ksize in [0, 3, 7, 25]:
        assert (blur_u8(image, 1.7, ksize) == 255).all()
    ramp = np.arange(60, dtype=np.uint8).reshape(6, 10)
    assert np.array_equal(blur_u8(ramp, 0.08), ramp)


@pytest.mark.parametrize("sigma, text", [(0.0, "sigma must be finite and greater than zero"),
                                         (-1.0, "sigma must be finite and greater than zero"),
                                         (float("nan"), "argument 'sigma': must be a finite number, got NaN"),
                                         (float("inf"), "argument 'sigma': must be a finite number, got inf")])
def test_invalid_sigma_is_refused(sigma, text):
    image = np.zeros((3, 3), np.uint8)
    with pytest.raises(ValueError, match=re.escape(text)):
        blur_u8(image, sigma)
    with pytest.raises(ValueError, match=re.escape(text)):
        blur_f32(image.astype(np.float32), sigma, 3)


def test_the_blur_itself_refuses_a_kernel_it_cannot_size():
    # The entry refuses far smaller kernels first; the blur keeps its own guard for other callers.
    with pytest.raises(ValueError, match="kernel size"):
        blur_f32(np.zeros((3, 3), np.float32), 1.0, 2**64 - 1, route=vt.imgproc_blur_route())


def test_median_equals_opencv(rng):
    for shape in [(1, 1), (1, 17), (23, 1), (2, 2), (31, 33), (64, 65), (130, 131)]:
        image = rng.integers(0, 256, shape, dtype=np.uint8)
        assert np.array_equal(median3(image), cv2.medianBlur(image, 3)), shape


def test_median_edge_cases():
    dark = np.zeros((5, 5), np.uint8)
    dark[2, 2] = 255
    assert not median3(dark).any()
    corner = np.array([[5, 9, 0], [9, 0, 0], [0, 0, 0]], np.uint8)
    # (0, 0) sees the 5 four times, each 9 twice and the 0 at (1, 1) once.
    assert median3(corner)[0, 0] == 5
    assert median3(np.array([[3, 9, 1, 7]], np.uint8)).tolist() == [[3, 3, 7, 7]]
    assert median3(np.zeros((0, 3), np.uint8)).shape == (0, 3)


MORPH_SHAPES = {"rect": cv2.MORPH_RECT, "ellipse": cv2.MORPH_ELLIPSE, "cross": cv2.MORPH_CROSS}


@pytest.mark.parametrize("op", ["erode", "dilate"])
@pytest.mark.parametrize("border", ["ignore", *BORDERS])
def test_morphology_equals_opencv(rng, op, border):
    cv_op = cv2.erode if op == "erode" else cv2.dilate
    for shape in [(1, 1), (3, 40), (17, 2), (45, 38), (130, 131)]:
        image = rng.integers(0, 256, shape, dtype=np.uint8)
        mask = np.where(image > 200, 255, 0).astype(np.uint8)
        for kernel_shape, ksize in [("ellipse", 3), ("rect", 1), ("rect", 5), ("cross", 7), ("ellipse", 9), ("ellipse", 41)]:
            if ksize > 2 * max(shape) + 1:
                continue  # refused; see test_morphology_ksize_bound
            element = cv2.getStructuringElement(MORPH_SHAPES[kernel_shape], (ksize, ksize))
            for sample in (image, mask):
                if border == "ignore":
                    expected = cv_op(sample, element)
                else:
                    expected = cv_op(sample, element, borderType=BORDERS[border])
                ours = morphology(op, sample, kernel_shape, ksize, border)
                assert np.array_equal(ours, expected), (shape, kernel_shape, ksize)


@pytest.mark.parametrize("border", ["ignore", *BORDERS])
def test_large_rect_morphology_equals_opencv(rng, border):
    # Rectangles take a row pass, then a column pass.
    image = rng.integers(0, 256, (150, 170), dtype=np.uint8)
    for ksize in (17, 21, 33):
        element = cv2.getStructuringElement(cv2.MORPH_RECT, (ksize, ksize))
        options = {} if border == "ignore" else {"borderType": BORDERS[border]}
        for op, cv_op in (("erode", cv2.erode), ("dilate", cv2.dilate)):
            assert np.array_equal(morphology(op, image, "rect", ksize, border), cv_op(image, element, **options))


def test_morphology_edge_cases():
    dot = np.zeros((5, 5), np.uint8)
    dot[2, 2] = 255
    plus = morphology("dilate", dot)
    assert plus.sum() == 5 * 255 and plus[1:4, 2].all() and plus[2, 1:4].all()
    assert (morphology("dilate", dot, "rect")[1:4, 1:4] == 255).all()
    full = np.full((6, 7), 255, np.uint8)
    for border in ["ignore", *BORDERS]:
        assert (morphology("erode", full, "rect", 5, border) == 255).all()
    corner = np.zeros((4, 4), np.uint8)
    corner[:2, :2] = 255
    assert morphology("erode", corner, "rect")[0, 0] == 255
    assert morphology("erode", np.zeros((0, 0), np.uint8)).shape == (0, 0)


def test_morphology_ksize_bound():
    image = np.zeros((2, 3), np.uint8)
    assert morphology("erode", image, "rect", 7).shape == (2, 3)
    with pytest.raises(ValueError, match=r"ksize must not exceed 2 \* max\(width, height\) \+ 1"):
        morphology("erode", image, "rect", 9)


def cv_otsu(image):
    threshold, binary = cv2.threshold(image, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    return int(threshold), binary


def test_otsu_equals_opencv(rng):
    for shape in [(1, 1), (3, 5), (64, 64), (300, 301)]:
        background = rng.normal(40, 12, shape)
        stars = rng.random(shape) < 0.05
        image = np.clip(np.where(stars, rng.normal(190, 30, shape), background), 0, 255).astype(np.uint8)
        for sample in (image, rng.integers(0, 256, shape, dtype=np.uint8)):
            threshold, binary = cv_otsu(sample)
            assert vantu.otsu_threshold(sample) == threshold
            assert np.array_equal(otsu_binary(sample), binary)


def test_otsu_degenerate_histograms():
    assert vantu.otsu_threshold(np.full((4, 4), 100, np.uint8)) == 0
    assert (otsu_binary(np.full((4, 4), 100, np.uint8)) == 255).all()
    assert not otsu_binary(np.zeros((4, 4), np.uint8)).any()
    assert vantu.otsu_threshold(np.array([[10, 200] * 8], np.uint8)) == 10
    halves = np.array([[0, 255], [255, 0]], np.uint8)
    assert vantu.otsu_threshold(halves) == 0 and np.array_equal(otsu_binary(halves), halves)
    assert vantu.otsu_threshold(np.zeros((0, 5), np.uint8)) == 0 and otsu_binary(np.zeros((0, 5), np.uint8)).shape == (0, 5)


def test_pool_gives_the_one_worker_result(rng):
    image = rng.integers(0, 256, (300, 257), dtype=np.uint8)
    floats = rng.random((300, 257), dtype=np.float32)

    def run():
        return [blur_f32(floats, 1.5, 13), blur_u8(image, 1.5), median3(image), morphology("dilate", image, "ellipse", 5),
                otsu_binary(image)]

    vt.limit_workers(1)
    try:
        serial = run()
    finally:
        vt.limit_workers(0)
    for a, b in zip(serial, run()):
        assert np.array_equal(a.view(np.uint8), b.view(np.uint8))


# Results are written into memory nothing clears first. With MALLOC_PERTURB_ glibc fills fresh
# heap blocks with a pattern, so any value an operation failed to write shows up as a change.
RESULT_HASHES = """
import hashlib, sys
import numpy as np
import vantu
rng = np.random.default_rng(5)
for h, w in [(1, 4), (2, 3), (7, 1), (5, 67), (33, 40), (130, 131)]:
    u8 = rng.integers(0, 256, (h, w), dtype=np.uint8)
    f32 = rng.random((h, w), dtype=np.float32)
    results = [vantu.gaussian_blur(u8, 1.3), vantu.gaussian_blur(f32, 2.0, border="reflect")]
    for shape, ksize, border in [("ellipse", 3, "ignore"), ("cross", 5, "replicate"), ("rect", 7, "reflect")]:
        results += [vantu.erode(u8, shape=shape, ksize=ksize, border=border),
                    vantu.dilate(u8, shape=shape, ksize=ksize, border=border)]
    print(" ".join(hashlib.sha256(r.tobytes()).hexdigest()[:16] for r in results))
"""


def test_every_result_value_is_written():
    def hashes(perturb):
        env = dict(os.environ)
        env.pop("MALLOC_PERTURB_", None)
        if perturb:
            env["MALLOC_PERTURB_"] = str(perturb)
        return subprocess.run([sys.executable, "-c", RESULT_HASHES], env=env, capture_output=True, text=True,
                              check=True).stdout

    plain = hashes(None)
    assert plain and hashes(0x5A) == plain and hashes(0xA5) == plain
