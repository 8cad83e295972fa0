#!/usr/bin/env python3
"""Counts and skipped tests of the test runs of scripts/test, per build.

    scripts/test_results.py <build>=<ctest JUnit file>...

Reads the JUnit XML that ctest wrote (--output-junit, each test's output
kept whole) and prints, for each build, how many tests passed, were skipped
and failed, then every skipped test under the reason its test gave (the
text GoogleTest prints below its "Skipped" line).

A test counts as skipped only when its program ended with the skip status
(77, cmake/Library.cmake): a test that printed GoogleTest's skip line but
ended otherwise failed. Exits 1 when a run's results cannot be read, or when
a test neither passed nor was skipped that way (ctest has failed the step
already then, and this says which).
"""
import re
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict

SKIP_STATUS = "SKIP_RETURN_CODE=77"
# GoogleTest: "<file>:<line>: Skipped", the reason's lines, then the
# "[  SKIPPED ] <test> (<n> ms)" line of the test.
SKIPPED_AT = re.compile(r"^.*:\d+: Skipped$")
SKIPPED_END = re.compile(r"^\[  SKIPPED \] ")


def reason(output):
    """The reason the test's own skip gave: the text below its last
    "Skipped" line, up to its "[  SKIPPED ]" line."""
    lines = (output or "").splitlines()
    for i in range(len(lines) - 1, -1, -1):
        if SKIPPED_AT.match(lines[i]):
            text = []
            for line in lines[i + 1:]:
                if SKIPPED_END.match(line):
                    break
                text.append(line.strip())
            said = " ".join(t for t in text if t)
            return said or "(no reason given)"
    return "(no reason found in its output)"


def read(build, path):
    """The run's tests by outcome: {"passed": [...], "skipped": [(name,
    reason)], "failed": [(name, why)]}."""
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    out = {"passed": [], "skipped": [], "failed": []}
    for suite in suites:
        for case in suite.findall("testcase"):
            name = case.get("name", "?")
            status = case.get("status", "")
            skipped = case.find("skipped")
            output = case.findtext("system-out") or ""
            if status == "run" and case.find("failure") is None:
                out["passed"].append(name)
            elif status == "notrun" and skipped is not None and skipped.get("message") == SKIP_STATUS:
                out["skipped"].append((name, reason(output)))
            elif status == "notrun" and skipped is not None:
                out["failed"].append((name, "not run: " + (skipped.get("message") or "no reason")))
            elif status == "disabled":
                out["failed"].append((name, "disabled"))
            else:
                out["failed"].append((name, "failed"))
    return out


def main(argv):
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    bad = False
    print("== test: each build's tests: counts, and the skipped tests with their reasons")
    for arg in argv:
        build, _, path = arg.partition("=")
        try:
            runs = read(build, path)
        except (OSError, ET.ParseError) as e:
            print(f"{build}: its results cannot be read ({path}): {e}")
            bad = True
            continue
        passed, skipped, failed = runs["passed"], runs["skipped"], runs["failed"]
        total = len(passed) + len(skipped) + len(failed)
        print(f"{build}: {total} tests: {len(passed)} passed, {len(skipped)} skipped, {len(failed)} failed")
        if total == 0:
            print(f"  {build}: no test ran")
            bad = True
        by_reason = defaultdict(list)
        for name, why in skipped:
            by_reason[why].append(name)
        for why, names in sorted(by_reason.items(), key=lambda kv: (-len(kv[1]), kv[0])):
            print(f"  {len(names)} skipped: {why}")
            for name in sorted(names):
                print(f"      {name}")
        for name, why in failed:
            print(f"  {why}: {name}")
        bad = bad or bool(failed)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
