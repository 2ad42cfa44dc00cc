"""The type stubs cover the whole public surface: every name of __all__, every parameter of a
text signature, every attribute and protocol method, as the runtime module reports them. The
reference pages are generated from the stubs, so each of those is documented there too."""

import ast
import inspect
import pathlib
import types

import pytest

import vantu

STUB_FILE = pathlib.Path(__file__).resolve().parents[2] / "vantu-stubs" / "__init__.pyi"
# Protocol methods a user calls through len(), iter(), next() or bool().
PROTOCOL_METHODS = ("__len__", "__iter__", "__next__", "__bool__")
STUB_KINDS = {
    "posonlyargs": inspect.Parameter.POSITIONAL_ONLY,
    "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
    "vararg": inspect.Parameter.VAR_POSITIONAL,
    "kwonlyargs": inspect.Parameter.KEYWORD_ONLY,
    "kwarg": inspect.Parameter.VAR_KEYWORD,
}


def stub_parameters(function):
    """(name, kind) of each parameter of a stub function, in signature order."""
    parameters = []
    for field, kind in STUB_KINDS.items():
        value = getattr(function.args, field)  # a list, or one argument or None for * and **
        arguments = value if isinstance(value, list) else [value] if value is not None else []
        parameters.extend((argument.arg, kind) for argument in arguments)
    return parameters


def runtime_parameters(callable_object):
    """(name, kind) of each parameter of a text signature, or None when there is none."""
    try:
        signature = inspect.signature(callable_object)
    except ValueError:
        return None
    return [(parameter.name, parameter.kind) for parameter in signature.parameters.values()]


def documented_parameters(docstring):
    """The names a numpydoc Parameters section lists ("x, y : float", "**options")."""
    lines = (docstring or "").splitlines()
    names = set()
    for start, line in enumerate(lines):
        if line.strip() != "Parameters" or start + 1 >= len(lines) or not lines[start + 1].strip().startswith("---"):
            continue
        entries = []
        for position in range(start + 2, len(lines)):
            text = lines[position]
            following = lines[position + 1].strip() if position + 1 < len(lines) else ""
            if following.startswith("---"):
                break  # the next section's heading
            if text.strip():
                entries.append(text)
        indent = min(len(entry) - len(entry.lstrip()) for entry in entries)
        for entry in entries:
            if len(entry) - len(entry.lstrip()) == indent:
                names.update(name.strip().lstrip("*") for name in entry.split(" : ")[0].split(","))
    return names


def decorator_names(function):
    return {decorator.id for decorator in function.decorator_list if isinstance(decorator, ast.Name)}


def stub_members(class_node):
    return {node.name: node for node in class_node.body if isinstance(node, ast.FunctionDef)}


@pytest.fixture(scope="module")
def stub():
    tree = ast.parse(STUB_FILE.read_text(encoding="utf-8"))
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign) and [target.id for target in node.targets] == ["__all__"]:
            names["__all__"] = [element.value for element in node.value.elts]
    return names


def assert_same_parameters(stub_function, runtime_object, where, drop_receiver):
    expected = runtime_parameters(runtime_object)
    declared = stub_parameters(stub_function)
    if drop_receiver:
        declared = declared[1:]
        expected = None if expected is None else expected[1:]
    if expected is None:
        # No text signature: a method without arguments.
        assert declared == [], where
    else:
        assert declared == expected, where


def check_class(name, node):
    runtime_class = getattr(vantu, name)
    members = stub_members(node)
    constructor = runtime_parameters(runtime_class) if runtime_class.__text_signature__ else None
    if constructor is None:
        assert "__new__" not in members and "__init__" not in members, f"{name} has no constructor"
    else:
        # The class's own signature is already bound: it has no receiver to drop.
        assert stub_parameters(members["__new__"])[1:] == constructor, f"{name}()"
    for member_name, value in vars(runtime_class).items():
        where = f"{name}.{member_name}"
        if member_name in PROTOCOL_METHODS:
            assert member_name in members, where
        if member_name.startswith("__"):
            continue
        assert member_name in members, f"{where} is missing from the stub"
        member = members[member_name]
        if isinstance(value, (types.GetSetDescriptorType, types.MemberDescriptorType)):
            assert "property" in decorator_names(member), f"{where} is an attribute"
        elif isinstance(value, staticmethod):
            assert "staticmethod" in decorator_names(member), f"{where} is static"
            assert_same_parameters(member, value.__func__, where, drop_receiver=False)
        else:
            assert_same_parameters(member, value, where, drop_receiver=True)


def test_stub_lists_the_runtime_names_in_order(stub):
    assert stub["__all__"] == vantu.__all__


@pytest.mark.parametrize("name", vantu.__all__)
def test_stub_declares_each_name_with_its_parameters_and_attributes(stub, name):
    assert name in stub, f"{name} is missing from the stub"
    node = stub[name]
    runtime_object = getattr(vantu, name)
    if isinstance(runtime_object, type):
        assert isinstance(node, ast.ClassDef), name
        check_class(name, node)
    elif callable(runtime_object):
        assert isinstance(node, ast.FunctionDef), name
        assert_same_parameters(node, runtime_object, f"{name}()", drop_receiver=False)
    else:
        assert isinstance(node, ast.AnnAssign), name


def documented_callables(node):
    """(where, function, docstring describing its parameters) of a stub name and its members."""
    if isinstance(node, ast.FunctionDef):
        yield node.name, node, ast.get_docstring(node)
        return
    for member in stub_members(node).values():
        if member.name == "__new__":
            yield f"{node.name}()", member, ast.get_docstring(node)
        elif not member.name.startswith("__"):
            yield f"{node.name}.{member.name}", member, ast.get_docstring(member)


@pytest.mark.parametrize("name", vantu.__all__)
def test_stub_documents_each_name_parameter_and_attribute(stub, name):
    node = stub[name]
    if isinstance(node, ast.AnnAssign):
        return
    assert ast.get_docstring(node), f"{name} has no docstring"
    for where, function, docstring in documented_callables(node):
        assert docstring, f"{where} has no docstring"
        parameters = [parameter for parameter, _ in stub_parameters(function) if parameter not in ("self", "cls")]
        undocumented = set(parameters) - documented_parameters(docstring)
        assert not undocumented, f"{where} does not describe {sorted(undocumented)}"
