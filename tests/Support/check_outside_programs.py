#!/usr/bin/python3
"""Compares what the tests start with what scripts/setup installs for them.

  check_outside_programs.py SOURCE_ROOT [SETUP_SCRIPT]

The list of record is the pair of tables in tests/Support/OutsidePrograms.h (a
program or Python module, and its Debian package). It fails on any difference it
can tell, either way:
  - a package of the tables that scripts/setup does not install;
  - a package in scripts/setup's test_packages that no entry of the tables names;
  - a program or module a test asks for (OutsideProgram("x"), PythonWithModules({"m"}),
    outside_programs.require(...)), or a benchmark (OutsideProgram("x")), that the
    tables lack;
  - an entry of the tables that no test names;
  - a module imported by a Python script of the tests (or of tools/edge, which they
    start, or written out by a C++ test) that is neither the standard library's,
    the project's own, nor in the tables;
  - a test that starts a program past tests/Support/ChildProcess.h.
"""
import ast
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outside_programs  # noqa: E402

HELPER = os.path.join("tests", "Support", "OutsidePrograms.h")
LAUNCHER = os.path.join("tests", "Support", "ChildProcess.h")
# The process launching tests start their own child program without the helper, on purpose;
# the console seat wrapper execs the program it is given in its own place, so that the
# caller sees that program's pid, signals and exit (the caller starts the wrapper itself
# through the helper).
RAW_LAUNCHES_ALLOWED = (LAUNCHER, os.path.join("tests", "Process") + os.sep,
                        os.path.join("tests", "Support", "ConsoleSeat") + os.sep)
RAW_LAUNCH = re.compile(r"(\bpopen|::system|\bposix_spawnp?|\bexec[lv]p?e?)\s*\(|\"/usr/bin/python3")
# C++ tokens that can hold quotes: raw strings, comments, character and string literals.
CPP_TOKENS = re.compile(r'R"(?P<delimiter>[^(\s]*)\((?P<raw>.*?)\)(?P=delimiter)"|//[^\n]*|/\*.*?\*/'
                        r"|'(?:[^'\\\n]|\\.)*'" r'|"(?P<string>(?:[^"\\\n]|\\.)*)"', re.S)


def setup_arrays(path):
    """{array name: [package, ...]} of the bash arrays in scripts/setup."""
    with open(path) as file:
        text = file.read()
    arrays = {}
    for name, body in re.findall(r"^(\w+)=\((.*?)^\)", text, re.S | re.M):
        words = []
        for line in body.splitlines():
            words += line.split("#", 1)[0].split()
        arrays[name] = words
    return arrays


def sources(root, folder, endings):
    for top, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith(endings):
                path = os.path.join(top, name)
                yield os.path.relpath(path, root), open(path, encoding="utf-8", errors="replace").read()


def strings(text):
    """The string literals of a C++ text, and the texts of its raw strings (which may be Python)."""
    literals, raws = [], []
    for match in CPP_TOKENS.finditer(text):
        if match.group("string") is not None:
            literals.append(match.group("string"))
        elif match.group("raw") is not None:
            raws.append(match.group("raw"))
    return literals, raws


def python_asks(text):
    """(programs, modules) named in outside_programs.require(...) calls."""
    asked = ([], [])
    try:
        tree = ast.parse(text)
    except SyntaxError:
        return asked
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) == "require":
            for keyword in node.keywords:
                target = asked[0] if keyword.arg == "programs" else asked[1] if keyword.arg == "modules" else None
                if target is not None and isinstance(keyword.value, (ast.List, ast.Tuple)):
                    target += [e.value for e in keyword.value.elts if isinstance(e, ast.Constant)]
    return asked


def imports(text):
    """Top-level and full names of the modules a Python text imports."""
    names = []
    try:
        tree = ast.parse(text)
    except SyntaxError:
        return names
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names.append(node.module)
    return names


