"""The isolated_search fixture (import it into a test module to use it) and the executable folders
the search lists first."""

import os
import sys

import pytest

SEARCH_VARIABLES = ("VANTU_STAR_DATA", "VANTU_BLIND_INDEX", "VANTU_STAR_DISTANCES", "VANTU_OBJECT_DISTANCES",
                    "VANTU_CATALOG_DIR", "LOCALAPPDATA", "XDG_DATA_HOME")


@pytest.fixture
def isolated_search(monkeypatch, tmp_path):
    """A data-file search that sees only folders below tmp_path: no search variables, and
    an empty home folder as the per-user data folder's parent. Returns the home folder."""
    for name in SEARCH_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(tmp_path)
    return home


def executable_folders():
    """The executable's folders as the search lists them: that of the path the interpreter was
    started by (a virtual environment's bin), then that of the file it resolves to."""
    folders = [os.path.dirname(sys.executable), os.path.dirname(os.path.realpath("/proc/self/exe"))]
    return ", ".join(dict.fromkeys(folders))
