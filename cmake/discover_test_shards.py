#!/usr/bin/python3
"""Lists the tests of a GoogleTest executable and writes the ctest file that runs them.

  discover_test_shards.py --executable EXE --kind unit --output FILE --results DIR
      --runner run_test_shard.py --result-check test_shard_result.sh --python PYTHON
      [--alone PATTERNS] [--signal-unsafe PATTERNS] [--tests-per-shard N] [--test-timeout S]

Starting a test executable under the sanitizers takes about a second, longer than
most of its tests, so the tests run many to a process, in shards: a shard is a ctest
test of its own ("UtilityTests[2/7]", label "<kind>-shard") that sets up a ctest
fixture, and every gtest test stays a ctest test under its own gtest name and label
that requires that fixture and reports the outcome its shard recorded. `ctest -R NAME`
and `-L kind` select tests as before; ctest adds the shards they need. With
--tests-per-shard 0 every test runs in a process of its own.

A suite that fits goes whole to one shard: its SetUpTestSuite runs once, and
`ctest -R Suite` starts only that shard. Tests that must have a process of their own
run alone, as before: death tests (gtest forks them, which wants a process without
other threads) and those matching --alone or --signal-unsafe (gtest filter patterns,
':' between them); the signal-unsafe ones carry the label "<kind>-signal-unsafe".
"""
import argparse
import fnmatch
import os
import subprocess
import sys
import urllib.parse


def parse_list(output):
    """The full gtest name of each test in --gtest_list_tests output, in order. The
    names are gtest's own, also for parameterized tests (".../0", not the printed
    value, which for an object holds addresses that change from run to run)."""
    tests = []
    suite = None
    for line in output.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        name = line.split("#", 1)[0].strip()
        if not line.startswith(" "):
            suite = name.rstrip(".")
        else:
            tests.append(suite + "." + name)
    return tests


def matches(name, patterns):
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns if pattern)


def shards_of(tests, tests_per_shard):
    """The tests in shards of at most tests_per_shard, whole suites kept together
    where they fit (a suite's SetUpTestSuite then runs once), larger ones cut into
    runs of tests_per_shard; the pieces go largest first to the emptiest shard."""
    suites = {}
    for name in tests:
        suites.setdefault(name.split(".", 1)[0], []).append(name)
    pieces = []
    for suite in sorted(suites):
        members = suites[suite]
        pieces += [members[at:at + tests_per_shard] for at in range(0, len(members), tests_per_shard)]
    count = -(-len(tests) // tests_per_shard) if tests else 0
    shards = [[] for _ in range(count)]
    for piece in sorted(pieces, key=len, reverse=True):
        min(shards, key=len).extend(piece)
    order = {name: index for index, name in enumerate(tests)}
    return [sorted(shard, key=order.get) for shard in shards if shard]


def quoted(text):
    equals = "="
    while "]" + equals + "]" in text:
        equals += "="
    return "[" + equals + "[" + text + "]" + equals + "]"


def main():
    parser = argparse.ArgumentParser()
    for option in ("executable", "kind", "output", "results", "runner", "result-check", "python"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--alone", default="")
    parser.add_argument("--signal-unsafe", default="")
    parser.add_argument("--tests-per-shard", type=int, default=40)
    parser.add_argument("--test-timeout", type=int, default=300)
    parser.add_argument("--discovery-timeout", type=int, default=60)
    args = parser.parse_args()

    listing = subprocess.run([args.executable, "--gtest_list_tests"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=args.discovery_timeout)
    if listing.returncode != 0:
        sys.exit("%s --gtest_list_tests failed (%d):\n%s" % (args.executable, listing.returncode, listing.stdout))
    tests = parse_list(listing.stdout)
    unsafe = args.signal_unsafe.split(":")
    alone = args.alone.split(":") + ["*DeathTest*"]
    executable = os.path.basename(args.executable)

    lines = []

    def add(name, command, **properties):
        lines.append("add_test(%s %s)" % (quoted(name), " ".join(quoted(part) for part in command)))
        settings = " ".join("%s %s" % (key, quoted(str(value))) for key, value in properties.items())
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (quoted(name), settings))

    skip = r"\[  SKIPPED \]"
    grouped = []
    for name in tests:
        if ".DISABLED_" in name or name.startswith("DISABLED_"):
            add(name, [args.executable, "--gtest_filter=" + name, "--gtest_also_run_disabled_tests"],
                LABELS=args.kind, DISABLED="TRUE")
        elif matches(name, unsafe):
            add(name, [args.executable, "--gtest_filter=" + name], LABELS=args.kind + "-signal-unsafe",
                SKIP_REGULAR_EXPRESSION=skip)
        elif args.tests_per_shard <= 0 or matches(name, alone):
            add(name, [args.executable, "--gtest_filter=" + name], LABELS=args.kind, SKIP_REGULAR_EXPRESSION=skip)
        else:
            grouped.append(name)

    shards = shards_of(grouped, args.tests_per_shard)
    for index, shard in enumerate(shards, 1):
        shard_name = "%s[%d/%d]" % (executable, index, len(shards))
        folder = os.path.join(args.results, "%s-%d-of-%d" % (executable, index, len(shards)))
        os.makedirs(folder, exist_ok=True)
        listed = os.path.join(folder, "tests.txt")
        write_in_place(listed, "".join(name + "\n" for name in shard))
        # The shard's own bound is ctest's net under the runner's per-test one.
        add(shard_name, [args.python, args.runner, args.executable, listed, folder,
                         "--test-timeout", str(args.test_timeout)],
            LABELS=args.kind + "-shard", FIXTURES_SETUP=shard_name, TIMEOUT=args.test_timeout * len(shard) + 60)
        for name in shard:
            result = os.path.join(folder, urllib.parse.quote(name, safe="") + ".result")
            add(name, ["/bin/sh", args.result_check, result], LABELS=args.kind,
                FIXTURES_REQUIRED=shard_name, SKIP_REGULAR_EXPRESSION=skip)

    write_in_place(args.output, "\n".join(lines) + "\n")


def write_in_place(path, text):
    # Two ctest runs started at once in one build folder both write these files: each
    # writes one of its own and renames it into place, so neither reads the other's
    # half-written file or finds its staged file already renamed.
    staged = "%s.new.%d" % (path, os.getpid())
    with open(staged, "w") as file:
        file.write(text)
    os.replace(staged, path)


if __name__ == "__main__":
    main()
