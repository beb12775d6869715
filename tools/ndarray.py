#!/usr/bin/env python3
"""Shows what a VOKCULIB3 array file holds: the shape and statistics of each record, histograms
and .npy copies.

An array file is a sequence of records with nothing before, between or after them. A record is
an int32 rank r, then (when r > 0) r int32 dimensions, then the float32 elements, c of them,
c being the product of the dimensions (0 when one of them is 0 or below; none when r <= 0). All
little-endian. A record whose product exceeds 2147483647 is malformed: no array of the library
holds that many elements. The checks are those of the library's own reader, fread_ndarray.

The file is memory-mapped and read in chunks, each dropped from memory once used, so a file
larger than memory costs little more than one chunk.
"""
import argparse
import math
import mmap
import os
import stat
import sys

# The tool does no linear algebra: a BLAS thread pool would only slow its start.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

np = None  # NumPy, imported by main() so that a missing NumPy is one message, not a traceback

INSTALL = {
    "numpy": ("NumPy", "python3-numpy"),
    "matplotlib": ("matplotlib (for --plot)", "python3-matplotlib"),
}


def missing_module(prog, name):
    """The message for a package this python3 cannot import, with both ways to install it."""
    what, deb = INSTALL[name]
    apt = f"sudo apt-get install {deb}"
    pip = f"python3 -m pip install {name}"
    width = max(len(apt), len(pip)) + 3
    return (f"{prog}: needs {what}, which {sys.executable} cannot import. Install it with\n"
            f"  {apt.ljust(width)}(for Debian's own /usr/bin/python3)\n"
            f"  {pip.ljust(width)}(for any python3, best in a virtual environment)\n"
            f"or both packages with: python3 -m pip install -r tools/requirements.txt")

MAX_COUNT = 2**31 - 1  # the most elements one record can hold
CHUNK = 1 << 20  # elements per step of the statistics and copies
MAX_PLOTS = 12  # histograms in one picture
DENSITIES = ("auto", "uniform", "normal", "none")

EXAMPLES = """\
examples:
  %(prog)s test_scripts/test_dbuff_rand_dpr32.bin
      one line per record: rank, shape, count, min, max, mean, std, NaN and infinity counts
  %(prog)s random.bin --plot hist.png
      also draws a histogram of each record, with the density its values appear to follow
  %(prog)s random.bin --plot hist.png --density 0:uniform,1:normal
      chooses the density drawn over record 0 and record 1 (the others: auto)
  %(prog)s random.bin --npy out/
      also saves record k as out/record_<k>.npy (np.load reads it)
  %(prog)s random.bin --headers
      lists the records' ranks, shapes and counts only, without reading the elements

exit status: 0 when the whole file was read (also when it holds no elements), 1 for a file
that cannot be read or is not an array file (one line on standard error), 2 for bad options.
"""


class FormatError(Exception):
    """The file is no sequence of records: where and why, as one line."""

    def __init__(self, index, offset, kind, detail):
        super().__init__(f"record {index} at byte {offset}: {kind}: {detail}")


class Record:
    __slots__ = ("index", "offset", "rank", "dims", "count", "data_offset")

    def __init__(self, index, offset, rank, dims, count, data_offset):
        self.index, self.offset, self.rank, self.dims = index, offset, rank, dims
        self.count, self.data_offset = count, data_offset

    @property
    def shape(self):
        """The dimensions as plain integers (never NumPy scalars, whatever NumPy's version)."""
        return tuple(int(d) for d in self.dims)

    def header(self):
        return f"record {self.index} at byte {self.offset}: rank {self.rank}, shape {self.shape}, count {self.count}"


def short_shape(dims, most=8):
    if len(dims) <= most:
        return str(tuple(int(d) for d in dims))
    return "(" + ", ".join(str(int(d)) for d in dims[:most]) + f", ... {len(dims) - most} more)"


def element_count(dims):
    """The product rule in Python integers: 0 once a dimension is 0 or below; a product that has
    passed MAX_COUNT is only known to be too large (it is malformed whatever follows, unless a later
    dimension makes it 0)."""
    if (dims <= 0).any():
        return 0
    count = 1
    for d in dims.tolist():
        count *= d
        if count > MAX_COUNT:
            return MAX_COUNT + 1
    return count


