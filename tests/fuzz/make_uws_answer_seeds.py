"""Writes a small seed corpus for the UWS answer fuzz target: phases, documents and URLs."""

import pathlib
import sys

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
seeds = {
    "completed": " COMPLETED\r\n",
    "executing": "EXECUTING",
    "error_document": '<?xml version="1.0"?>\n<VOTABLE><INFO name="QUERY_STATUS" value="ERROR">é timeout</INFO>',
    "urls": "https://a.example/tap/async\nhttps://a.example/tap/async/17/",
    "other_host": "https://a.example:8443/tap/async\nhttps://b.example/tap/async/1",
    "no_scheme": "a.example/tap\na.example/tap/",
}
for name, text in seeds.items():
    (out / name).write_bytes(text.encode())
