// Cooperative groups of device code: the thread block, the grid, tiles of a warp, the coalesced
// threads of a warp, and groups of a size known at run time.
//
// The groups are plain values over the engine's barriers and warp functions: a tile is its lanes'
// mask within the warp and the calling thread's place in it, and every collective of a tile is the
// warp function with that mask (and the tile's size as the width of shuffles); tiles wider than a
// warp exchange through per-block memory. Misuse that a GPU leaves undefined, such as the grid's
// barrier outside a cooperative launch, is reported as a device-side trap.
#ifndef VOKCUEMU_COOPERATIVE_GROUPS_H
#define VOKCUEMU_COOPERATIVE_GROUPS_H
#define _COOPERATIVE_GROUPS_H_  // the toolkit's guard, which programs test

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

// The lanes of a group, and a coalesced group of given lanes, for the partitions of a group.
struct partition_access;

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
    friend struct detail::partition_access;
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
// thread_block_tile<Size>: Size consecutive threads of the block, Size a power of two up to 1024.
// Tiles up to 32 are lanes of a warp, their collectives the warp functions; wider ones span
// warps, and their collectives go through per-block scratch memory and a barrier of the tile's
// threads. Where the block's size is not a multiple of Size, the last tile holds the threads that
// exist (as on a GPU): its size stays Size, its collectives involve the threads it has.
// ---------------------------------------------------------------------------------------------

// The memory a GPU of compute capability below 8.0 needs for tiles wider than a warp. The host
// backend keeps what those tiles exchange per block in flight anyway, so the memory is accepted
// for the API's sake and not used.
template <unsigned int MaxBlockSize = 1024>
struct block_tile_memory {
    static_assert(MaxBlockSize >= 1 && MaxBlockSize <= 1024, "block_tile_memory: at most 1024 threads");
    unsigned char reserved[8];
};

template <unsigned int MaxBlockSize>
inline thread_block this_thread_block(block_tile_memory<MaxBlockSize>&) {
    return this_thread_block();
}

namespace detail {

constexpr bool valid_wide_tile_size(unsigned int n) { return n > 32 && n <= 1024 && (n & (n - 1)) == 0; }

// The lanes of the calling thread's warp that exist: the last warp of a block whose size is not a
// multiple of 32 has fewer.
inline unsigned int existing_lanes() {
    const unsigned int rank = block_rank();
    const unsigned int left = block_threads() - (rank - rank % 32u);
    return left >= 32 ? 0xffffffffu : (1u << left) - 1u;
}

// What the threads of a wide tile exchange, one set per block in flight (thread-local, as
// __shared__ is): a barrier per tile and a slot of each thread's value.
struct wide_tile_scratch {
    static constexpr unsigned int slot_bytes = 16;
    unsigned int arrived[32];
    unsigned int generation[32];
    alignas(16) unsigned char slots[1024][slot_bytes];
};
inline wide_tile_scratch& wide_scratch() {
    static thread_local wide_tile_scratch s{};
    return s;
}

// Waits until the `count` threads of tile `tile` have arrived; the threads of a block share one
// host thread, so plain counters serve, with the others run at each yield point.
inline void wide_tile_sync(unsigned int tile, unsigned int count, bool whole_block) {
    if (whole_block) {
        __syncthreads();
        return;
    }
    wide_tile_scratch& s = wide_scratch();
    const unsigned int generation = s.generation[tile];
    if (++s.arrived[tile] == count) {
        s.arrived[tile] = 0;
        s.generation[tile] = generation + 1;
        return;
    }
    while (*static_cast<volatile unsigned int*>(&s.generation[tile]) == generation) vokcuemu::detail::yield_point();
}

// What every tile answers alike: its size stays Size in a last tile that holds fewer threads.
template <unsigned int Size>
class tile_common : public thread_group {
public:
    static constexpr unsigned int num_threads() { return Size; }
    static constexpr unsigned int size() { return Size; }
    unsigned int thread_rank() const { return rank_; }
    unsigned int meta_group_rank() const { return meta_rank_; }
    unsigned int meta_group_size() const { return meta_size_; }
    bool is_valid() const { return true; }

protected:
    using thread_group::thread_group;
};

template <unsigned int Size>
class warp_tile : public tile_common<Size> {
    using thread_group::mask_;
    using thread_group::rank_;

public:
    void sync() const { __syncwarp(collective_mask()); }

