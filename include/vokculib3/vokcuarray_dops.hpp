// Operations on flat device buffers (pointers from cudaMalloc, never dereferenced on the host):
// fill, sum, min/max and random fill, the array file, and the random-fill self-check.
//
// Every operation returns after its GPU work has finished. GPU errors are printed with the
// operation's own message ("vokcu::dbuff_sum error: <runtime's text>") and the operation still
// completes its steps; nothing is thrown but the standard exceptions of host allocation. Scratch
// memory is allocated and freed inside each call. A scratch allocation or copy that fails means
// the kernel is not launched (it would fault on the missing memory); the failure is reported
// with the operation's message and the results are then those of an empty reduction (0). An
// error that the caller left pending (a failed call whose result it ignored) is printed with the
// operation's message when the operation starts and cleared; it does not discard the results.
#ifndef VOKCULIB3_VOKCUARRAY_DOPS_HPP
#define VOKCULIB3_VOKCUARRAY_DOPS_HPP

#include <cstdint>
#include <cstdio>

#include "detail/constants.hpp"

namespace vokcuda {

template <class T>
class cuarray;

// -- fill, sum, min/max (provided for T = float) -------------------------------------------------

// Writes value into buff[0 .. n-1] with nblocks x nthreads threads, whatever the shape (blocks
// that would find no element are left out of the launch). Null buff
// or n <= 0: nothing happens. A rejected shape prints "vokcu::dbuff_setall error: ...".
template <class T>
void dbuff_setall(T* buff, int n, T value, int nblocks, int nthreads);

// The sum of the n elements, reproducible bit for bit: each of P threads adds its grid-stride
// share in index order from +0, and the host adds the P partial sums in slot order. Launch:
// 1 x 1 for n <= 100, else 10 blocks of t = clamp(int(sqrtf(n / 10)), 1, 512) threads. The 1 x 1
// shape is not launched: the elements are copied to the host and added there in the same order.
// Null buff or n <= 0 returns 0.
template <class T>
T dbuff_sum(T* buff, int n);

// Minimum into *min and maximum into *max (either may be null). Launch: 1 x 1 for n <= 25, else
// 25 blocks of t = clamp(int(sqrtf(n / 25)), 1, 512) threads; the 1 x 1 shape runs on the host
// from a copy of the elements, as the sum's does. NaN rules follow the ordered
// comparisons: a NaN first in a thread's share makes that share's results NaN (in slot 0, the
// final result), later NaNs are passed over; among equal values the first met wins.
// Null buff or n <= 0 stores 0 into the non-null outputs.
template <class T>
void dbuff_minmax(T* buff, int n, T* min, T* max);

// Kernels of the operations above; the min/max kernel takes its maxima before its minima.
template <class T>
__global__ void dbuff_setall_kf(T* buff, int n, T value);
template <class T>
__global__ void dbuff_sum_kf(T* buff, int n, T* partials);
template <class T>
__global__ void dbuff_minmax_kf(T* buff, int n, T* maxima, T* minima);

// -- random fill -------------------------------------------------------------------------------

// Fills buff[0 .. n-1] with dpr32_randf (uniform) or dpr32_randnf (normal) values, one generator
// stream per thread of the nblocks x nthreads launch. The host seed chain gives thread j the seed
// s_j = next(s_{j-1} + j + 1) with s_{-1} = *seed (1 when seed is null); *seed receives the last
// entry before the launch. The buffer depends on n, N = nblocks * nthreads and the seed only.
// Null buff or n <= 0: nothing happens and *seed is untouched. The shape is checked first, in
// 64 bits: zero or negative counts, more than 1024 threads per block, or more than 2^31 - 1
// threads in all print the message with "invalid configuration argument" before any seed is
// made, and *seed is untouched. A host seed array that cannot be allocated launches nothing,
// leaves *seed as it was and prints the message with "out of memory". The kernel is launched only
// when its seeds are on the device. Both fills print "vokcu::dbuff_rand_dpr32 error: ..." on a
// GPU error.
void dbuff_rand_dpr32(float* buff, int n, std::int32_t* seed, int nblocks, int nthreads);
void dbuff_rand_dpr32n(float* buff, int n, std::int32_t* seed, int nblocks, int nthreads);
// Does nothing: touches neither the buffer nor the seed, launches and prints nothing.
void dbuff_rand_dpr64(float* buff, int n, std::int64_t* seed, int nblocks, int nthreads);

// seeds holds the chain's first min(n, N) entries: threads past the last element have none.
__global__ void dbuff_rand_dpr32_kf(float* buff, int n, std::int32_t* seeds);
__global__ void dbuff_rand_dpr32n_kf(float* buff, int n, std::int32_t* seeds);

// -- the array file ------------------------------------------------------------------------------

// Results of fwrite_ndarray and fread_ndarray.
enum ndarray_result : int {
    ndarray_ok = 0,
    ndarray_null_stream = -1,    // fp was null ("fwrite_ndarray: fp=NULL")
    ndarray_size_mismatch = -2,  // the buffer's length differs from the shape's product
    ndarray_short_write = -3,    // fwrite_ndarray: the record did not reach the file whole (a write
                                 // or the flush that follows it failed, as on a full disk)
    ndarray_end_of_file = -4,    // fread_ndarray: no record left (nothing read)
    ndarray_truncated = -5,      // fread_ndarray: the stream ended inside a record
    ndarray_malformed = -6,      // fread_ndarray: a dimension product that no array can hold
    ndarray_null_array = -7,     // shape or data was null
    ndarray_read_error = -8,     // fread_ndarray: the stream reported a read error (ferror)
    ndarray_no_memory = -9       // fread_ndarray: the record's host arrays could not be allocated
};

// Appends one record at the stream's position: int32 rank r = shape->length; if r > 0 the r
// dimensions; if their product p (64-bit, a dimension <= 0 makes it 0) is not 0, the elements.
// For r <= 0 only the rank is written; p counts as 1 for the size check. The stream is flushed
// after the record, so that ndarray_ok means the bytes left the stream's buffer; it stays open.
template <class T>
int fwrite_ndarray(FILE* fp, cuarray<std::int32_t>* shape, cuarray<T>* data);

// Reads the record at the stream's position into shape and data (resized to fit), the mirror of
// fwrite_ndarray: a rank <= 0 gives an empty shape and one element is not read (none is stored).
// On any failure shape and data are left as they were, and nothing is thrown. Memory follows the
// bytes actually present: a header that claims more elements than the stream holds costs at
// most about the bytes it does hold before ndarray_truncated.
template <class T>
int fread_ndarray(FILE* fp, cuarray<std::int32_t>* shape, cuarray<T>* data);

// Fills 5000 x 5000 floats on the GPU, uniform then normal from the seed 15 with 256 x 512
// threads, times each fill and copy in processor time, and writes both arrays as two records to
// "./test_scripts/test_dbuff_rand_dpr32.bin" (the test_scripts directory must exist). A pass whose
// fill or copy back failed writes no record and ends the routine, which says so
// ("Error: <fill> failed: its record and any after it are not written."): the file then holds
// only the records of the passes before it.
void test_dbuff_rand_dpr32();
}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCUARRAY_DOPS_HPP
