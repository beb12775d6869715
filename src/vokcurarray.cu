#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

namespace {

// The six fields as plain data: the staging structure that crosses to and from the device.
template <class T>
struct curarray_image {
    int device_id;
    curarray<T>* device_copy;
    int count;
    int* lengths;
    T** host_data;
    T** device_data;
};

// Makes `device` current for the scope and restores the caller's device on every way out.
class device_scope {
public:
    explicit device_scope(int device) {
        cudaGetDevice(&saved_);
        cudaSetDevice(device);
    }
    device_scope(const device_scope&) = delete;
    device_scope& operator=(const device_scope&) = delete;
    ~device_scope() { cudaSetDevice(saved_); }

private:
    int saved_ = 0;
};

bool cuda_ok(cudaError_t e) { return e == cudaSuccess; }

template <class T>
std::size_t bytes_of(int n) {
    return n > 0 ? static_cast<std::size_t>(n) * sizeof(T) : 0;
}

template <class T>
curarray_image<T> read_copy(const curarray<T>* a, cudaError_t* err) {
    curarray_image<T> s{-1, nullptr, 0, nullptr, nullptr, nullptr};
    *err = cudaMemcpy(&s, a->device_copy, sizeof s, cudaMemcpyDeviceToHost);
    return s;
}

// Scratch copies of the device tables, with count entries each; a negative count is an invalid
// array length, as for any array allocation.
template <class T>
struct scratch_tables {
    std::unique_ptr<T*[]> P;
    std::unique_ptr<int[]> L;
    explicit scratch_tables(int count) {
        if (count < 0) throw std::bad_array_new_length();
        P.reset(new (std::nothrow) T*[static_cast<std::size_t>(count)]());
        L.reset(new (std::nothrow) int[static_cast<std::size_t>(count)]());
    }
    bool ok() const { return P != nullptr && L != nullptr; }
};

}  // namespace

namespace detail {

bool host_tables_fit(std::size_t bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return true;  // unknown: the allocation itself decides
    return bytes / static_cast<std::size_t>(page) < static_cast<std::size_t>(pages);
}

}  // namespace detail

template <class T>
int curarray_device_new(curarray<T>* a) {
    static_assert(sizeof(curarray_image<T>) == sizeof(curarray<T>), "curarray image layout");
    if (a == nullptr) return curarray_null;
    // A mirror that cannot be released stays, with its code: building over it would lose it.
    if (a->device_copy != nullptr && curarray_device_delete(a) == curarray_unreadable) return curarray_unreadable;
    if (a->count > 0 && (a->lengths == nullptr || a->host_data == nullptr || a->device_data == nullptr)) {
        return curarray_no_memory;
    }
    cudaGetDevice(&a->device_id);
    curarray_image<T> S{a->device_id, nullptr, a->count, nullptr, nullptr, nullptr};
    // Any failed step leaves a mirror that a kernel cannot use (missing tables or buffers, or a
    // structure never written): everything made so far is released and the array has no mirror.
    // The failed call's error stays pending for the caller.
    bool ok = cuda_ok(cudaMalloc(reinterpret_cast<void**>(&S.lengths), bytes_of<int>(a->count)));
    ok = ok && cuda_ok(cudaMemcpy(S.lengths, a->lengths, bytes_of<int>(a->count), cudaMemcpyHostToDevice));
    for (int j = 0; j < a->count; ++j) {
        cudaFree(a->device_data[j]);
        a->device_data[j] = nullptr;
        if (ok && a->lengths[j] > 0) {
            ok = cuda_ok(cudaMalloc(reinterpret_cast<void**>(&a->device_data[j]), bytes_of<T>(a->lengths[j])));
            if (ok && a->host_data[j] != nullptr) {
                ok = cuda_ok(cudaMemcpy(a->device_data[j], a->host_data[j], bytes_of<T>(a->lengths[j]),
                                        cudaMemcpyHostToDevice));
            }
        }
    }
    ok = ok && cuda_ok(cudaMalloc(reinterpret_cast<void**>(&S.device_data), bytes_of<T*>(a->count)));
    ok = ok && cuda_ok(cudaMemcpy(S.device_data, a->device_data, bytes_of<T*>(a->count), cudaMemcpyHostToDevice));
    ok = ok && cuda_ok(cudaMalloc(reinterpret_cast<void**>(&a->device_copy), sizeof(curarray<T>)));
    ok = ok && cuda_ok(cudaMemcpy(a->device_copy, &S, sizeof S, cudaMemcpyHostToDevice));
    if (ok) return curarray_ok;
    for (int j = 0; j < a->count; ++j) {
        cudaFree(a->device_data[j]);
        a->device_data[j] = nullptr;
    }
    cudaFree(S.lengths);
    cudaFree(S.device_data);
    cudaFree(a->device_copy);
    a->device_copy = nullptr;
    a->device_id = -1;
    return curarray_mirror_failed;
}

