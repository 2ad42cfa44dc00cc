"""Installs the fake RC Astro program (rc_astro_fake_program.py) as an executable file and
writes the plans that drive it."""

import json
import os
import stat
import sys
from pathlib import Path

PROGRAM = Path(__file__).with_name("rc_astro_fake_program.py")
# A tool that hangs: it must outlast any hold-up of the test process, or it ends by itself first.
HANG = {"sleep": 600}


def install_program(path):
    """An executable copy of the fake at `path`, run by this interpreter."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(f"#!{sys.executable}\n" + PROGRAM.read_text())
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def bool_parameter(name, flag=None, default=False):
    return {"name": name, "type": "bool", "flag": flag or f"--{name}", "default": default}


def schema_document(key="sxt", version=6, parameters=None, **extra):
    document = {"schemaVersion": version, "key": key, "name": key.upper(), "cliVersion": "1.2.3", "mlVersion": 11}
    document["parameters"] = parameters if parameters is not None else [bool_parameter("stars"), bool_parameter("unscreen")]
    document.update(extra)
    return document


class FakeRcAstro:
    """One fake program in `folder`, with its plan and log beside it."""

    def __init__(self, folder, monkeypatch):
        self.folder = Path(folder)
        self.path = install_program(self.folder / "bin" / "rc-astro")
        self.plan_path = self.folder / "plan.json"
        self.log_path = self.folder / "log.jsonl"
        monkeypatch.setenv("FAKE_RC_ASTRO_PLAN", str(self.plan_path))
        self.plan(run=[{"write": "{output}"}])

    def plan(self, run, schema=None):
        """`schema` is a document (printed as the answer) or a list of actions."""
        if schema is None:
            schema = schema_document()
        if isinstance(schema, dict):
            schema = [{"out": json.dumps(schema)}]
        self.plan_path.write_text(json.dumps({"log": str(self.log_path), "schema": schema, "run": run}))

    def log(self):
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines()]

    def has_started(self):
        """True once a start is logged: a cancel or Ctrl-C sent earlier kills the fake before it
        logs, as happens on a loaded machine, where the interpreter takes long to start."""
        return self.log_path.exists() and self.log_path.read_text().endswith("\n")

    def runs(self):
        """The logged starts other than schema requests."""
        return [entry for entry in self.log() if entry["argv"][1:] != ["--json"]]


def process_gone(pid):
    """True once `pid` is neither running nor a zombie left unreaped."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False
