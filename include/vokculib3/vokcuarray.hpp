// cuarray<T>: a length and an element pointer, with the same layout on host and device, so that
// a kernel reaches both through one pointer to a device copy. Provided for float and int.
#ifndef VOKCULIB3_VOKCUARRAY_HPP
#define VOKCULIB3_VOKCUARRAY_HPP

#include <cstddef>
#include <stdexcept>

#include "detail/constants.hpp"

namespace vokcuda {

template <class T>
class cuarray;

namespace detail {

// The two fields of a cuarray as plain data: what crosses to and from the device.
template <class T>
struct cuarray_image {
    int length;
    T* data;
};

}  // namespace detail

// Result codes of cuarray<T>::_device_send_overwrite.
enum cuarray_send_result : int {
    cuarray_sent = 1,               // *dptr is a new device copy
    cuarray_object_failed = -1,     // allocating the device object, or writing it, failed; *dptr is null
    cuarray_elements_failed = -2,   // allocating the device elements failed; *dptr is null
    cuarray_copy_failed = -3,       // copying the elements failed; *dptr is a complete copy whose
                                    // elements are unspecified (release it with _device_delete)
    cuarray_empty_failed = -4,      // allocating or writing the object of an empty copy failed; *dptr is null
    cuarray_null_address = -5,      // dptr itself was null; nothing was done
    cuarray_release_failed = -6     // the copy already in *dptr could not be read back to be
                                    // released; *dptr still holds it and nothing else was done
};

template <class T>
class cuarray {
public:
    int length;  // number of elements, >= 0 whenever data is not null
    T* data;     // the elements; null when there are none

    __host__ __device__ cuarray() : length(0), data(nullptr) {}
    // Releases the elements (on the device, to the device heap). A device copy held in a caller's
    // variable is not released here: that is _device_delete's job.
    __host__ __device__ ~cuarray() {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        length = 0;
    }
    // One owner per element array.
    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;

    // New host array of n elements: the first min(length, n) kept, the rest zero. A negative n
    // throws std::length_error and changes nothing; a failed allocation throws std::bad_alloc.
    void resize(int n) {
        if (n < 0) throw std::length_error("cuarray::resize: negative length");
        const std::size_t count = static_cast<std::size_t>(n);
        T* fresh = new T[count];
        const std::size_t old = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
        const std::size_t keep = old < count ? old : count;
        for (std::size_t k = 0; k < keep; ++k) fresh[k] = data[k];
        for (std::size_t k = keep; k < count; ++k) fresh[k] = T(0);
        delete[] data;
        data = fresh;
        length = n;
    }

    // Replaces *dptr with a fresh device copy of this object (an empty copy {0, null} when length
    // < 0 or data is null): the old copy is released first, then the device object, the device
    // elements, the object's image and the elements are made in that order. Returns a
    // cuarray_send_result; after any code a later _device_delete on the same variable is safe.
    int _device_send_overwrite(cuarray<T>** dptr) const {
        if (dptr == nullptr) return cuarray_null_address;
        if (*dptr != nullptr) _device_delete(dptr);
        if (*dptr != nullptr) return cuarray_release_failed;  // overwriting it would lose the old copy
        if (length < 0 || data == nullptr) {
            const detail::cuarray_image<T> image{0, nullptr};
            if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
                *dptr = nullptr;
                return cuarray_empty_failed;
            }
            if (cudaMemcpy(*dptr, &image, sizeof image, cudaMemcpyHostToDevice) != cudaSuccess) {
                release_unwritten(dptr, nullptr);
                return cuarray_empty_failed;
            }
            return cuarray_sent;
        }
        if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
            *dptr = nullptr;
            return cuarray_object_failed;
        }
        T* elements = nullptr;
        const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
        if (cudaMalloc(reinterpret_cast<void**>(&elements), bytes) != cudaSuccess) {
            release_unwritten(dptr, nullptr);
            return cuarray_elements_failed;
        }
        const detail::cuarray_image<T> image{length, elements};
        if (cudaMemcpy(*dptr, &image, sizeof image, cudaMemcpyHostToDevice) != cudaSuccess) {
            release_unwritten(dptr, elements);
            return cuarray_object_failed;
        }
        if (cudaMemcpy(elements, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess) return cuarray_copy_failed;
        return cuarray_sent;
    }

    // Releases the device copy in *dptr (its elements, then the object) and sets *dptr to null;
    // nothing happens when dptr or *dptr is null. If the object cannot be read back, nothing is
    // freed and *dptr is kept, so that no element array is lost and a later call can finish.
    void _device_delete(cuarray<T>** dptr) const {
        if (dptr == nullptr || *dptr == nullptr) return;
        detail::cuarray_image<T> image{0, nullptr};
        if (cudaMemcpy(&image, *dptr, sizeof image, cudaMemcpyDeviceToHost) != cudaSuccess) return;
        if (image.data != nullptr) cudaFree(image.data);
        cudaFree(*dptr);
        *dptr = nullptr;
    }

private:
    // A device object whose image was never written cannot be read back by _device_delete, so
    // the failing send releases it (and the elements it would have described) itself.
    static void release_unwritten(cuarray<T>** dptr, T* elements) {
        cudaFree(elements);
        cudaFree(*dptr);
        *dptr = nullptr;
    }
};

// One thread: *sum = the float sum of a's elements in index order, stored after each addition.
__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* sum);

// Sends a to the device, sums it there with one thread and returns the sum; prints
// "error: res=<send result>" and, on a GPU error, "test_cuarray_sum Error: <text>". An error the
// caller left pending is printed with the same message first and does not cost the sum.
float test_cuarray_sum(const cuarray<float>& a);

// Sums 0, 1, ..., 99 on the device: prints q1.length=100, error: res=1 and sum of array: 4950.
void test_cuarray();

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCUARRAY_HPP
