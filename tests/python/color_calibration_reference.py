"""The star measurement and colour fits of colour calibration written out with NumPy, on top
of photutils' centre-method aperture sums, for comparison on small fields."""
import math

import numpy as np
from photutils.aperture import CircularAperture, aperture_photometry

F32 = np.float32


def isolated(stars, radius):
    """Indices of the stars with no neighbour closer than `radius` unless 3 mag fainter."""
    x, y, g = (np.array([s[k] for s in stars]) for k in ("x", "y", "g"))
    g = g.astype(np.float32)
    keep = []
    for i in range(len(stars)):
        d = np.hypot(x - x[i], y - y[i])
        disturb = (g[i] + F32(3) > g) & (d < radius)
        disturb[i] = False
        if not disturb.any():
            keep.append(i)
    return keep


def box(image, cx, cy, half):
    x0, x1, y0, y1 = math.floor(cx - half), math.ceil(cx + half), math.floor(cy - half), math.ceil(cy + half)
    if x0 < 0 or y0 < 0 or x1 + 1 > image.shape[1] or y1 + 1 > image.shape[0]:
        return None
    yy, xx = np.mgrid[y0:y1 + 1, x0:x1 + 1]
    return xx, yy, np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)


def channel_mean(image, xx, yy):
    p = image[yy, xx]
    return (p[..., 0] + p[..., 1] + p[..., 2]) / F32(3)


def centroid(image, x, y, c):
    px, py = x, y
    for _ in range(2):
        b = box(image, px, py, c + 4.0)
        if b is None:
            return None
        xx, yy, d = b
        mean = channel_mean(image, xx, yy)
        ring = mean[d > c]
        if ring.size == 0 or not np.isfinite(ring).all():
            return None
        bg = np.median(ring)
        inner = mean[d <= c]
        if not np.isfinite(inner).all():
            return None
        w = np.maximum(inner - bg, F32(0)).astype(np.float64)
        if not w.sum() > 0:
            return None
        px, py = float(np.sum(w * xx[d <= c]) / w.sum()), float(np.sum(w * yy[d <= c]) / w.sum())
    return (px, py) if math.hypot(px - x, py - y) <= c else None


def star_fwhm(image, star, radius, saturation):
    centre = centroid(image, star["x"], star["y"], max(0.8 * radius, 4.0))
    if centre is None:
        return None
    b = box(image, centre[0], centre[1], 1.4 * radius)
    if b is None:
        return None
    xx, yy, d = b
    mean = channel_mean(image, xx, yy)
    ring = mean[(d > radius) & (d <= 1.4 * radius)]
    if ring.size == 0 or not np.isfinite(ring).all():
        return None
    bg = np.median(ring)
    inner, dist = mean[d <= radius], d[d <= radius]
    if not np.isfinite(inner).all() or (inner >= F32(0.85) * saturation).any():
        return None
    light = (inner - bg).astype(np.float64)
    sigma = windowed_sigma(light, dist * dist, radius / 3.0)
    if sigma is None:
        return None
    fwhm = sigma * 2.3548
    return fwhm if math.isfinite(fwhm) and fwhm > 0.5 else None


def windowed_sigma(light, d2, window):
    """Second moments under a Gaussian window set to the sigma found, until it settles; each
    round divides the window out (exact for a Gaussian star)."""
    for _ in range(20):
        w = np.exp(-d2 * (0.5 / (window * window))) * light
        if not w.sum() > 0:
            return None
        narrowed = np.sum(w * d2) / w.sum() * 0.5
        if not 0 < narrowed < window * window:
            return None
        sigma = math.sqrt(narrowed * window * window / (window * window - narrowed))
        settled = abs(sigma - window) <= 1e-6 * window
        window = sigma
        if settled:
            break
    return window