template <class T>
int curarray_push(curarray<T>* a) {
    if (a == nullptr) return curarray_null;
    if (a->device_copy == nullptr) return curarray_no_mirror;
    const device_scope scope(a->device_id);
    cudaError_t err = cudaSuccess;
    curarray_image<T> S = read_copy(a, &err);
    scratch_tables<T> t(a->count);
    if (!t.ok()) return curarray_no_memory;
    if (err == cudaSuccess) err = cudaMemcpy(t.P.get(), S.device_data, bytes_of<T*>(a->count), cudaMemcpyDeviceToHost);
    if (err == cudaSuccess) err = cudaMemcpy(t.L.get(), S.lengths, bytes_of<int>(a->count), cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        // Without the device's tables the buffers it lists are unknown: change nothing.
        cuda_errortrap("curarray_push cuda error:");
        return curarray_runtime_error;
    }
    // A sub-array whose length or buffer changed gets a new device buffer. The buffers it replaces
    // are freed only once the device's tables list the new ones, so that the mirror a kernel sees
    // never names freed memory; a buffer that cannot be allocated leaves that sub-array's device
    // side as it was (a later push tries again). If the tables cannot be written, the device keeps
    // its old buffers and the new ones are freed.
    const std::size_t count = static_cast<std::size_t>(a->count);
    const std::unique_ptr<T*[]> old_buffer(new (std::nothrow) T*[count]());
    const std::unique_ptr<int[]> old_length(new (std::nothrow) int[count]());
    const std::unique_ptr<bool[]> replaced(new (std::nothrow) bool[count]());
    if (old_buffer == nullptr || old_length == nullptr || replaced == nullptr) return curarray_no_memory;
    for (std::size_t j = 0; j < count; ++j) {
        old_buffer[j] = t.P[j];
        old_length[j] = t.L[j];
        if (a->lengths[j] != t.L[j] || a->device_data[j] != t.P[j]) {
            T* fresh = nullptr;
            const int length = a->lengths[j] > 0 ? a->lengths[j] : 0;
            if (length == 0 || cuda_ok(cudaMalloc(reinterpret_cast<void**>(&fresh), bytes_of<T>(length)))) {
                replaced[j] = true;
                t.P[j] = fresh;
                t.L[j] = length;
            }
            a->device_data[j] = t.P[j];
        }
        if (t.L[j] > 0 && t.L[j] == a->lengths[j] && a->host_data[j] != nullptr) {
            cudaMemcpy(t.P[j], a->host_data[j], bytes_of<T>(t.L[j]), cudaMemcpyHostToDevice);
        }
    }
    S.device_id = a->device_id;
    S.device_copy = nullptr;
    S.count = a->count;
    S.host_data = nullptr;
    const bool tables = cuda_ok(cudaMemcpy(S.lengths, t.L.get(), bytes_of<int>(a->count), cudaMemcpyHostToDevice)) &&
                        cuda_ok(cudaMemcpy(S.device_data, t.P.get(), bytes_of<T*>(a->count), cudaMemcpyHostToDevice));
    if (!tables) {
        cudaMemcpy(S.lengths, old_length.get(), bytes_of<int>(a->count), cudaMemcpyHostToDevice);
        cudaMemcpy(S.device_data, old_buffer.get(), bytes_of<T*>(a->count), cudaMemcpyHostToDevice);
    }
    for (std::size_t j = 0; j < count; ++j) {
        if (!replaced[j]) continue;
        if (tables) {
            cudaFree(old_buffer[j]);
        } else {
            cudaFree(t.P[j]);
            a->device_data[j] = old_buffer[j];
        }
    }
    cudaMemcpy(a->device_copy, &S, sizeof S, cudaMemcpyHostToDevice);
    return cuda_errortrap("curarray_push cuda error:") ? curarray_runtime_error : curarray_ok;
}