def scan(mm, size):
    """Yields every record of the mapped file; raises FormatError at the first bad one."""
    offset = 0
    index = 0
    while offset < size:
        left = size - offset
        if left < 4:
            raise FormatError(index, offset, "truncated", f"{left} bytes where a rank needs 4")
        rank = int.from_bytes(mm[offset:offset + 4], "little", signed=True)
        pos = offset + 4
        if rank <= 0:
            yield Record(index, offset, rank, np.empty(0, dtype="<i4"), 0, pos)
            offset = pos
            index += 1
            continue
        if size - pos < 4 * rank:
            raise FormatError(index, offset, "truncated",
                              f"rank {rank} needs {4 * rank} bytes of dimensions, {size - pos} left")
        dims = np.frombuffer(mm, dtype="<i4", count=rank, offset=pos)
        pos += 4 * rank
        count = element_count(dims)
        if count > MAX_COUNT:
            raise FormatError(index, offset, "malformed",
                              f"shape {short_shape(dims)} holds more than {MAX_COUNT} elements")
        if size - pos < 4 * count:
            raise FormatError(index, offset, "truncated",
                              f"shape {short_shape(dims)} needs {4 * count} bytes of elements, {size - pos} left")
        yield Record(index, offset, rank, dims, count, pos)
        offset = pos + 4 * count
        index += 1


def chunks(mm, record):
    """The elements of a record, CHUNK at a time, as read-only float32 arrays; the pages of each
    chunk are handed back to the system once the next one is asked for."""
    page = mmap.PAGESIZE
    drop = getattr(mmap, "MADV_DONTNEED", None)
    for first in range(0, record.count, CHUNK):
        n = min(CHUNK, record.count - first)
        start = record.data_offset + 4 * first
        yield np.frombuffer(mm, dtype="<f4", count=n, offset=start)
        if drop is not None:
            lo = start // page * page
            hi = (start + 4 * n) // page * page
            if hi > lo:
                mm.madvise(drop, lo, hi - lo)


class Stats:
    """Count, NaNs, infinities, and min, max, mean and standard deviation of the finite values,
    combined chunk by chunk (the mean and spread in double precision, pairwise per chunk)."""

    def __init__(self):
        self.count = self.finite = self.nan = self.posinf = self.neginf = 0
        self.min = self.max = math.nan
        self.mean = 0.0
        self.m2 = 0.0

    def add(self, x):
        self.count += int(x.size)
        ok = np.isfinite(x)
        f = x[ok]
        if f.size < x.size:
            self.nan += int(np.count_nonzero(np.isnan(x)))
            self.posinf += int(np.count_nonzero(x == np.inf))
            self.neginf += int(np.count_nonzero(x == -np.inf))
        if f.size == 0:
            return
        lo, hi = float(f.min()), float(f.max())
        self.min = lo if self.finite == 0 else min(self.min, lo)
        self.max = hi if self.finite == 0 else max(self.max, hi)
        g = f.astype(np.float64)
        n_b = int(g.size)
        mean_b = float(g.mean())
        m2_b = float(np.square(g - mean_b).sum())
        n_a = self.finite
        n = n_a + n_b
        delta = mean_b - self.mean
        self.mean += delta * n_b / n
        self.m2 += m2_b + delta * delta * n_a * n_b / n
        self.finite = n

    @property
    def std(self):
        return math.sqrt(self.m2 / self.finite) if self.finite > 0 else math.nan

    @property
    def nonfinite(self):
        return self.count - self.finite

    def line(self):
        if self.count == 0:
            return "no elements"
        tail = f"nan {self.nan}, inf {self.posinf + self.neginf}"
        if self.finite == 0:
            return f"no finite elements, {tail}"
        return (f"min {self.min:.9g}, max {self.max:.9g}, mean {self.mean:.9g}, std {self.std:.9g}, {tail}")


def record_stats(mm, record):
    s = Stats()
    for x in chunks(mm, record):
        s.add(x)
    return s


def infer_density(s):
    """The density the values appear to follow: uniform on [0, 1], standard normal, or none."""
    if s.finite < 2:
        return "none"
    if s.min >= 0.0 and s.max <= 1.0 and abs(s.mean - 0.5) < 0.05 and abs(s.std - math.sqrt(1 / 12)) < 0.05:
        return "uniform"
    if abs(s.mean) < 0.1 and abs(s.std - 1.0) < 0.1:
        return "normal"
    return "none"


