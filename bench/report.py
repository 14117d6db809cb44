#!/usr/bin/env python3
"""Writes the benchmark table (Markdown) from hyperfine's JSON export, the peak-memory samples and the
recorded answers. Usage: report.py TIMES.json MEMORY.tsv ANSWERS-DIR"""
import json
import os
import statistics
import sys
from datetime import date

STARTUP_LIMIT = 0.75   # of curl --version
TABLE_LIMIT = 2.0      # of the fetch floor
JQ_LIMIT = 0.5         # of curl | jq
JSON_LIMIT = 1.5       # of the fetch floor
MEMORY_LIMIT = 4.0     # of the answer's size

ANSWERS = [("sites", "GET /sites, 2,000 sites", ["sites: quarnel site list"]),
           ("requests", "GET /sites/bench/requests?limit=5000", ["requests: quarnel requests --limit 5000"]),
           ("tickets", "GET /sites/bench/tickets, 8,000 tickets",
            ["tickets: quarnel ticket list", "tickets: quarnel ticket list --json"])]


def mib(n):
    return f"{n / 2**20:.1f}"


def main():
    times_path, memory_path, answers_dir = sys.argv[1:4]
    with open(times_path) as f:
        results = json.load(f)["results"]
    median_ms = {r["command"]: r["median"] * 1000 for r in results}
    samples = {}
    with open(memory_path) as f:
        for line in f:
            name, kib = line.rstrip("\n").split("\t")
            samples.setdefault(name, []).append(int(kib) * 1024)
    peak = {name: statistics.median(values) for name, values in samples.items()}
    baseline = peak["empty: quarnel pin list"]
    missed = []

    def verdict(ok, what):
        if not ok:
            missed.append(what)
        return "yes" if ok else "**no**"

    out = [f"Measured by `bench/run` on {date.today().isoformat()}: medians of {len(results[0]['times'])} runs "
           "(hyperfine), peak resident memory (GNU time, median of 3). Ratios are to the fetch floor of the same "
           "URL (`curl -s -o /dev/null`), or for start-up to `curl --version`.", ""]
    out += ["| answer | command | median ms | × floor | × curl \\| jq | peak MiB | growth ÷ answer | targets met |",
            "|---|---|---:|---:|---:|---:|---:|---|"]
    floor = median_ms["curl --version"]
    for name in ["curl --version", "quarnel version", "quarnel context list"]:
        ratio = median_ms[name] / floor
        met = "" if name.startswith("curl") else verdict(ratio <= STARTUP_LIMIT, f"{name}: start-up {ratio:.2f}×")
        out.append(f"| start-up | `{name}` | {median_ms[name]:.1f} | {ratio:.2f} | | {mib(peak[name])} | | "
                   f"{met and f'≤ {STARTUP_LIMIT}×: ' + met} |")
    for key, title, ours in ANSWERS:
        size = os.path.getsize(os.path.join(answers_dir, f"{key}.json"))
        floor = median_ms[f"{key}: curl -o /dev/null"]
        jq = median_ms[f"{key}: curl | jq ."]
        label = f"{title} ({mib(size)} MiB)"
        for name in [f"{key}: curl -o /dev/null", f"{key}: curl | jq .", f"{key}: hold the answer"] + ours:
            shown = name.split(": ", 1)[1].replace("|", "\\|")
            ratio = median_ms[name] / floor
            cells = [label, f"`{shown}`", f"{median_ms[name]:.1f}", f"{ratio:.2f}", f"{median_ms[name] / jq:.2f}",
                     mib(peak[name]), "", ""]
            if name in ours:
                growth = (peak[name] - baseline) / size
                cells[6] = f"{growth:.2f}"
                checks = [verdict(growth < MEMORY_LIMIT, f"{name}: memory {growth:.2f}× the answer")]
                if name.endswith("--json"):
                    checks.insert(0, verdict(ratio <= JSON_LIMIT, f"{name}: {ratio:.2f}× the floor"))
                    cells[7] = f"≤ {JSON_LIMIT}× floor: {checks[0]}; memory: {checks[1]}"
                else:
                    checks.insert(0, verdict(ratio <= TABLE_LIMIT, f"{name}: {ratio:.2f}× the floor"))
                    checks.insert(1, verdict(median_ms[name] < JQ_LIMIT * jq, f"{name}: {median_ms[name] / jq:.2f}× curl | jq"))
                    cells[7] = f"≤ {TABLE_LIMIT}× floor: {checks[0]}; < {JQ_LIMIT}× jq: {checks[1]}; memory: {checks[2]}"
            out.append("| " + " | ".join(cells) + " |")
            label = ""
    empty_ms = median_ms["empty: quarnel pin list"]
    out += ["", f"Growth ÷ answer is the peak memory above that of the same program fetching an empty answer "
            f"(`quarnel pin list` of a site without PINs: {mib(baseline)} MiB, {empty_ms:.1f} ms — the libraries and "
            f"the TLS and HTTP set-up), divided by the answer's size; the target is under {MEMORY_LIMIT:g}×. "
            "`hold the answer` (bench/hold.c) only fetches the answer into memory and exits: the floor of any "
            "client that must have the whole answer before it prints, as quarnel must, since it checks the "
            "answer's shape first and prints a body that is not JSON unchanged."]
    out += ["", "Every target met." if not missed else "Targets missed: " + "; ".join(missed) + "."]
    print("\n".join(out))


if __name__ == "__main__":
    main()
