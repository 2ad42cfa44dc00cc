import vantu


def test_version():
    assert vantu.__version__ == "0.29.1"
