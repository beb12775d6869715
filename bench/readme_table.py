#!/usr/bin/env python3
"""Regenerates the README's table of benchmark ratios.

Runs vokcu_bench several times (each run interleaves operations and baselines in random order),
reads the ratio table each run ends with and prints a Markdown table of the range of each ratio
over the runs, one column per worker count, headed by the machine the figures come from.

    python3 bench/readme_table.py build/host/bench/vokcu_bench [--runs 3] [-- extra benchmark flags]
"""
import argparse
import os
import platform
import re
import subprocess
import sys

# What each benchmark pair of the table compares, in the README's words.
LABELS = {
    "dbuff_setall": ("`dbuff_setall`", "multi-threaded fill"),
    "dbuff_sum": ("`dbuff_sum`", "vectorised multi-threaded sum"),
    "dbuff_minmax": ("`dbuff_minmax`", "vectorised multi-threaded sum"),
    "dbuff_rand_dpr32": ("`dbuff_rand_dpr32`", "the same values from a plain loop"),
    "dbuff_rand_dpr32n": ("`dbuff_rand_dpr32n`", "the same values from a plain loop"),
    "fwrite_ndarray": ("`fwrite_ndarray` (100 MB)", "one `fwrite` of the same bytes"),
    "value_complex": ("`cucomp128` arithmetic in a kernel", "the same on plain doubles"),
    "value_matvec": ("`cumat3f` × `cuvec3f` in a kernel", "the same on plain floats"),
    "value_randf": ("`dpr32_randf` in a kernel", "the generator written inline"),
    "kernel_saxpy": ("a plain CUDA-style saxpy kernel", "an OpenMP loop"),
    "chevron_saxpy": ("the same kernel launched with `<<<>>>`", "an OpenMP loop"),
    "kernel_matmul": ("a shared-memory matrix product", "an OpenMP loop"),
    "small_setall_10": ("`dbuff_setall`, n = 10", "an OpenMP region of the same size"),
    "small_sum_10": ("`dbuff_sum`, n = 10", "an OpenMP region of the same size"),
    "small_rand_1e4": ("`dbuff_rand_dpr32`, n = 10,000", "a 64-lane LCG loop"),
    "small_rand_1e6": ("`dbuff_rand_dpr32`, n = 1,000,000", "a 64-lane LCG loop"),
}

ROW = re.compile(r"^(\S+)\s+(\S+)\s+(\d+)\s+([0-9.]+|inf|nan)\s*$")


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def one_run(binary, extra):
    out = subprocess.run([binary, *extra], check=True, capture_output=True, text=True).stdout
    ratios = {}
    in_table = False
    for line in out.splitlines():
        if line.startswith("operation"):
            in_table = True
            continue
        m = ROW.match(line) if in_table else None
        if m:
            ratios[(m.group(1), int(m.group(3)))] = float(m.group(4))
    return ratios


def cell(values):
    if not values:
        return "–"
    lo, hi = min(values), max(values)
    return f"{lo:.2f}" if f"{lo:.2f}" == f"{hi:.2f}" else f"{lo:.2f}–{hi:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=3)
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    args = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    runs = [one_run(args.binary, extra) for _ in range(args.runs)]
    names = [n for n in LABELS if any((n, w) in r for r in runs for w in {k[1] for k in r})]
    workers = sorted({w for r in runs for (_, w) in r})
    print(f"Ratios (operation / baseline, medians of each run; range over {args.runs} runs) "
          f"measured on {machine()}:\n")
    print("| operation | baseline | " + " | ".join(f"{w} worker{'s' if w > 1 else ''}" for w in workers) + " |")
    print("|---|---|" + "---|" * len(workers))
    for n in names:
        op, base = LABELS[n]
        cells = [cell([r[(n, w)] for r in runs if (n, w) in r]) for w in workers]
        print(f"| {op} | {base} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
