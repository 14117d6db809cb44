#!/usr/bin/env python3
"""Writes the benchmark tables (Markdown) from the recorded answers, the peak-memory samples and either
hyperfine's JSON export (the times) or the instructions counted by callgrind.
Usage: report.py times TIMES.json MEMORY.tsv ANSWERS-DIR
       report.py instructions INSTRUCTIONS.tsv MEMORY.tsv ANSWERS-DIR"""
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
TABLE_PER_BYTE = 5.0   # instructions per answer byte beyond the empty answer
JSON_PER_BYTE = 3.0
GROWTH_LIMIT = 2.0     # peak memory beyond the empty answer, of the answer's size
EMPTY = "empty: quarnel pin list"

ANSWERS = [("sites", "GET /sites, 2,000 sites", ["sites: quarnel site list"]),
           ("requests", "GET /sites/bench/requests?limit=5000", ["requests: quarnel requests --limit 5000"]),
           ("tickets", "GET /sites/bench/tickets, 8,000 tickets",
            ["tickets: quarnel ticket list", "tickets: quarnel ticket list --json"])]


def mib(n):
    return f"{n / 2**20:.1f}"


def read_columns(path):
    """The lines "name<TAB>number" of a file, as name -> [numbers]."""
    columns = {}
    with open(path) as f:
        for line in f:
            name, number = line.rstrip("\n").split("\t")
            columns.setdefault(name, []).append(int(number))
    return columns


def read_peaks(path):
    """Median peak resident memory in bytes by command, from "name<TAB>KiB" samples."""
    return {name: statistics.median(kib) * 1024 for name, kib in read_columns(path).items()}


def answer_size(answers_dir, name):
    """The size of the recorded answer a command named "answer: command" reads."""
    return os.path.getsize(os.path.join(answers_dir, name.split(": ", 1)[0] + ".json"))


def instructions_report(instructions_path, memory_path, answers_dir):
    instructions = {name: counts[0] for name, counts in read_columns(instructions_path).items()}
    peak = read_peaks(memory_path)
    empty_instructions, empty_peak = instructions[EMPTY], peak[EMPTY]
    out = ["| command | instructions | answer bytes | instructions ÷ byte | peak MiB | growth ÷ answer | targets met |",
           "|---|---:|---:|---:|---:|---:|---|"]
    missed = []
    for name, count in instructions.items():
        size = answer_size(answers_dir, name)
        shown = name.split(": ", 1)[1]
        cells = [f"`{shown}`", f"{count:,}", f"{size:,}", "", mib(peak[name]), "", ""]
        if name != EMPTY:
            per_byte = (count - empty_instructions) / size
            growth = (peak[name] - empty_peak) / size
            limit = JSON_PER_BYTE if name.endswith("--json") else TABLE_PER_BYTE
            checks = [(per_byte <= limit, f"≤ {limit:g} a byte", f"{per_byte:.1f} instructions a byte"),
                      (growth <= GROWTH_LIMIT, f"growth ≤ {GROWTH_LIMIT:g}×", f"memory {growth:.2f}× the answer")]
            for ok, _, what in checks:
                if not ok:
                    missed.append(f"{shown}: {what}")
            cells[3], cells[5] = f"{per_byte:.1f}", f"{growth:.2f}"
            cells[6] = "; ".join(f"{target}: {'yes' if ok else '**no**'}" for ok, target, _ in checks)
        out.append("| " + " | ".join(cells) + " |")
    out += ["", f"Instructions ÷ byte is what a command executes (valgrind --tool=callgrind) beyond the same program "
            f"fetching an empty answer (`{EMPTY.split(': ', 1)[1]}`, {empty_instructions:,}: start-up, libraries, "
            "HTTP set-up), divided by the answer's size. Growth ÷ answer is the peak resident memory (GNU time, "
            f"median of 3) beyond the empty answer's ({mib(empty_peak)} MiB), divided by the answer's size.",
            "", "Every target met." if not missed else "Targets missed: " + "; ".join(missed) + "."]
    return "\n".join(out)


def times_report(times_path, memory_path, answers_dir):
    with open(times_path) as f:
        results = json.load(f)["results"]
    median_ms = {r["command"]: r["median"] * 1000 for r in results}
    peak = read_peaks(memory_path)
    baseline = peak[EMPTY]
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
        size = answer_size(answers_dir, key)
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
    empty_ms = median_ms[EMPTY]
    out += ["", f"Growth ÷ answer is the peak memory above that of the same program fetching an empty answer "
            f"(`quarnel pin list` of a site without PINs: {mib(baseline)} MiB, {empty_ms:.1f} ms — the libraries and "
            f"the TLS and HTTP set-up), divided by the answer's size; the target is under {MEMORY_LIMIT:g}×. "
            "`hold the answer` (bench/hold.c) only fetches the answer into memory and exits: the floor of any "
            "client that must have the whole answer before it prints, as quarnel must, since it checks the "
            "answer's shape first and prints a body that is not JSON unchanged."]
    out += ["", "Every target met." if not missed else "Targets missed: " + "; ".join(missed) + "."]
    return "\n".join(out)


def main():
    reports = {"times": times_report, "instructions": instructions_report}
    if len(sys.argv) != 5 or sys.argv[1] not in reports:
        sys.exit(__doc__)
    print(reports[sys.argv[1]](*sys.argv[2:]))


if __name__ == "__main__":
    main()
