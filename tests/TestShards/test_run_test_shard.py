#!/usr/bin/python3
"""cmake/run_test_shard.py and cmake/test_shard_result.sh against a stand-in test
executable that prints what gtest prints and ends as each case asks."""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

CMAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")
RUNNER = os.path.join(CMAKE, "run_test_shard.py")
RESULT = os.path.join(CMAKE, "test_shard_result.sh")

# Runs the tests its filter names but those of suite Gone; FAKE_GTEST says how each one behaves
# ("name=fail", "name=crash", "name=orphan", "name=hang", "name=skip",
# "name=interleaved") and "exit=N" how it ends.
FAKE = r'''#!/usr/bin/python3
import os, signal, subprocess, sys, time
names = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--gtest_filter=")][0].split(":")
how = dict(p.split("=") for p in os.environ.get("FAKE_GTEST", "").split(",") if p)
failed = False
for name in names:
    if name.startswith("Gone."):
        continue
    kind = how.get(name)
    # What a program the test started writes without a line end comes first.
    print("peer: no line end" if kind == "interleaved" else "", end="", flush=True)
    print("[ RUN      ] " + name, flush=True)
    print("output of " + name, flush=True)
    if kind == "orphan":
        # A peer in a process group of its own that outlives the crash, holding the pipe.
        peer = subprocess.Popen(["sleep", "60"], start_new_session=True)
        open(os.environ["FAKE_GTEST_PEER"], "w").write(str(peer.pid))
        kind = "crash"
    if kind == "crash":
        print("AddressSanitizer: SEGV", file=sys.stderr, flush=True)
        os.kill(os.getpid(), signal.SIGSEGV)
    if kind == "hang":
        time.sleep(60)
    if kind == "fail":
        failed = True
        print("x.cpp:1: Failure", flush=True)
        print("[  FAILED  ] %s, where GetParam() = 4 (1 ms)" % name, flush=True)
    elif kind == "skip":
        print("[  SKIPPED ] %s (0 ms)" % name, flush=True)
    else:
        print("[       OK ] %s (1 ms)" % name, flush=True)
print("[  PASSED  ] done", flush=True)
sys.exit(int(how.get("exit", 1 if failed else 0)))
'''

NAMES = ["Suite.First", "Suite/Param.Second/0", "Other.Third"]


class RunTestShard(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.executable = os.path.join(self.folder.name, "FakeTests")
        with open(self.executable, "w") as file:
            file.write(FAKE)
        os.chmod(self.executable, stat.S_IRWXU)
        self.listed = os.path.join(self.folder.name, "tests.txt")
        with open(self.listed, "w") as file:
            file.write("".join(name + "\n" for name in NAMES))
        self.results = os.path.join(self.folder.name, "results")
        self.peer = os.path.join(self.folder.name, "peer.pid")

    def tearDown(self):
        if os.path.exists(self.peer):
            with open(self.peer) as file:
                os.kill(int(file.read()), signal.SIGKILL)
        self.folder.cleanup()

    def run_shard(self, how, timeout="300"):
        environment = dict(os.environ, FAKE_GTEST=how, FAKE_GTEST_PEER=self.peer)
        return subprocess.run([sys.executable, RUNNER, self.executable, self.listed, self.results,
                               "--test-timeout", timeout], env=environment, stdout=subprocess.PIPE, text=True)

    def result(self, name):
        """(exit status of the result check, what it prints)."""
        path = os.path.join(self.results, urllib.parse.quote(name, safe="") + ".result")
        check = subprocess.run(["/bin/sh", RESULT, path], stdout=subprocess.PIPE, text=True)
        return check.returncode, check.stdout

    def test_each_test_reports_its_own_outcome_and_output(self):
        shard = self.run_shard("Suite/Param.Second/0=fail,Other.Third=skip")
        self.assertEqual(shard.returncode, 0, shard.stdout)
        self.assertEqual(self.result("Suite.First"),
                         (0, "[ RUN      ] Suite.First\noutput of Suite.First\n[       OK ] Suite.First (1 ms)\n"))
        status, text = self.result("Suite/Param.Second/0")
        self.assertEqual(status, 1)
        self.assertIn("x.cpp:1: Failure", text)
        self.assertNotIn("Suite.First", text)
        status, text = self.result("Other.Third")
        self.assertEqual(status, 0)
        self.assertIn("[  SKIPPED ] Other.Third", text)

    def test_gtest_lines_after_a_peers_unended_output_are_found(self):
        shard = self.run_shard("Other.Third=interleaved")
        self.assertEqual(shard.returncode, 0, shard.stdout)
        status, text = self.result("Other.Third")
        self.assertEqual(status, 0)
        self.assertIn("peer: no line end[ RUN      ] Other.Third", text)

    def test_a_crash_fails_its_test_with_the_report_and_the_rest_as_not_run(self):
        shard = self.run_shard("Suite/Param.Second/0=crash")
        self.assertEqual(shard.returncode, 0, shard.stdout)
        self.assertEqual(self.result("Suite.First")[0], 0)
        status, text = self.result("Suite/Param.Second/0")
        self.assertEqual(status, 1)
        self.assertIn("AddressSanitizer: SEGV", text)
        self.assertIn("ended during this test: it was ended by signal SIGSEGV", text)
        status, text = self.result("Other.Third")
        self.assertEqual(status, 1)
        self.assertIn("did not run: the test process ended during Suite/Param.Second/0", text)

    def test_a_crash_that_leaves_a_peer_holding_the_output_still_ends_the_shard(self):
        started = time.monotonic()
        shard = self.run_shard("Suite/Param.Second/0=orphan")
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(shard.returncode, 0, shard.stdout)
        status, text = self.result("Suite/Param.Second/0")
        self.assertEqual(status, 1)
        self.assertIn("it was ended by signal SIGSEGV", text)

    def test_a_test_past_the_time_out_is_ended_and_fails(self):
        shard = self.run_shard("Suite.First=hang", timeout="1")
        self.assertEqual(shard.returncode, 0, shard.stdout)
        status, text = self.result("Suite.First")
        self.assertEqual(status, 1)
        self.assertIn("ran past the time-out", text)

    def test_a_failure_after_the_last_test_fails_the_shard(self):
        # What LeakSanitizer does when it finds a leak at exit.
        shard = self.run_shard("exit=23")
        self.assertEqual(shard.returncode, 1)
        self.assertIn("after its tests, it exited with status 23", shard.stdout)

    def test_a_test_the_executable_never_ran_fails(self):
        with open(self.listed, "a") as file:
            file.write("Gone.Test\n")
        self.run_shard("")
        status, text = self.result("Gone.Test")
        self.assertEqual(status, 1)
        self.assertIn("did not run", text)

    def test_a_result_from_an_earlier_run_is_never_read(self):
        self.run_shard("")
        os.chmod(self.executable, 0)
        shard = self.run_shard("")
        self.assertEqual(shard.returncode, 1)
        self.assertEqual(self.result("Suite.First")[0], 1)


if __name__ == "__main__":
    unittest.main()
