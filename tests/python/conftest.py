"""The suite also runs against an installed wheel, which has no test-only module `vantu_testing`.

There a stand-in takes the module's place: whatever reaches into it (a test, a fixture, a test
file at import) is skipped, so every test that drives the public surface alone still runs.
"""

import importlib.util
import sys
import types

import pytest


class AbsentTestingModule(types.ModuleType):
    def __getattr__(self, name):
        if name.startswith("__"):  # probes of module attributes by tools, not uses
            raise AttributeError(name)
        pytest.skip(f"needs the test-only module vantu_testing (vantu_testing.{name})", allow_module_level=True)


if importlib.util.find_spec("vantu_testing") is None:
    sys.modules["vantu_testing"] = AbsentTestingModule("vantu_testing")


def pytest_report_header():
    import vantu

    return f"vantu: {vantu.__file__}"
