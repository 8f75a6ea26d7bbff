#!/usr/bin/env python3
"""Prints each speed ratio the benchmarks are held to, with its goal, from
the JSON files that scripts/bench writes (one per benchmark program).

  bench_ratios.py RESULTS_DIR

A ratio is ours / peer time (lower is better, goal "<=") or peer / ours
(a speed-up, goal ">="); a benchmark that times both sides in one run
reports its ratio in the counter "ratio". CPU time is used, which a busy
machine disturbs less than wall time."""
import json
import pathlib
import sys

# (what, program, ours, peer or None for the counter "ratio", kind, goal)
#   kind "time": ours / peer, goal is a ceiling
#   kind "speedup": peer / ours, goal is a floor
GOALS = [
    ("pool churn, speed-up over malloc", "bench_pool_bench",
     "BM_PoolChurn", "BM_MallocChurn", "speedup", 2.0),
    ("hash map find, numbered keys / std::unordered_map", "bench_hashmap",
     "BM_HHashMap_Find/0", "BM_StdUnorderedMap_Find/0", "time", 1.0),
    ("SQLite store load / raw SELECT loop", "bench_sqlite_bench",
     "BM_LoadVsRawSelect/iterations:5/manual_time", None, "time", 1.5),
    ("SQLite store commit / raw INSERT loop", "bench_sqlite_bench",
     "BM_CommitVsRawInsert/iterations:5/manual_time", None, "time", 1.3),
]


def load(directory, program):
    path = pathlib.Path(directory) / (program + ".json")
    if not path.exists():
        return None
    runs = {}
    for run in json.loads(path.read_text()).get("benchmarks", []):
        if run.get("run_type", "iteration") == "iteration":
            runs.setdefault(run["name"], run)
    return runs


def main():
    directory = sys.argv[1]
    print("== ratios (goal)")
    failed = 0
    for what, program, ours, peer, kind, goal in GOALS:
        runs = load(directory, program)
        if runs is None or ours not in runs or (peer is not None and peer not in runs):
            print(f"  {what}: not measured")
            continue
        if peer is None:
            value = runs[ours]["ratio"]
        elif kind == "time":
            value = runs[ours]["cpu_time"] / runs[peer]["cpu_time"]
        else:
            value = runs[peer]["cpu_time"] / runs[ours]["cpu_time"]
        met = value <= goal if kind == "time" else value >= goal
        failed += not met
        sign = "<=" if kind == "time" else ">="
        print(f"  {what}: {value:.2f} (goal {sign} {goal}){'' if met else '  NOT MET'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
