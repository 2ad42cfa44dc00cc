"""NumPy versions of the depth-plane arithmetic: the float32 push-pull fill, the caller mask's
resampling and crop, and the outline blur by cumulative sums."""

import numpy as np

F = np.float32


def push_pull(light, known):
    """The light of a region with its unknown pixels filled from the known ones around them."""
    levels = [(light.astype(F), known.astype(F))]
    while levels[-1][1].shape[0] >= 2 or levels[-1][1].shape[1] >= 2:
        lum, weight = levels[-1]
        h, w = weight.shape
        hh, ww = (h + 1) // 2, (w + 1) // 2
        lp = np.zeros((2 * hh, 2 * ww, 3), F)
        wp = np.zeros((2 * hh, 2 * ww), F)
        lp[:h, :w], wp[:h, :w] = lum, weight
        children = [(wp[dy::2, dx::2], lp[dy::2, dx::2]) for dy in (0, 1) for dx in (0, 1)]
        total = np.zeros((hh, ww), F)
        acc = np.zeros((hh, ww, 3), F)
        for cw, cl in children:
            total = total + cw
            acc = acc + cw[..., None] * cl
        with np.errstate(invalid="ignore", divide="ignore"):
            mean = np.where(total[..., None] > 0, acc / total[..., None], F(0)).astype(F)
        levels.append((mean, np.minimum(total, F(1))))
    for k in range(len(levels) - 2, -1, -1):
        fine, weight = levels[k]
        coarse = levels[k + 1][0]
        ch, cw = coarse.shape[:2]
        h, w = weight.shape
        sx = np.minimum(np.maximum((np.arange(w, dtype=F) - F(0.5)) * F(0.5), F(0)), F(cw - 1))
        sy = np.minimum(np.maximum((np.arange(h, dtype=F) - F(0.5)) * F(0.5), F(0)), F(ch - 1))
        padded = np.zeros((ch + 1, cw + 1, 3), F)
        padded[:ch, :cw] = coarse
        x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
        tx, ty = (sx - np.floor(sx)).astype(F), (sy - np.floor(sy)).astype(F)
        X, Y = np.meshgrid(x0, y0)
        TX, TY = np.meshgrid(tx, ty)
        TX, TY = TX[..., None], TY[..., None]
        s = np.zeros((h, w, 3), F)
        s = s + (F(1) - TX) * (F(1) - TY) * padded[Y, X]
        s = s + TX * (F(1) - TY) * padded[Y, X + 1]
        s = s + (F(1) - TX) * TY * padded[Y + 1, X]
        s = s + TX * TY * padded[Y + 1, X + 1]
        c = weight[..., None]
        pulled = c * fine + (F(1) - c) * s
        levels[k] = (np.where(c < 1, pulled, fine).astype(F), weight)
    return levels[0][0]


def crop(values, x0, y0, width, height):
    """(x0, y0, values) around the values above 0 with two pixels of margin, or None."""
    rows, cols = np.nonzero(values > 0)
    if rows.size == 0:
        return None
    nx0, ny0 = max(x0 + cols.min() - 2, 0), max(y0 + rows.min() - 2, 0)
    nx1, ny1 = min(x0 + cols.max() + 3, width), min(y0 + rows.max() + 3, height)
    out = np.zeros((ny1 - ny0, nx1 - nx0), F)
    h, w = values.shape
    for y in range(ny0, ny1):
        for x in range(nx0, nx1):
            if x0 <= x < x0 + w and y0 <= y < y0 + h:
                out[y - ny0, x - nx0] = values[y - y0, x - x0]
    return nx0, ny0, out


def resample_caller_mask(mask, width, height):
    mh, mw = mask.shape
    sx, sy = mw / width, mh / height
    rows, cols = np.nonzero(mask > 0)
    if rows.size == 0:
        return None
    bx0 = max(0, int(np.floor((cols.min() - 1) / sx) - 1))
    bx1 = min(width, int(np.ceil((cols.max() + 2) / sx) + 1))
    by0 = max(0, int(np.floor((rows.min() - 1) / sy) - 1))
    by1 = min(height, int(np.ceil((rows.max() + 2) / sy) + 1))
    gx = np.clip((np.arange(bx0, bx1) + 0.5) * sx - 0.5, 0, mw - 1)
    gy = np.clip((np.arange(by0, by1) + 0.5) * sy - 0.5, 0, mh - 1)
    c0, r0 = gx.astype(int), gy.astype(int)
    c1, r1 = np.minimum(c0 + 1, mw - 1), np.minimum(r0 + 1, mh - 1)
    fx, fy = gx - c0, (gy - r0)[:, None]
    m = mask.astype(np.float64)
    top = (1 - fx) * m[r0][:, c0] + fx * m[r0][:, c1]
    bottom = (1 - fx) * m[r1][:, c0] + fx * m[r1][:, c1]
    box = ((1 - fy) * top + fy * bottom).astype(F)
    return crop(box, bx0, by0, width, height)


def box_blur(grid, radius, passes=3):
    """Rows then columns, `passes` times: window means by cumulative sums in float64."""
    out = grid.astype(F)
    for _ in range(passes):
        for axis in (1, 0):
            values = np.moveaxis(out, axis, -1).astype(np.float64)
            n = values.shape[-1]
            c = np.concatenate([np.zeros(values.shape[:-1] + (1,)), np.cumsum(values, axis=-1)], axis=-1)
            i = np.arange(n)
            lo, hi = np.maximum(i - radius, 0), np.minimum(i + radius, n - 1)
            means = (c[..., hi + 1] - c[..., lo]) / (hi - lo + 1)
            out = np.moveaxis(means.astype(F), -1, axis)
    return out
