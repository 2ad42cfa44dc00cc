import _thread
import json
import math

import numpy as np
import pytest

import vantu
from rc_astro_fakes import HANG, FakeRcAstro, bool_parameter, process_gone, schema_document


@pytest.fixture
def fake(tmp_path, monkeypatch):
    return FakeRcAstro(tmp_path, monkeypatch)


@pytest.fixture
def files(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    (work / "in.fits").write_text("input")
    return work / "in.fits", work / "out.fits"


def process(fake, files, **keywords):
    source, output = files
    return vantu.rc_astro_process_file(keywords.pop("tool", "sxt"), source, output, executable=fake.path, **keywords)


@pytest.mark.parametrize("version", [3, 4, 5, 6])
@pytest.mark.parametrize("device", [None, "cuda:1"])
def test_argument_list(fake, files, version, device):
    fake.plan([{"write": "{output}"}], schema_document(version=version))
    process(fake, files, device=device)
    (run,) = fake.runs()
    source, output = files
    expected = ["sxt"] + (["--host", "vantu-py-0.29.1"] if version >= 6 else [])
    expected += ["-o", str(output), "--overwrite", "--depth", "32F"]
    if device is not None:
        expected += ["--device" if version >= 4 else "--engine", device]
    expected += ["--json", str(source)]
    assert run["argv"] == expected
    assert run["cwd"] == str(fake.path.parent)


def test_relative_paths_and_host(fake, files, monkeypatch):
    source, output = files
    monkeypatch.chdir(source.parent)
    vantu.rc_astro_process_file("sxt", "in.fits", "out.fits", executable=fake.path, host="my-app 2")
    (run,) = fake.runs()
    assert run["argv"][1:5] == ["--host", "my-app 2", "-o", str(output)]
    assert run["argv"][-1] == str(source)


PARAMETER_SCHEMA = schema_document(parameters=[
    {"name": "strength", "type": "float", "flag": "--strength", "default": 0.5, "min": 0.0, "max": 1.0},
    bool_parameter("stars"),
    bool_parameter("unscreen"),
    {"name": "iters", "type": "int", "flag": "--iterations", "default": 2, "min": 1, "max": 9},
    {"name": "wide", "type": "float", "flag": "--wide"},
    {"name": "gui", "type": "float"},
    bool_parameter("short", flag="-s"),
    bool_parameter("dashes", flag="--"),
])


@pytest.mark.parametrize(
    "parameters, outcome",
    [
        ({"iters": 3}, ["--iterations", "3"]),
        ({"strength": 1}, ["--strength", "1"]),
        ({"strength": 0.25}, ["--strength", "0.25"]),
        ({"iters": 2.0}, ["--iterations", "2"]),
        ({"wide": 1e20}, ["--wide", "100000000000000000000"]),
        ({"wide": -1e-7}, ["--wide", "-0.0000001"]),
        ({"stars": True}, ["--stars"]),
        ({"stars": False}, ["--no-stars"]),
        ({"dashes": False}, ["--no-"]),
        ({"unscreen": True, "stars": False}, ["--unscreen", "--no-stars"]),
        ({"iters": np.int64(4), "stars": np.bool_(True), "strength": np.float32(0.5)},
         ["--iterations", "4", "--stars", "--strength", "0.5"]),
        ({"iters": 2.5}, "iters = 2.5 is not a whole number"),
        ({"iters": math.inf}, "iters = inf is not a whole number"),
        ({"iters": 2**70}, "iters = 9223372036854775807 is outside [1, 9]"),
        ({"iters": 10}, "iters = 10 is outside [1, 9]"),
        ({"strength": math.nan}, "strength = NaN is outside [0, 1]"),
        ({"strength": 3}, "strength = 3 is outside [0, 1]"),
        ({"wide": math.inf}, "wide = inf is outside [-inf, inf]"),
        ({"short": False}, "parameter short has no negatable flag"),
        ({"stars": 1}, "parameter stars expects Bool { default: false }, got Int(1)"),
        ({"strength": True}, "parameter strength expects Float { default: 0.5, min: 0.0, max: 1.0 }, got Bool(true)"),
        ({"iters": False}, "parameter iters expects Int { default: 2, min: 1, max: 9 }, got Bool(false)"),
        ({"stars": 1e20}, "parameter stars expects Bool { default: false }, got Float(1e20)"),
        ({"stars": 1e-5}, "parameter stars expects Bool { default: false }, got Float(1e-5)"),
        ({"wide": 1.0, "gui": 1.0}, "parameter gui has no CLI flag"),
        ({"nope": 1, "gui": 1.0}, "unknown parameter nope"),
        ({"iters": "3"}, (ValueError, "parameter iters must be a bool, int, or float")),
        ({"stars": None}, (ValueError, "parameter stars must be a bool, int, or float")),
        ({1: True}, (TypeError, "'int' object cannot be converted to 'str'")),
    ],
)
def test_parameters(fake, files, parameters, outcome):
    fake.plan([{"write": "{output}"}], PARAMETER_SCHEMA)
    if isinstance(outcome, list):
        process(fake, files, parameters=parameters)
        (run,) = fake.runs()
        assert run["argv"][run["argv"].index("--json") + 1:-1] == outcome
        return
    error, message = outcome if isinstance(outcome, tuple) else (RuntimeError, "external tool sxt: " + outcome)
    with pytest.raises(error) as raised:
        process(fake, files, parameters=parameters)
    assert type(raised.value) is error and str(raised.value) == message
    assert fake.runs() == []
    # A value refused in the entry stops the call before the schema is asked for.
    assert len(fake.log()) == (0 if error is not RuntimeError else 1)


def test_argument_errors(fake, files):
    with pytest.raises(TypeError, match="^argument 'parameters': "):
        process(fake, files, parameters=[("stars", True)])
    with pytest.raises(TypeError, match="^argument 'device': "):
        process(fake, files, device=1)
    with pytest.raises(TypeError, match="^argument 'output': "):
        vantu.rc_astro_process_file("sxt", "in.fits", None, executable=fake.path)
    assert fake.log() == []


@pytest.mark.parametrize(
    "tool, source, output, message",
    [
        ("bxt", "in.fits", "out.fits", "external tool bxt: schema describes sxt, not this tool"),
        ("sxt", "", "out.fits", "external tool sxt: input path: cannot make an empty path absolute"),
        ("sxt", "in.fits", "", "external tool sxt: output path: cannot make an empty path absolute"),
    ],
)
def test_refused_runs(fake, tool, source, output, message):
    with pytest.raises(RuntimeError) as raised:
        vantu.rc_astro_process_file(tool, source, output, executable=fake.path)
    assert str(raised.value) == message
    assert fake.runs() == []


def test_events(fake, files):
    events = [
        {"event": "progress", "done": 150},
        "not json\n",
        "\n",
        json.dumps({"event": "progress", "done": -5}) + " \r\n",
        {"event": "progress", "done": 33},
        {"event": "progress", "done": "x"},
        {"event": "progress"},
        {"event": "warning", "message": "model is old"},
        {"event": "warning", "message": 3},
        {"event": "Warning", "message": "ignored"},
        {"event": "device", "device": "cpu"},
        {"event": "info", "topic": "device", "device": "cuda:0"},
        {"event": "info", "topic": "other", "device": "ignored"},
        {"event": "device"},
        [{"event": "warning", "message": "in a list"}],
        {"event": "warning", "message": "the end"},
    ]
    fake.plan([{"out": event} for event in events] + [{"write": "{output}"}, {"out": '{"event":"progress","done":100}'}])
    seen = []
    run = process(fake, files, progress=seen.append)
    assert seen == [1.0, 0.0, float(np.float32(33) / np.float32(100)), 1.0]
    assert all(type(value) is float for value in seen)
    assert run.warnings == ["model is old", "the end"]
    assert run.device == "cuda:0"
    assert run.primary == files[1] and run.sidecars == []
    assert (run.cli_version, run.ml_version) == ("1.2.3", 11)


def test_no_device_reported(fake, files):
    run = process(fake, files, device="cpu")
    assert run.device is None and run.warnings == []


@pytest.mark.parametrize(
    "actions, ending",
    [
        ([{"out": {"event": "error", "message": "first error text"}}, {"out": {"event": "error", "message": 1}},
          {"out": {"event": "error", "message": "second error text"}}, {"err": "tail text"}, {"exit": 1}],
         ": exited with exit code: 1: first error text; second error text"),
        ([{"exit": 1}], ": exited with exit code: 1"),
        ([{"err": " \n"}, {"exit": 2}], ": exited with exit code: 2"),
        ([{"signal": 9}], ": exited with signal 9"),
        ([{"out": {"event": "progress", "done": 10}}], ": reported success but wrote no {output}"),
    ],
)
def test_failed_runs(fake, files, actions, ending):
    fake.plan(actions)
    with pytest.raises(RuntimeError) as raised:
        process(fake, files)
    assert str(raised.value) == "external tool sxt" + ending.replace("{output}", str(files[1]))


def test_error_tail_keeps_the_last_4_kib(fake, files):
    noise = "".join(chr(ord("a") + i % 26) for i in range(20000))
    fake.plan([{"err": noise + "\n\n"}, {"exit": 1}])
    with pytest.raises(RuntimeError) as raised:
        process(fake, files)
    assert str(raised.value) == "external tool sxt: exited with exit code: 1: " + noise[-4094:]


def test_missing_output_with_sidecars_present(fake, files):
    fake.plan([{"write": "out-stars.fits"}, {"out": {"event": "status", "phase": "complete", "output": "x.fits"}},
               {"write": "x.fits"}])
    with pytest.raises(RuntimeError, match="reported success but wrote no "):
        process(fake, files)


def test_reported_sidecars(fake, files, tmp_path):
    outside = tmp_path / "elsewhere.fits"
    outside.write_text("outside")
    (files[0].parent / "sub").mkdir()
    (files[0].parent / "link.fits").symlink_to(outside)
    complete = lambda path: {"out": {"event": "status", "phase": "complete", "output": str(path)}}  # noqa: E731
    fake.plan([
        {"write": "{output}"}, {"write": "a.fits"}, {"write": "b.fits"}, {"write": "sub/c.fits"},
        {"write": "out-stars.fits"},
        complete("a.fits"),
        complete(files[0].parent / "b.fits"),
        complete("a.fits"),
        complete("./a.fits"),
        complete("out.fits"),
        complete(files[1]),
        complete("missing.fits"),
        complete("sub"),
        complete(outside),
        complete("../elsewhere.fits"),
        complete("link.fits"),
        complete("sub/c.fits"),
        {"out": {"event": "status", "phase": "running", "output": "b.fits"}},
    ])
    run = process(fake, files)
    folder = files[0].parent
    assert run.sidecars == [folder / "a.fits", folder / "b.fits", folder / "sub" / "c.fits"]


@pytest.mark.parametrize(
    "written, sidecars",
    [
        (["out-stars.fits", "out-difference.fits"], ["out-stars.fits"]),
        (["out-difference.fits"], ["out-difference.fits"]),
        (["out-stars.fit", "stars.fits"], []),
    ],
)
def test_sidecars_by_name(fake, files, written, sidecars):
    fake.plan([{"write": "{output}"}] + [{"write": name} for name in written])
    run = process(fake, files)
    assert run.sidecars == [files[1].parent / name for name in sidecars]


def test_cancel_after_first_progress(fake, files):
    fake.plan([{"out": {"event": "progress", "done": 5}}, HANG])
    seen = []
    with pytest.raises(RuntimeError) as raised:
        process(fake, files, progress=seen.append, cancel=lambda: bool(seen))
    assert type(raised.value) is RuntimeError and str(raised.value) == "cancelled by the caller"
    (run,) = fake.runs()
    assert process_gone(run["pid"])


def test_cancel_after_a_clean_exit_still_cancels(fake, files):
    fake.plan([{"write": "{output}"}])
    with pytest.raises(RuntimeError, match="^cancelled by the caller$"):
        process(fake, files, cancel=lambda: files[1].exists())
    assert files[1].exists()  # the runner never deletes what the tool wrote


def test_ctrl_c_stops_a_run(fake, files, default_sigint):
    fake.plan([{"out": {"event": "progress", "done": 5}}, HANG])
    with pytest.raises(KeyboardInterrupt):
        process(fake, files, progress=lambda fraction: _thread.interrupt_main())
    (run,) = fake.runs()
    assert process_gone(run["pid"])


@pytest.mark.parametrize("then", [[{"write": "{output}"}], [HANG]])
def test_a_raising_progress_wins(fake, files, then):
    fake.plan([{"out": {"event": "progress", "done": 5}}] + then)

    def progress(fraction):
        raise ZeroDivisionError("from progress")

    with pytest.raises(ZeroDivisionError, match="from progress"):
        process(fake, files, progress=progress)
    (run,) = fake.runs()
    assert process_gone(run["pid"])


def test_a_raising_cancel_wins(fake, files):
    def cancel():
        raise LookupError("from cancel")

    with pytest.raises(LookupError, match="from cancel"):
        process(fake, files, cancel=cancel)


def test_grandchild_holding_the_pipes_does_not_hold_the_run(fake, files):
    fake.plan([{"write": "{output}"}, {"hold": 30}, {"exit": 0}])
    seen = []
    # stdout stays open through the grandchild; the run keeps polling and is cancelled.
    with pytest.raises(RuntimeError, match="^cancelled by the caller$"):
        process(fake, files, cancel=lambda: seen.append(1) or len(seen) > 2)


def test_grandchild_holding_only_standard_error(fake, files):
    # Once the child has exited, the error tail collected so far is taken and the reader left.
    fake.plan([{"write": "{output}"}, {"err": "early words"}, {"hold": 120, "stdout": False}, {"exit": 3}])
    with pytest.raises(RuntimeError, match="^external tool sxt: exited with exit code: 3: early words$"):
        process(fake, files)


def test_cancel_during_the_schema_request(fake, files):
    fake.plan([{"write": "{output}"}], [HANG])
    with pytest.raises(RuntimeError, match="^cancelled by the caller$"):
        process(fake, files, cancel=fake.has_started)
    (request,) = fake.log()
    assert request["argv"] == ["sxt", "--json"] and process_gone(request["pid"])


def test_a_value_that_changes_the_dict_while_it_is_read(fake, files):
    fake.plan([{"write": "{output}"}], PARAMETER_SCHEMA)
    parameters = {}

    class Shrinking:
        def __float__(self):
            parameters.clear()
            return 0.75

    parameters.update({"strength": Shrinking(), "stars": True})
    process(fake, files, parameters=parameters)
    (run,) = fake.runs()
    assert run["argv"][run["argv"].index("--json") + 1:-1] == ["--strength", "0.75", "--stars"]
