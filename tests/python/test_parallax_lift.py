"""Galaxy lifting: the ring profile, recentring and the cut against a NumPy model of the
same steps, on astropy Sersic2D galaxies over a gradient."""

import math

import numpy as np
import pytest
from astropy.modeling.models import Sersic2D

import vantu_testing as vt

f32 = np.float32
W, H = 240, 200


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def ring_reference(light, e, s):
    x0, y0, a, b, th = e
    along, across = max(a, 1.0) * s, max(b, 1.0) * s
    n = int(min(max(math.trunc(along * 2 * math.pi), 16), 2048))
    h, w, _ = light.shape
    samples = []
    for k in range(n):
        t = (k / n) * 2 * math.pi
        x = x0 + along * math.cos(t) * math.cos(th) + across * math.sin(t) * -math.sin(th)
        y = y0 + along * math.cos(t) * math.sin(th) + across * math.sin(t) * math.cos(th)
        if 0 <= x <= w - 1 and 0 <= y <= h - 1:
            p = light[round_half_away(y), round_half_away(x)]
            samples.append(f32(f32(p[0] + p[1]) + p[2]))
    if not samples or len(samples) < n // 3:
        return None
    return sorted(samples)[len(samples) // 2]


def recentre_reference(light, e):
    x0, y0, a, b, th = e
    reach = max(a, b, 1.0) * 1.5
    along, across = max(a, 1.0), max(b, 1.0)
    h, w, _ = light.shape
    brightness = (light[..., 0] + light[..., 1]) + light[..., 2]
    cx, cy = x0, y0
    for _ in range(4):
        level = ring_reference(light, (cx, cy, a, b, th), 3.0)
        if level is None:
            break
        xs = np.arange(max(0, math.floor(cx - reach)), min(w - 1, math.ceil(cx + reach)) + 1)
        ys = np.arange(max(0, math.floor(cy - reach)), min(h - 1, math.ceil(cy + reach)) + 1)
        gx, gy = np.meshgrid(xs.astype(float), ys.astype(float))
        u = ((gx - cx) * math.cos(th) + (gy - cy) * math.sin(th)) / along
        v = ((gy - cy) * math.cos(th) - (gx - cx) * math.sin(th)) / across
        inside = np.sqrt(u * u + v * v) <= 1.5
        weight = np.maximum(f32(0), brightness[np.ix_(ys, xs)] - level).astype(np.float64) * inside
        total = weight.sum()
        if total <= 0:
            break
        nx, ny = (weight * gx).sum() / total, (weight * gy).sum() / total
        if math.hypot(nx - x0, ny - y0) > reach:
            return None
        moved = math.hypot(nx - cx, ny - cy)
        cx, cy = nx, ny
        if moved < 0.5:
            break
    return (cx, cy, a, b, th)


def lift_reference(light, candidate):
    e = recentre_reference(light, candidate)
    if e is None:
        return None
    cx, cy, a, b, th = e
    profile = [ring_reference(light, e, 0.25 * (i + 1)) for i in range(24)]
    outer = [p for i, p in enumerate(profile) if i >= 3 and p is not None and not math.isnan(p)]
    if profile[0] is None or not outer:
        return None
    floor = min(outer)
    if profile[0] - floor < f32(0.02):
        return None
    tolerance = f32(f32(0.1) * floor + f32(0.01))
    rho = next((0.25 * (i + 1) for i, p in enumerate(profile) if i >= 3 and p is not None and p - floor <= tolerance),
               6.0)
    h, w, _ = light.shape
    along, across = 1.4 * rho * max(a, 1.0), 1.4 * rho * max(b, 1.0)
    n = int(min(max(math.floor(2 * math.pi * along), 32), 512))
    samples = []
    for k in range(n):
        t = 2 * math.pi * k / n
        x = cx + along * math.cos(t) * math.cos(th) + across * math.sin(t) * -math.sin(th)
        y = cy + along * math.cos(t) * math.sin(th) + across * math.sin(t) * math.cos(th)
        if 0 <= x <= w - 1 and 0 <= y <= h - 1:
            samples.append((x, y, light[round_half_away(y), round_half_away(x)].astype(np.float64)))
    if not samples:
        return None
    reach = max(a, b, 1.0) * rho * 1.3
    x0, x1 = max(0, math.floor(cx - reach)), min(w, math.ceil(cx + reach) + 1)
    y0, y1 = max(0, math.floor(cy - reach)), min(h, math.ceil(cy + reach) + 1)
    gx, gy = np.meshgrid(np.arange(x0, x1, dtype=float), np.arange(y0, y1, dtype=float))
    u = ((gx - cx) * math.cos(th) + (gy - cy) * math.sin(th)) / max(a, 1.0)
    v = ((gy - cy) * math.cos(th) - (gx - cx) * math.sin(th)) / max(b, 1.0)
    s = np.sqrt(u * u + v * v) / rho
    t = (1.3 - s) / (1.3 - 1)
    weight = np.where(s <= 1, 1.0, t * t * (3 - 2 * t)).astype(f32)
    weight[s >= 1.3] = 0
    total = np.zeros(gx.shape)
    colour = np.zeros(gx.shape + (3,))
    for X, Y, c in samples:
        d = 1.0 / (1.0 + (X - gx) ** 2 + (Y - gy) ** 2)
        total += d
        colour += d[..., None] * c
    background = (colour / total[..., None]).astype(f32)
    sprite = weight[..., None] * np.maximum(light[y0:y1, x0:x1] - background, f32(0))
    sprite[weight == 0] = 0
    return (cx, cy), rho, (x0, y0, x1 - x0, y1 - y0), sprite.astype(f32)


def galaxy_field(galaxies, gradient=0.002):
    """Sersic galaxies over a gradient; (amplitude, x, y, r_eff, n, ellip, theta) each."""
    yy, xx = np.mgrid[0:H, 0:W]
    base = 0.05 + gradient * xx + 0.001 * yy
    light = np.repeat(base[..., None], 3, axis=2) * np.array([1.0, 0.95, 0.9])
    for amplitude, x, y, r_eff, n, ellip, theta in galaxies:
        g = Sersic2D(amplitude, r_eff, n, x, y, ellip, theta)(xx, yy)
        light += g[..., None] * np.array([1.0, 0.8, 0.6])
    return light.astype(f32)


CASES = {
    "round": ([(1.0, 120.3, 98.7, 8, 1.5, 0.0, 0.0)], (121.0, 99.0, 14.0, 14.0, 0.0)),
    "tilted": ([(0.8, 110.0, 105.0, 10, 1.0, 0.5, 0.6)], (111.5, 103.5, 20.0, 10.0, 0.6)),
    "at the edge": ([(0.9, 12.0, 100.0, 6, 1.0, 0.0, 0.0)], (12.0, 100.0, 12.0, 12.0, 0.0)),
    "far reaching": ([(10.0, 120.0, 100.0, 10, 1.0, 0.0, 0.0)], (120.0, 100.0, 4.0, 4.0, 0.0)),
}


@pytest.mark.parametrize("name", CASES)
def test_lift_equals_reference_and_conserves_light(name):
    galaxies, candidate = CASES[name]
    light = galaxy_field(galaxies, gradient=0.0 if name == "far reaching" else 0.002)
    expected = lift_reference(light, candidate)
    assert expected is not None
    centre, rho, box, sprite = expected
    after, ours, our_box, our_centre, distance = vt.lift_galaxy(light, candidate)
    assert distance == 1e8
    assert our_centre == pytest.approx(centre, abs=1e-9) and our_box == box
    np.testing.assert_allclose(ours, sprite, rtol=2e-6, atol=2e-7)
    x0, y0, bw, bh = box
    rebuilt = after.copy()
    rebuilt[y0:y0 + bh, x0:x0 + bw] += ours
    np.testing.assert_array_max_ulp(rebuilt, light, maxulp=1)
    outside = np.ones((H, W), bool)
    outside[y0:y0 + bh, x0:x0 + bw] = False
    assert np.array_equal(after[outside], light[outside])
    if name == "far reaching":
        assert rho == 6.0


def test_ring_and_recentring_equal_reference():
    light = galaxy_field(CASES["tilted"][0])
    for e in [(111.5, 103.5, 20.0, 10.0, 0.6), (5.0, 5.0, 30.0, 30.0, 0.0), (120.0, 100.0, 0.2, 0.1, 1.0)]:
        for scale in (0.25, 1.0, 3.0, 6.0):
            got = vt.ring_median_brightness(light, e, scale)
            assert got == ring_reference(light, e, scale)
        assert vt.recentre_object_ellipse(light, e) == pytest.approx(recentre_reference(light, e), abs=1e-9)


@pytest.mark.parametrize("candidate, reason", [
    ((120.0 + 1.5 * 14 + 6, 99.0, 14.0, 14.0, 0.0), "catalogued too far from its light"),
    ((60.0, 50.0, 10.0, 10.0, 0.0), "no contrast on the bare gradient"),
    ((-40.0, 100.0, 8.0, 8.0, 0.0), "no ring inside the image"),
])
def test_candidates_not_lifted_leave_the_light(candidate, reason):
    light = galaxy_field([(1.0, 120.0, 99.0, 8, 1.5, 0.0, 0.0)])
    assert vt.lift_galaxy(light, candidate) is None, reason


def test_faint_galaxy_is_not_lifted():
    light = galaxy_field([(0.002, 120.0, 100.0, 8, 1.0, 0.0, 0.0)])
    assert vt.lift_galaxy(light, (120.0, 100.0, 14.0, 14.0, 0.0)) is None


def test_same_lift_on_one_and_eight_workers():
    light = galaxy_field(CASES["tilted"][0])
    results = []
    try:
        for workers in (1, 8):
            vt.limit_workers(workers)
            results.append(vt.lift_galaxy(light, CASES["tilted"][1]))
    finally:
        vt.limit_workers(0)
    assert all(np.array_equal(a, b) for a, b in zip(results[0][:2], results[1][:2]))
