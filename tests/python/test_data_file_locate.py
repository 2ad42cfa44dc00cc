import os
import site
import subprocess
import sys
from pathlib import Path

import pytest
import vantu_testing

from search_isolation import executable_folders, isolated_search  # noqa: F401  (fixture)

STAR_NAMES = ("stars-deep-gaia20.bin, stars-deep-gaia17.bin, stars-gaia.bin, stars-lite-tycho2.bin, "
              "stars.bin")


def locate(what="star catalog", explicit=None):
    return Path(vantu_testing.locate_data_file(what, explicit))


def touch(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"x")
    return path


def test_explicit_directory_prefers_the_deepest_candidate(isolated_search, tmp_path):
    touch(tmp_path / "d" / "stars.bin")
    touch(tmp_path / "d" / "stars-lite-tycho2.bin")
    assert locate(explicit=tmp_path / "d") == tmp_path / "d" / "stars-lite-tycho2.bin"
    touch(tmp_path / "d" / "stars-deep-gaia20.bin")
    assert locate(explicit=str(tmp_path / "d")) == tmp_path / "d" / "stars-deep-gaia20.bin"


def test_explicit_path_ends_the_search(isolated_search, tmp_path, monkeypatch):
    monkeypatch.setenv("VANTU_STAR_DATA", str(touch(tmp_path / "env" / "stars.bin")))
    (tmp_path / "empty").mkdir()
    with pytest.raises(FileNotFoundError) as info:
        locate(explicit=tmp_path / "empty")
    assert str(info.value) == f"no star catalog found in {tmp_path / 'empty'} (expected one of: {STAR_NAMES})"
    with pytest.raises(FileNotFoundError) as info:
        locate(explicit=tmp_path / "nothing.bin")
    assert str(info.value) == f"star catalog {tmp_path / 'nothing.bin'} does not exist"
    # An existing file is taken as given, relative paths included.
    touch(tmp_path / "any-name.dat")
    assert vantu_testing.locate_data_file("star catalog", "any-name.dat") == "any-name.dat"


def test_environment_variable(isolated_search, tmp_path, monkeypatch):
    catalog_dir = tmp_path / "home" / ".local" / "share" / "vantu" / "catalogs"
    fallback = touch(catalog_dir / "stars.bin")
    monkeypatch.setenv("VANTU_STAR_DATA", "")
    assert locate() == fallback
    for value in (tmp_path / "home", tmp_path / "missing"):
        monkeypatch.setenv("VANTU_STAR_DATA", str(value))
        with pytest.raises(FileNotFoundError) as info:
            locate()
        assert str(info.value) == f"VANTU_STAR_DATA is set to {value} but no star catalog was found there"
    monkeypatch.setenv("VANTU_STAR_DATA", str(touch(tmp_path / "x" / "mine.bin")))
    assert locate() == tmp_path / "x" / "mine.bin"
    monkeypatch.setenv("VANTU_STAR_DATA", str(tmp_path / "x"))
    with pytest.raises(FileNotFoundError):
        locate()
    monkeypatch.setenv("VANTU_BLIND_INDEX", str(tmp_path / "x"))
    touch(tmp_path / "x" / "sky.idx")
    assert locate("blind index") == tmp_path / "x" / "sky.idx"


def test_catalog_folders_in_order(isolated_search, tmp_path, monkeypatch):
    home = isolated_search
    with pytest.raises(FileNotFoundError) as info:
        locate()
    folders = f"{executable_folders()}, {home}/.local/share/vantu/catalogs, {home}/.local/share/vantu"
    assert f"in one of the folders searched ({folders}); " in str(info.value)

    user_data = touch(home / ".local" / "share" / "vantu" / "stars.bin")
    assert locate() == user_data
    default = touch(home / ".local" / "share" / "vantu" / "catalogs" / "stars.bin")
    assert locate() == default

    # XDG_DATA_HOME moves the per-user folder; a relative value is ignored.
    monkeypatch.setenv("XDG_DATA_HOME", "relative")
    assert locate() == default
    xdg = tmp_path / "xdg"
    monkeypatch.setenv("XDG_DATA_HOME", str(xdg))
    with pytest.raises(FileNotFoundError):
        locate()
    assert touch(xdg / "vantu" / "stars.bin") == locate()

    # LOCALAPPDATA names the per-user folder, ahead of XDG_DATA_HOME.
    local = tmp_path / "local"
    monkeypatch.setenv("LOCALAPPDATA", str(local))
    with pytest.raises(FileNotFoundError):
        locate()
    assert touch(local / "vantu" / "stars.bin") == locate()
    assert touch(local / "vantu" / "catalogs" / "stars.bin") == locate()

    # VANTU_CATALOG_DIR replaces the default folder and is searched first.
    monkeypatch.setenv("VANTU_CATALOG_DIR", str(tmp_path / "cat"))
    assert locate() == local / "vantu" / "stars.bin"
    assert touch(tmp_path / "cat" / "stars-gaia.bin") == locate()


