"""The tilt analyses recomputed in plain Python, step by step as they are defined.

Stars are (x, y, hfr, eccentricity or None, theta or None) tuples."""
import math
import statistics
import struct


def total_order_key(value):
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    return bits ^ 0xFFFFFFFFFFFFFFFF if bits >> 63 else bits | (1 << 63)


def median(values):
    return statistics.median(sorted(values, key=total_order_key)) if values else None


CORNERS = [("top-left", 0), ("top-right", 2), ("bottom-left", 6), ("bottom-right", 8)]


def tilt_grid(stars, width, height):
    W, H = float(width), float(height)
    cells = []
    for r in range(3):
        for c in range(3):
            inside = [s for s in stars
                      if (r * H) / 3 <= s[1] < ((r + 1) * H) / 3 and (c * W) / 3 <= s[0] < ((c + 1) * W) / 3]
            C = S = E = 0.0
            for x, y, hfr, e, theta in inside:
                if theta is not None and e is not None and e > 0:
                    C += e * math.cos(2 * theta)
                    S += e * math.sin(2 * theta)
                    E += e
            R = math.hypot(C, S)
            mean_theta, coherence = None, 0.0
            if E > 0 and R > 1e-9:
                mean_theta = math.atan2(S, C) / 2
                if mean_theta < 0:
                    mean_theta += math.pi
                coherence = R / E
            cells.append(dict(row=r, col=c, star_count=len(inside),
                              median_hfr=median([s[2] for s in inside]),
                              median_eccentricity=median([s[3] or 0.0 for s in inside]),
                              mean_theta=mean_theta, theta_coherence=coherence))
    corners = [(name, cells[i]["median_hfr"]) for name, i in CORNERS]
    center = cells[4]["median_hfr"]
    mean_hfr = median([cell["median_hfr"] for cell in cells if cell["median_hfr"] is not None])
    summary = dict(center_hfr=center, corners=corners, mean_hfr=mean_hfr, tilt_percent=None,
                   curvature_percent=None, worst_corner=None, best_corner=None)
    if all(hfr is not None for _, hfr in corners):
        if mean_hfr is not None and mean_hfr > 0:
            ranked = sorted(corners, key=lambda corner: total_order_key(corner[1]))
            summary.update(best_corner=ranked[0][0], worst_corner=ranked[-1][0],
                           tilt_percent=(ranked[-1][1] - ranked[0][1]) / mean_hfr * 100)
        if center is not None and center > 0:
            total = corners[0][1] + corners[1][1] + corners[2][1] + corners[3][1]
            summary["curvature_percent"] = (total * 0.25 / center - 1) * 100
    return cells, summary


def full_turn(degrees):
    reduced = math.fmod(degrees, 360)
    if reduced < 0:
        reduced += 360
    return 0.0 if reduced == 0 else reduced


def triangle_tilt(stars, width, height, angle):
    a = full_turn(angle)
    W, H = float(width), float(height)
    cx, cy = W / 2, H / 2
    inner = 0.25 * math.hypot(W / 2, H / 2)
    outer = 0.5 * min(width, height)
    center, annulus, sectors = [], [], [[], [], []]
    for x, y, hfr, _, _ in stars:
        if not (math.isfinite(x) and math.isfinite(y) and 0 <= x < W and 0 <= y < H
                and math.isfinite(hfr) and hfr > 0):
            continue
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        if r < inner:
            center.append(hfr)
        elif outer > inner and r <= outer:
            annulus.append(hfr)
            bearing = full_turn(math.atan2(dx, -dy) * 57.29577951308232)
            rel = math.fmod(bearing - a, 360)
            if rel < 0:
                rel += 360
            sectors[math.floor(math.fmod(rel + 60, 360) / 120)].append(hfr)
    sector_records = [dict(sector=k + 1, axis_angle_degrees=full_turn(a + 120 * k), star_count=len(hfrs),
                           median_hfr=median(hfrs)) for k, hfrs in enumerate(sectors)]
    overall = median(annulus)
    ready = outer > inner and all(len(s) >= 3 for s in sectors) and overall is not None and overall > 0
    summary = dict(angle_degrees=a, inner_radius_pixels=inner, outer_radius_pixels=outer,
                   minimum_stars_per_region=3, ready=ready,
                   center=dict(star_count=len(center), median_hfr=median(center)),
                   sectors=sector_records, overall_median_hfr=overall,
                   tilt_percent=None, best_sector=None, worst_sector=None)
    if ready:
        best = worst = sector_records[0]
        for sector in sector_records:
            if sector["median_hfr"] < best["median_hfr"]:
                best = sector
            if sector["median_hfr"] > worst["median_hfr"]:
                worst = sector
        summary.update(best_sector=best["sector"], worst_sector=worst["sector"],
                       tilt_percent=(worst["median_hfr"] - best["median_hfr"]) / overall * 100)
    return summary
