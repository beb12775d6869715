#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <vokculib3/detail/array_file.hpp>
#include <vokculib3/detail/buffer_ops.hpp>
#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

namespace {

const char* const setall_message = "vokcu::dbuff_setall error: %s\n";
const char* const sum_message = "vokcu::dbuff_sum error: %s\n";
const char* const minmax_message = "vokcu::dbuff_minmax error: %s\n";
const char* const rand_message = "vokcu::dbuff_rand_dpr32 error: %s\n";

// t = int(sqrtf(n / per_block)) clamped to 1 .. 512, over `blocks` blocks; 1 x 1 up to `small`.
detail::reduction_grid reduction_shape(int n, int small, int blocks) {
    if (n <= small) return {1, 1};
    const int q = n / blocks;
    int t = static_cast<int>(::sqrtf(static_cast<float>(q)));
    if (t < 1) t = 1;
    if (t > 512) t = 512;
    return {blocks, t};
}

template <class T>
struct extremes {
    T max;
    T min;
};

// The element counts up to which the reductions run as a single thread (their 1 x 1 shape).
constexpr int small_sum = 100;
constexpr int small_minmax = 25;

// A reduction of one thread adds or compares its elements in index order, which the host does
// with the same bits from a copy of them: a short reduction then costs one small copy instead of
// scratch memory, a launch and a copy back. True when the n elements arrived (else it printed).
template <class T>
bool fetch_small(const char* message, T* to, const T* buff, int n) {
    detail::report_pending(message);
    const cudaError_t copied = cudaMemcpy(to, buff, static_cast<std::size_t>(n) * sizeof(T), cudaMemcpyDeviceToHost);
    return !detail::report_failure(message, copied);
}

}  // namespace

namespace detail {

reduction_grid sum_shape(int n) { return reduction_shape(n, small_sum, 10); }
reduction_grid minmax_shape(int n) { return reduction_shape(n, small_minmax, 25); }

}  // namespace detail

// -- kernels -------------------------------------------------------------------------------------

template <class T>
VOKCU_WIDE_KERNEL __global__ void dbuff_setall_kf(T* buff, int n, T value) {
    grid_stride_store(n, buff, [&](int) { return value; });
}

template <class T>
VOKCU_WIDE_KERNEL __global__ void dbuff_sum_kf(T* buff, int n, T* partials) {
    grid_stride(
        n, [](int) { return T(0); }, [&](T& acc, int i) { acc = acc + buff[i]; },
        [&](T& acc, int i0) { partials[i0] = acc; }, [&](int i) { return buff + i; });
}

// A share starts from its first element; every element, the first included, is then compared
// with both extremes, which leaves the first unchanged (a NaN first element stays, since nothing
// compares greater or less than it) and keeps the first met among equal values.
template <class T>
VOKCU_WIDE_KERNEL __global__ void dbuff_minmax_kf(T* buff, int n, T* maxima, T* minima) {
    grid_stride(
        n,
        [&](int i0) {
            const T first = i0 < n ? buff[i0] : T(0);
            return extremes<T>{first, first};
        },
        [&](extremes<T>& e, int i) {
            const T v = buff[i];
            e.max = v > e.max ? v : e.max;
            e.min = v < e.min ? v : e.min;
        },
        [&](extremes<T>& e, int i0) {
            if (i0 >= n) return;  // an empty share writes nothing
            maxima[i0] = e.max;
            minima[i0] = e.min;
        },
        [&](int i) { return buff + i; });
}

VOKCU_WIDE_KERNEL __global__ void dbuff_rand_dpr32_kf(float* buff, int n, std::int32_t* seeds) {
    grid_stride_store(
        n, buff, [n, seeds](int i0) { return i0 < n ? seeds[i0] : 0; }, [](std::int32_t& s, int) { return dpr32_randf(&s); },
        [](std::int32_t&, int) {});
}

