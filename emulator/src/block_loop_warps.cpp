// The warp collectives of the compiled block loops. Every thread of the block has stored its
// operand before the collective's meeting point; one call computes every thread's result, warp by
// warp, as the fiber path does when the last lane arrives: the lanes that exited and those that a
// partial last warp lacks have not arrived, and a lane that reads from one of them keeps its own
// value.
#include <algorithm>
#include <cstdint>

#include <vokcuemu/runtime.hpp>

namespace {

using vokcuemu::detail::warp_op;

// A shuffle's results for the lanes of `arrived`, at source lanes `args` (or `arg` for all).
inline __attribute__((always_inline)) void shuffle_warp(warp_op op, const std::uint64_t* v, std::uint64_t* r,
                                                        const std::uint32_t* args, std::uint32_t arg,
                                                        std::uint32_t width, std::uint32_t arrived) {
    for (std::uint32_t lane = 0; lane < 32; ++lane) {
        if (((arrived >> lane) & 1u) == 0) continue;
        const std::uint32_t a = args != nullptr ? args[lane] : arg;
        const std::uint32_t group = lane - lane % width;  // first lane of the lane's sub-warp
        std::uint64_t src = lane;
        bool inside = false;
        switch (op) {
            case vokcuemu::detail::warp_shfl:
                src = group + a % width;
                inside = true;
                break;
            case vokcuemu::detail::warp_shfl_up:
                inside = lane - group >= a;
                src = lane - (inside ? a : 0u);
                break;
            case vokcuemu::detail::warp_shfl_down:
                src = std::uint64_t{lane} + a;
                inside = std::uint64_t{lane - group} + a < width;
                break;
            default:  // xor
                src = lane ^ a;
                inside = src < std::uint64_t{group} + width;
                break;
        }
        r[lane] = inside && src < 32 && ((arrived >> src) & 1u) != 0 ? v[src] : v[lane];
    }
}

// The same for a whole warp of 32 lanes, width 32 and one operand: copies of runs of lanes.
void full_warp_shuffle(int op, const std::uint64_t* v, std::uint64_t* r, std::uint32_t a) {
    const std::uint32_t k = std::min(a, 32u);
    switch (op) {
        case vokcuemu::detail::warp_shfl: std::fill(r, r + 32, v[a % 32]); break;
        case vokcuemu::detail::warp_shfl_up:  // lanes below k keep their own value
            std::copy(v, v + k, r);
            std::copy(v, v + (32 - k), r + k);
            break;
        case vokcuemu::detail::warp_shfl_down:  // lanes from 32 - k keep their own value
            std::copy(v + k, v + 32, r);
            std::copy(v + (32 - k), v + 32, r + (32 - k));
            break;
        default:  // xor
            for (std::uint32_t lane = 0; lane < 32; ++lane) r[lane] = v[a < 32 ? lane ^ a : lane];
            break;
    }
}

template <class F>
std::uint32_t fold(const std::uint64_t* v, std::uint32_t arrived, std::uint32_t start, F f) {
    std::uint32_t acc = start;
    for (std::uint32_t a = arrived; a != 0; a &= a - 1) acc = f(acc, static_cast<std::uint32_t>(v[__builtin_ctz(a)]));
    return acc;
}

// The result common to the lanes of `arrived`: votes, reductions and __match_all_sync.
std::uint64_t common_result(int op, const std::uint64_t* v, std::uint32_t arrived) {
    std::uint32_t ballot = 0;
    for (std::uint32_t a = arrived; a != 0; a &= a - 1) {
        const unsigned p = static_cast<unsigned>(__builtin_ctz(a));
        ballot |= static_cast<std::uint32_t>(v[p] != 0) << p;
    }
    switch (op) {
        case vokcuemu::detail::warp_ballot: return ballot;
        case vokcuemu::detail::warp_any: return ballot != 0;
        case vokcuemu::detail::warp_all: return ballot == arrived;
        case vokcuemu::detail::warp_add: return fold(v, arrived, 0u, [](std::uint32_t x, std::uint32_t y) { return x + y; });
        case vokcuemu::detail::warp_min_u:
            return fold(v, arrived, 0xffffffffu, [](std::uint32_t x, std::uint32_t y) { return std::min(x, y); });
        case vokcuemu::detail::warp_max_u:
            return fold(v, arrived, 0u, [](std::uint32_t x, std::uint32_t y) { return std::max(x, y); });
        case vokcuemu::detail::warp_min_i:
            return fold(v, arrived, 0x7fffffffu, [](std::uint32_t x, std::uint32_t y) {
                return static_cast<std::int32_t>(y) < static_cast<std::int32_t>(x) ? y : x;
            });
        case vokcuemu::detail::warp_max_i:
            return fold(v, arrived, 0x80000000u, [](std::uint32_t x, std::uint32_t y) {
                return static_cast<std::int32_t>(y) > static_cast<std::int32_t>(x) ? y : x;
            });
        case vokcuemu::detail::warp_and:
            return fold(v, arrived, 0xffffffffu, [](std::uint32_t x, std::uint32_t y) { return x & y; });
        case vokcuemu::detail::warp_or: return fold(v, arrived, 0u, [](std::uint32_t x, std::uint32_t y) { return x | y; });
        case vokcuemu::detail::warp_xor: return fold(v, arrived, 0u, [](std::uint32_t x, std::uint32_t y) { return x ^ y; });
        default: {  // match all
            const std::uint64_t first = v[__builtin_ctz(arrived)];
            for (std::uint32_t a = arrived; a != 0; a &= a - 1)
                if (v[__builtin_ctz(a)] != first) return 0;
            return arrived;
        }
    }
}

void one_warp(int op, const std::uint64_t* v, std::uint64_t* r, const std::uint32_t* args, std::uint32_t arg,
              std::uint32_t width, std::uint32_t arrived) {
    switch (op) {
        case vokcuemu::detail::warp_shfl:
        case vokcuemu::detail::warp_shfl_up:
        case vokcuemu::detail::warp_shfl_down:
        case vokcuemu::detail::warp_shfl_xor:
            if (arrived == 0xffffffffu && args == nullptr && width == 32)
                full_warp_shuffle(op, v, r, arg);
            else
                shuffle_warp(static_cast<warp_op>(op), v, r, args, arg, width, arrived);
            return;
        case vokcuemu::detail::warp_match_any:
            for (std::uint32_t a = arrived; a != 0; a &= a - 1) {
                const unsigned lane = static_cast<unsigned>(__builtin_ctz(a));
                std::uint32_t m = 0;
                for (std::uint32_t b = arrived; b != 0; b &= b - 1) {
                    const unsigned p = static_cast<unsigned>(__builtin_ctz(b));
                    m |= static_cast<std::uint32_t>(v[p] == v[lane]) << p;
                }
                r[lane] = m;
            }
            return;
        default: {
            const std::uint64_t c = common_result(op, v, arrived);
            for (std::uint32_t a = arrived; a != 0; a &= a - 1) r[__builtin_ctz(a)] = c;
        }
    }
}

}  // namespace

extern "C" {

// The results of collective `op` for the `count` threads of a block. values and results hold a
// 64-bit word per thread, args a source lane, delta or lane mask per thread (null: `arg` for
// all), exited a byte per thread, nonzero for one that returned (null: none did).
void vokcuemu_cbs_warp(int op, const void* values, void* results, const void* args, std::uint32_t arg,
                       std::uint32_t width, const unsigned char* exited, std::uint32_t count) {
    const auto* v = static_cast<const std::uint64_t*>(values);
    auto* r = static_cast<std::uint64_t*>(results);
    const auto* a = static_cast<const std::uint32_t*>(args);
    for (std::uint32_t base = 0; base < count; base += 32) {
        const std::uint32_t n = std::min(32u, count - base);
        std::uint32_t arrived = n == 32 ? 0xffffffffu : (1u << n) - 1u;
        if (exited != nullptr)
            for (std::uint32_t lane = 0; lane < n; ++lane)
                if (exited[base + lane] != 0) arrived &= ~(1u << lane);
        if (arrived != 0) one_warp(op, v + base, r + base, a != nullptr ? a + base : nullptr, arg, width, arrived);
    }
}

}  // extern "C"
