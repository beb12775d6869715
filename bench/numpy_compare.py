#!/usr/bin/env python3
"""Times NumPy's equivalents of the buffer operations on 25,000,000 float32 values, and of the
uniform fill on 10,000, and in the same run the library's host backend (through the vokcu_bench
program), then prints the ratios.

    python3 bench/numpy_compare.py [path/to/vokcu_bench]

NumPy runs on one core; the library is measured on one worker and on all workers.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

N = 25_000_000


def median_ms(fn, repeats=7):
    fn()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times)


def median_call_ms(fn, calls=1000, repeats=7):
    """The median over `repeats` runs of the mean time of one of `calls` calls: for calls short
    enough that one alone is mostly timer and loop."""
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


def library_times(bench):
    names = "|".join(["dbuff_setall", "dbuff_sum", "dbuff_minmax", "dbuff_rand_dpr32", "dbuff_rand_dpr32n",
                      "fwrite_ndarray", "small_rand_1e4"])
    result = subprocess.run([bench, f"--benchmark_filter=^({names})/", "--benchmark_format=json",
                             "--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true",
                             # one operation after another: runs on all workers interleaved with
                             # one-worker runs slow the latter, whose absolute times count here
                             "--benchmark_enable_random_interleaving=false"],
                            check=True, capture_output=True, text=True)
    text = result.stdout[result.stdout.index("{"):result.stdout.rindex("}") + 1]
    times = {}
    for b in json.loads(text)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name, workers = b["run_name"].split("/")[:2]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(name, int(workers))] = b["real_time"] * scale
    return times


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "host", "bench", "vokcu_bench")
    lib = library_times(bench)
    ref = numpy_times()
    print(f"{'operation':20} {'numpy ms':>10} {'workers':>8} {'library ms':>11} {'numpy / library':>16}")
    for name, t_np in ref.items():
        for (lib_name, workers), t_lib in sorted(lib.items()):
            if lib_name == name:
                print(f"{name:20} {t_np:10.4g} {workers:8d} {t_lib:11.4g} {t_np / t_lib:16.2f}")


if __name__ == "__main__":
    main()
