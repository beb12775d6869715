#!/usr/bin/env python3
"""Regenerates the table of benchmark ratios of docs/performance.md.

Runs vokcu_bench several times (each run interleaves operations and baselines in random order),
reads the ratio table each run ends with and prints a Markdown table of the range of each ratio
over the runs, one column per worker count, headed by the machine the figures come from.
vokcu_bench_peers (the library beside Thrust's OpenMP backend and cuRAND's host generator, built
where the CUDA toolkit is found) runs too when it lies beside vokcu_bench, in turn with it; its
rows follow the operation they compare. vokcu_bench_busy (launches while the benchmark keeps cores
busy with spinning processes of its own) runs too when it lies beside vokcu_bench, and its rows
with one core busy make a second table: each launch's time on all workers, and its ratio to one
worker and to the fastest worker count.

    python3 bench/readme_table.py build/host/bench/vokcu_bench [--runs 3] [--no-peers] [--no-busy]
                                  [--busy-cores 1] [-- extra benchmark flags]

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

# The launches of vokcu_bench_busy, by its row names, in the table's order.
BUSY_LABELS = {
    ("launch_grid", "16"): "16 blocks of 256 threads",
    ("launch_grid", "4000"): "4,000 blocks of 256 threads",
    ("launch_heavy", None): "12 long blocks",
    ("launch_trivial", None): "an empty grid-stride launch of 2^20 threads",
    ("launch_eight_threads", None): "eight host threads launching at once",
}

ROW = re.compile(r"^(\S+)\s+(\S+)\s+(\d+)\s+([0-9.]+|inf|nan)\s*$")
# A row of vokcu_bench_busy's table: name, busy cores, grid, "count: time" cells, all/1, all/fastest.
BUSY_ROW = re.compile(r"^(\S+) busy (\d+)(?: grid (\d+))?\s+((?:\d+:\s+[0-9.]+\s*)+)\|\s*([0-9.]+|inf|nan)\s+([0-9.]+|inf|nan)\s*$")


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


def run_output(binary, extra, required):
    """What one run printed; None when an optional program did not finish."""
    proc = subprocess.run([binary, *extra], stdout=subprocess.PIPE, text=True)
    if proc.returncode != 0 and required:
        sys.exit(f"readme_table.py: {binary} {' '.join(extra)}: exit status {proc.returncode}")
    if proc.returncode != 0:
        # A filter that matches none of a binary's benchmarks ends it with an error: no rows.
        print(f"{binary}: exit status {proc.returncode}, no figures", file=sys.stderr)
        return None
    return proc.stdout


def one_run(binary, extra, required=True):
    """The ratios of one run, by (operation, baseline, workers)."""
    out = run_output(binary, extra, required)
    if out is None:
        return {}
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


def busy_run(binary, extra):
    """The rows of one run of vokcu_bench_busy, by (launch, grid, busy cores): (all workers' time
    in microseconds, all / one worker, all / fastest count)."""
    out = run_output(binary, extra, required=False)
    found = {}
    for line in (out or "").splitlines():
        m = BUSY_ROW.match(line)
        if not m:
            continue
        times = [float(t) for t in re.findall(r"\d+:\s+([0-9.]+)", m.group(4))]
        found[(m.group(1), m.group(3), int(m.group(2)))] = (times[-1], float(m.group(5)), float(m.group(6)))
    return found


def time_cell(values):
    if not values:
        return "–"
    lo, hi = min(values), max(values)
    if hi >= 1000:
        unit, lo, hi, digits = "ms", lo / 1000, hi / 1000, 2
    else:
        unit, digits = "µs", 1 if hi < 10 else 0
    a, b = f"{lo:.{digits}f}", f"{hi:.{digits}f}"
    return f"{a} {unit}" if a == b else f"{a}–{b} {unit}"


def print_busy(runs, cores, count):
    rows = [(launch, grid, c) for c in cores for (launch, grid) in BUSY_LABELS if any((launch, grid, c) in r for r in runs)]
    if not rows:
        return
    print(f"\nLaunches while the benchmark keeps cores busy with spinning processes of its own "
          f"(vokcu_bench_busy; range over {count} runs): the time on all workers, and its ratio to one "
          f"worker and to the fastest worker count (below 1 all workers are faster):\n")
    print("| launch | cores busy | all workers | all / one worker | all / fastest count |")
    print("|---|---|---|---|---|")
    for launch, grid, c in rows:
        got = [r[(launch, grid, c)] for r in runs if (launch, grid, c) in r]
        print(f"| {BUSY_LABELS[(launch, grid)]} | {c} | {time_cell([g[0] for g in got])} | "
              f"{cell([g[1] for g in got])} | {cell([g[2] for g in got])} |")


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
    ap.add_argument("--no-busy", action="store_true", help="leave out vokcu_bench_busy")
    ap.add_argument("--busy-cores", default="1",
                    help="the busy-core counts of vokcu_bench_busy's rows to show, comma-separated (default: 1)")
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
    try:
        busy_cores = [int(c) for c in args.busy_cores.split(",")]
    except ValueError:
        busy_cores = []
    if not busy_cores or min(busy_cores) < 0:
        ap.print_usage(sys.stderr)
        print(f"{ap.prog}: --busy-cores takes counts such as 1 or 0,1,2", file=sys.stderr)
        return 2
    binaries = [args.binary]
    peers = os.path.join(os.path.dirname(args.binary), "vokcu_bench_peers")
    if not args.no_peers and os.access(peers, os.X_OK):
        binaries.append(peers)
    busy = os.path.join(os.path.dirname(args.binary), "vokcu_bench_busy")
    busy = busy if not args.no_busy and os.access(busy, os.X_OK) else None
    runs, busy_runs = [], []
    for _ in range(args.runs):
        merged = {}
        for b in binaries:
            merged.update(one_run(b, extra, required=b == args.binary))
        runs.append(merged)
        if busy:
            busy_runs.append(busy_run(busy, extra))
    workers = sorted({w for r in runs for (_, _, w) in r})
    print(f"Ratios (operation / baseline, medians of each run; range over {args.runs} runs; below 1 the "
          f"library is faster) measured on {machine()}:\n")
    print("| operation | baseline | " + " | ".join(f"{w} worker{'s' if w > 1 else ''}" for w in workers) + " |")
    print("|---|---|" + "---|" * len(workers))
    for op, base in rows(runs):
        label = PEERS.get((op, base)) or LABELS[op]
        cells = [cell([r[(op, base, w)] for r in runs if (op, base, w) in r]) for w in workers]
        print(f"| {label[0]} | {label[1]} | " + " | ".join(cells) + " |")
    print_busy(busy_runs, busy_cores, args.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