VOKCU_WIDE_KERNEL __global__ void dbuff_rand_dpr32n_kf(float* buff, int n, std::int32_t* seeds) {
    grid_stride_store(
        n, buff, [n, seeds](int i0) { return i0 < n ? seeds[i0] : 0; }, [](std::int32_t& s, int) { return dpr32_randnf(&s); },
        [](std::int32_t&, int) {});
}

// -- fill, sum, min/max --------------------------------------------------------------------------

template <class T>
void dbuff_setall(T* buff, int n, T value, int nblocks, int nthreads) {
    if (buff == nullptr || n <= 0) return;
    // Every thread writes the same value, so blocks with no element to write are not launched: a
    // short fill then runs as one block, on the calling thread of the host backend, instead of
    // waking every worker. A shape the launch rejects still reaches it unchanged.
    const int blocks = nblocks > 0 && nthreads > 0 ? std::min(nblocks, (n - 1) / nthreads + 1) : nblocks;
    std::array<detail::scratch<T>, 0> none{};
    detail::run_buffer_operation(setall_message, none, detail::always_ready{}, detail::always_ready{},
                                 [&](const std::array<T*, 0>&) {
                                     launch_grid_stride(dbuff_setall_kf<T>, blocks, nthreads, buff, n, value);
                                 });
}

template <class T>
T dbuff_sum(T* buff, int n) {
    if (buff == nullptr || n <= 0) return T(0);
    const detail::reduction_grid shape = detail::sum_shape(n);
    const std::size_t slots = shape.slots();
    if (slots == 1) {
        T v[small_sum];
        if (!fetch_small(sum_message, v, buff, n)) return T(0);
        T acc = T(0);
        for (int i = 0; i < n; ++i) acc = acc + v[i];
        return T(0) + acc;
    }
    const std::unique_ptr<T[]> partials(new T[slots]());
    std::array<detail::scratch<T>, 1> arrays{{{partials.get(), slots, detail::scratch<T>::result}}};
    detail::run_buffer_operation(sum_message, arrays, detail::always_ready{}, detail::always_ready{},
                                 [&](const std::array<T*, 1>& d) {
                                     launch_grid_stride(dbuff_sum_kf<T>, shape.blocks, shape.threads, buff, n, d[0]);
                                 });
    T result = T(0);
    for (std::size_t k = 0; k < slots; ++k) result = result + partials[k];
    return result;
}

template <class T>
void dbuff_minmax(T* buff, int n, T* min, T* max) {
    T lo = T(0);
    T hi = T(0);
    if (buff != nullptr && n > 0) {
        const detail::reduction_grid shape = detail::minmax_shape(n);
        const std::size_t slots = shape.slots();
        if (slots == 1) {
            T v[small_minmax];
            if (fetch_small(minmax_message, v, buff, n)) {
                extremes<T> e{v[0], v[0]};
                for (int i = 0; i < n; ++i) {
                    e.max = v[i] > e.max ? v[i] : e.max;
                    e.min = v[i] < e.min ? v[i] : e.min;
                }
                hi = e.max;
                lo = e.min;
            }
            if (min != nullptr) *min = lo;
            if (max != nullptr) *max = hi;
            return;
        }
        const std::unique_ptr<T[]> maxima(new T[slots]());
        const std::unique_ptr<T[]> minima(new T[slots]());
        std::array<detail::scratch<T>, 2> arrays{{{maxima.get(), slots, detail::scratch<T>::result},
                                                  {minima.get(), slots, detail::scratch<T>::result}}};
        detail::run_buffer_operation(minmax_message, arrays, detail::always_ready{}, detail::always_ready{},
                                     [&](const std::array<T*, 2>& d) {
                                         launch_grid_stride(dbuff_minmax_kf<T>, shape.blocks, shape.threads, buff, n, d[0], d[1]);
                                     });
        hi = maxima[0];
        lo = minima[0];
        for (std::size_t k = 1; k < slots; ++k) {
            if (maxima[k] > hi) hi = maxima[k];
            if (minima[k] < lo) lo = minima[k];
        }
    }
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
}

