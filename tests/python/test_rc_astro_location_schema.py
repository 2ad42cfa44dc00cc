import os
import signal
import threading

import pytest

import vantu
from rc_astro_fakes import HANG, FakeRcAstro, install_program, process_gone, schema_document


@pytest.fixture
def fake(tmp_path, monkeypatch):
    return FakeRcAstro(tmp_path, monkeypatch)


def make_dirs(root, *names):
    paths = []
    for name in names:
        path = root / name
        path.mkdir(parents=True, exist_ok=True)
        paths.append(path)
    return paths


def both_names(root):
    (a,) = make_dirs(root, "a")
    install_program(a / "rc-astro.exe")
    install_program(a / "rc-astro")
    return str(a), a / "rc-astro"


def directory_named_rc_astro(root):
    a, b = make_dirs(root, "a", "b")
    (a / "rc-astro").mkdir()
    install_program(b / "rc-astro")
    return f"{a}:{b}", b / "rc-astro"


def exe_name_only(root):
    (a,) = make_dirs(root, "a")
    install_program(a / "rc-astro.exe")
    return str(a), a / "rc-astro.exe"


def not_executable(root):
    a, b = make_dirs(root, "a", "b")
    (a / "rc-astro").write_text("#!/bin/sh\n")
    install_program(b / "rc-astro")
    return f"{a}:{b}", b / "rc-astro"


def empty_and_relative_entries(root):
    # A program in the current directory is reachable through an empty or a relative entry.
    (b,) = make_dirs(root, "b")
    install_program(root / "rc-astro")
    install_program(b / "rc-astro")
    return f"::.:{root.name}:{b}", b / "rc-astro"


def only_current_directory(root):
    install_program(root / "rc-astro")
    return ":.", None


def quoted_entry(root):
    # No quote grouping: the quoted text is a relative entry and is passed over.
    (a,) = make_dirs(root, "a")
    install_program(a / "rc-astro")
    return f'"{a}"', None


def nothing_found(root):
    (a,) = make_dirs(root, "a")
    return str(a), None


@pytest.mark.parametrize(
    "layout",
    [both_names, directory_named_rc_astro, exe_name_only, not_executable, empty_and_relative_entries,
     only_current_directory, quoted_entry, nothing_found],
)
def test_locate_along_path(tmp_path, monkeypatch, layout):
    search, expected = layout(tmp_path)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PATH", search)
    assert vantu.rc_astro_locate() == (None if expected is None else str(expected))


def test_unset_path_finds_nothing(monkeypatch):
    monkeypatch.delenv("PATH", raising=False)
    assert vantu.rc_astro_locate() is None
    with pytest.raises(FileNotFoundError, match="^rc-astro was not found on PATH$"):
        vantu.rc_astro_tool_schema("sxt")


def test_schema_is_read_from_the_program_on_path(fake, monkeypatch):
    monkeypatch.setenv("PATH", str(fake.path.parent))
    schema = vantu.rc_astro_tool_schema("sxt")
    assert (schema.contract_version, schema.key, schema.name, schema.cli_version, schema.ml_version) == (
        6, "sxt", "SXT", "1.2.3", 11)
    assert [(p.name, p.type, p.flag, p.default) for p in schema.parameters] == [
        ("stars", "bool", "--stars", False), ("unscreen", "bool", "--unscreen", False)]
    assert [entry["argv"] for entry in fake.log()] == [["sxt", "--json"]]


