#!/usr/bin/python3
"""Every death test sits in a suite whose name ends in "DeathTest".

  check_death_tests.py TESTS_FOLDER

A death test forks, which wants a process without other threads: the test shards
(cmake/discover_test_shards.py) give each test of a *DeathTest suite a process of its
own, and run every other test in a process with many. A death assertion in any other
suite would fork a process of a whole shard.
"""
import os
import re
import sys

TEST = re.compile(r"^\s*(?:TYPED_)?TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
DEATH = re.compile(r"\b(?:EXPECT|ASSERT)_(?:DEATH|EXIT|DEBUG_DEATH|DEATH_IF_SUPPORTED)\s*\(")


def main():
    root = sys.argv[1]
    problems = []
    for top, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(top, name)
            text = open(path, encoding="utf-8", errors="replace").read()
            tests = list(TEST.finditer(text))
            for index, test in enumerate(tests):
                end = tests[index + 1].start() if index + 1 < len(tests) else len(text)
                suite = test.group(1)
                if DEATH.search(text, test.end(), end) and not suite.endswith("DeathTest"):
                    line = text.count("\n", 0, test.start()) + 1
                    problems.append("%s:%d: %s.%s makes a death assertion outside a *DeathTest suite"
                                    % (os.path.relpath(path, root), line, suite, test.group(2)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