    template <class T>
    T shfl(T var, unsigned int src_rank) const {
        return shuffle(var, [&](auto v) { return __shfl_sync(collective_mask(), v, static_cast<int>(src_rank), Size); });
    }
    template <class T>
    T shfl_up(T var, unsigned int delta) const {
        return shuffle(var, [&](auto v) { return __shfl_up_sync(collective_mask(), v, delta, Size); });
    }
    template <class T>
    T shfl_down(T var, unsigned int delta) const {
        return shuffle(var, [&](auto v) { return __shfl_down_sync(collective_mask(), v, delta, Size); });
    }
    template <class T>
    T shfl_xor(T var, unsigned int lane_mask) const {
        return shuffle(var, [&](auto v) { return __shfl_xor_sync(collective_mask(), v, static_cast<int>(lane_mask), Size); });
    }
    int any(int predicate) const { return static_cast<int>(vote(vokcuemu::detail::warp_any, predicate)); }
    int all(int predicate) const { return static_cast<int>(vote(vokcuemu::detail::warp_all, predicate)); }
    // Bit r is the predicate of the tile's thread of rank r.
    unsigned int ballot(int predicate) const {
        return (static_cast<unsigned int>(vote(vokcuemu::detail::warp_ballot, predicate)) & mask_) >> first_lane();
    }
    template <class T>
    unsigned int match_any(T value) const {
        return (__match_any_sync(collective_mask(), value) & mask_) >> first_lane();
    }
    template <class T>
    unsigned int match_all(T value, int& predicate) const {
        return (__match_all_sync(collective_mask(), value, &predicate) & mask_) >> first_lane();
    }

protected:
    // `lanes`: the lanes of the warp the tile may hold (all, or its parent tile's).
    warp_tile(unsigned int lane, unsigned int lanes, unsigned int meta_rank, unsigned int meta_size)
        : tile_common<Size>(thread_group::kind::lanes, tile_mask(Size, lane) & lanes, lane % Size,
                            static_cast<unsigned int>(__popc(tile_mask(Size, lane) & lanes)), meta_rank, meta_size) {}
    unsigned int first_lane() const { return static_cast<unsigned int>(__ffs(static_cast<int>(mask_)) - 1); }
    // A tile of the whole warp names every lane: the lanes a partial last warp lacks have not
    // arrived either way, and a constant mask lets the compiled block loops take the collective.
    unsigned int collective_mask() const { return Size == 32 ? 0xffffffffu : mask_; }
    // A vote of the tile's lanes; the width, which a vote does not use, tells the compiled block
    // loops the tile's size.
    unsigned long long vote(vokcuemu::detail::warp_op op, int predicate) const {
        return vokcuemu::detail::warp_collective(op, collective_mask(), predicate != 0, 0, Size);
    }
    unsigned int lane() const { return first_lane() + rank_; }
    unsigned int lanes() const { return mask_; }
};

template <unsigned int Size>
class wide_tile : public tile_common<Size> {
    using thread_group::meta_rank_;
    using thread_group::meta_size_;
    using thread_group::rank_;
    using thread_group::size_;

public:
    void sync() const { wide_tile_sync(meta_rank_, size_, meta_size_ == 1); }