template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template __global__ void dbuff_setall_kf<float>(float*, int, float);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);

// -- random fill ---------------------------------------------------------------------------------

namespace {

// The launch limits of the GPUs the library is built for (compute capability 5.2 and later).
constexpr int max_threads_per_block = 1024;

// True when nblocks x nthreads is a shape that a launch accepts and whose thread count, one seed
// per thread, fits the 32-bit count of the seed chain. The product is formed in 64 bits.
bool rand_shape_ok(int nblocks, int nthreads) {
    if (nblocks < 1 || nthreads < 1 || nthreads > max_threads_per_block) return false;
    return static_cast<std::int64_t>(nblocks) * nthreads <= INT32_MAX;
}

// The chain is made by rows of P consecutive entries: the first row serially, then logical
// thread k steps from entry k by P entries at a time (one affine map, see chain_then), so that
// each row is a contiguous store. At least this many rows keep the serial row short. (Only the
// host backend makes the chain with a kernel.)
#if defined(VOKCU_BACKEND_HOST)
constexpr int chain_rows = 32;
constexpr int chain_threads = 256;
constexpr int chain_max_blocks = 16;
#endif  // VOKCU_BACKEND_HOST

struct chain_state {
    std::uint32_t s;  // the entry of the row in hand
    std::uint32_t c;  // what the step after it adds
};

}  // namespace

// seeds[0 .. P-1] hold the first row already; the kernel writes the rest of the count entries.
VOKCU_WIDE_KERNEL __global__ void seed_chain_kf(std::int32_t* seeds, int count, detail::chain_map row_step) {
    grid_stride(
        count,
        [&](int i0) {
            const std::uint32_t j = static_cast<std::uint32_t>(i0);
            return chain_state{i0 < count ? static_cast<std::uint32_t>(seeds[i0]) : 0u, j + 2u};
        },
        [&](chain_state& st, int i) {
            seeds[i] = static_cast<std::int32_t>(st.s);
            const std::uint32_t next = row_step.p * st.s + row_step.q * st.c + row_step.r;
            st.s = next & static_cast<std::uint32_t>(dpr32_mod - 1);
            st.c += row_step.d;
        },
        [](chain_state&, int) {});
}

namespace {

// The seed chain: thread j starts from s_j = next(s_{j-1} + j + 1), s_{-1} = *seed (1 for null).
// Makes the first `count` (> 0) entries, those of the threads that have an element, unless seeds
// is null; *seed receives entry `length` - 1, the last of the whole chain.
void seed_chain(std::int32_t* seeds, std::int32_t count, std::int32_t length, std::int32_t* seed) {
    const std::int32_t start = seed != nullptr ? *seed : 1;
    const detail::chain_powers powers = detail::make_chain_powers();
    const auto n = static_cast<std::uint32_t>(count);
    bool made = seeds == nullptr;
#if defined(VOKCU_BACKEND_HOST)
    // Kernels of the host backend run on host threads, so the engine's workers can make this host
    // array. A launch that did not run (the device has a fault to report, or an earlier step of
    // the operation failed) leaves the serial chain to make it.
    const int per_row = std::max(1, count / chain_rows);
    const int blocks = std::min(chain_max_blocks, (per_row - 1) / chain_threads + 1);
    const int row = blocks * chain_threads;
    if (!made && count > row && cudaPeekAtLastError() == cudaSuccess) {
        detail::chain_map step{1u, 0u, 0u, 0u};  // row steps, from the powers of 2 in it
        for (int b = 0; b < 31; ++b) {
            if (((static_cast<std::uint32_t>(row) >> b) & 1u) != 0) step = detail::chain_then(step, powers.powers[b]);
        }
        detail::seed_chain_piece(seeds, 0, static_cast<std::uint32_t>(row), start, powers);
        launch_grid_stride(seed_chain_kf, blocks, chain_threads, seeds, count, step);
        made = cudaPeekAtLastError() == cudaSuccess;
    }
#endif  // VOKCU_BACKEND_HOST
    if (!made) detail::seed_chain_piece(seeds, 0, n, start, powers);
    if (seed != nullptr) *seed = detail::chain_entry(powers, start, static_cast<std::uint32_t>(length) - 1u);
}

}  // namespace

