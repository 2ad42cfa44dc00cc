"""The generated HTML reference has an entry for every public name of the module and every
public member of its classes, so nothing the stubs leave out or the generator skips goes
unnoticed."""
import inspect
import pathlib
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
