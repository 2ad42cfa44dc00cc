"""The generated HTML reference has an entry for every public name of the module and every
public member of its classes, so nothing the stubs leave out or the generator skips goes
unnoticed; its opening names every call whose run-time documentation is its signature alone."""
import ast
import inspect
import pathlib
import re
import subprocess
import sys
import zlib

import pytest

import vantu

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"


@pytest.fixture(scope="module")
def documented(tmp_path_factory):
    html = tmp_path_factory.mktemp("html")
    subprocess.run([sys.executable, "-m", "sphinx", "-b", "html", "-q", str(DOCS), str(html)], check=True)
    # objects.inv: four text lines, then zlib-compressed lines "name domain:role priority uri dispname".
    inventory = zlib.decompress((html / "objects.inv").read_bytes().split(b"\n", 4)[4]).decode()
    return {line.split(" ", 1)[0] for line in inventory.splitlines()}


def test_every_public_name_has_an_entry(documented):
    assert [name for name in vantu.__all__ if f"vantu.{name}" not in documented] == []


def test_every_public_member_of_a_class_has_an_entry(documented):
    missing = [
        f"{name}.{member}"
        for name in vantu.__all__
        if inspect.isclass(cls := getattr(vantu, name)) and not issubclass(cls, BaseException)
        for member in vars(cls)
        if not member.startswith("_") and f"vantu.{name}.{member}" not in documented
    ]
    assert missing == []


def test_the_reference_names_every_call_that_help_shows_only_as_a_signature():
    stubs = ast.get_docstring(ast.parse((DOCS.parent / "vantu-stubs" / "__init__.pyi").read_text()))
    paragraph = next(part for part in stubs.split("\n\n") if "help()" in part)
    named = set(re.findall(r":(?:func|class|meth):`([\w.]+)`", paragraph))
    undocumented = set()
    for name in vantu.__all__:
        item = getattr(vantu, name)
        if callable(item) and not (item.__doc__ or "").strip():
            undocumented.add(name)
        if inspect.isclass(item):
            undocumented.update(f"{name}.{member}" for member, value in vars(item).items()
                                if not member.startswith("_") and callable(value) and not (value.__doc__ or "").strip())
    assert named == undocumented
