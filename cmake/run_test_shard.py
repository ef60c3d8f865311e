#!/usr/bin/python3
"""Runs one shard of a GoogleTest executable: many tests in one process.

  run_test_shard.py EXECUTABLE LIST RESULTS [--test-timeout SECONDS]

LIST names the shard's tests, one full gtest name a line. The executable runs them
in one process (starting an executable under the sanitizers costs more than most of
its tests), its output passes through, and each test's part of it goes to a file of
its own in RESULTS, its outcome on the first line ("passed", "failed", "skipped").
ctest reports each test from its file (test_shard_result.sh), so that every test
keeps its own entry, outcome and output.

A test during which the process ended (a crash, a sanitizer's report, a test that
ran past the time-out) fails with what it wrote; the tests after it fail as not
run. This runner fails only when something went wrong that no test can be blamed
for: the executable could not start, or it ended badly after its last test (a
leak found at exit, for instance): that shows as this shard's own failure.
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import time
import urllib.parse

# gtest's lines may follow what a program the test started wrote without a line end.
RUN = "[ RUN      ] "
# How long the output of an executable that has ended is still read.
GRACE_SECONDS = 5
OUTCOMES = {"[       OK ]": "passed", "[  FAILED  ]": "failed", "[  SKIPPED ]": "skipped"}


def result_path(results, name):
    return os.path.join(results, urllib.parse.quote(name, safe="") + ".result")


def ended_by(name, line):
    """The outcome when line ends the test name, else None."""
    for marker, outcome in OUTCOMES.items():
        head = marker + " " + name
        at = line.find(head)
        if at >= 0 and line[at + len(head):][:2] in (" (", ", "):
            return outcome
    return None


def describe(status):
    if status is None:
        return "it ran past the time-out and was killed"
    if status < 0:
        return "it was ended by signal %s" % signal.Signals(-status).name
    return "it exited with status %d" % status


class Shard:
    def __init__(self, names):
        self.names = set(names)
        self.outcomes = {}  # name -> (outcome, text)
        self.current = None
        self.lines = []
        self.started = None

    def feed(self, line):
        if self.current is None:
            at = line.find(RUN)
            if at >= 0 and line[at + len(RUN):].strip() in self.names:
                self.current = line[at + len(RUN):].strip()
                self.lines = [line]
                self.started = time.monotonic()
            return
        self.lines.append(line)
        outcome = ended_by(self.current, line)
        if outcome:
            self.outcomes[self.current] = (outcome, "\n".join(self.lines) + "\n")
            self.current = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("list")
    parser.add_argument("results")
    parser.add_argument("--test-timeout", type=float, default=300)
    args = parser.parse_args()

    with open(args.list) as file:
        names = [line.strip() for line in file if line.strip()]
    os.makedirs(args.results, exist_ok=True)
    for entry in os.listdir(args.results):
        if entry.endswith(".result"):
            os.unlink(os.path.join(args.results, entry))

    shard = Shard(names)
    command = [args.executable, "--gtest_filter=" + ":".join(names),
               "--gtest_output=xml:" + os.path.join(args.results, "shard.xml")]
    try:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   process_group=0)
    except OSError as error:
        print("cannot start %s: %s" % (args.executable, error))
        return 1

    # ctest's own time-out would end this runner and leave the executable behind:
    # a test that runs too long is ended here, and so is the executable when ctest
    # (or anyone) ends the runner.
    def kill(*_):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: (kill(), sys.exit(1)))

    timed_out = False
    ended_at = None
    pending = b""
    descriptor = process.stdout.fileno()
    while True:
        now = time.monotonic()
        if process.poll() is not None:
            # A program that a test started and that outlived it (its process group is
            # its own) may hold the pipe open for ever: what comes a while after the
            # executable's end is left unread.
            ended_at = ended_at or now
            if now - ended_at > GRACE_SECONDS:
                break
        elif shard.current is not None and now - shard.started > args.test_timeout:
            timed_out = True
            kill()
        if select.select([descriptor], [], [], 1.0)[0]:
            chunk = os.read(descriptor, 65536)
            if not chunk:
                break
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
            *lines, pending = (pending + chunk).split(b"\n")
            for line in lines:
                shard.feed(line.decode("utf-8", "replace").rstrip("\r"))
    if pending:
        shard.feed(pending.decode("utf-8", "replace").rstrip("\r"))
    status = process.wait()
    reason = describe(None if timed_out else status)

    blamed = False
    for name in names:
        if name in shard.outcomes:
            outcome, text = shard.outcomes[name]
            blamed = blamed or outcome == "failed"
        elif name == shard.current:
            outcome = "failed"
            text = "\n".join(shard.lines) + "\n[  FAILED  ] %s: the test process ended during this test: %s\n" % (
                name, reason)
            blamed = True
        else:
            outcome = "failed"
            after = " during %s" % shard.current if shard.current else ""
            text = "[  FAILED  ] %s did not run: the test process ended%s: %s (see %s)\n" % (
                name, after, reason, os.path.basename(args.results))
        with open(result_path(args.results, name), "w") as file:
            file.write(outcome + "\n" + text)

    # Exit status 1 is gtest's for failed tests; anything else, or a failure that no
    # test carries, is this shard's own.
    if status == 0 or (status == 1 and blamed) or (shard.current is not None and blamed):
        return 0
    print("[  FAILED  ] %s: after its tests, %s" % (os.path.basename(args.results), reason))
    return 1


if __name__ == "__main__":
    sys.exit(main())