def bin_edges(s):
    """Scott's rule from the spread, at least Sturges' count, at most 512 bins."""
    lo, hi = s.min, s.max
    if not hi > lo:
        return np.array([lo - 0.5, hi + 0.5])
    sturges = int(math.ceil(math.log2(s.finite))) + 1
    width = 3.49 * s.std / s.finite ** (1.0 / 3.0)
    scott = int(math.ceil((hi - lo) / width)) if width > 0 else 1
    bins = max(1, min(512, max(sturges, scott)))
    return np.linspace(lo, hi, bins + 1)


def histogram(mm, record, edges):
    counts = np.zeros(len(edges) - 1, dtype=np.int64)
    for x in chunks(mm, record):
        f = x[np.isfinite(x)]
        if f.size:
            counts += np.histogram(f, bins=edges)[0]
    return counts


def parse_density(text):
    """'uniform' for every record, or '0:uniform,1:normal' record by record (others: auto)."""
    text = text.strip()
    if text in DENSITIES:
        return text, {}
    chosen = {}
    for part in text.split(","):
        index, sep, kind = part.partition(":")
        kind = kind.strip()
        if not sep or not index.strip().isdigit() or kind not in DENSITIES:
            raise argparse.ArgumentTypeError(
                f"'{part}' is not INDEX:KIND with KIND one of {', '.join(DENSITIES)}")
        chosen[int(index)] = kind
    return "auto", chosen


def plot(path, title, mm, items, density):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    default, chosen = density
    shown = [(r, s) for r, s in items if s.finite > 0][:MAX_PLOTS]
    fig, axes = plt.subplots(len(shown), 1, figsize=(9, 3.2 * len(shown)), squeeze=False)
    fig.suptitle(title)
    notes = []
    for ax, (record, s) in zip(axes[:, 0], shown):
        kind = chosen.get(record.index, default)
        if kind == "auto":
            kind = infer_density(s)
        edges = bin_edges(s)
        counts = histogram(mm, record, edges)
        heights = counts / (s.finite * np.diff(edges))
        bins = f"{len(counts)} bin" + ("s" if len(counts) != 1 else "")
        ax.stairs(heights, edges, fill=True, color="#4878a8", alpha=0.8, label=f"{s.finite} finite values, {bins}")
        lo, hi = float(edges[0]), float(edges[-1])
        if kind == "normal":
            x = np.linspace(min(lo, -4.0), max(hi, 4.0), 600)
            ax.plot(x, np.exp(-x * x / 2) / math.sqrt(2 * math.pi), color="#c03030", label="standard normal density")
        elif kind == "uniform":
            ax.plot([0, 0, 1, 1], [0, 1, 1, 0], color="#c03030", label="uniform density on [0, 1]")
            # From 0, a deviation of a few percent from the flat line would not show: the axis
            # spans the heights of the bins inside [0, 1] instead, with the density's level in it.
            inside = heights[(edges[:-1] >= 0.0) & (edges[1:] <= 1.0)]
            if inside.size > 0:
                low, high = min(float(inside.min()), 1.0), max(float(inside.max()), 1.0)
                margin = max(high - low, 0.02) * 0.5
                ax.set_ylim(max(0.0, low - margin), high + margin)
        heading = f"record {record.index}: shape {short_shape(record.dims)}, mean {s.mean:.4g}, std {s.std:.4g}"
        if s.nonfinite:
            heading += (f"\n{s.nonfinite} non-finite values left out "
                        f"(NaN {s.nan}, +inf {s.posinf}, -inf {s.neginf})")
        ax.set_title(heading, fontsize=10)
        ax.set_xlabel("value")
        ax.set_ylabel("probability density")
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize=9)
        notes.append(f"record {record.index}: {s.finite} finite values in {bins}, "
                     f"{s.nonfinite} non-finite left out, density {kind}")
    fig.tight_layout()
    fig.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(fig)
    return notes


