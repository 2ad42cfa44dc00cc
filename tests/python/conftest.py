"""The suite also runs against an installed wheel, which has no test-only module `vantu_testing`.

There importing that module skips the test file (or the test) that imports it, directly or
through a helper module, so the files that drive the public surface alone still run.
"""

import importlib.abc
import importlib.util
import sys

import pytest


class AbsentTestingModule(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "vantu_testing":
            pytest.skip("needs the test-only module vantu_testing", allow_module_level=True)
        return None


if importlib.util.find_spec("vantu_testing") is None:
    sys.meta_path.insert(0, AbsentTestingModule())


def pytest_report_header():
    import vantu

    return f"vantu: {vantu.__file__}"


@pytest.fixture
def default_sigint():
    """Python's own SIGINT handler for a test that interrupts itself: a suite started in the
    background (a shell without job control, a service) inherits SIGINT ignored, and then
    Python installs no handler, so Ctrl-C, os.kill and _thread.interrupt_main do nothing."""
    import signal

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