def main():
    root = os.path.abspath(sys.argv[1])
    setup = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "scripts", "setup")
    header = os.path.join(root, HELPER)
    programs = outside_programs.program_packages(header)
    modules = outside_programs.module_packages(header)
    arrays = setup_arrays(setup)
    installed = {package for words in arrays.values() for package in words}
    for_tests = arrays.get("test_packages")
    problems = []
    if for_tests is None:
        problems.append("%s has no array test_packages" % setup)
        for_tests = []

    for kind, entries in (("program", programs), ("Python module", modules)):
        for name, package in sorted(entries.items()):
            if package not in installed:
                problems.append("the %s %s comes from %s, which scripts/setup does not install: add %s to its "
                                "test_packages" % (kind, name, package, package))
    named = set(programs.values()) | set(modules.values())
    for package in for_tests:
        if package not in named:
            problems.append("scripts/setup installs %s for the tests, but no entry of %s names it: add the "
                            "program or module the tests use, or take the package out" % (package, HELPER))

    asked_programs = {}
    asked_modules = {}
    literals = set()
    python_texts = []
    for path, text in sources(root, "tests", (".cpp", ".h")):
        if path == HELPER:
            continue
        texts, raws = strings(text)
        literals.update(texts)
        python_texts += [(path, raw) for raw in raws]
        for name in re.findall(r'\bOutsideProgram\(\s*"([^"]+)"\s*\)', text):
            asked_programs.setdefault(name, path)
        for body in re.findall(r"\bPythonWithModules\(\s*\{([^}]*)\}", text):
            for name in strings(body)[0]:
                asked_modules.setdefault(name, path)
        # PythonWithModules() hands out Debian's python3.
        if re.search(r"\bPythonWithModules\(", text):
            asked_programs.setdefault("python3", path)
        if not path.startswith(RAW_LAUNCHES_ALLOWED):
            for number, line in enumerate(text.splitlines(), 1):
                code = line.split("//", 1)[0]
                if RAW_LAUNCH.search(code):
                    problems.append("%s:%d starts a program past %s (ChildProcess, RunProgram, RunToEnd): %s"
                                    % (path, number, LAUNCHER, line.strip()))
    # The benchmarks start their reference programs through the same helper; they are
    # no tests, so that they may launch programs of their own otherwise.
    for path, text in sources(root, "bench", (".cpp", ".h")):
        for name in re.findall(r'\bOutsideProgram\(\s*"([^"]+)"\s*\)', text):
            asked_programs.setdefault(name, path)
    local_modules = set()
    for folder in ("tests", "tools"):
        for path, text in sources(root, folder, (".py",)):
            local_modules.add(os.path.splitext(os.path.basename(path))[0])
            python_texts.append((path, text))
            if path.startswith("tests"):
                asked = python_asks(text)
                for name in asked[0]:
                    asked_programs.setdefault(name, path)
                for name in asked[1]:
                    asked_modules.setdefault(name, path)
                literals.update(asked[0] + asked[1])

    for kind, asked, entries in (("program", asked_programs, programs), ("Python module", asked_modules, modules)):
        for name, path in sorted(asked.items()):
            if name not in entries:
                problems.append("%s asks for the %s %s, which %s lacks: add it there with its Debian package"
                                % (path, kind, name, HELPER))
        for name in sorted(entries):
            if name not in literals and name not in asked:
                problems.append("no test asks for the %s %s of %s: take it out, with its package unless something "
                                "else needs it" % (kind, name, HELPER))

    for path, text in python_texts:
        for name in imports(text):
            top = name.split(".")[0]
            # Modules that protoc generates import Python's protobuf runtime.
            needed = "google.protobuf" if top.endswith("_pb2") else name
            if top in sys.stdlib_module_names or top in local_modules:
                continue
            if not any(needed == module or needed.startswith(module + ".") for module in modules):
                problems.append("%s imports %s, which no entry of PythonModulePackages in %s brings: add it with "
                                "its Debian package" % (path, name, HELPER))

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("outside programs: %d programs and %d Python modules from %d packages; scripts/setup and the tests agree"
          % (len(programs), len(modules), len(named)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
