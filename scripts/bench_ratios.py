#!/usr/bin/env python3
"""Reads Google Benchmark JSON files whose cases are named <case>/ours and
<case>/<peer>, and prints for each case our speed as a ratio to the fastest
peer (above 1 means we are faster). With repetitions, each time is the
median of the repetitions. A peer named ref_<name> does related but
different work (a cheaper filter, say): its ratio is shown after the case's
and is not a peer's. A case without our time or a peer's is named as having
no ratio; with no ratio at all, it ends with status 1."""
import json
import statistics
import sys
from collections import defaultdict

runs = defaultdict(list)
for path in sys.argv[1:]:
    with open(path) as f:
        for b in json.load(f).get("benchmarks", []):
            # A peer that cannot do the case (it reports an error and no
            # time) is no peer for it.
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            # A case timed by hand is named <case>/<who>/manual_time.
            name = b["name"].removesuffix("/manual_time")
            runs[name].append(b["real_time"])

cases = defaultdict(dict)
for name, times in runs.items():
    case, _, who = name.rpartition("/")
    if case:
        cases[case][who] = statistics.median(times)

ratios = 0
for case in sorted(cases):
    times = cases[case]
    ours = times.get("ours")
    peers = {k: v for k, v in times.items() if k != "ours" and not k.startswith("ref_")}
    refs = {k: v for k, v in times.items() if k.startswith("ref_")}
    if ours is None or not peers:
        print(f"{case:60s} no ratio: {'no time of ours' if ours is None else 'no peer with a time'}")
        continue
    ratios += 1
    best_peer, best_time = min(peers.items(), key=lambda kv: kv[1])
    line = f"{case:60s} ours/{best_peer}: {best_time / ours:6.2f}x"
    for ref, t in sorted(refs.items()):
        line += f"   (reference {ref[4:]}: {t / ours:.2f}x)"
    print(line)

if ratios == 0:
    print(f"bench_ratios: no case with a ratio in {len(sys.argv) - 1} result files", file=sys.stderr)
    sys.exit(1)
