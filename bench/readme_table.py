#!/usr/bin/env python3
"""Regenerates the table of benchmark ratios of docs/performance.md.

Runs vokcu_bench several times (each run interleaves operations and baselines in random order),
reads the ratio table each run ends with and prints a Markdown table of the range of each ratio
over the runs, one column per worker count, headed by the machine the figures come from.
vokcu_bench_peers (the library beside Thrust's OpenMP backend and cuRAND's host generator, built
where the CUDA toolkit is found) runs too when it lies beside vokcu_bench, in turn with it; its
rows follow the operation they compare.

    python3 bench/readme_table.py build/host/bench/vokcu_bench [--runs 3] [--no-peers] [-- extra benchmark flags]

Each ratio is operation / baseline: below 1 the library is faster. The benchmarks' progress goes
to standard error as they run; `-- --quick` makes each run short (and its figures rough).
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
    "small_setall_1e6": ("`dbuff_setall`, n = 1,000,000", "an OpenMP fill of the same size"),
    "small_sum_1e6": ("`dbuff_sum`, n = 1,000,000", "an OpenMP simd reduction of the same size"),
}

# The peers of vokcu_bench_peers, by (operation, peer): each row follows the operation's own.
PEERS = {
    ("dbuff_setall", "thrust_fill"): ("`dbuff_setall`", "`thrust::fill`, Thrust's OpenMP backend"),
    ("dbuff_sum", "thrust_reduce"): ("`dbuff_sum`", "`thrust::reduce`, Thrust's OpenMP backend"),
    ("dbuff_minmax", "thrust_minmax_element"): ("`dbuff_minmax`", "`thrust::minmax_element`, Thrust's OpenMP backend"),
    ("dbuff_rand_dpr32", "curand_host_uniform"): ("`dbuff_rand_dpr32`", "cuRAND's host generator, uniform floats"),
    ("dbuff_rand_dpr32n", "curand_host_normal"): ("`dbuff_rand_dpr32n`", "cuRAND's host generator, normal floats"),
    ("small_rand_1e4", "curand_host_uniform_1e4"): ("`dbuff_rand_dpr32`, n = 10,000", "cuRAND's host generator, uniform floats"),
    ("small_rand_1e6", "curand_host_uniform_1e6"): ("`dbuff_rand_dpr32`, n = 1,000,000", "cuRAND's host generator, uniform floats"),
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


def one_run(binary, extra, required=True):
    """The ratios of one run, by (operation, baseline, workers)."""
    proc = subprocess.run([binary, *extra], stdout=subprocess.PIPE, text=True)
    if proc.returncode != 0 and required:
        sys.exit(f"readme_table.py: {binary} {' '.join(extra)}: exit status {proc.returncode}")
    if proc.returncode != 0:
        # A filter that matches none of a binary's benchmarks ends it with an error: no rows.
        print(f"{binary}: exit status {proc.returncode}, no figures", file=sys.stderr)
        return {}
    out = proc.stdout
    ratios = {}
    in_table = False
    for line in out.splitlines():
        if line.startswith("operation"):
            in_table = True
            continue
        m = ROW.match(line) if in_table else None
        if m:
            ratios[(m.group(1), m.group(2), int(m.group(3)))] = float(m.group(4))
    return ratios


def cell(values):
    if not values:
        return "–"
    lo, hi = min(values), max(values)
    return f"{lo:.2f}" if f"{lo:.2f}" == f"{hi:.2f}" else f"{lo:.2f}–{hi:.2f}"


def rows(runs):
    """(operation, baseline) pairs in the table's order: LABELS' order, each peer after its operation."""
    present = {(op, base) for r in runs for (op, base, _) in r}
    order = []
    for name in LABELS:
        order += sorted(p for p in present if p[0] == name and p not in PEERS)
        order += [p for p in PEERS if p[0] == name and p in present]
    return order


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary", help="the vokcu_bench program")
    ap.add_argument("--runs", type=int, default=3, help="runs of the program (default: 3)")
    ap.add_argument("--no-peers", action="store_true", help="leave out vokcu_bench_peers")
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    args = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    if not (os.path.isfile(args.binary) and os.access(args.binary, os.X_OK)):
        ap.print_usage(sys.stderr)
        print(f"{ap.prog}: {args.binary}: no such program", file=sys.stderr)
        return 2
    if args.runs < 1:
        ap.print_usage(sys.stderr)
        print(f"{ap.prog}: --runs must be at least 1", file=sys.stderr)
        return 2
    binaries = [args.binary]
    peers = os.path.join(os.path.dirname(args.binary), "vokcu_bench_peers")
    if not args.no_peers and os.access(peers, os.X_OK):
        binaries.append(peers)
    runs = []
    for _ in range(args.runs):
        merged = {}
        for b in binaries:
            merged.update(one_run(b, extra, required=b == args.binary))
        runs.append(merged)
    workers = sorted({w for r in runs for (_, _, w) in r})
    print(f"Ratios (operation / baseline, medians of each run; range over {args.runs} runs; below 1 the "
          f"library is faster) measured on {machine()}:\n")
    print("| operation | baseline | " + " | ".join(f"{w} worker{'s' if w > 1 else ''}" for w in workers) + " |")
    print("|---|---|" + "---|" * len(workers))
    for op, base in rows(runs):
        label = PEERS.get((op, base)) or LABELS[op]
        cells = [cell([r[(op, base, w)] for r in runs if (op, base, w) in r]) for w in workers]
        print(f"| {label[0]} | {label[1]} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
