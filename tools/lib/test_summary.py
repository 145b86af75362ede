#!/usr/bin/env python3
"""Sums what the test entries of the build folders given reported.

Each GoogleTest entry writes a JSON report to <build>/test-reports/; ctest lists the entries that
failed in <build>/Testing/Temporary/LastTestsFailed.log. An entry that failed without naming a
failed test (a crash, a sanitizer's report at exit, a fuzz replay) counts as one failure under
its own name. Prints the failures by name, then one closing line: "tests: N passed, N failed"."""
import json
import pathlib
import re
import sys

passed = failed = skipped = 0
failures = []
for build in map(pathlib.Path, sys.argv[1:]):
    failed_tests = set()
    for report in sorted((build / "test-reports").glob("*.json")):
        try:
            data = json.loads(report.read_text())
        except (OSError, ValueError) as e:
            print(f"unreadable test report {report}: {e}")
            continue
        for suite in data.get("testsuites", []):
            for test in suite.get("testsuite", []):
                if test.get("status") != "RUN":
                    continue
                name = f"{suite['name']}.{test['name']}"
                if test.get("failures"):
                    failed_tests.add(name)
                elif test.get("result") == "SKIPPED":
                    skipped += 1
                else:
                    passed += 1
    failed += len(failed_tests)
    failures += sorted(failed_tests)
    log = build / "Testing" / "Temporary" / "LastTestsFailed.log"
    entries = log.read_text().split("\n") if log.exists() else []
    for line in filter(None, entries):
        entry = line.split(":", 1)[-1]
        pattern = re.escape(entry).replace(r"\*", ".*") + "$"
        if not any(re.match(pattern, t) for t in failed_tests):
            failed += 1
            failures.append(f"{entry} (the entry failed)")
for name in failures:
    print(f"FAILED: {name}")
print(f"tests: {passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
