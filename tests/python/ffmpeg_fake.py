"""A fake ffmpeg for the video-writing tests: an executable Python script whose behaviour is
baked in when it is installed. It answers "-hide_banner -encoders" with the given list, logs
every other start (arguments and process id) and then plays one of its modes."""

import json
import stat
import sys
import time
from pathlib import Path

SCRIPT = r'''
import json, os, signal, sys, time
CONFIG = json.loads({config!r})
arguments = sys.argv[1:]
if CONFIG["mode"] == "ends_on_sigint":
    # As ffmpeg does: a Ctrl-C ends the run with status 255.
    signal.signal(signal.SIGINT, lambda *_: os._exit(255))
if arguments == ["-hide_banner", "-encoders"]:
    with open(CONFIG["log"], "a") as log:
        log.write(json.dumps({{"probe": True}}) + "\n")
    sys.stdout.write(CONFIG["encoders"])
    sys.exit(0)
with open(CONFIG["log"], "a") as log:
    log.write(json.dumps({{"arguments": arguments, "pid": os.getpid()}}) + "\n")
mode = CONFIG["mode"]
if mode == "exit_early":
    sys.stderr.write(CONFIG["stderr"])
    sys.exit(1)
if mode == "flood":
    sys.stderr.write("x" * 1_000_000 + "\n")
    sys.stderr.flush()
received = 0
kept = open(CONFIG["keep"], "wb") if CONFIG["keep"] else None
while True:
    chunk = sys.stdin.buffer.read1(1 << 16)
    if not chunk:
        break
    received += len(chunk)
    if kept:
        kept.write(chunk)
with open(CONFIG["log"], "a") as log:
    log.write(json.dumps({{"received": received}}) + "\n")
if mode in ("hang", "ends_on_sigint"):
    while True:
        time.sleep(60)
if mode == "no_space":
    # What ffmpeg reports when the disk fills while it ends the file; it may still exit 0.
    with open(arguments[-1][len("file:"):], "w") as out:
        out.write("partial")
    sys.stderr.write("Error writing trailer of " + arguments[-1] + ": No space left on device\n")
    sys.exit(CONFIG["status"])
if mode == "fail_quietly":
    sys.exit(1)
target = arguments[-1]
assert target.startswith("file:")
with open(target[len("file:"):], "w") as out:
    out.write("encoded")
sys.exit(0)
'''

X264_LIST = " V....D libx264              libx264 H.264 / AVC\n V....D libx265              libx265 H.265 / HEVC\n"


class FakeFfmpeg:
    def __init__(self, folder, mode="ok", encoders=X264_LIST, stderr="", name="ffmpeg", keep_input=False, status=0):
        """`keep_input` keeps what the fake read, in input.raw beside it; `status` is the exit
        status of the "no_space" mode."""
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.log_path = self.folder / "ffmpeg-log.jsonl"
        self.path = self.folder / name
        self.input_path = self.folder / "input.raw"
        config = json.dumps({"log": str(self.log_path), "mode": mode, "encoders": encoders, "stderr": stderr,
                             "keep": str(self.input_path) if keep_input else "", "status": status})
        self.path.write_text(f"#!{sys.executable}\n" + SCRIPT.format(config=config))
        self.path.chmod(self.path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def log(self):
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines()]

    def runs(self):
        """The logged encoding starts (not the probes)."""
        return [entry for entry in self.log() if "arguments" in entry]

    def received(self):
        return [entry["received"] for entry in self.log() if "received" in entry]

    def wait_for_input(self, within=60.0):
        """Whether the fake read its whole input within `within` seconds."""
        deadline = time.monotonic() + within
        while not self.received():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True
