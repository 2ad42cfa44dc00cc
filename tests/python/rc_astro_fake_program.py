"""A stand-in for the RC Astro command-line program, driven by the JSON plan file named in
FAKE_RC_ASTRO_PLAN. Every start appends {"argv", "cwd", "pid"} to the plan's "log" file, then
plays the plan's "schema" actions (for `<tool> --json`) or its "run" actions:

  {"out": text or JSON value}  standard output (a JSON value is written as one line)
  {"err": text}                standard error
  {"sleep": seconds}
  {"write": name}              a small file; "{output}" is the -o path, other names are taken
                               beside it
  {"split": [a, b], "stars": name}  output = a * input and the stars file = b * input, float32
                               through astropy
  {"copy": [name, ...]}        the input file's bytes to each name
  {"fits": name, "shape": [...]}  a float32 FITS file of zeros
  {"hold": seconds}            a grandchild that keeps standard output and error open
                               ("stdout": false: standard error only)
  {"signal": number}           the fake kills itself
  {"exit": code}

The log entry of a run also holds "folder_mode", the permission bits of the input's folder.
"""

import json
import os
import shutil
import subprocess
import sys
import time


def main():
    with open(os.environ["FAKE_RC_ASTRO_PLAN"]) as plan_file:
        plan = json.load(plan_file)
    args = sys.argv[1:]
    if plan.get("log"):
        entry = {"argv": args, "cwd": os.getcwd(), "pid": os.getpid()}
        if args and os.path.isdir(os.path.dirname(args[-1]) or "."):
            entry["folder_mode"] = os.stat(os.path.dirname(args[-1]) or ".").st_mode & 0o777
        with open(plan["log"], "a") as log:
            log.write(json.dumps(entry) + "\n")
    schema_request = len(args) == 2 and args[1] == "--json"
    output = args[args.index("-o") + 1] if "-o" in args else ""
    folder = os.path.dirname(output)

    def place(name):
        return output if name == "{output}" else os.path.join(folder, name)

    for action in plan["schema" if schema_request else "run"]:
        if "out" in action:
            text = action["out"]
            sys.stdout.write(text if isinstance(text, str) else json.dumps(text) + "\n")
            sys.stdout.flush()
        elif "err" in action:
            sys.stderr.write(action["err"])
            sys.stderr.flush()
        elif "sleep" in action:
            time.sleep(action["sleep"])
        elif "write" in action:
            with open(place(action["write"]), "w") as written:
                written.write("written by the fake\n")
        elif "split" in action:
            split(args[-1], output, place(action["stars"]), *action["split"])
        elif "copy" in action:
            for name in action["copy"]:
                shutil.copyfile(args[-1], place(name))
        elif "fits" in action:
            import numpy as np
            from astropy.io import fits

            fits.writeto(place(action["fits"]), np.zeros(action["shape"], np.float32), overwrite=True)
        elif "signal" in action:
            os.kill(os.getpid(), action["signal"])
        elif "hold" in action:
            keep_stdout = action.get("stdout", True)
            subprocess.Popen([sys.executable, "-c", f"import time; time.sleep({action['hold']})"],
                             stdout=None if keep_stdout else subprocess.DEVNULL)
        elif "exit" in action:
            sys.exit(action["exit"])


def split(source, starless, stars, a, b):
    import numpy as np
    from astropy.io import fits

    samples = fits.getdata(source).astype(np.float32)
    fits.writeto(starless, samples * np.float32(a), overwrite=True)
    fits.writeto(stars, samples * np.float32(b), overwrite=True)


if __name__ == "__main__":
    main()
