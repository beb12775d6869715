// curarray<T>: a ragged array of `count` sub-arrays, each with its own length, held in host
// memory and mirrored on one GPU: one device buffer per non-empty sub-array, two device tables
// (lengths and buffer addresses) and a device-resident copy of the structure whose tables point
// at device memory, so a kernel given `device_copy` reaches every sub-array. Provided for int.
//
// Every operation that touches the mirror makes the array's device current for its duration and
// restores the caller's current device afterwards, on every path. Runtime errors are printed
// through cuda_errortrap with the messages of each operation; nothing is retried or thrown
// except std::bad_array_new_length for a negative count in push and pull.
#ifndef VOKCULIB3_VOKCURARRAY_HPP
#define VOKCULIB3_VOKCURARRAY_HPP

#include <cstddef>
#include <new>
#include <stdexcept>

#include "detail/constants.hpp"

namespace vokcuda {

template <class T>
class curarray;

namespace detail {

// Whether host tables of `bytes` in all can be held by this machine's memory at all. Tables that
// cannot are refused before they are allocated: value-initialising them would run the machine out
// of memory long before a failed allocation could say so.
bool host_tables_fit(std::size_t bytes);

}  // namespace detail

// Results of the curarray operations (no operation of the library reads them).
enum curarray_result : int {
    curarray_ok = 0,             // done, and no runtime error was pending at its error traps
    curarray_runtime_error = 1,  // done, but an error trap printed a runtime error
    curarray_null = -1,          // the array pointer was null: nothing done
    curarray_no_mirror = -2,     // push or pull of an array without a mirror: nothing done
    curarray_no_memory = -3,     // a host table could not be allocated: nothing (more) done
    curarray_unreadable = -4,    // delete, or new releasing the old mirror, could not read the device
                                 // copy back: the mirror is kept as it was
    curarray_mirror_failed = -5  // device_new: a runtime call failed; nothing of a mirror is left
};

template <class T>
int curarray_device_new(curarray<T>* a);
template <class T>
int curarray_push(curarray<T>* a);
template <class T>
int curarray_pull(curarray<T>* a);
template <class T>
int curarray_device_delete(curarray<T>* a);

template <class T>
class curarray {
public:
    int device_id;            // GPU holding the mirror, -1 without one
    curarray<T>* device_copy; // device-resident copy of the structure, null without a mirror
    int count;                // number of sub-arrays
    int* lengths;             // host table of lengths (in the device copy: the device table)
    T** host_data;            // host table of host buffers (null in the device copy)
    T** device_data;          // host table of device buffers (in the device copy: the device table)

    __host__ __device__ curarray()
        : device_id(-1), device_copy(nullptr), count(0), lengths(nullptr), host_data(nullptr), device_data(nullptr) {}

    // Host: releases the mirror, then every host buffer and the three tables. Device code never
    // owns anything: there it only clears the fields.
    __host__ __device__ ~curarray() {
#if VOKCU_DEVICE_PASS
        device_copy = nullptr;
        lengths = nullptr;
        host_data = nullptr;
        device_data = nullptr;
        count = 0;
        device_id = -1;
#else   // host code
        release_host();
#endif  // VOKCU_DEVICE_PASS
    }

    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;

    // Sets count and makes the three host tables, every length 0 and every pointer null. On an
    // array that already holds sub-arrays or a mirror, those are released first. A negative count
    // throws std::length_error and changes nothing. If a table cannot be allocated, or the three
    // are larger than the machine's memory, the array is left empty (count 0, no tables).
    void allocate(int n) {
        if (n < 0) throw std::length_error("curarray::allocate: negative count");
        const int keep_device = device_id;
        release_host();
        device_id = keep_device;
        if (!detail::host_tables_fit(static_cast<std::size_t>(n) * (sizeof(int) + 2 * sizeof(T*)))) return;
        lengths = new (std::nothrow) int[static_cast<std::size_t>(n)]();
        host_data = new (std::nothrow) T*[static_cast<std::size_t>(n)]();
        device_data = new (std::nothrow) T*[static_cast<std::size_t>(n)]();
        if (lengths == nullptr || host_data == nullptr || device_data == nullptr) {
            release_tables();
            return;
        }
        count = n;
    }

    // Host memory only (a mirror catches up at the next push). An index outside [0, count), a
    // negative length or the current length: nothing happens. Length 0 drops the host buffer;
    // otherwise a new buffer keeps the first min(old, new) values and zeroes the rest. If the new
    // buffer cannot be allocated, nothing changes.
    void resize(int index, int length) {
        if (index < 0 || index >= count || length < 0 || length == lengths[index]) return;
        if (length == 0) {
            delete[] host_data[index];
            host_data[index] = nullptr;
            lengths[index] = 0;
            return;
        }
        T* fresh = new (std::nothrow) T[static_cast<std::size_t>(length)];
        if (fresh == nullptr) return;
        const T* old = host_data[index];
        const int keep = old == nullptr ? 0 : (lengths[index] < length ? lengths[index] : length);
        for (int k = 0; k < keep; ++k) fresh[k] = old[k];
        for (int k = keep; k < length; ++k) fresh[k] = T(0);
        delete[] old;
        host_data[index] = fresh;
        lengths[index] = length;
    }

private:
    void release_tables() {
        delete[] lengths;
        delete[] host_data;
        delete[] device_data;
        lengths = nullptr;
        host_data = nullptr;
        device_data = nullptr;
        count = 0;
    }

    void release_host() {
        // A mirror whose device copy cannot be read back is tried once more: destruction is the
        // last chance to release it.
        if (device_copy != nullptr && curarray_device_delete(this) == curarray_unreadable) {
            curarray_device_delete(this);
        }
        device_id = -1;
        for (int j = 0; j < count; ++j) {
            if (host_data != nullptr) {
                delete[] host_data[j];
                host_data[j] = nullptr;
            }
            if (device_data != nullptr) device_data[j] = nullptr;
            if (lengths != nullptr) lengths[j] = 0;
        }
        release_tables();
    }
};

// Creates the mirror on the caller's current device (releasing an existing one first): the
// lengths table, a buffer per sub-array of positive length holding its host contents, the buffer
// table and the device copy. The array's device_id becomes the current device. If a runtime call
// fails, all of it is released again, the array has no mirror and the error stays pending. If the
// existing mirror cannot be released (its device copy cannot be read back), it is kept as it was
// and curarray_unreadable is returned.
// push: copies every non-empty sub-array to its device buffer (a sub-array whose length or buffer
// changed since the last push gets a new one, the old one freed; length 0 has none), then the two
// tables and the structure. Prints "curarray_push cuda error: :<text>" on an error.
// pull: adopts the buffers and lengths that the device copy lists (a changed length discards the
// host contents) and copies every sub-array that has both buffers back. Writes no device memory.
// Error traps "dbg1", "dbg2", "dbg3" and "<j> dbg <length>".
// device_delete: frees the device buffers, the two tables and the device copy; host contents,
// lengths and count stay, so a later curarray_device_new rebuilds the mirror from them.

// Each thread fills sub-arrays i = i0, i0 + S, ... < count with 0, 1, ..., length - 1.
__global__ void test_vokcurarray1_kf1(curarray<int>* d);

// Mirrors 100 sub-arrays, resizes, pushes, runs the kernel and pulls: prints the header and two
// runs of five size lines (eleven lines) and returns the last error trap's result (0).
int test_vokcurarray1();

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCURARRAY_HPP
