#!/usr/bin/env bash
# Fails when a parameterised test case is named by its index (a suite
# without a name generator): such names shift whenever a case is added, and
# CTest would otherwise name the case by its parameter's printed bytes.
#
# usage: test_names.sh <gtest binary>...
set -euo pipefail

status=0
for binary in "$@"; do
    listing=$("$binary" --gtest_list_tests 2>/dev/null) || { echo "FAIL: $binary --gtest_list_tests"; status=1; continue; }
    suite=
    while IFS= read -r line; do
        if [[ $line != " "* ]]; then
            suite=${line%%.*}
            continue
        fi
        [[ $line == *"# GetParam() = "* ]] || continue
        name=${line#  }
        name=${name%%  #*}
        if [[ ${name##*/} =~ ^[0-9]+$ ]]; then
            echo "FAIL: $(basename "$binary"): $suite.$name is named by its index; give its suite a name generator"
            status=1
        fi
    done <<<"$listing"
done
[ $status = 0 ] && echo "ok: every parameterised case in $# binaries has a name of its own"
exit $status
