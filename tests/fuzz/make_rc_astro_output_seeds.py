"""Writes seed inputs for rc_astro_output_fuzz: schema documents (full, minimal, with malformed
parameter entries and out-of-range numbers) and event line streams. Usage: python
tests/fuzz/make_rc_astro_output_seeds.py <corpus-dir>"""

import json
import sys
from pathlib import Path

SCHEMA = {
    "schemaVersion": 6, "key": "sxt", "name": "StarXTerminator", "cliVersion": "2.1.0", "mlVersion": 11,
    "parameters": [
        {"name": "stars", "type": "bool", "flag": "--stars", "default": False, "label": "Stars"},
        {"name": "strength", "type": "float", "flag": "--strength", "default": 0.5, "min": 0, "max": 1},
        {"name": "passes", "type": "int", "flag": "--passes", "default": 2, "min": 1, "max": 9},
        {"name": "gui", "type": "float", "description": "graphical tool only"},
    ],
}
EVENTS = [
    {"event": "progress", "done": 12.5}, {"event": "warning", "message": "old model"},
    {"event": "error", "message": "failed"}, {"event": "status", "phase": "complete", "output": "a-stars.fits"},
    {"event": "device", "device": "cpu"}, {"event": "info", "topic": "device", "device": "cuda:0"},
]


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    (out / "schema.json").write_text(json.dumps(SCHEMA, indent=1))
    (out / "minimal.json").write_text('{"schemaVersion": 4}\n')
    (out / "odd.json").write_text(json.dumps({
        "schemaVersion": 2**40, "mlVersion": 2**63, "parameters": [
            1, {"name": "x", "type": "int", "default": 2.0, "min": -2**63, "max": 2**64},
            {"name": "y", "type": "float", "default": 1e308, "min": "low"}, {"type": "bool"}]}))
    (out / "events.jsonl").write_text("".join(json.dumps(event) + "\n" for event in EVENTS) + "not json\n\r\n")
    (out / "progress.jsonl").write_text('{"event":"progress","done":150}\n{"event":"progress","done":-5}\n'
                                        '{"event":"progress","done":1e39} \r\n{"event":"progress","done":"x"}')


if __name__ == "__main__":
    main(Path(sys.argv[1]))
