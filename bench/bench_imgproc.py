"""The image operations on 4096 x 4096 images (uint8 and float32) beside OpenCV on the same
arrays: vantu with one pool worker and with the default pool, OpenCV with cv2.setNumThreads(1)
and with its default. Medians of repeated runs; ratios are vantu time / OpenCV time. Needs the
test build (vantu_testing caps the pool)."""
import cv2
import numpy as np

import vantu
import vantu_testing as vt  # the worker cap for the one-worker runs
from timing import median_seconds

SIZE = 4096


def median_ms(call, repeat=7):
    return median_seconds(call, repeat) * 1e3


def cases(u8, f32):
    smooth_u8 = cv2.GaussianBlur(u8, (9, 9), 2.0)
    f64 = f32.astype(np.float64)
    mask = np.where(smooth_u8 > 128, 255, 0).astype(np.uint8)
    angles = np.linspace(0, 2 * np.pi, 100_000, endpoint=False)
    contour = np.stack([2000 + 1900 * np.cos(angles), 2000 + 1900 * np.sin(angles)], axis=1).astype(np.int32)
    ellipse = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3))
    rect21 = cv2.getStructuringElement(cv2.MORPH_RECT, (21, 21))
    otsu = cv2.THRESH_BINARY + cv2.THRESH_OTSU
    return [
        ("gaussian_blur f32 s=1", lambda: vantu.gaussian_blur(f32, 1.0), lambda: cv2.GaussianBlur(f32, (9, 9), 1.0)),
        ("gaussian_blur f32 s=2", lambda: vantu.gaussian_blur(f32, 2.0), lambda: cv2.GaussianBlur(f32, (17, 17), 2.0)),
        ("gaussian_blur u8 s=1", lambda: vantu.gaussian_blur(u8, 1.0), lambda: cv2.GaussianBlur(u8, (7, 7), 1.0)),
        ("gaussian_blur u8 s=2", lambda: vantu.gaussian_blur(u8, 2.0), lambda: cv2.GaussianBlur(u8, (13, 13), 2.0)),
        ("median_blur3 u8", lambda: vantu.median_blur3(u8), lambda: cv2.medianBlur(u8, 3)),
        ("erode u8 ellipse 3", lambda: vantu.erode(u8), lambda: cv2.erode(u8, ellipse)),
        ("dilate u8 ellipse 3", lambda: vantu.dilate(u8), lambda: cv2.dilate(u8, ellipse)),
        ("erode u8 rect 21", lambda: vantu.erode(u8, shape="rect", ksize=21), lambda: cv2.erode(u8, rect21)),
        ("dilate u8 rect 21", lambda: vantu.dilate(u8, shape="rect", ksize=21), lambda: cv2.dilate(u8, rect21)),
        ("otsu_threshold u8", lambda: vantu.otsu_threshold(u8), lambda: cv2.threshold(u8, 0, 255, otsu)),
        ("otsu_binary u8", lambda: vantu.otsu_binary(u8), lambda: cv2.threshold(u8, 0, 255, otsu)),
        ("canny u8", lambda: vantu.canny(smooth_u8, 50, 150), lambda: cv2.Canny(smooth_u8, 50, 150)),
        ("find_contours u8", lambda: vantu.find_contours(mask),
         lambda: cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)),
        ("contour_area", lambda: vantu.contour_area(contour), lambda: cv2.contourArea(contour.reshape(-1, 1, 2))),
        # No OpenCV peer computes these (dtFilter lives in opencv-contrib): vantu alone.
        ("dt_filter f32", lambda: vantu.dt_filter(f32, f32, 8.0, 0.2), None),
        ("remove_structures f64", lambda: vantu.remove_structures(f64), None),
    ]


def main():
    rng = np.random.default_rng(1)
    f32 = rng.random((SIZE, SIZE), dtype=np.float32)
    u8 = (f32 * 255).astype(np.uint8)
    default_threads = cv2.getNumThreads()
    print(f"{SIZE}x{SIZE}; OpenCV {cv2.__version__}, default threads {default_threads}; times in ms")
    print(f"{'case':24} {'vantu 1':>8} {'vantu N':>8} {'cv 1':>8} {'cv N':>8} {'v1/cv1':>7} {'vN/cv1':>7} {'vN/cvN':>7}")
    for name, ours, peer in cases(u8, f32):
        vt.limit_workers(1)
        ours_single = median_ms(ours)
        vt.limit_workers(0)
        ours_pool = median_ms(ours)
        if peer is None:
            print(f"{name:24} {ours_single:8.2f} {ours_pool:8.2f}")
            continue
        cv2.setNumThreads(1)
        peer_single = median_ms(peer)
        cv2.setNumThreads(default_threads)
        peer_default = median_ms(peer)
        print(f"{name:24} {ours_single:8.2f} {ours_pool:8.2f} {peer_single:8.2f} {peer_default:8.2f} "
              f"{ours_single / peer_single:7.2f} {ours_pool / peer_single:7.2f} {ours_pool / peer_default:7.2f}")


if __name__ == "__main__":
    main()