def test_schema_parameters_fall_back_and_keep_their_order(fake):
    fake.plan([], schema_document(parameters=[
        {"name": "strength", "type": "float", "flag": "--strength", "default": 1, "max": 2.5,
         "label": "Strength", "description": "How hard"},
        {"name": "text", "type": "string", "flag": "--text"},
        {"type": "bool", "flag": "--nameless"},
        "not an object",
        {"name": "passes", "type": "int", "default": 2.0, "min": 1, "max": 10},
        {"name": "wide", "type": "int", "default": -4},
        {"name": "screen", "type": "bool", "default": "yes", "flag": 7, "label": 3},
        {"name": "Type", "type": "Float"},
    ]))
    parameters = vantu.rc_astro_tool_schema("sxt", executable=fake.path).parameters
    rows = [(p.name, p.type, p.flag, p.label, p.description, p.default, p.min, p.max) for p in parameters]
    assert rows == [
        ("strength", "float", "--strength", "Strength", "How hard", 1.0, None, 2.5),
        ("passes", "int", None, "passes", "", 0, 1.0, 10.0),
        ("wide", "int", None, "wide", "", -4, None, None),
        ("screen", "bool", None, "screen", "", False, None, None),
    ]
    assert type(rows[0][5]) is float and type(rows[1][5]) is int and type(rows[1][7]) is float


def test_schema_with_only_a_version(fake):
    fake.plan([], {"schemaVersion": 4, "key": 5, "mlVersion": 2**63})
    schema = vantu.rc_astro_tool_schema("nxt", executable=str(fake.path))
    assert (schema.contract_version, schema.key, schema.name, schema.cli_version, schema.ml_version,
            schema.parameters) == (4, "nxt", "nxt", "", None, [])


def test_schema_version_keeps_its_low_32_bits(fake):
    fake.plan([], {"schemaVersion": 2**32 + 5})
    assert vantu.rc_astro_tool_schema("sxt", executable=fake.path).contract_version == 5


@pytest.mark.parametrize(
    "answer, message",
    [
        ([{"out": '{"schemaVersion": -1}'}], "schema document has no schemaVersion"),
        ([{"out": '{"schemaVersion": 2.5}'}], "schema document has no schemaVersion"),
        ([{"out": '{"schemaVersion": "6"}'}], "schema document has no schemaVersion"),
        ([{"out": '[{"schemaVersion": 6}]'}], "schema document has no schemaVersion"),
        ([{"out": '{"key": "sxt"}'}], "schema document has no schemaVersion"),
        ([{"out": '{"schemaVersion": 6} trailing'}], "schema is not JSON: parse error at line 1, column "),
        ([{"out": ""}], "schema is not JSON: "),
        ([{"err": "  no such tool \n"}, {"exit": 3}], "schema request exited with exit code: 3: no such tool"),
        ([{"err": " \n\t"}, {"exit": 3}], "schema request exited with exit code: 3"),
        ([{"signal": 9}], "schema request exited with signal 9"),
    ],
)
def test_schema_failures(fake, answer, message):
    fake.plan([], answer)
    with pytest.raises(RuntimeError) as raised:
        vantu.rc_astro_tool_schema("sxt", executable=fake.path)
    assert type(raised.value) is RuntimeError
    text = str(raised.value)
    assert text.startswith("external tool sxt: " + message)
    if "exited" in message:
        assert text == "external tool sxt: " + message


def test_schema_of_a_missing_program(tmp_path):
    with pytest.raises(RuntimeError, match="^external tool sxt: could not run rc-astro: No such file or directory$"):
        vantu.rc_astro_tool_schema("sxt", executable=tmp_path / "missing")


def test_schema_argument_types(fake):
    with pytest.raises(TypeError, match="argument 'tool'"):
        vantu.rc_astro_tool_schema(3, executable=fake.path)
    with pytest.raises(TypeError, match="argument 'executable'"):
        vantu.rc_astro_tool_schema("sxt", executable=b"/bin/rc-astro")


def test_hung_schema_request_stops_on_ctrl_c(fake, default_sigint):
    fake.plan([], [HANG])
    returned = threading.Event()

    def interrupt_once_started():
        while not fake.has_started():
            if returned.wait(0.01):
                return
        os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt_once_started)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            vantu.rc_astro_tool_schema("sxt", executable=fake.path)
    finally:
        returned.set()
        interrupter.join()
    (entry,) = fake.log()
    assert process_gone(entry["pid"])


def test_classes_are_read_only(fake):
    schema = vantu.rc_astro_tool_schema("sxt", executable=fake.path)
    with pytest.raises(AttributeError):
        schema.key = "bxt"
    assert schema.parameters[0] is not schema.parameters[0]