def image_fwhm(image, stars, saturation):
    order = sorted(range(len(stars)), key=lambda i: stars[i]["g"])
    by_g = [stars[i] for i in order]
    radius, fwhm = 7.0, None
    for _ in range(3):
        clean = [by_g[i] for i in isolated(by_g, 1.5 * radius)][:1000]
        values = [v for v in (star_fwhm(image, s, radius, min(saturation)) for s in clean) if v is not None]
        if len(values) < 10:
            return fwhm
        values = sorted(values[:200])
        fwhm = values[len(values) // 2]
        next_radius = max(3.0 * fwhm, 7.0)
        if abs(next_radius - radius) < 1.0:
            return fwhm
        radius = next_radius
    return fwhm


def photometry(image, x, y, spec, saturation):
    r, inner, outer, sigma = spec
    b = box(image, x, y, outer)
    if b is None:
        return None
    xx, yy, d = b
    pixels = image[yy, xx]
    aperture = d <= r
    if not (np.isfinite(pixels[aperture]).all() and (pixels[aperture] < F32(0.85) * saturation).all()):
        return None
    ring = ~aperture & (d >= inner) & (d <= outer)
    fluxes = []
    for c in range(3):
        sky_samples = pixels[..., c][ring]
        sky_samples = sky_samples[np.isfinite(sky_samples)]
        if sky_samples.size < 20:
            return None
        bg = np.median(sky_samples)
        sky_sigma = F32(1.4826) * np.median(np.abs(sky_samples - bg))
        values = pixels[..., c][aperture]
        if np.count_nonzero(values - bg >= (values.max() - bg) * F32(0.97)) > max(0.57 * sigma * sigma, 4.0):
            return None
        # The centre-method sum of the sky-subtracted plane over the same pixels.
        plane = image[:, :, c] - bg
        flux = float(aperture_photometry(plane, CircularAperture((x, y), r), method="center")["aperture_sum"][0])
        if not flux > 20.0 * sky_sigma * math.sqrt(values.size):
            return None
        fluxes.append(flux)
    return fluxes


def spec_of(radius, sigma):
    return radius, radius + 3.0, max(radius, 5.0) + radius + 3.0, sigma


def colour_fit(measured, channel):
    pts = [(float(m["bp_rp"]), -2.5 * math.log10(m["flux"][channel] / m["flux"][1])) for m in measured
           if F32(0) <= m["bp_rp"] <= F32(1.8)]
    x, y = np.array([p[0] for p in pts]), np.array([p[1] for p in pts])
    for _ in range(10):
        slope, intercept = np.polyfit(x, y, 1)
        r = (y - intercept - x * slope).astype(np.float32)
        sigma = F32(1.4826) * np.median(np.abs(r - np.median(r)))
        keep = np.abs(y - intercept - x * slope) <= 3.0 * max(float(sigma), 1e-4)
        if keep.all() or keep.sum() < 3:
            break
        x, y = x[keep], y[keep]
    return {"intercept": intercept, "slope": slope, "scatter": float(sigma), "stars": len(x)}


def reference_calibration(image, stars):
    """`stars`: dicts x, y, g (float32), bp_rp (float32), usable, as placed on the image."""
    saturation = np.array([image[..., c][np.isfinite(image[..., c])].max() for c in range(3)], dtype=np.float32)
    fwhm = image_fwhm(image, stars, saturation)
    radius = max(2.0 * fwhm, 2.0)
    sigma = fwhm / 2.3548
    working = spec_of(radius, sigma)
    limit = max(s["g"] for s in stars) - F32(2)
    measured = []
    for i in isolated(stars, radius + 3.0 * sigma):
        s = stars[i]
        if not (s["usable"] and s["g"] <= limit):
            continue
        centre = centroid(image, s["x"], s["y"], radius)
        flux = None if centre is None else photometry(image, *centre, working, saturation)
        if flux is not None:
            measured.append({"x": centre[0], "y": centre[1], "flux": flux, "g": s["g"], "bp_rp": s["bp_rp"]})
    clean = {(round_half_away(stars[i]["x"]), round_half_away(stars[i]["y"]))
             for i in isolated(stars, 2.0 * radius + 3.0 * sigma)}
    candidates = [m for m in measured if any((round_half_away(m["x"]) + dx, round_half_away(m["y"]) + dy) in clean
                                             for dx in (-1, 0, 1) for dy in (-1, 0, 1))]
    candidates = sorted(candidates, key=lambda m: m["g"])[:100]
    ratios = []
    for m in candidates:
        big = photometry(image, m["x"], m["y"], spec_of(2 * radius, sigma), saturation)
        small = photometry(image, m["x"], m["y"], working, saturation)
        if big is not None and small is not None:
            ratios.append([b / s for b, s in zip(big, small)])
    correction = [1.0, 1.0, 1.0]
    if len(ratios) >= 10:
        med = [sorted(r[c] for r in ratios)[len(ratios) // 2] for c in range(3)]
        correction = [med[0] / med[1], 1.0, med[2] / med[1]]
    for m in measured:
        m["flux"] = [m["flux"][0] * correction[0], m["flux"][1], m["flux"][2] * correction[2]]
    return {"stars_measured": len(measured), "aperture_radius": radius, "aperture_correction": correction,
            "red_fit": colour_fit(measured, 0), "blue_fit": colour_fit(measured, 2)}


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)
