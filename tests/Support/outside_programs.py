"""The tables of tests/Support/OutsidePrograms.h, for the Python tests and the check.

A Python test asks for the programs and modules it starts as the C++ tests do:

    outside_programs.require(programs=["openssl"], modules=["websockets"])

which fails it (never skips it) with the Debian package to add to scripts/setup.
"""
import importlib
import os
import re
import shutil

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "OutsidePrograms.h")
# The folders a user's PATH may leave out, searched after it, as the C++ helper does.
SYSTEM_FOLDERS = "/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin"


class MissingOutsideProgram(Exception):
    pass


def table(name, header=HEADER):
    """{name: package} of the table `name` (OutsideProgramPackages, PythonModulePackages)."""
    with open(header) as file:
        text = file.read()
    body = re.search(r"\b%s\[\]\s*=\s*\{(.*?)\n\};" % name, text, re.S)
    if body is None:
        raise ValueError("no table %s in %s" % (name, header))
    return dict(re.findall(r'\{\s*"([^"]+)"\s*,\s*"([^"]+)"\s*\}', body.group(1)))


def program_packages(header=HEADER):
    return table("OutsideProgramPackages", header)


def module_packages(header=HEADER):
    return table("PythonModulePackages", header)


def require(programs=(), modules=()):
    """Raises MissingOutsideProgram unless every program is on PATH and every module imports."""
    known_programs = program_packages()
    known_modules = module_packages()
    for name in programs:
        if name not in known_programs:
            raise MissingOutsideProgram("the program %s is not in the tables of %s" % (name, HEADER))
        path = os.environ.get("PATH", "") + ":" + SYSTEM_FOLDERS
        if shutil.which(name, path=path) is None:
            raise MissingOutsideProgram("%s not found: add %s to scripts/setup" % (name, known_programs[name]))
    for name in modules:
        if name not in known_modules:
            raise MissingOutsideProgram("the Python module %s is not in the tables of %s" % (name, HEADER))
        try:
            importlib.import_module(name)
        except ImportError:
            raise MissingOutsideProgram("python3 module %s not found: add %s to scripts/setup"
                                        % (name, known_modules[name])) from None