    // The value of the thread of rank `src_rank` (its own where that thread does not exist).
    template <class T>
    T shfl(T var, unsigned int src_rank) const {
        return exchange(var, src_rank % Size);
    }
    template <class T>
    T shfl_up(T var, unsigned int delta) const {
        return exchange(var, rank_ >= delta ? rank_ - delta : rank_);
    }
    template <class T>
    T shfl_down(T var, unsigned int delta) const {
        return exchange(var, delta < Size - rank_ ? rank_ + delta : rank_);
    }
    template <class T>
    T shfl_xor(T var, unsigned int lane_mask) const {
        const unsigned int src = rank_ ^ lane_mask;
        return exchange(var, src < Size ? src : rank_);
    }
    int any(int predicate) const { return vote(predicate) != 0; }
    int all(int predicate) const { return vote(predicate) == size_; }

protected:
    wide_tile(unsigned int block_rank, unsigned int threads)
        : tile_common<Size>(thread_group::kind::lanes, 0, block_rank % Size,
                            threads - block_rank / Size * Size < Size ? threads - block_rank / Size * Size : Size,
                            block_rank / Size, (threads + Size - 1) / Size) {}

private:
    unsigned int first() const { return meta_rank_ * Size; }
    template <class T>
    T exchange(const T& var, unsigned int src) const {
        static_assert(std::is_trivially_copyable<T>::value && sizeof(T) <= wide_tile_scratch::slot_bytes,
                      "the shuffles of a tile wider than 32 move trivially copyable values of up to 16 bytes");
        wide_tile_scratch& s = wide_scratch();
        std::memcpy(s.slots[first() + rank_], &var, sizeof(T));
        sync();
        T out = var;
        if (src < size_) std::memcpy(&out, s.slots[first() + src], sizeof(T));
        sync();  // every value read before the slots serve again
        return out;
    }
    // The number of the tile's threads whose predicate holds.
    unsigned int vote(int predicate) const {
        const unsigned int one = predicate != 0 ? 1u : 0u;
        unsigned int count = 0;
        wide_tile_scratch& s = wide_scratch();
        std::memcpy(s.slots[first() + rank_], &one, sizeof one);
        sync();
        for (unsigned int r = 0; r < size_; ++r) {
            unsigned int v = 0;
            std::memcpy(&v, s.slots[first() + r], sizeof v);
            count += v;
        }
        sync();
        return count;
    }
};

template <unsigned int Size>
using tile_base = typename std::conditional<(Size <= 32), warp_tile<Size>, wide_tile<Size>>::type;

}  // namespace detail

template <unsigned int Size, class Parent = void>
class thread_block_tile;

template <unsigned int Size>
class thread_block_tile<Size, void> : public detail::tile_base<Size> {
    static_assert(detail::valid_tile_size(Size) || detail::valid_wide_tile_size(Size),
                  "thread_block_tile<Size>: Size is a power of two up to 1024");

protected:
    template <class... A>
    explicit thread_block_tile(A... a) : detail::tile_base<Size>(a...) {}

    template <unsigned int N, unsigned int M, class P>
    friend thread_block_tile<N, thread_block_tile<M, P>> tiled_partition(const thread_block_tile<M, P>& parent);
};

// The tile as tiled_partition returns it, which converts to the plain thread_block_tile<Size>.
template <unsigned int Size, class Parent>
class thread_block_tile : public thread_block_tile<Size, void> {
    template <class... A>
    explicit thread_block_tile(A... a) : thread_block_tile<Size, void>(a...) {}

    template <unsigned int N>
    friend thread_block_tile<N, thread_block> tiled_partition(const thread_block& parent);
    template <unsigned int N, unsigned int M, class P>
    friend thread_block_tile<N, thread_block_tile<M, P>> tiled_partition(const thread_block_tile<M, P>& parent);
    friend thread_block_tile<1, void> this_thread();
};

// The block cut into tiles of Size threads in order of thread rank.
template <unsigned int Size>
thread_block_tile<Size, thread_block> tiled_partition(const thread_block& parent) {
    const unsigned int threads = parent.num_threads();
    const unsigned int rank = parent.thread_rank();
    if constexpr (Size <= 32) {
        return thread_block_tile<Size, thread_block>(rank % 32u, detail::existing_lanes(), rank / Size,
                                                     (threads + Size - 1) / Size);
    } else {
        return thread_block_tile<Size, thread_block>(rank, threads);
    }
}

// A tile of a warp cut into smaller tiles.
template <unsigned int Size, unsigned int ParentSize, class P>
thread_block_tile<Size, thread_block_tile<ParentSize, P>> tiled_partition(const thread_block_tile<ParentSize, P>& parent) {
    static_assert(Size <= ParentSize && ParentSize <= 32, "tiled_partition: a tile of a warp is cut into tiles no larger than itself");
    return thread_block_tile<Size, thread_block_tile<ParentSize, P>>(parent.lane(), parent.lanes(),
                                                                     parent.thread_rank() / Size, ParentSize / Size);
}

