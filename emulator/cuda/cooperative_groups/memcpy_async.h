// cooperative_groups::memcpy_async, wait and wait_prior: a copy that the threads of a group make
// together, typically from global into shared memory, waited for by the whole group.
//
// On a GPU the copy goes on in the background until the group waits for it. Here each thread of
// the group copies its own slice of the bytes at the call, and wait is the group's barrier: once
// every thread has passed it, every slice is in place, which is what a GPU promises after the
// wait. wait_prior<N> (the copies but the last N) waits for all of them, which includes those.
// Like every collective, the call is made by all threads of the group with the same arguments.
#ifndef VOKCUEMU_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
#define VOKCUEMU_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H

#include <cstddef>
#include <cstring>

#include "../cooperative_groups.h"

namespace cooperative_groups {

namespace detail {

// The calling thread's share of `bytes`: consecutive slices in order of rank.
template <class Group>
inline void copy_share(const Group& group, void* dst, const void* src, std::size_t bytes) {
    const std::size_t n = static_cast<std::size_t>(existing_threads(group));
    const std::size_t rank = static_cast<std::size_t>(group.thread_rank());
    const std::size_t share = bytes / n + (bytes % n != 0 ? 1 : 0);
    const std::size_t begin = rank * share < bytes ? rank * share : bytes;
    const std::size_t end = bytes - begin > share ? begin + share : bytes;
    if (end > begin) std::memcpy(static_cast<char*>(dst) + begin, static_cast<const char*>(src) + begin, end - begin);
}

}  // namespace detail

// Copies `bytes` bytes from src to dst.
template <class Group, class T>
inline void memcpy_async(const Group& group, T* dst, const T* src, std::size_t bytes) {
    detail::copy_share(group, dst, src, bytes);
}

// Copies the smaller of dst_count and src_count elements.
template <class Group, class T>
inline void memcpy_async(const Group& group, T* dst, std::size_t dst_count, const T* src, std::size_t src_count) {
    detail::copy_share(group, dst, src, (dst_count < src_count ? dst_count : src_count) * sizeof(T));
}

template <class Group>
inline void wait(const Group& group) {
    group.sync();
}

template <unsigned int NumStages, class Group>
inline void wait_prior(const Group& group) {
    group.sync();
}

}  // namespace cooperative_groups

#endif  // VOKCUEMU_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
