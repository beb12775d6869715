// Cooperative groups of device code: the thread block, the grid, tiles of a warp, the coalesced
// threads of a warp, and groups of a size known at run time.
//
// The groups are plain values over the engine's barriers and warp functions: a tile is its lanes'
// mask within the warp and the calling thread's place in it, and every collective of a tile is the
// warp function with that mask (and the tile's size as the width of shuffles). Misuse that a GPU
// leaves undefined, such as tiling a block whose size is not a multiple of the tile's, is reported
// as a device-side trap.
#ifndef VOKCUEMU_COOPERATIVE_GROUPS_H
#define VOKCUEMU_COOPERATIVE_GROUPS_H

#include <vokcuemu/runtime.hpp>

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace cooperative_groups {

namespace detail {

inline unsigned int block_rank() { return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z); }
inline unsigned int block_threads() { return blockDim.x * blockDim.y * blockDim.z; }
inline unsigned long long grid_block_rank() {
    return blockIdx.x + static_cast<unsigned long long>(gridDim.x) * (blockIdx.y + static_cast<unsigned long long>(gridDim.y) * blockIdx.z);
}
inline unsigned long long grid_blocks() { return static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z; }
// The calling thread's lane: warps are 32 consecutive threads of the block.
inline unsigned int lane() { return block_rank() % 32u; }
constexpr bool valid_tile_size(unsigned int n) { return n >= 1 && n <= 32 && (n & (n - 1)) == 0; }
// The lanes of the tile of n (a power of two up to 32) that holds `lane`.
constexpr unsigned int tile_mask(unsigned int n, unsigned int lane) {
    return n == 32 ? 0xffffffffu : ((1u << n) - 1u) << (lane & ~(n - 1u));
}
// Lanes of `mask` below `lane`.
inline unsigned int rank_in(unsigned int mask, unsigned int lane) { return __popc(mask & ((1u << lane) - 1u)); }
// The lane of the rank-th set bit of mask (rank < popc(mask)).
inline int lane_of(unsigned int mask, unsigned int rank) {
    for (; rank > 0; --rank) mask &= mask - 1u;
    return __ffs(static_cast<int>(mask)) - 1;
}
// The bits of `bits` at the lanes of mask, packed in rank order.
inline unsigned int pack(unsigned int bits, unsigned int mask) {
    unsigned int out = 0;
    for (unsigned int rank = 0; mask != 0; ++rank, mask &= mask - 1u) {
        if ((bits & mask & (0u - mask)) != 0) out |= 1u << rank;
    }
    return out;
}

[[noreturn]] inline void fail(const char* what) { vokcuemu::detail::device_fail(what); }

// A shuffle of any trivially copyable value: the warp functions' own types directly, others one
// 32-bit word at a time.
template <class T>
constexpr bool shuffled_directly =
    std::is_same<T, int>::value || std::is_same<T, unsigned int>::value || std::is_same<T, long>::value ||
    std::is_same<T, unsigned long>::value || std::is_same<T, long long>::value ||
    std::is_same<T, unsigned long long>::value || std::is_same<T, float>::value || std::is_same<T, double>::value;

template <class T, class Shuffle>
inline T shuffle(const T& value, Shuffle&& shuffle_word) {
    if constexpr (shuffled_directly<T>) {
        return shuffle_word(value);
    } else if constexpr (std::is_integral<T>::value && sizeof(T) < sizeof(int)) {
        return static_cast<T>(shuffle_word(static_cast<int>(value)));
    } else {
        static_assert(std::is_trivially_copyable<T>::value, "group shuffles move trivially copyable values");
        constexpr std::size_t words = (sizeof(T) + 3) / 4;
        unsigned int w[words] = {};
        std::memcpy(w, &value, sizeof(T));
        for (unsigned int& word : w) word = shuffle_word(word);
        T out = value;
        std::memcpy(&out, w, sizeof(T));
        return out;
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// thread_group: any group, its kind known at run time
// ---------------------------------------------------------------------------------------------
class thread_group {
public:
    void sync() const {
        switch (kind_) {
            case kind::block: __syncthreads(); break;
            case kind::grid: grid_sync(); break;
            case kind::lanes: __syncwarp(mask_); break;
        }
    }
    unsigned long long num_threads() const {
        switch (kind_) {
            case kind::block: return detail::block_threads();
            case kind::grid: return detail::grid_blocks() * detail::block_threads();
            case kind::lanes: break;
        }
        return size_;
    }
    unsigned long long size() const { return num_threads(); }
    unsigned long long thread_rank() const {
        switch (kind_) {
            case kind::block: return detail::block_rank();
            case kind::grid: return detail::grid_block_rank() * detail::block_threads() + detail::block_rank();
            case kind::lanes: break;
        }
        return rank_;
    }
    // A grid group is valid only in a cooperative launch.
    bool is_valid() const { return kind_ != kind::grid || vokcuemu::detail::in_cooperative_launch(); }

protected:
    // block and grid read the built-in variables; lanes is a set of lanes of one warp (a tile or
    // coalesced threads), with the caller's rank among them and their count.
    enum class kind : unsigned char { block, grid, lanes };
    explicit thread_group(kind k, unsigned int mask = 0, unsigned int rank = 0, unsigned int size = 0,
                          unsigned int meta_rank = 0, unsigned int meta_size = 1)
        : kind_(k), mask_(mask), rank_(rank), size_(size), meta_rank_(meta_rank), meta_size_(meta_size) {}

    static void grid_sync() { vokcuemu::detail::grid_sync(); }

    kind kind_;
    unsigned int mask_;
    unsigned int rank_;
    unsigned int size_;
    unsigned int meta_rank_;
    unsigned int meta_size_;

    friend thread_group tiled_partition(const thread_group& parent, unsigned int tile_size);
};

// ---------------------------------------------------------------------------------------------
// thread_block and grid_group
// ---------------------------------------------------------------------------------------------
class thread_block : public thread_group {
public:
    void sync() const { __syncthreads(); }
    unsigned int thread_rank() const { return detail::block_rank(); }
    unsigned int num_threads() const { return detail::block_threads(); }
    unsigned int size() const { return num_threads(); }
    dim3 group_index() const { return dim3(blockIdx); }
    dim3 thread_index() const { return dim3(threadIdx); }
    dim3 dim_threads() const { return blockDim; }
    dim3 group_dim() const { return blockDim; }
    bool is_valid() const { return true; }

private:
    thread_block() : thread_group(kind::block) {}
    friend thread_block this_thread_block();
};

inline thread_block this_thread_block() { return thread_block(); }

class grid_group : public thread_group {
public:
    void sync() const { grid_sync(); }
    unsigned long long thread_rank() const { return thread_group::thread_rank(); }
    unsigned long long num_threads() const { return thread_group::num_threads(); }
    unsigned long long size() const { return num_threads(); }
    unsigned long long block_rank() const { return detail::grid_block_rank(); }
    unsigned long long num_blocks() const { return detail::grid_blocks(); }
    dim3 block_index() const { return dim3(blockIdx); }
    dim3 dim_blocks() const { return gridDim; }
    dim3 dim_threads() const { return blockDim; }
    dim3 group_dim() const { return gridDim; }
    bool is_valid() const { return vokcuemu::detail::in_cooperative_launch(); }

private:
    grid_group() : thread_group(kind::grid) {}
    friend grid_group this_grid();
};

inline grid_group this_grid() { return grid_group(); }

// ---------------------------------------------------------------------------------------------
// thread_block_tile<Size>: Size consecutive lanes of a warp, Size a power of two up to 32
// ---------------------------------------------------------------------------------------------
template <unsigned int Size, class Parent = void>
class thread_block_tile;

template <unsigned int Size>
class thread_block_tile<Size, void> : public thread_group {
    static_assert(detail::valid_tile_size(Size), "thread_block_tile<Size>: Size is a power of two up to 32");

public:
    static constexpr unsigned int num_threads() { return Size; }
    static constexpr unsigned int size() { return Size; }
    unsigned int thread_rank() const { return rank_; }
    unsigned int meta_group_rank() const { return meta_rank_; }
    unsigned int meta_group_size() const { return meta_size_; }
    bool is_valid() const { return true; }
    void sync() const { __syncwarp(mask_); }

    template <class T>
    T shfl(T var, unsigned int src_rank) const {
        return detail::shuffle(var, [&](auto v) { return __shfl_sync(mask_, v, static_cast<int>(src_rank), Size); });
    }
    template <class T>
    T shfl_up(T var, unsigned int delta) const {
        return detail::shuffle(var, [&](auto v) { return __shfl_up_sync(mask_, v, delta, Size); });
    }
    template <class T>
    T shfl_down(T var, unsigned int delta) const {
        return detail::shuffle(var, [&](auto v) { return __shfl_down_sync(mask_, v, delta, Size); });
    }
    template <class T>
    T shfl_xor(T var, unsigned int lane_mask) const {
        return detail::shuffle(var, [&](auto v) { return __shfl_xor_sync(mask_, v, static_cast<int>(lane_mask), Size); });
    }
    int any(int predicate) const { return __any_sync(mask_, predicate); }
    int all(int predicate) const { return __all_sync(mask_, predicate); }
    // Bit r is the predicate of the tile's thread of rank r.
    unsigned int ballot(int predicate) const { return (__ballot_sync(mask_, predicate) & mask_) >> first_lane(); }
    template <class T>
    unsigned int match_any(T value) const {
        return (__match_any_sync(mask_, value) & mask_) >> first_lane();
    }
    template <class T>
    unsigned int match_all(T value, int& predicate) const {
        return (__match_all_sync(mask_, value, &predicate) & mask_) >> first_lane();
    }

protected:
    thread_block_tile(unsigned int lane, unsigned int meta_rank, unsigned int meta_size)
        : thread_group(kind::lanes, detail::tile_mask(Size, lane), lane % Size, Size, meta_rank, meta_size) {}
    unsigned int first_lane() const { return static_cast<unsigned int>(__ffs(static_cast<int>(mask_)) - 1); }
    unsigned int lane() const { return first_lane() + rank_; }

    template <unsigned int N, unsigned int M, class P>
    friend thread_block_tile<N, thread_block_tile<M, P>> tiled_partition(const thread_block_tile<M, P>& parent);
};

// The tile as tiled_partition returns it, which converts to the plain thread_block_tile<Size>.
template <unsigned int Size, class Parent>
class thread_block_tile : public thread_block_tile<Size, void> {
    thread_block_tile(unsigned int lane, unsigned int meta_rank, unsigned int meta_size)
        : thread_block_tile<Size, void>(lane, meta_rank, meta_size) {}

    template <unsigned int N>
    friend thread_block_tile<N, thread_block> tiled_partition(const thread_block& parent);
    template <unsigned int N, unsigned int M, class P>
    friend thread_block_tile<N, thread_block_tile<M, P>> tiled_partition(const thread_block_tile<M, P>& parent);
    friend thread_block_tile<1, void> this_thread();
};

// The block cut into tiles of Size threads in order of thread rank; the block's size must be a
// multiple of Size.
template <unsigned int Size>
thread_block_tile<Size, thread_block> tiled_partition(const thread_block& parent) {
    const unsigned int threads = parent.num_threads();
    if (threads % Size != 0) detail::fail("tiled_partition: the block's size is not a multiple of the tile's");
    const unsigned int rank = parent.thread_rank();
    return thread_block_tile<Size, thread_block>(rank % 32u, rank / Size, (threads + Size - 1) / Size);
}

// A tile cut into smaller tiles.
template <unsigned int Size, unsigned int ParentSize, class P>
thread_block_tile<Size, thread_block_tile<ParentSize, P>> tiled_partition(const thread_block_tile<ParentSize, P>& parent) {
    static_assert(Size <= ParentSize, "tiled_partition: a tile is cut into tiles no larger than itself");
    return thread_block_tile<Size, thread_block_tile<ParentSize, P>>(parent.lane(), parent.thread_rank() / Size,
                                                                     ParentSize / Size);
}

// The calling thread alone.
inline thread_block_tile<1, void> this_thread() { return thread_block_tile<1, thread_block>(detail::lane(), 0, 1); }

// ---------------------------------------------------------------------------------------------
// coalesced_group: the threads of the warp that are active together at the call
// ---------------------------------------------------------------------------------------------
class coalesced_group : public thread_group {
public:
    unsigned int num_threads() const { return size_; }
    unsigned int size() const { return size_; }
    unsigned int thread_rank() const { return rank_; }
    unsigned int meta_group_rank() const { return 0; }
    unsigned int meta_group_size() const { return 1; }
    bool is_valid() const { return true; }
    void sync() const { __syncwarp(mask_); }

    template <class T>
    T shfl(T var, unsigned int src_rank) const {
        return shuffle_from(var, detail::lane_of(mask_, src_rank < size_ ? src_rank : rank_));
    }
    // Ranks below delta (above size - 1 - delta) keep their own value.
    template <class T>
    T shfl_up(T var, unsigned int delta) const {
        return shuffle_from(var, detail::lane_of(mask_, rank_ >= delta ? rank_ - delta : rank_));
    }
    template <class T>
    T shfl_down(T var, unsigned int delta) const {
        return shuffle_from(var, detail::lane_of(mask_, delta < size_ - rank_ ? rank_ + delta : rank_));
    }
    int any(int predicate) const { return __any_sync(mask_, predicate); }
    int all(int predicate) const { return __all_sync(mask_, predicate); }
    // Bit r is the predicate of the group's thread of rank r.
    unsigned int ballot(int predicate) const { return detail::pack(__ballot_sync(mask_, predicate), mask_); }
    template <class T>
    unsigned int match_any(T value) const {
        return detail::pack(__match_any_sync(mask_, value), mask_);
    }
    template <class T>
    unsigned int match_all(T value, int& predicate) const {
        return detail::pack(__match_all_sync(mask_, value, &predicate), mask_);
    }

private:
    explicit coalesced_group(unsigned int mask)
        : thread_group(kind::lanes, mask, detail::rank_in(mask, detail::lane()),
                       static_cast<unsigned int>(__popc(mask))) {}
    template <class T>
    T shuffle_from(T var, int src_lane) const {
        return detail::shuffle(var, [&](auto v) { return __shfl_sync(mask_, v, src_lane, 32); });
    }
    friend coalesced_group coalesced_threads(unsigned int line);
};

// Always inlined and given the caller's line, as __activemask is: each call is a call site of its
// own.
inline __attribute__((always_inline)) coalesced_group coalesced_threads(unsigned int line = __builtin_LINE()) {
    return coalesced_group(__activemask(line));
}

// ---------------------------------------------------------------------------------------------
// Groups of a size known at run time
// ---------------------------------------------------------------------------------------------

// The parent cut into groups of tile_size threads (a power of two up to 32) in order of rank: a
// block, whose size must be a multiple of tile_size, into tiles; a tile or coalesced threads into
// groups of consecutive ranks, the last of which may be smaller.
inline thread_group tiled_partition(const thread_group& parent, unsigned int tile_size) {
    using kind = thread_group::kind;
    if (!detail::valid_tile_size(tile_size)) detail::fail("tiled_partition: the tile size is a power of two up to 32");
    if (parent.kind_ == kind::grid) detail::fail("tiled_partition: a grid group is not cut into tiles");
    const unsigned int parent_size = static_cast<unsigned int>(parent.num_threads());
    const unsigned int rank = static_cast<unsigned int>(parent.thread_rank());
    const unsigned int meta_rank = rank / tile_size;
    const unsigned int meta_size = (parent_size + tile_size - 1) / tile_size;
    if (parent.kind_ == kind::block) {
        if (parent_size % tile_size != 0) detail::fail("tiled_partition: the block's size is not a multiple of the tile's");
        return thread_group(kind::lanes, detail::tile_mask(tile_size, detail::lane()), rank % tile_size, tile_size,
                            meta_rank, meta_size);
    }
    unsigned int mask = 0;
    const unsigned int first = meta_rank * tile_size;
    const unsigned int count = parent_size - first < tile_size ? parent_size - first : tile_size;
    for (unsigned int r = first; r < first + count; ++r) mask |= 1u << detail::lane_of(parent.mask_, r);
    return thread_group(kind::lanes, mask, rank - first, count, meta_rank, meta_size);
}
inline thread_group tiled_partition(const thread_block& parent, unsigned int tile_size) {
    return tiled_partition(static_cast<const thread_group&>(parent), tile_size);
}

// ---------------------------------------------------------------------------------------------
// Free forms
// ---------------------------------------------------------------------------------------------
template <class Group>
inline void sync(const Group& group) {
    group.sync();
}
template <class Group>
inline auto thread_rank(const Group& group) {
    return group.thread_rank();
}
template <class Group>
inline auto num_threads(const Group& group) {
    return group.num_threads();
}

}  // namespace cooperative_groups

#endif  // VOKCUEMU_COOPERATIVE_GROUPS_H
