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
TABLE_LIMIT = 1.25     # of holding the answer
JSON_LIMIT = 1.1       # of holding the answer
TABLE_PER_BYTE = 5.0   # instructions per answer byte beyond the empty answer
JSON_PER_BYTE = 3.0
GROWTH_LIMIT = 2.0     # peak memory beyond the empty answer, of the answer's size
EMPTY = "empty: quarnel pin list"

ANSWERS = [("sites", "GET /sites, 2,000 sites"), ("requests", "GET /sites/bench/requests?limit=5000"),
           ("tickets", "GET /sites/bench/tickets, 8,000 tickets")]


def mib(n):
    return f"{n / 2**20:.1f}"


def read_columns(path):
    """The lines "name<TAB>number" of a file, as name -> [numbers], in the file's order."""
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
    """The size of the recorded answer that a command named "answer: command" reads."""
    return os.path.getsize(os.path.join(answers_dir, name.split(": ", 1)[0] + ".json"))


def shown(name):
    return name.split(": ", 1)[1]


class Verdicts:
    """Checks against targets, each shown as "target: yes" or "target: **no**"; remembers what missed."""

    def __init__(self):
        self.missed = []

    def cell(self, checks):
        """checks: (met, target, what was measured) tuples; the table cell that judges them."""
        self.missed += [what for met, _, what in checks if not met]
        return "; ".join(f"{target}: {'yes' if met else '**no**'}" for met, target, _ in checks)

    def summary(self):
        return "Every target met." if not self.missed else "Targets missed: " + "; ".join(self.missed) + "."


def growth_check(name, growth):
    return growth <= GROWTH_LIMIT, f"growth ≤ {GROWTH_LIMIT:g}×", f"{shown(name)}: memory {growth:.2f}× the answer"


def instructions_report(instructions_path, memory_path, answers_dir):
    instructions = {name: counts[0] for name, counts in read_columns(instructions_path).items()}
    peak = read_peaks(memory_path)
    empty_instructions, empty_peak = instructions[EMPTY], peak[EMPTY]
    verdicts = Verdicts()
    out = ["| command | instructions | answer bytes | instructions ÷ byte | peak MiB | growth ÷ answer | targets met |",
           "|---|---:|---:|---:|---:|---:|---|"]
    for name, count in instructions.items():
        size = answer_size(answers_dir, name)
        cells = [f"`{shown(name)}`", f"{count:,}", f"{size:,}", "", mib(peak[name]), "", ""]
        if name != EMPTY:
            per_byte = (count - empty_instructions) / size
            growth = (peak[name] - empty_peak) / size
            limit = JSON_PER_BYTE if name.endswith("--json") else TABLE_PER_BYTE
            cells[3], cells[5] = f"{per_byte:.1f}", f"{growth:.2f}"
            cells[6] = verdicts.cell([(per_byte <= limit, f"≤ {limit:g} a byte",
                                       f"{shown(name)}: {per_byte:.1f} instructions a byte"),
                                      growth_check(name, growth)])
        out.append("| " + " | ".join(cells) + " |")
    out += ["", f"Instructions ÷ byte is what a command executes (valgrind --tool=callgrind) beyond what the same "
            f"program executes on an empty answer (`{shown(EMPTY)}` of a site without PINs, {empty_instructions:,}: "
            "start-up, libraries, HTTP set-up), divided by the answer's size. The targets: at most "
            f"{TABLE_PER_BYTE:g} a byte for a table, at most {JSON_PER_BYTE:g} for `--json`. Growth ÷ answer is the "
            f"peak resident memory (GNU time, median of 3) beyond the empty answer's ({mib(empty_peak)} MiB), "
            f"divided by the answer's size; the target is at most {GROWTH_LIMIT:g}×.",
            "", verdicts.summary()]
    return "\n".join(out)


