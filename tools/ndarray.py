#!/usr/bin/env python3
"""Reads the records of a VOKCULIB3 array file and prints their shapes and statistics.

Each record is an int32 rank r, r int32 dimensions (when r > 0) and the float32 elements, all
little-endian; records follow one another with nothing in between. The file is memory-mapped, so
a large file costs no copy.

    ndarray.py FILE [--plot HIST.png] [--density auto|normal|uniform|none] [--npy DIR]
"""
import argparse
import os
import sys

import numpy as np


class FormatError(Exception):
    pass


def records(path):
    """Yields (offset, rank, shape, elements) for every record; elements is a read-only view."""
    size = os.path.getsize(path)
    if size == 0:
        return
    data = np.memmap(path, dtype=np.uint8, mode="r")
    offset = 0
    while offset < size:
        if size - offset < 4:
            raise FormatError(f"record at byte {offset}: truncated rank")
        rank = int(data[offset:offset + 4].view("<i4")[0])
        pos = offset + 4
        if rank <= 0:
            yield offset, rank, (), np.empty(0, dtype="<f4")
            offset = pos
            continue
        if size - pos < 4 * rank:
            raise FormatError(f"record at byte {offset}: rank {rank} but only {size - pos} bytes left")
        dims = data[pos:pos + 4 * rank].view("<i4").astype(np.int64)
        pos += 4 * rank
        count = 0 if (dims <= 0).any() else int(np.prod(dims))
        if size - pos < 4 * count:
            raise FormatError(f"record at byte {offset}: shape {tuple(dims)} needs {4 * count} bytes, "
                              f"{size - pos} left")
        elements = data[pos:pos + 4 * count].view("<f4")
        yield offset, rank, tuple(int(d) for d in dims), elements
        offset = pos + 4 * count


def statistics(values):
    finite = values[~np.isnan(values)]
    if finite.size == 0:
        return {"count": int(values.size), "min": float("nan"), "max": float("nan"), "mean": float("nan"),
                "std": float("nan"), "nan": int(values.size)}
    return {"count": int(values.size), "min": float(finite.min()), "max": float(finite.max()),
            "mean": float(finite.mean(dtype=np.float64)), "std": float(finite.std(dtype=np.float64)),
            "nan": int(values.size - finite.size)}


def guess_density(stats):
    return "uniform" if stats["min"] >= 0.0 and stats["max"] <= 1.0 else "normal"


def plot(path, items, density):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shown = [it for it in items if it[3].size > 0]
    fig, axes = plt.subplots(len(shown), 1, figsize=(7, 3.2 * max(1, len(shown))), squeeze=False)
    for ax, (index, shape, stats, values) in zip(axes[:, 0], shown):
        finite = values[~np.isnan(values)]
        ax.hist(finite, bins=200, density=True, color="#4878a8", alpha=0.8, label="record")
        kind = guess_density(stats) if density == "auto" else density
        lo, hi = stats["min"], stats["max"]
        x = np.linspace(lo, hi, 400)
        if kind == "normal":
            ax.plot(x, np.exp(-x * x / 2) / np.sqrt(2 * np.pi), color="#c03030", label="standard normal")
        elif kind == "uniform":
            ax.plot([0, 0, 1, 1], [0, 1, 1, 0], color="#c03030", label="uniform on [0, 1]")
        ax.set_title(f"record {index}: shape {shape}, mean {stats['mean']:.4g}, std {stats['std']:.4g}")
        ax.legend(loc="upper right")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--plot", metavar="PNG", help="draw a histogram of each record into this picture")
    parser.add_argument("--density", choices=["auto", "normal", "uniform", "none"], default="auto",
                        help="density drawn over each histogram (auto: uniform for values in [0, 1])")
    parser.add_argument("--npy", metavar="DIR", help="also save each record as DIR/record_<k>.npy")
    args = parser.parse_args(argv)

    items = []
    try:
        for index, (offset, rank, shape, values) in enumerate(records(args.file)):
            stats = statistics(values)
            print(f"record {index} at byte {offset}: rank {rank}, shape {shape}, count {stats['count']}, "
                  f"min {stats['min']:.9g}, max {stats['max']:.9g}, mean {stats['mean']:.9g}, "
                  f"std {stats['std']:.9g}, nan {stats['nan']}")
            if args.npy:
                os.makedirs(args.npy, exist_ok=True)
                array = values.reshape(shape) if rank > 0 else values
                np.save(os.path.join(args.npy, f"record_{index}.npy"), np.ascontiguousarray(array))
            items.append((index, shape, stats, values))
    except FormatError as e:
        print(f"{args.file}: {e}", file=sys.stderr)
        return 1
    if args.plot:
        plot(args.plot, items, args.density)
        print(f"histograms written to {args.plot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
