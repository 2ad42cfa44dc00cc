"""Star(x, y, flux) construction and an attribute read, beside a plain __slots__ class."""

import vantu
from timing import median_ns


class SlotStar:
    __slots__ = ("x", "y", "flux", "peak", "area")

    def __init__(self, x, y, flux, peak=None, area=1):
        self.x = x
        self.y = y
        self.flux = flux
        self.peak = flux if peak is None else peak
        self.area = area


def main():
    cases = [
        ("construct", "Star(1.0, 2.0, 3.0)"),
        ("construct with keywords", "Star(1.0, 2.0, 3.0, peak=4.0, area=5)"),
        ("read x", "star.x"),
    ]
    print(f"{'case':26} {'vantu ns':>10} {'__slots__ ns':>13} {'ratio':>7}")
    for name, statement in cases:
        ours = median_ns(statement, {"Star": vantu.Star, "star": vantu.Star(1.0, 2.0, 3.0)}, 200_000)
        peer = median_ns(statement, {"Star": SlotStar, "star": SlotStar(1.0, 2.0, 3.0)}, 200_000)
        print(f"{name:26} {ours:10.1f} {peer:13.1f} {ours / peer:7.2f}")


if __name__ == "__main__":
    main()
