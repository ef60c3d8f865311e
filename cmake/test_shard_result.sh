#!/bin/sh
# The outcome of one test that its shard ran (cmake/run_test_shard.py): the test's
# own output, and failure unless it passed or was skipped.
if [ ! -r "$1" ]; then
  echo "no result in $1: the test's shard did not run it"
  exit 1
fi
{ read -r outcome; cat; } < "$1"
[ "$outcome" != failed ]
