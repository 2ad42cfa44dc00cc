"""Every page of the guide, and the README's road, runs as a reader copies it: the visible code
blocks in order, as one script, in an empty folder holding only the practice module and the
progress adapter the guide lists whole, importing nothing but vantu, the packages the guide
names and the standard library; the script prints exactly what the page shows."""
import ast
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import vantu

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDE = ROOT / "docs" / "guide"
PAGES = sorted(path.stem for path in GUIDE.glob("*.rst") if path.stem != "index")
# The files a reader saves beside the examples, each listed whole in the guide.
READER_FILES = [ROOT / "demo" / "practice_sky.py", ROOT / "docs" / "snippets" / "tqdm_progress.py"]
NAMED_PACKAGES = {"vantu", "numpy", "astropy", "PIL", "sgp4", "tqdm"}
DIRECTIVE = re.compile(r"^\.\. (\w[\w-]*)::(.*)$")


def directive_blocks(text):
    """(name, body) of every directive in reST `text`, in order; a body's option lines are kept."""
    lines = text.splitlines()
    blocks = []
    for start, line in enumerate(lines):
        match = DIRECTIVE.match(line)
        if not match:
            continue
        body = []
        for following in lines[start + 1:]:
            if following.strip() and not following[0].isspace():
                break
            body.append(following)
        blocks.append((match.group(1), textwrap.dedent("\n".join(body)).strip("\n")))
    return blocks


def page_code_and_output(text):
    """The page's run code and expected output, refusing blocks a reader cannot see."""
    code, output = [], []
    for name, body in directive_blocks(text):
        if name in ("testsetup", "testcleanup") or (name.startswith("test") and ":hide:" in body):
            raise AssertionError(f"a hidden {name} block: the reader never sees it")
        if name == "testcode":
            code.append(body)
        elif name == "testoutput":
            output.append(body + "\n")
    return "\n\n".join(code) + "\n", "".join(output)


def imported_top_level_names(source):
    names = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names.add(node.module.split(".")[0])
    return names


def module_folder():
    location = pathlib.Path(vantu.__file__).parent
    return location.parent if location.name == "vantu" else location


def run_as_reader(code, folder):
    for file in READER_FILES:
        shutil.copy(file, folder)
    (folder / "copied.py").write_text(code)
    env = {key: value for key, value in os.environ.items() if not key.startswith("VANTU_")}
    env["PYTHONPATH"] = str(module_folder())
    # Ctrl-C examples need Python's own handler, which a job started in the background lacks.
    return subprocess.run([sys.executable, "copied.py"], cwd=folder, env=env, capture_output=True, text=True,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), timeout=600)


def test_the_examples_import_only_the_named_packages():
    sources = [page_code_and_output((GUIDE / f"{page}.rst").read_text())[0] for page in PAGES]
    sources += [file.read_text() for file in READER_FILES] + [readme_road()]
    imported = set().union(*map(imported_top_level_names, sources))
    own = {file.stem for file in READER_FILES}
    assert sorted(imported - NAMED_PACKAGES - own - sys.stdlib_module_names) == []


@pytest.mark.parametrize("page", PAGES)
def test_page_runs_as_copied_and_prints_what_it_shows(page, tmp_path):
    code, expected = page_code_and_output((GUIDE / f"{page}.rst").read_text())
    ran = run_as_reader(code, tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == expected


def readme_road():
    return re.search(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.DOTALL).group(1)


def test_readme_road_runs_as_written(tmp_path):
    ran = run_as_reader(readme_road(), tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert (tmp_path / "stack.fits").is_file()