template <class T>
int curarray_pull(curarray<T>* a) {
    if (a == nullptr) return curarray_null;
    if (a->device_copy == nullptr) return curarray_no_mirror;
    const device_scope scope(a->device_id);
    bool trapped = cuda_errortrap("dbg1");
    cudaError_t err = cudaSuccess;
    const curarray_image<T> S = read_copy(a, &err);
    scratch_tables<T> t(a->count);
    trapped = cuda_errortrap("dbg2") || trapped;
    if (!t.ok()) return curarray_no_memory;
    if (err != cudaSuccess) return curarray_runtime_error;  // nothing to adopt from an unread copy
    const cudaError_t got_p = cudaMemcpy(t.P.get(), S.device_data, bytes_of<T*>(a->count), cudaMemcpyDeviceToHost);
    const cudaError_t got_l = cudaMemcpy(t.L.get(), S.lengths, bytes_of<int>(a->count), cudaMemcpyDeviceToHost);
    trapped = cuda_errortrap("dbg3") || trapped;
    if (got_p != cudaSuccess || got_l != cudaSuccess) return curarray_runtime_error;
    for (int j = 0; j < a->count; ++j) {
        if (a->device_data[j] != t.P[j]) a->device_data[j] = t.P[j];
        if (t.L[j] != a->lengths[j]) {
            delete[] a->host_data[j];
            a->host_data[j] = nullptr;
            if (t.L[j] <= 0) {
                a->lengths[j] = 0;
            } else {
                a->host_data[j] = new (std::nothrow) T[static_cast<std::size_t>(t.L[j])]();
                a->lengths[j] = t.L[j];
            }
        }
        if (a->host_data[j] != nullptr && a->device_data[j] != nullptr) {
            cudaMemcpy(a->host_data[j], a->device_data[j], bytes_of<T>(t.L[j]), cudaMemcpyDeviceToHost);
            char text[50];
            std::snprintf(text, sizeof text, "%d dbg %d", j, a->lengths[j]);
            trapped = cuda_errortrap(text) || trapped;
        }
    }
    return trapped ? curarray_runtime_error : curarray_ok;
}

template <class T>
int curarray_device_delete(curarray<T>* a) {
    if (a == nullptr || a->device_copy == nullptr) return curarray_ok;
    const device_scope scope(a->device_id);
    cudaError_t err = cudaSuccess;
    const curarray_image<T> S = read_copy(a, &err);
    // Without the copy the device tables' addresses are unknown: keep everything for a later try.
    if (err != cudaSuccess) return curarray_unreadable;
    for (int j = 0; j < a->count; ++j) {
        if (a->device_data[j] != nullptr) {
            cudaFree(a->device_data[j]);
            a->device_data[j] = nullptr;
        }
    }
    cudaFree(S.device_data);
    cudaFree(S.lengths);
    cudaFree(a->device_copy);
    a->device_id = -1;
    a->device_copy = nullptr;
    return curarray_ok;
}

template class curarray<int>;
template int curarray_device_new<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);

__global__ void test_vokcurarray1_kf1(curarray<int>* d) {
    grid_stride(d->count, [&](int i) {
        int* values = d->device_data[i];
        for (int k = 0; k < d->lengths[i]; ++k) values[k] = k;
    });
}

int test_vokcurarray1() {
    std::puts("test_vokcurarray1:");
    int device = 0;
    cudaGetDevice(&device);
    curarray<int>* q = new (std::nothrow) curarray<int>();
    if (q == nullptr) {
        std::printf("debug error trap 1: %s\n", cudaGetErrorString(cudaErrorMemoryAllocation));
        return 1;
    }
    q->device_id = device;
    q->allocate(100);
    curarray_device_new(q);
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));
    for (int j = 0; j < q->count; ++j) q->resize(j, 5);
    curarray_push(q);
    curarray_pull(q);
    cuda_errortrap("debug: error trap 2");
    for (int j = 0; j < 5 && j < q->count; ++j) std::printf("array[%d], size %d\n", j, q->lengths[j]);
    for (int j = 0; j < q->count; ++j) {
        q->resize(j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(q);
    curarray_pull(q);
    // No synchronisation of its own: the blocking copies of the pull wait for the kernel.
    if (q->device_copy != nullptr) launch_grid_stride(test_vokcurarray1_kf1, 128, 1, q->device_copy);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(q);
    cuda_errortrap("debug: error trap pull2");
    for (int j = 0; j < 5 && j < q->count; ++j) std::printf("array[%d], size %d\n", j, q->lengths[j]);
    int current = 0;
    cudaGetDevice(&current);
    cudaSetDevice(q->device_id);
    delete q;
    cudaSetDevice(current);
    return cuda_errortrap("debug: error trap 3") ? 1 : 0;
}

}  // namespace vokcuda