// The calling thread alone.
inline thread_block_tile<1, void> this_thread() {
    return thread_block_tile<1, thread_block>(detail::lane(), 0xffffffffu, 0, 1);
}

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
    friend struct detail::partition_access;
};

namespace detail {
struct partition_access {
    static unsigned int lanes(const thread_group& g) { return g.mask_; }
    static coalesced_group group(unsigned int lanes) { return coalesced_group(lanes); }
    static unsigned long long count(const thread_group& g) {
        return g.kind_ == thread_group::kind::lanes ? g.size_ : g.num_threads();
    }
};

// The threads a group has, which for the last tile of a block may be fewer than its size.
inline unsigned long long existing_threads(const thread_group& g) { return partition_access::count(g); }
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Partitions of a tile of a warp or of coalesced threads: the threads whose predicate (label)
// is the caller's, as coalesced threads. Every thread of the parent makes the call.
// ---------------------------------------------------------------------------------------------
inline coalesced_group binary_partition(const coalesced_group& parent, bool predicate) {
    const unsigned int lanes = detail::partition_access::lanes(parent);
    const unsigned int set = __ballot_sync(lanes, predicate) & lanes;
    return detail::partition_access::group(predicate ? set : lanes & ~set);
}
template <unsigned int Size, class Parent>
inline coalesced_group binary_partition(const thread_block_tile<Size, Parent>& parent, bool predicate) {
    static_assert(Size <= 32, "binary_partition: a tile of at most 32 threads");
    const unsigned int lanes = detail::partition_access::lanes(parent);
    const unsigned int set = __ballot_sync(lanes, predicate) & lanes;
    return detail::partition_access::group(predicate ? set : lanes & ~set);
}
template <class Label>
inline coalesced_group labeled_partition(const coalesced_group& parent, Label label) {
    const unsigned int lanes = detail::partition_access::lanes(parent);
    return detail::partition_access::group(__match_any_sync(lanes, label) & lanes);
}
template <unsigned int Size, class Parent, class Label>
inline coalesced_group labeled_partition(const thread_block_tile<Size, Parent>& parent, Label label) {
    static_assert(Size <= 32, "labeled_partition: a tile of at most 32 threads");
    const unsigned int lanes = detail::partition_access::lanes(parent);
    return detail::partition_access::group(__match_any_sync(lanes, label) & lanes);
}

// Always inlined and given the caller's line, as __activemask is: each call is a call site of its
// own.
inline __attribute__((always_inline)) coalesced_group coalesced_threads(unsigned int line = __builtin_LINE()) {
    return coalesced_group(__activemask(line));
}

// ---------------------------------------------------------------------------------------------
// Groups of a size known at run time
// ---------------------------------------------------------------------------------------------

// The parent cut into groups of tile_size threads (a power of two up to 32) in order of rank, the
// last of which holds the threads that are left.
inline thread_group tiled_partition(const thread_group& parent, unsigned int tile_size) {
    using kind = thread_group::kind;
    if (!detail::valid_tile_size(tile_size)) detail::fail("tiled_partition: the tile size is a power of two up to 32");
    if (parent.kind_ == kind::grid) detail::fail("tiled_partition: a grid group is not cut into tiles");
    const unsigned int parent_size = static_cast<unsigned int>(parent.num_threads());
    const unsigned int rank = static_cast<unsigned int>(parent.thread_rank());
    const unsigned int meta_rank = rank / tile_size;
    const unsigned int meta_size = (parent_size + tile_size - 1) / tile_size;
    if (parent.kind_ == kind::block) {
        const unsigned int mask = detail::tile_mask(tile_size, detail::lane()) & detail::existing_lanes();
        return thread_group(kind::lanes, mask, rank % tile_size, static_cast<unsigned int>(__popc(mask)), meta_rank,
                            meta_size);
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
