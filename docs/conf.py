"""Sphinx configuration of the vantu documentation.

The guide's `testcode` blocks run under `sphinx-build -b doctest` (`make docs-examples`), each
page in a fresh temporary folder, against the module found on PYTHONPATH. The reference is
generated from the type stubs in vantu-stubs/, read statically, so building the HTML needs no
built module.
"""
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent

project = "vantu"
release = next(line.split('"')[1] for line in (ROOT / "pyproject.toml").read_text().splitlines()
               if line.startswith("version = "))
version = release

extensions = ["sphinx.ext.doctest", "sphinx.ext.napoleon", "autoapi.extension"]
html_theme = "furo"
html_title = f"vantu {release}"
exclude_patterns = ["_build"]
# Every word of a parameter's type text becomes a cross-reference, and the shapes of array
# types, "(height, width)", name attributes of several classes: such ambiguous links are
# left as plain text without a warning.
suppress_warnings = ["ref.python"]

autoapi_dirs = []  # set by copy_stubs_as_module
autoapi_file_patterns = ["*.pyi"]
autoapi_root = "reference"
autoapi_add_toctree_entry = False
autoapi_options = ["members", "undoc-members", "show-module-summary", "special-members"]
autoapi_member_order = "groupwise"
autoapi_keep_files = False
napoleon_numpy_docstring = True
napoleon_google_docstring = False

# The Ctrl-C example needs Python's own SIGINT handler, which a job started in the background lacks.
doctest_global_setup = f"""
import os, signal, sys, tempfile
_doc_previous_sigint = signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path[:0] = [{str(ROOT / "demo")!r}, {str(ROOT / "docs" / "snippets")!r}]
_doc_folder = tempfile.TemporaryDirectory(prefix="vantu-guide-")
_doc_previous_folder = os.getcwd()
os.chdir(_doc_folder.name)
"""
doctest_global_cleanup = """
os.chdir(_doc_previous_folder)
_doc_folder.cleanup()
signal.signal(signal.SIGINT, _doc_previous_sigint)
"""
doctest_test_doctest_blocks = ""


def copy_stubs_as_module(app):
    """The stub package is named vantu-stubs on disk; the reference documents it as the module
    `vantu`, so it is copied under that name beside the build's doctrees."""
    copy = pathlib.Path(app.doctreedir) / "stubs"
    shutil.rmtree(copy, ignore_errors=True)
    (copy / "vantu").mkdir(parents=True)
    shutil.copy(ROOT / "vantu-stubs" / "__init__.pyi", copy / "vantu" / "__init__.pyi")
    app.config.autoapi_dirs = [str(copy)]


def setup(app):
    app.connect("builder-inited", copy_stubs_as_module, priority=100)  # before autoapi reads its dirs