def npy_header(shape):
    """A .npy header for a little-endian float32 array in C order: version 1.0, or 2.0 where the
    shape does not fit 1.0's 16-bit length; padded so that the data start on 64 bytes."""
    dims = ", ".join(str(d) for d in shape) + ("," if len(shape) == 1 else "")
    text = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }"
    for version, prefix in ((1, 10), (2, 12)):
        total = -(-(prefix + len(text) + 1) // 64) * 64
        length = total - prefix
        if version == 2 or length < 2**16:
            break
    body = (text + " " * (length - len(text) - 1) + "\n").encode("latin1")
    size = length.to_bytes(2 if version == 1 else 4, "little")
    return b"\x93NUMPY" + bytes([version, 0]) + size + body


def save_npy(path, mm, record):
    """record as a .npy array, written CHUNK elements at a time. A rank <= 0 gives an empty
    one-dimensional array; dimensions below 0 are stored as 0 (the array is empty either way)."""
    shape = tuple(max(0, d) for d in record.shape) if record.rank > 0 else (0,)
    with open(path, "wb") as out:
        out.write(npy_header(shape))
        for x in chunks(mm, record):
            out.write(x.tobytes())


def parser():
    p = argparse.ArgumentParser(
        description=__doc__, epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("file", help="the array file (for example test_scripts/test_dbuff_rand_dpr32.bin)")
    p.add_argument("--plot", metavar="PNG", help="draw a histogram of each record with elements into this picture "
                   f"(at most {MAX_PLOTS}); non-finite values are counted, not drawn")
    p.add_argument("--density", metavar="KIND|INDEX:KIND,...", type=parse_density, default=("auto", {}),
                   help="the density drawn over the histograms: auto (inferred from each record's mean and "
                   "spread), uniform (on [0, 1]), normal (standard) or none, for every record or record by "
                   "record, such as 0:uniform,1:normal (default: auto)")
    p.add_argument("--npy", metavar="DIR", help="also save record k as DIR/record_<k>.npy (DIR is created)")
    p.add_argument("--headers", action="store_true",
                   help="list ranks, shapes and counts only, without reading the elements")
    return p


def run(args, prog):
    try:
        info = os.stat(args.file)
        if stat.S_ISDIR(info.st_mode):
            raise IsADirectoryError(21, "Is a directory")
        if not stat.S_ISREG(info.st_mode):
            raise OSError(0, "not a regular file")
        with open(args.file, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            mm = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if size > 0 else b""
    except OSError as e:
        print(f"{prog}: {args.file}: {e.strerror or e}", file=sys.stderr)
        return 1
    try:
        # The whole file is checked before anything is printed, so a bad file gives one line.
        total = 0
        for record in scan(mm, size):
            total += 1
    except FormatError as e:
        print(f"{prog}: {args.file}: {e}", file=sys.stderr)
        return 1
    if total == 0:
        print(f"{args.file}: no records, no elements")
        return 0
    items = []
    try:
        if args.npy:
            os.makedirs(args.npy, exist_ok=True)
        for record in scan(mm, size):
            if args.headers:
                print(record.header())
                continue
            s = record_stats(mm, record)
            print(f"{record.header()}, {s.line()}")
            if args.npy:
                save_npy(os.path.join(args.npy, f"record_{record.index}.npy"), mm, record)
            if args.plot and s.finite > 0:
                items.append((record, s))
        if args.plot and not args.headers:
            if not items:
                print(f"no elements to plot: {args.plot} not written")
                return 0
            notes = plot(args.plot, os.path.basename(args.file), mm, items, args.density)
            for note in notes:
                print(note)
            more = f" (the first {MAX_PLOTS} of {len(items)} records with finite values)" if len(items) > MAX_PLOTS else ""
            print(f"histograms written to {args.plot}{more}")
    except BrokenPipeError:
        raise
    except OSError as e:
        print(f"{prog}: {e.filename or args.file}: {e.strerror or e}", file=sys.stderr)
        return 1
    return 0


def main(argv=None):
    global np
    p = parser()
    args = p.parse_args(argv)
    for name in ("numpy", "matplotlib") if args.plot else ("numpy",):
        try:
            module = __import__(name)
        except ImportError:
            print(missing_module(p.prog, name), file=sys.stderr)
            return 1
        if name == "numpy":
            np = module
    try:
        return run(args, p.prog)
    except BrokenPipeError:
        # The reader of the output went away (| head): stop quietly, and keep the interpreter's
        # last flush of standard output from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


if __name__ == "__main__":
    sys.exit(main())
