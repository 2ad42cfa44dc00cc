"""The fixture of tests that compare results across pool sizes."""

import pytest

import vantu_testing as vt


@pytest.fixture
def workers():
    """Caps the pool through the callable it yields; the cap is lifted after the test."""
    yield vt.limit_workers
    vt.limit_workers(0)
