#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs a libFuzzer target (built by the `fuzz` preset) for a number of inputs and prints how many
inputs ran and how many findings came up: differences from the target's model, sanitizer reports,
and other crashes, timeouts or memory exhaustion. After a finding the run goes on, so the count of
inputs is the one asked for. Findings are kept as files in the work directory.

    bench/fuzz_count.py build/fuzz/fuzz/fuzz_parse_int 10000000
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CORPUS = Path(__file__).resolve().parent.parent / "fuzz" / "corpus"


def classify(log):
    if "difference from the model" in log:
        return "difference"
    if re.search(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|ERROR: UndefinedBehaviorSanitizer", log):
        return "sanitizer"
    return "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("target", type=Path, help="a fuzz_<name> program of the fuzz preset")
    parser.add_argument("inputs", type=int, help="how many inputs to run")
    parser.add_argument("--work", type=Path, help="directory for the growing corpus and the findings")
    parser.add_argument("--max-seconds", type=int, default=0,
                        help="stop after this long even if fewer inputs ran (the count says how many did)")
    arguments = parser.parse_args()

    name = arguments.target.name.removeprefix("fuzz_")
    work = arguments.work or Path(tempfile.mkdtemp(prefix=f"fuzz-{name}-"))
    found = work / "corpus"
    found.mkdir(parents=True, exist_ok=True)
    findings = {"difference": 0, "sanitizer": 0, "other": 0}
    ran = 0
    deadline = time.monotonic() + arguments.max_seconds
    while ran < arguments.inputs and sum(findings.values()) < 100:
        limit = []
        if arguments.max_seconds:
            left = int(deadline - time.monotonic())
            if left <= 0:
                break
            limit = [f"-max_total_time={left}"]
        command = [str(arguments.target.resolve()), f"-runs={arguments.inputs - ran}", "-print_final_stats=1", *limit,
                   f"-artifact_prefix={work}/", str(found), str(CORPUS / name)]
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   errors="replace", check=False)
        log = completed.stdout
        executed = re.findall(r"stat::number_of_executed_units:\s*(\d+)", log)
        if not executed:
            sys.exit(f"no statistics from the target:\n{log[-2000:]}")
        ran += int(executed[-1])
        if completed.returncode != 0:
            kind = classify(log)
            findings[kind] += 1
            (work / f"finding-{sum(findings.values())}-{kind}.log").write_text(log)
    print(f"target {name}: {ran} inputs ran; findings: {findings['difference']} differences, "
          f"{findings['sanitizer']} sanitizer reports, {findings['other']} other")
    print(f"work directory: {work}")
    if arguments.work is None and sum(findings.values()) == 0:
        shutil.rmtree(work)
    return 1 if sum(findings.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