def test_default_catalog_dir_and_relative_fallback(isolated_search, tmp_path, monkeypatch):
    home = isolated_search
    assert Path(vantu_testing.default_catalog_dir()) == home / ".local" / "share" / "vantu" / "catalogs"
    monkeypatch.setenv("VANTU_CATALOG_DIR", "")
    assert Path(vantu_testing.default_catalog_dir()) == home / ".local" / "share" / "vantu" / "catalogs"
    monkeypatch.setenv("VANTU_CATALOG_DIR", "/some/where")
    assert vantu_testing.default_catalog_dir() == "/some/where"
    monkeypatch.delenv("VANTU_CATALOG_DIR")
    monkeypatch.delenv("HOME")
    assert vantu_testing.default_catalog_dir() == "vantu-data"
    touch(tmp_path / "vantu-data" / "stars.bin")
    assert vantu_testing.locate_data_file("star catalog", None) == "vantu-data/stars.bin"


def test_extension_scan_and_candidate_directories(isolated_search, tmp_path):
    folder = tmp_path / "idx"
    touch(folder / "a.idx")
    touch(folder / "B.idx")
    touch(folder / "C.IDX")
    assert locate("blind index", folder) == folder / "B.idx"
    (folder / "blind-gaia16.idx").mkdir()
    assert locate("blind index", folder) == folder / "blind-gaia16.idx"

    upper_only = tmp_path / "upper"
    touch(upper_only / "C.IDX")
    os.symlink(upper_only / "C.IDX", upper_only / "link.idx")
    assert locate("blind index", upper_only) == upper_only / "link.idx"
    os.remove(upper_only / "link.idx")
    with pytest.raises(FileNotFoundError) as info:
        locate("blind index", upper_only)
    assert str(info.value) == f"no blind index found in {upper_only} (expected one of: blind-gaia16.idx)"


def test_object_distances_are_optional(isolated_search, tmp_path, monkeypatch):
    catalog = touch(tmp_path / "cat" / "objects.bin")
    assert vantu_testing.locate_object_distances(None, catalog) is None
    beside = touch(tmp_path / "cat" / "object-distances.bin")
    assert vantu_testing.locate_object_distances(None, catalog) == str(beside)
    # A bare catalog name lies in the current folder.
    assert vantu_testing.locate_object_distances(None, "objects.bin") is None
    touch(tmp_path / "object-distances.bin")
    assert vantu_testing.locate_object_distances(None, "objects.bin") == "object-distances.bin"

    elsewhere = touch(tmp_path / "else" / "object-distances.bin")
    assert vantu_testing.locate_object_distances(tmp_path / "else", catalog) == str(elsewhere)
    with pytest.raises(FileNotFoundError) as info:
        vantu_testing.locate_object_distances(tmp_path / "gone.bin", catalog)
    assert str(info.value) == f"object distance file {tmp_path / 'gone.bin'} does not exist"
    monkeypatch.setenv("VANTU_OBJECT_DISTANCES", str(tmp_path / "cat"))
    assert vantu_testing.locate_object_distances(None, tmp_path / "else" / "objects.bin") == str(beside)
    monkeypatch.setenv("VANTU_OBJECT_DISTANCES", str(tmp_path / "home"))
    with pytest.raises(FileNotFoundError) as info:
        vantu_testing.locate_object_distances(None, catalog)
    assert "VANTU_OBJECT_DISTANCES is set to" in str(info.value)

    monkeypatch.delenv("VANTU_OBJECT_DISTANCES")
    found = touch(isolated_search / ".local" / "share" / "vantu" / "catalogs" / "object-distances.bin")
    assert vantu_testing.locate_object_distances(None, tmp_path / "x" / "objects.bin") == str(found)


def test_configuration_beside_the_python_of_a_virtual_environment(isolated_search, tmp_path):
    # The environment's bin/python is a link to the base interpreter: its own folder is searched first.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    catalog = touch(tmp_path / "data" / "my-stars.bin")
    (venv / "bin" / "vantu.toml").write_text(f'star_data = "{catalog}"\n')
    modules = [os.path.dirname(vantu_testing.__file__), *site.getsitepackages()]
    found = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import vantu_testing; print(vantu_testing.locate_data_file('star catalog', None))"],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(modules)), capture_output=True, text=True, check=True)
    assert found.stdout.strip() == str(catalog)
