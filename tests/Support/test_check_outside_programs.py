#!/usr/bin/python3
"""check_outside_programs.py against copies of scripts/setup with one difference each."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(HERE, "check_outside_programs.py")


class CheckOutsidePrograms(unittest.TestCase):
    def check(self, edit):
        with open(os.path.join(ROOT, "scripts", "setup")) as file:
            setup = file.read()
        with tempfile.NamedTemporaryFile("w", suffix="-setup") as copy:
            copy.write(edit(setup))
            copy.flush()
            return subprocess.run([sys.executable, CHECK, ROOT, copy.name], stdout=subprocess.PIPE, text=True)

    def test_the_tree_as_it_stands_passes(self):
        result = self.check(lambda setup: setup)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_package_the_tests_need_that_setup_leaves_out_fails(self):
        result = self.check(lambda setup: setup.replace(" coturn ", " "))
        self.assertEqual(result.returncode, 1)
        self.assertIn("the program turnserver comes from coturn, which scripts/setup does not install", result.stdout)

    def test_a_package_setup_installs_for_no_test_fails(self):
        result = self.check(lambda setup: setup.replace("test_packages=(\n", "test_packages=(\n  procps\n"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("scripts/setup installs procps for the tests, but no entry", result.stdout)


if __name__ == "__main__":
    unittest.main()