def times_report(times_path, memory_path, answers_dir):
    with open(times_path) as f:
        results = json.load(f)["results"]
    median_ms = {r["command"]: r["median"] * 1000 for r in results}
    peak = read_peaks(memory_path)
    verdicts = Verdicts()
    out = [f"Measured by `bench/run` on {date.today().isoformat()}: medians of {len(results[0]['times'])} runs "
           "(hyperfine), peak resident memory (GNU time, median of 3). Ratios are to `hold the answer` of the same "
           "URL (bench/hold.c), to the fetch alone (`curl -s -o /dev/null`) and to `curl | jq .`; for start-up, "
           "to `curl --version`.", ""]
    out += ["| answer | command | median ms | × hold | × curl -o | × curl \\| jq | peak MiB | growth ÷ answer "
            "| targets met |", "|---|---|---:|---:|---:|---:|---:|---:|---|"]
    startup = median_ms["curl --version"]
    for name in ["curl --version", "quarnel version", "quarnel context list"]:
        ratio = median_ms[name] / startup
        met = "" if name.startswith("curl") else verdicts.cell(
            [(ratio <= STARTUP_LIMIT, f"{ratio:.2f}× curl --version, ≤ {STARTUP_LIMIT:g}×", f"{name}: start-up {ratio:.2f}×")])
        out.append(f"| start-up | `{name}` | {median_ms[name]:.1f} | | | | {mib(peak[name])} | | {met} |")
    for key, title in ANSWERS:
        size = answer_size(answers_dir, key)
        hold = median_ms[f"{key}: hold the answer"]
        fetch = median_ms[f"{key}: curl -o /dev/null"]
        jq = median_ms[f"{key}: curl | jq ."]
        ours = [name for name in median_ms if name.startswith(f"{key}: quarnel ")]
        label = f"{title} ({mib(size)} MiB)"
        for name in [f"{key}: curl -o /dev/null", f"{key}: curl | jq .", f"{key}: hold the answer"] + ours:
            ratio = median_ms[name] / hold
            cells = [label, f"`{shown(name)}`".replace("|", "\\|"), f"{median_ms[name]:.1f}", f"{ratio:.2f}",
                     f"{median_ms[name] / fetch:.2f}", f"{median_ms[name] / jq:.2f}", mib(peak[name]), "", ""]
            if name in ours:
                growth = (peak[name] - peak[EMPTY]) / size
                limit = JSON_LIMIT if name.endswith("--json") else TABLE_LIMIT
                cells[7] = f"{growth:.2f}"
                cells[8] = verdicts.cell([(ratio <= limit, f"≤ {limit:g}× hold", f"{shown(name)}: {ratio:.2f}× hold"),
                                          growth_check(name, growth)])
            out.append("| " + " | ".join(cells) + " |")
            label = ""
    out += ["", "`hold the answer` (bench/hold.c) only fetches the answer into memory and exits: the floor of any "
            "client that must have the whole answer before it prints, as quarnel must, since it checks the answer's "
            "shape first and prints a body that is not JSON unchanged. The targets: every table within "
            f"{TABLE_LIMIT:g}× `hold the answer` of the same URL, every `--json` within {JSON_LIMIT:g}×; peak memory "
            f"beyond that of the same program fetching an empty answer (`{shown(EMPTY)}` of a site without PINs: "
            f"{mib(peak[EMPTY])} MiB, {median_ms[EMPTY]:.1f} ms — the libraries and the TLS and HTTP set-up) at most "
            f"{GROWTH_LIMIT:g}× the answer's size (growth ÷ answer); start-up (`quarnel version`, `quarnel context "
            f"list`) within {STARTUP_LIMIT:g}× `curl --version`.",
            "", verdicts.summary()]
    return "\n".join(out)


def main():
    reports = {"times": times_report, "instructions": instructions_report}
    if len(sys.argv) != 5 or sys.argv[1] not in reports:
        sys.exit(__doc__)
    print(reports[sys.argv[1]](*sys.argv[2:]))


if __name__ == "__main__":
    main()