namespace detail {

bool rand_fill(rand_values values, float* buff, int n, std::int32_t* seed, int nblocks, int nthreads) {
    if (buff == nullptr || n <= 0) return true;
    std::unique_ptr<std::int32_t[]> seeds;
    std::int32_t length = 0;  // entries in the whole chain, one per thread
    std::array<scratch<std::int32_t>, 1> arrays{{{nullptr, 0, scratch<std::int32_t>::input}}};
    auto prepare = [&] {
        // Checked before anything is allocated or computed: a wrapped or oversized shape would
        // otherwise size the seed arrays wrongly, or cost a long chain only to be rejected.
        if (!rand_shape_ok(nblocks, nthreads)) {
            std::printf(rand_message, cudaGetErrorString(cudaErrorInvalidConfiguration));
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(nblocks) * static_cast<std::size_t>(nthreads);
        // Threads past the last element never use their seeds: only those before it are made
        // and sent. The host backend makes them in device memory, which its host threads reach,
        // and needs no host array.
        const std::size_t used = std::min(count, static_cast<std::size_t>(n));
#if defined(VOKCU_BACKEND_HOST)
        arrays[0] = scratch<std::int32_t>{nullptr, used, scratch<std::int32_t>::made_on_device};
#else
        seeds.reset(new (std::nothrow) std::int32_t[count]);
        if (seeds == nullptr) {
            std::printf(rand_message, cudaGetErrorString(cudaErrorMemoryAllocation));
            return false;
        }
        arrays[0] = scratch<std::int32_t>{seeds.get(), used, scratch<std::int32_t>::input};
#endif  // VOKCU_BACKEND_HOST
        length = static_cast<std::int32_t>(count);
        return true;
    };
    // Made where the launch reads them: without their twin, only the seed advances.
    auto chain = [&](const std::array<std::int32_t*, 1>& twins) {
        std::int32_t* const into = arrays[0].use == scratch<std::int32_t>::input ? seeds.get() : twins[0];
        seed_chain(into, static_cast<std::int32_t>(arrays[0].count), length, seed);
        return true;
    };
    const bool normal = values == rand_values::normal;
    // Threads past the last element do nothing, and while there are more threads than elements
    // each thread has at most one, whatever the stride: blocks with no element are not launched
    // (the shape was checked by then), so a short fill does not walk every empty thread.
    return run_buffer_operation(rand_message, arrays, prepare, chain, [&](const std::array<std::int32_t*, 1>& d) {
        const int blocks = std::min(nblocks, (n - 1) / nthreads + 1);
        if (normal) {
            launch_grid_stride(dbuff_rand_dpr32n_kf, blocks, nthreads, buff, n, d[0]);
        } else {
            launch_grid_stride(dbuff_rand_dpr32_kf, blocks, nthreads, buff, n, d[0]);
        }
    });
}

}  // namespace detail

void dbuff_rand_dpr32(float* buff, int n, std::int32_t* seed, int nblocks, int nthreads) {
    detail::rand_fill(detail::rand_values::uniform, buff, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buff, int n, std::int32_t* seed, int nblocks, int nthreads) {
    detail::rand_fill(detail::rand_values::normal, buff, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, std::int64_t*, int, int) {}

// -- the array file ------------------------------------------------------------------------------

namespace detail {

std::int64_t shape_product(const std::int32_t* dims, int rank) {
    std::int64_t p = 1;
    for (int k = 0; k < rank; ++k) {
        const std::int32_t d = dims[k];
        if (d <= 0 || p == 0) {
            p = 0;
        } else if (p > INT64_MAX / d) {
            p = INT64_MAX;
        } else {
            p *= d;
        }
    }
    return p;
}

}  // namespace detail

namespace {

// True when all `count` items went into the stream.
bool put(FILE* fp, const void* p, std::size_t size, std::size_t count) {
    return count == 0 || std::fwrite(p, size, count, fp) == count;
}

bool holds(const cuarray<std::int32_t>* a) { return a != nullptr && (a->length <= 0 || a->data != nullptr); }

}  // namespace

template <class T>
int fwrite_ndarray(FILE* fp, cuarray<std::int32_t>* shape, cuarray<T>* data) {
    if (fp == nullptr) {
        std::puts("fwrite_ndarray: fp=NULL");
        return ndarray_null_stream;
    }
    if (!holds(shape) || data == nullptr || (data->length > 0 && data->data == nullptr)) return ndarray_null_array;
    const std::int64_t p = shape->length > 0 ? detail::shape_product(shape->data, shape->length) : 1;
    if (static_cast<std::int64_t>(data->length) != p) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(data->length),
                    static_cast<long>(p));
        return ndarray_size_mismatch;
    }
    const std::int32_t rank = shape->length;
    const bool whole = put(fp, &rank, sizeof rank, 1) &&
                       (rank <= 0 || (put(fp, shape->data, sizeof(std::int32_t), static_cast<std::size_t>(rank)) &&
                                      (p == 0 || put(fp, data->data, sizeof(T), static_cast<std::size_t>(data->length)))));
    // A record that still sits in the stream's buffer has not reached the file: a full disk would
    // only show at the caller's fclose, when the result had already said success.
    if (!whole || std::fflush(fp) != 0) return ndarray_short_write;
    return ndarray_ok;
}

namespace {

// Bytes left between the stream's position and its end, where that can be known (a regular
// file); -1 for pipes, terminals, memory streams and anything else.
long long bytes_left(FILE* fp) {
    const int fd = fileno(fp);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t at = ftello(fp);
    if (at < 0 || at > st.st_size) return -1;
    return static_cast<long long>(st.st_size - at);
}

// Reads `count` items into a fresh array. The array is sized at once only when the stream is
// known to hold them all; otherwise it grows with what actually arrives, so that a corrupt count
// in a small file or a pipe costs no more memory than the bytes present. Allocation never throws.
template <class U>
int read_items(FILE* fp, std::size_t count, std::unique_ptr<U[]>& out) {
    constexpr std::size_t first_chunk = (std::size_t{64} << 10) / sizeof(U);
    const long long left = bytes_left(fp);
    std::size_t capacity = 0;
    if (left >= 0 && static_cast<unsigned long long>(left) / sizeof(U) >= count) capacity = count;
    std::unique_ptr<U[]> buffer;
    if (capacity > 0) {
        buffer.reset(new (std::nothrow) U[capacity]);
        if (buffer == nullptr) return ndarray_no_memory;
    }
    std::size_t have = 0;
    while (have < count) {
        if (have == capacity) {
            const std::size_t grown = capacity < first_chunk ? first_chunk : capacity * 2;
            const std::size_t next = grown < count ? grown : count;
            std::unique_ptr<U[]> larger(new (std::nothrow) U[next]);
            if (larger == nullptr) return ndarray_no_memory;
            if (have > 0) std::memcpy(larger.get(), buffer.get(), have * sizeof(U));
            buffer = std::move(larger);
            capacity = next;
        }
        const std::size_t want = capacity - have;
        const std::size_t got = std::fread(buffer.get() + have, sizeof(U), want, fp);
        have += got;
        if (got != want) return std::ferror(fp) ? ndarray_read_error : ndarray_truncated;
    }
    out = std::move(buffer);
    return ndarray_ok;
}

}  // namespace

template <class T>
int fread_ndarray(FILE* fp, cuarray<std::int32_t>* shape, cuarray<T>* data) {
    if (fp == nullptr) return ndarray_null_stream;
    if (shape == nullptr || data == nullptr) return ndarray_null_array;
    std::int32_t rank = 0;
    const std::size_t got = std::fread(&rank, 1, sizeof rank, fp);
    if (got != sizeof rank && std::ferror(fp)) return ndarray_read_error;
    if (got == 0) return ndarray_end_of_file;
    if (got != sizeof rank) return ndarray_truncated;
    std::unique_ptr<std::int32_t[]> dims;
    std::unique_ptr<T[]> elements;
    std::int64_t p = 0;
    if (rank > 0) {
        const int read_dims = read_items(fp, static_cast<std::size_t>(rank), dims);
        if (read_dims != ndarray_ok) return read_dims;
        p = detail::shape_product(dims.get(), rank);
        if (p > INT32_MAX) return ndarray_malformed;
        const int read_elements = read_items(fp, static_cast<std::size_t>(p), elements);
        if (read_elements != ndarray_ok) return read_elements;
    }
    // Only a complete record replaces the caller's arrays.
    delete[] shape->data;
    shape->data = dims.release();
    shape->length = rank > 0 ? rank : 0;
    delete[] data->data;
    data->data = elements.release();
    data->length = static_cast<int>(p);
    return ndarray_ok;
}

template int fwrite_ndarray<float>(FILE*, cuarray<std::int32_t>*, cuarray<float>*);
template int fread_ndarray<float>(FILE*, cuarray<std::int32_t>*, cuarray<float>*);

// -- the random-fill self-check ------------------------------------------------------------------

namespace {

double msec(std::clock_t from, std::clock_t to) { return static_cast<double>(to - from) / 1000000.0 * 1000.0; }

}  // namespace

void test_dbuff_rand_dpr32() {
    const char* const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    constexpr int side = 5000;
    constexpr int count = side * side;
    std::int32_t seed = 15;
    std::puts("Tests of dbuff_rand_dpr32...");
    FILE* fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }
    cuarray<float> host;
    host.resize(count);
    cuarray<std::int32_t> shape;
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;
    float* dev = nullptr;
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    // Without the device buffer the fills would do nothing and zeros would pass for random numbers.
    const cudaError_t allocated = cudaMalloc(reinterpret_cast<void**>(&dev), bytes);
    if (allocated != cudaSuccess) {
        cudaGetLastError();
        std::printf("Error: Could not allocate the device buffer: %s\n", cudaGetErrorString(allocated));
        std::fclose(fp);
        return;
    }
    const struct {
        detail::rand_values values;
        const char* name;
        const char* line;
    } passes[] = {{detail::rand_values::uniform, "dbuff_rand_dpr32", "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                  {detail::rand_values::normal, "dbuff_rand_dpr32n", "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
    bool written = true;
    for (const auto& pass : passes) {
        const std::clock_t t0 = std::clock();
        const bool filled = detail::rand_fill(pass.values, dev, count, &seed, vokcu_defnblocks, vokcu_defnthreads);
        const std::clock_t t1 = std::clock();
        const cudaError_t copied = cudaMemcpy(host.data, dev, bytes, cudaMemcpyDeviceToHost);
        const std::clock_t t2 = std::clock();
        if (copied != cudaSuccess) {
            cudaGetLastError();
            std::printf("Error: Could not copy the device buffer to the host: %s\n", cudaGetErrorString(copied));
        }
        std::printf(pass.line, msec(t0, t1));
        std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, msec(t1, t2));
        // The host buffer holds no fill then (zeros, or the previous pass's values), and a record
        // after a missing one would stand in its place: the file keeps only whole passes, in order.
        if (!filled || copied != cudaSuccess) {
            std::printf("Error: %s failed: its record and any after it are not written.\n", pass.name);
            break;
        }
        written = fwrite_ndarray(fp, &shape, &host) == ndarray_ok && written;
    }
    // A record that did not reach the file must not pass for one that did.
    if (std::fclose(fp) != 0 || !written) std::printf("Error: Could not write %s.\n", path);
    cudaFree(dev);
}

}  // namespace vokcuda
