#!/usr/bin/env python3
"""Times NumPy's equivalents of the buffer operations on 25,000,000 float32 values, and of the
uniform fill on 10,000, and in the same run the library's host backend (through the vokcu_bench
program), then prints the ratios library / NumPy: below 1 the library is faster.

    python3 bench/numpy_compare.py [path/to/vokcu_bench] [--quick]

NumPy runs on one core; the library is measured on one worker, two and all workers. A full run
takes about four minutes, --quick (fewer, shorter repetitions) under half a minute.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

np = None  # NumPy, imported once the arguments are read, so that --help works without it

N = 25_000_000


REPEATS = 7


def median_ms(fn, repeats=None):
    repeats = repeats or REPEATS
    fn()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times)


def median_call_ms(fn, calls=1000, repeats=None):
    """The median over `repeats` runs of the mean time of one of `calls` calls: for calls short
    enough that one alone is mostly timer and loop."""
    repeats = repeats or REPEATS
    fn()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        times.append((time.perf_counter() - t0) * 1e3 / calls)
    return statistics.median(times)


def numpy_times():
    rng = np.random.default_rng(15)
    buf = np.empty(N, dtype=np.float32)
    out = {}
    print("timing NumPy", file=sys.stderr, flush=True)
    out["dbuff_rand_dpr32"] = median_ms(lambda: rng.random(N, dtype=np.float32, out=buf))
    out["dbuff_rand_dpr32n"] = median_ms(lambda: rng.standard_normal(N, dtype=np.float32, out=buf))
    small = buf[:10_000]
    out["small_rand_1e4"] = median_call_ms(lambda: rng.random(10_000, dtype=np.float32, out=small))
    out["dbuff_setall"] = median_ms(lambda: buf.fill(1.5))
    out["dbuff_sum"] = median_ms(lambda: buf.sum())
    out["dbuff_minmax"] = median_ms(lambda: (buf.min(), buf.max()))
    with tempfile.TemporaryFile() as f:
        def write():
            f.seek(0)
            np.array([2, 5000, 5000], dtype="<i4").tofile(f)
            buf.tofile(f)
            f.flush()
        out["fwrite_ndarray"] = median_ms(write)
    return out


def library_times(bench, quick):
    names = "|".join(["dbuff_setall", "dbuff_sum", "dbuff_minmax", "dbuff_rand_dpr32", "dbuff_rand_dpr32n",
                      "fwrite_ndarray", "small_rand_1e4"])
    print(f"timing the library with {bench}", file=sys.stderr, flush=True)
    command = [bench, f"--benchmark_filter=^({names})/", "--benchmark_format=json",
               f"--benchmark_repetitions={REPEATS}", "--benchmark_report_aggregates_only=true",
               # one operation after another: runs on all workers interleaved with
               # one-worker runs slow the latter, whose absolute times count here
               "--benchmark_enable_random_interleaving=false"]
    if quick:
        command.append("--benchmark_min_time=0.05")
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or "{" not in result.stdout:
        sys.exit(f"numpy_compare.py: {bench} failed (exit status {result.returncode}):\n{result.stderr.strip()}")
    text = result.stdout[result.stdout.index("{"):result.stdout.rindex("}") + 1]
    times = {}
    for b in json.loads(text)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name, workers = b["run_name"].split("/")[:2]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(name, int(workers))] = b["real_time"] * scale
    return times


def main(argv=None):
    global REPEATS, np
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "host", "bench", "vokcu_bench")
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0], epilog=__doc__[__doc__.index("    python3"):],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("bench", nargs="?", default=default,
                   help="the vokcu_bench program (default: build/host/bench/vokcu_bench of this tree)")
    p.add_argument("--quick", action="store_true", help="three short repetitions of each side instead of seven")
    args = p.parse_args(argv)
    if not (os.path.isfile(args.bench) and os.access(args.bench, os.X_OK)):
        p.print_usage(sys.stderr)
        print(f"{p.prog}: {args.bench}: no such program (build it: cmake --build --preset host --target vokcu_bench)",
              file=sys.stderr)
        return 2
    try:
        import numpy as np
    except ImportError:
        print(f"{p.prog} needs NumPy, which {sys.executable} cannot import. Install it with\n"
              "  sudo apt-get install python3-numpy     (Debian's own /usr/bin/python3)\n"
              "  python3 -m pip install numpy           (any python3, best in a virtual environment)", file=sys.stderr)
        return 1
    if args.quick:
        REPEATS = 3
    lib = library_times(args.bench, args.quick)
    ref = numpy_times()
    print("ratio = library's median time / NumPy's: below 1 the library is faster, above 1 it is slower.")
    print(f"{'operation':20} {'numpy ms':>10} {'workers':>8} {'library ms':>11} {'library / numpy':>16}")
    for name, t_np in ref.items():
        for (lib_name, workers), t_lib in sorted(lib.items()):
            if lib_name == name:
                print(f"{name:20} {t_np:10.4g} {workers:8d} {t_lib:11.4g} {t_lib / t_np:16.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
