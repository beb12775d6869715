// Warp collectives on the fiber path: shuffles, votes, reductions, matches and __syncwarp of the
// lanes that a mask names, and __activemask. A lane that arrives first keeps its value and waits
// on its context; the last to arrive computes every lane's result from the values of all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

namespace {

unsigned int warp_lanes(unsigned int base) {
    const unsigned int n = std::min(32u, vokcuemu_thread.count - base);
    return n == 32 ? 0xffffffffu : (1u << n) - 1u;
}

// True when every lane of `participants` has arrived at a collective with `mask` or has exited.
bool warp_ready(const worker& w, unsigned int base, unsigned int participants, unsigned int mask) {
    for (unsigned int p = 0; p < 32; ++p) {
        if (((participants >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        if (q.state == lane_exited) continue;
        if (q.state != lane_warp || q.mask != mask) return false;
    }
    return true;
}

unsigned long long collective_result(warp_op op, unsigned int lane, unsigned int arrived, const unsigned long long* v,
                                     unsigned int arg, unsigned int width) {
    const unsigned long long own = v[lane];
    const unsigned int group = lane - lane % width;  // first lane of the lane's sub-warp
    auto from = [&](unsigned long long src) { return src < 32 && ((arrived >> src) & 1u) ? v[src] : own; };
    unsigned int ballot = 0;
    for (unsigned int p = 0; p < 32; ++p) {
        if (((arrived >> p) & 1u) && v[p] != 0) ballot |= 1u << p;
    }
    auto fold = [&](auto f, unsigned int start) {
        unsigned int acc = start;
        for (unsigned int p = 0; p < 32; ++p) {
            if ((arrived >> p) & 1u) acc = f(acc, static_cast<unsigned int>(v[p]));
        }
        return acc;
    };
    switch (op) {
        case warp_sync: return 0;
        case warp_shfl: return from(group + arg % width);
        case warp_shfl_up: return lane - group >= arg ? from(lane - arg) : own;
        case warp_shfl_down: return std::uint64_t{lane - group} + arg < width ? from(std::uint64_t{lane} + arg) : own;
        case warp_shfl_xor: {
            const unsigned long long src = lane ^ arg;
            return src >= std::uint64_t{group} + width ? own : from(src);
        }
        case warp_ballot: return ballot;
        case warp_any: return ballot != 0;
        case warp_all: return ballot == arrived;
        case warp_add: return fold([](unsigned int a, unsigned int b) { return a + b; }, 0u);
        case warp_min_u: return fold([](unsigned int a, unsigned int b) { return b < a ? b : a; }, 0xffffffffu);
        case warp_max_u: return fold([](unsigned int a, unsigned int b) { return b > a ? b : a; }, 0u);
        case warp_min_i:
            return fold([](unsigned int a, unsigned int b) {
                return static_cast<int>(b) < static_cast<int>(a) ? b : a;
            }, 0x7fffffffu);
        case warp_max_i:
            return fold([](unsigned int a, unsigned int b) {
                return static_cast<int>(b) > static_cast<int>(a) ? b : a;
            }, 0x80000000u);
        case warp_and: return fold([](unsigned int a, unsigned int b) { return a & b; }, 0xffffffffu);
        case warp_or: return fold([](unsigned int a, unsigned int b) { return a | b; }, 0u);
        case warp_xor: return fold([](unsigned int a, unsigned int b) { return a ^ b; }, 0u);
        case warp_match_any: {
            unsigned int m = 0;
            for (unsigned int p = 0; p < 32; ++p) {
                if (((arrived >> p) & 1u) && v[p] == own) m |= 1u << p;
            }
            return m;
        }
        case warp_match_all: {
            for (unsigned int p = 0; p < 32; ++p) {
                if (((arrived >> p) & 1u) && v[p] != own) return 0;
            }
            return arrived;
        }
    }
    return 0;
}

// Completes the collective of the lanes of `participants` that arrived with `mask`.
void finish_warp(worker& w, unsigned int base, unsigned int participants, unsigned int mask, int current) {
    unsigned int arrived = 0;
    unsigned long long values[32] = {};
    for (unsigned int p = 0; p < 32; ++p) {
        if (((participants >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        if (q.state == lane_warp && q.mask == mask) {
            arrived |= 1u << p;
            values[p] = q.value;
        }
    }
    for (unsigned int p = 0; p < 32; ++p) {
        if (((arrived >> p) & 1u) == 0) continue;
        lane_record& q = w.lanes[base + p];
        --w.at_warp;
        q.result = collective_result(q.op, p, arrived, values, q.arg, q.width);
        if (static_cast<int>(base + p) != current) {
            q.state = lane_runnable;
            push(w, base + p);
        }
    }
}

}  // namespace

void recheck_warp(worker& w, unsigned int base) {
    if (w.at_warp == 0) return;
    const unsigned int exists = warp_lanes(base);
    for (unsigned int p = 0; p < 32; ++p) {
        if (((exists >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        if (q.state != lane_warp) continue;
        const unsigned int participants = q.mask & exists;
        if (q.mask != 0 && warp_ready(w, base, participants, q.mask)) finish_warp(w, base, participants, q.mask, -1);
    }
    settle_active_mask(w, base, -1);
}

// Answers the lanes of warp `base` that wait at __activemask once no other lane of the warp can
// still join them; true when the calling lane `current` was among those answered. Each call site
// answers only the lanes that wait there, and one site at a time, the one of the lowest line
// first: the lanes of a branch, once answered, can still come to a call after the branch and be
// answered there with the lanes that skipped it, as a GPU answers them once they reconverge.
// Lines, not addresses, come first, because the compiler often moves a branch's code past what
// follows it.
bool settle_active_mask(worker& w, unsigned int base, int current) {
    if (w.asking == 0) return false;
    const unsigned int exists = warp_lanes(base);
    unsigned int asking = 0;
    const lane_record* first = nullptr;  // at the site answered
    for (unsigned int p = 0; p < 32; ++p) {
        if (((exists >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        const bool asks = q.state == lane_warp && q.mask == 0;
        const bool elsewhere = q.state == lane_exited || q.state == lane_barrier || (q.state == lane_warp && q.mask != 0);
        if (asks) {
            if (first == nullptr || q.arg < first->arg || (q.arg == first->arg && q.value < first->value)) {
                first = &q;
                asking = 0;
            }
            if (q.arg == first->arg && q.value == first->value) asking |= 1u << p;
        } else if (!elsewhere) {
            return false;  // it may still come here
        }
    }
    if (asking == 0) return false;
    for (unsigned int p = 0; p < 32; ++p) {
        if (((asking >> p) & 1u) == 0) continue;
        lane_record& q = w.lanes[base + p];
        --w.at_warp;
        --w.asking;
        q.result = asking;
        if (static_cast<int>(base + p) == current) {
            q.state = lane_running;
        } else {
            q.state = lane_runnable;
            push(w, base + p);
        }
    }
    return current >= 0 && ((asking >> (static_cast<unsigned int>(current) - base)) & 1u) != 0;
}

}  // namespace engine

using namespace engine;

unsigned long long warp_collective(warp_op op, unsigned int mask, unsigned long long value, unsigned int arg,
                                   unsigned int width) {
    if (vokcuemu_thread.mode != mode_thread || !in_kernel_thread() || this_worker->launch->tiles) {
        if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, "warp collective in a kernel launched with launch_grid_stride");
        std::fprintf(stderr, "vokcuemu: warp collective called outside a kernel\n");
        std::abort();
    }
    worker& w = *this_worker;
    const unsigned int c = current_lane();
    const unsigned int l = c & 31u;
    const unsigned int base = c - l;
    if (((mask >> l) & 1u) == 0) {
        char what[96];
        std::snprintf(what, sizeof what, "warp collective with mask 0x%08x, which leaves out the calling lane %u", mask, l);
        kernel_error(w, cudaErrorLaunchFailure, what);
    }
    const unsigned int participants = mask & warp_lanes(base);
    if (participants == (1u << l)) {
        unsigned long long values[32] = {};
        values[l] = value;
        return collective_result(op, l, participants, values, arg, width);
    }
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    lane_record& me = w.lanes[c];
    me.op = op;
    me.mask = mask;
    me.value = value;
    me.arg = arg;
    me.width = width;
    me.state = lane_warp;
    ++w.at_warp;
    if (warp_ready(w, base, participants, mask)) {
        finish_warp(w, base, participants, mask, static_cast<int>(c));
        me.state = lane_running;
    } else {
        settle_active_mask(w, base, -1);
        suspend(w, c);
    }
    return w.lanes[c].result;
}

// __activemask: the lanes of the warp that are at this point together. A lane asks, then waits
// until every other lane of its warp has exited, asked too, or waits at something else (a barrier
// or another collective): the answer is the lanes that asked at the same call site. In converged
// code that is every lane that has not exited; in a branch, the lanes of the branch, as on a GPU.
// A call site is the return address into the kernel (__activemask is always inlined, and this
// function never is) together with the call's source line. Either alone can join the lanes of
// two arms: the compiler may merge the arms' calls into one call instruction (the lines still
// differ), and a device function inlined into both arms has one line for two call instructions.
// A site split in two where the compiler copied a call only gives each copy its own lanes, while
// lanes of two arms in one mask would exchange values with lanes that run other code.
__attribute__((noinline)) unsigned int active_mask(unsigned int line) {
    const void* const site = __builtin_return_address(0);
    if (vokcuemu_thread.mode != mode_thread || !in_kernel_thread()) return 1u;
    worker& w = *this_worker;
    const unsigned int c = current_lane();
    const unsigned int l = c & 31u;
    const unsigned int base = c - l;
    if (warp_lanes(base) == (1u << l)) return 1u << l;
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    lane_record& me = w.lanes[c];
    me.op = warp_sync;
    me.mask = 0;  // no collective has an empty mask: this marks the question
    me.value = reinterpret_cast<std::uintptr_t>(site);
    me.arg = line;
    me.state = lane_warp;
    ++w.at_warp;
    ++w.asking;
    if (!settle_active_mask(w, base, static_cast<int>(c))) suspend(w, c);
    return static_cast<unsigned int>(w.lanes[c].result);
}

}  // namespace detail
}  // namespace vokcuemu
