// A table of live handles (streams, events) with what each names. Handles are numbers drawn from
// next_handle, never addresses of objects that memory reuse could bring back, so a destroyed
// handle stays invalid.
#ifndef VOKCUEMU_SRC_HANDLES_HPP
#define VOKCUEMU_SRC_HANDLES_HPP

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

#include "state.hpp"

namespace vokcuemu {
namespace detail {

// Info has an `int device` member: the device the handle was created on.
template <class Info>
class handle_table {
public:
    std::uintptr_t add(const Info& info) {
        const std::uintptr_t handle = next_handle();
        std::lock_guard<std::mutex> lock(mu_);
        live_.emplace(handle, info);
        return handle;
    }

    bool find(const void* handle, Info& info) const {
        std::lock_guard<std::mutex> lock(mu_);
        const auto it = live_.find(key(handle));
        if (it == live_.end()) return false;
        info = it->second;
        return true;
    }

    // Runs change(info) on the handle's entry under the lock and returns what it returns;
    // missing for a handle that names nothing live.
    template <class Change>
    cudaError_t update(const void* handle, cudaError_t missing, Change&& change) {
        std::lock_guard<std::mutex> lock(mu_);
        const auto it = live_.find(key(handle));
        return it == live_.end() ? missing : change(it->second);
    }

    bool erase(const void* handle) {
        std::lock_guard<std::mutex> lock(mu_);
        return live_.erase(key(handle)) > 0;
    }

    void drop_device(int device) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = live_.begin(); it != live_.end();) {
            it = it->second.device == device ? live_.erase(it) : std::next(it);
        }
    }

private:
    static std::uintptr_t key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

    mutable std::mutex mu_;
    std::map<std::uintptr_t, Info> live_;
};

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_HANDLES_HPP
