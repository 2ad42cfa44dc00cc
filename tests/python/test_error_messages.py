import pytest

import vantu_testing


def test_message_bytes_that_are_not_utf8_are_shown_replaced():
    with pytest.raises(ValueError) as raised:
        vantu_testing.raise_value_error(b"bad \xff name")
    assert str(raised.value) == "bad \ufffd name"
