"""Writes a small seed corpus for the parallax option text fuzz target: tour stop texts and
frame size texts."""

import pathlib
import sys

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
seeds = {
    "stop": '300,200 dolly=0.8 rotate=-10 travel=6 hold=1 title="Orion \\"Nebula\\""',
    "whole": "whole zoom=INF depth=8e2 spin=+1e0 push=.5 pan=5.",
    "quotes": '"1, 2" "title=a b\\\\" title=x\\y "',
    "unicode": "1,2\u3000title=\u00e9t\u00e9\u2028hold=3",
    "size": "  1080P-Portrait ",
    "pair": "+1920x+1080",
    "big": "99999999999999999999x16",
}
for name, text in seeds.items():
    (out / name).write_bytes(text.encode())
