"""The modules of the package import each other without a circle, at any
level (an import inside a function counts as well), so that each role can
be read and changed from the modules below it."""
import ast
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent / "orv"


def package_imports(path: Path) -> set:
    """The orv modules that the module at `path` imports, anywhere in it."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.ImportFrom):
            if node.level == 1 or node.module == "orv" or (node.module or "").startswith("orv."):
                base = (node.module or "") if node.level == 1 else node.module.removeprefix("orv")
                base = base.lstrip(".")
                if base:
                    found.add(base.split(".")[0])
                else:  # from . import a, b
                    found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name == "orv":  # the package itself: its __init__
                    found.add("__init__")
                elif alias.name.startswith("orv."):
                    found.add(alias.name.split(".")[1])
    return found - {path.stem}


def circle(graph: dict):
    """One circle of `graph` (module -> modules it imports) as a list, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                return trail[trail.index(target):] + [target]
            if target not in state:
                found = visit(target, trail + [target])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(graph):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def test_no_import_circle_in_the_package():
    graph = {path.stem: package_imports(path) for path in PACKAGE.glob("*.py")}
    assert "evaluate" in graph and graph["plot"] >= {"metrics"}
    assert circle(graph) is None, " -> ".join(circle(graph))


def test_a_circle_is_found():
    assert circle({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": set()}) == ["a", "b", "c", "a"]
    assert circle({"a": {"b"}, "b": set()}) is None
