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
// The warp's arrival and exit masks answer at once for all but the last lane to arrive; only
// then are the waiting lanes' masks compared.
bool warp_ready(const worker& w, unsigned int base, unsigned int participants, unsigned int mask) {
    const warp_meeting& m = w.warps[base / 32];
    const unsigned int waiting = m.waiting;
    if ((participants & ~(waiting | m.exited)) != 0) return false;
    if (m.key != mixed_key) return mask == m.mask;
    for (unsigned int at = participants & waiting; at != 0; at &= at - 1) {
        if (w.waits[base + static_cast<unsigned int>(__builtin_ctz(at))].mask != mask) return false;
    }
    return true;
}

bool per_lane(warp_op op) {
    return op == warp_shfl || op == warp_shfl_up || op == warp_shfl_down || op == warp_shfl_xor || op == warp_match_any;
}

// What lane `lane` gets from a shuffle or __match_any_sync of the lanes of `arrived`, which
// brought the values v.
inline __attribute__((always_inline)) unsigned long long lane_result(warp_op op, unsigned int lane, unsigned int arrived,
                                                                     const unsigned long long* v, unsigned int arg,
                                                                     unsigned int width) {
    const unsigned long long own = v[lane];
    const unsigned int group = lane - lane % width;  // first lane of the lane's sub-warp
    auto from = [&](unsigned long long src) { return src < 32 && ((arrived >> src) & 1u) ? v[src] : own; };
    switch (op) {
        case warp_shfl: return from(group + arg % width);
        case warp_shfl_up: return lane - group >= arg ? from(lane - arg) : own;
        case warp_shfl_down: return std::uint64_t{lane - group} + arg < width ? from(std::uint64_t{lane} + arg) : own;
        case warp_shfl_xor: {
            const unsigned long long src = lane ^ arg;
            return src >= std::uint64_t{group} + width ? own : from(src);
        }
        case warp_match_any: {
            unsigned int m = 0;
            for (unsigned int a = arrived; a != 0; a &= a - 1) {
                const unsigned int p = static_cast<unsigned int>(__builtin_ctz(a));
                if (v[p] == own) m |= 1u << p;
            }
            return m;
        }
        default: return 0;
    }
}

// What every lane of `arrived` gets from a vote, a reduction, __match_all_sync or __syncwarp.
unsigned long long common_result(warp_op op, unsigned int arrived, const unsigned long long* v) {
    unsigned int ballot = 0;
    for (unsigned int a = arrived; a != 0; a &= a - 1) {
        const unsigned int p = static_cast<unsigned int>(__builtin_ctz(a));
        if (v[p] != 0) ballot |= 1u << p;
    }
    auto fold = [&](auto f, unsigned int start) {
        unsigned int acc = start;
        for (unsigned int a = arrived; a != 0; a &= a - 1) acc = f(acc, static_cast<unsigned int>(v[__builtin_ctz(a)]));
        return acc;
    };
    switch (op) {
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
        case warp_match_all: {
            const unsigned long long first = v[__builtin_ctz(arrived)];
            for (unsigned int a = arrived; a != 0; a &= a - 1) {
                if (v[__builtin_ctz(a)] != first) return 0;
            }
            return arrived;
        }
        default: return 0;
    }
}

// The results of the lanes of `arrived` at one shuffle, all with the same operand and width: the
// operation is known here, so each lane's result is a few instructions.
template <warp_op Op>
void shuffle_results(unsigned long long* results, unsigned int arrived, const unsigned long long* v, unsigned int arg,
                     unsigned int width) {
    if (arrived == 0xffffffffu && width == 32) {
        // Every lane of the warp: the shifts are runs of lanes moved at once, and the lanes whose
        // source is outside the warp keep their own values.
        const unsigned int k = std::min(arg, 32u);
        switch (Op) {
            case warp_shfl_down:
                std::copy(v + k, v + 32, results);
                std::copy(v + (32 - k), v + 32, results + (32 - k));
                return;
            case warp_shfl_up:
                std::copy(v, v + (32 - k), results + k);
                std::copy(v, v + k, results);
                return;
            case warp_shfl: std::fill(results, results + 32, v[arg % 32]); return;
            default:
                for (unsigned int p = 0; p < 32; ++p) results[p] = v[arg < 32 ? p ^ arg : p];
                return;
        }
    }
    for (unsigned int a = arrived; a != 0; a &= a - 1) {
        const unsigned int p = static_cast<unsigned int>(__builtin_ctz(a));
        results[p] = lane_result(Op, p, arrived, v, arg, width);
    }
}

// The results of the lanes of `arrived`, all at collective `op` with the same operand and width.
void same_results(const unsigned long long* v, unsigned long long* r, unsigned int arrived, warp_op op, unsigned int arg,
                  unsigned int width) {
    switch (op) {
        case warp_shfl: shuffle_results<warp_shfl>(r, arrived, v, arg, width); return;
        case warp_shfl_up: shuffle_results<warp_shfl_up>(r, arrived, v, arg, width); return;
        case warp_shfl_down: shuffle_results<warp_shfl_down>(r, arrived, v, arg, width); return;
        case warp_shfl_xor: shuffle_results<warp_shfl_xor>(r, arrived, v, arg, width); return;
        default: break;
    }
    if (per_lane(op)) {
        for (unsigned int a = arrived; a != 0; a &= a - 1) {
            const unsigned int p = static_cast<unsigned int>(__builtin_ctz(a));
            r[p] = lane_result(op, p, arrived, v, arg, width);
        }
        return;
    }
    const unsigned long long common = common_result(op, arrived, v);
    for (unsigned int a = arrived; a != 0; a &= a - 1) r[__builtin_ctz(a)] = common;
}

// Completes the collective of the lanes of `participants` that arrived with `mask` (all of those
// that have not exited, as warp_ready found). A result common to the lanes is computed once.
void finish_warp(worker& w, unsigned int base, unsigned int participants, int current) {
    warp_meeting& m = w.warps[base / 32];
    const unsigned int arrived = participants & m.waiting;
    m.waiting &= ~arrived;
    const lane_wait* const lanes = w.waits + base;
    const unsigned long long* const values = w.values + base;
    unsigned long long* const results = w.results + base;
    if (m.key != mixed_key) {
        same_results(values, results, arrived, key_op(m.key), key_arg(m.key), key_width(m.key));
    } else {
        const lane_wait& first = lanes[__builtin_ctz(arrived)];
        bool same = true;  // every lane at the same operation with the same operand and width
        for (unsigned int a = arrived; a != 0; a &= a - 1) {
            const lane_wait& q = lanes[__builtin_ctz(a)];
            same = same && q.op == first.op && q.arg == first.arg && q.width == first.width;
        }
        if (same) {
            same_results(values, results, arrived, first.op, first.arg, first.width);
        } else {
            warp_op common_op = warp_sync;
            unsigned long long common = 0;
            for (unsigned int a = arrived; a != 0; a &= a - 1) {
                const unsigned int p = static_cast<unsigned int>(__builtin_ctz(a));
                const lane_wait& q = lanes[p];
                if (per_lane(q.op)) {
                    results[p] = lane_result(q.op, p, arrived, values, q.arg, q.width);
                } else {
                    if (q.op != common_op) {
                        common_op = q.op;
                        common = common_result(q.op, arrived, values);
                    }
                    results[p] = common;
                }
            }
        }
    }
    const unsigned int others = current >= 0 && static_cast<unsigned int>(current) - base < 32
                                    ? arrived & ~(1u << (static_cast<unsigned int>(current) - base))
                                    : arrived;
    if (others != 0) make_ready(w, base / 32, others);
    // (Whole warps first: without a population-count instruction the count is a library call.)
    w.at_warp -= arrived == 0xffffffffu ? 32u : static_cast<unsigned int>(__builtin_popcount(arrived));
}

// Lane l of meeting m arrives at collective op with mask, arg and width. While every waiting lane
// is at the same collective only the meeting holds it; the first lane to differ writes it into
// the records of the lanes before it, and from then on each lane keeps its own.
inline void arrive(worker& w, unsigned int base, unsigned int l, warp_op op, unsigned int mask, unsigned int arg,
                   unsigned int width) {
    warp_meeting& m = w.warps[base / 32];
    const std::uint64_t key = collective_key(op, arg, width);
    if (m.waiting == 0) {
        m.key = key;
        m.mask = mask;
    } else if (m.key != mixed_key && (key != m.key || mask != m.mask)) {
        for (unsigned int at = m.waiting; at != 0; at &= at - 1) {
            lane_wait& q = w.waits[base + static_cast<unsigned int>(__builtin_ctz(at))];
            q.op = key_op(m.key);
            q.mask = m.mask;
            q.arg = key_arg(m.key);
            q.width = key_width(m.key);
        }
        m.key = mixed_key;
    }
    if (m.key == mixed_key) {
        lane_wait& me = w.waits[base + l];
        me.op = op;
        me.arg = arg;
        me.width = width;
    }
    m.waiting |= 1u << l;
}

}  // namespace

void recheck_warp(worker& w, unsigned int base) {
    if (w.at_warp == 0) return;
    const unsigned int exists = warp_lanes(base);
    // A completed collective takes its lanes out of the waiting ones, so each lane is looked at
    // once.
    for (unsigned int left = w.warps[base / 32].waiting; left != 0; left &= left - 1) {
        const unsigned int p = static_cast<unsigned int>(__builtin_ctz(left));
        if (((w.warps[base / 32].waiting >> p) & 1u) == 0) continue;
        const warp_meeting& m = w.warps[base / 32];
        const unsigned int mask = m.key != mixed_key ? m.mask : w.waits[base + p].mask;
        if (warp_ready(w, base, mask & exists, mask)) finish_warp(w, base, mask & exists, -1);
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
    const warp_meeting& m = w.warps[base / 32];
    const unsigned int away = m.exited | m.waiting | m.at_barrier;  // exited, or waiting elsewhere
    unsigned int asking = 0;
    const lane_wait* first = nullptr;  // at the site answered
    for (unsigned int p = 0; p < 32; ++p) {
        if (((exists >> p) & 1u) == 0) continue;
        const lane_state state = w.lanes[base + p].state;
        const lane_wait& q = w.waits[base + p];
        const bool asks = state == lane_warp;
        const bool elsewhere = ((away >> p) & 1u) != 0;
        if (asks) {
            if (first == nullptr || q.arg < first->arg || (q.arg == first->arg && q.site < first->site)) {
                first = &q;
                asking = 0;
            }
            if (q.arg == first->arg && q.site == first->site) asking |= 1u << p;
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
        w.results[base + p] = asking;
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

namespace {

[[noreturn]] __attribute__((noinline)) void misplaced_collective() {
    if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, "warp collective in a kernel launched with launch_grid_stride");
    std::fprintf(stderr, "vokcuemu: warp collective called outside a kernel\n");
    std::abort();
}

// A collective of the calling lane alone. Out of line, so that its lane array does not widen the
// frame that every waiting lane keeps on its stack.
__attribute__((noinline)) unsigned long long alone(warp_op op, unsigned int l, unsigned long long value, unsigned int arg,
                                                   unsigned int width) {
    // The threads of a grid-stride kernel's tiles run as blocks of one.
    if (this_worker->launch->tiles) misplaced_collective();
    unsigned long long values[32] = {};
    values[l] = value;
    return per_lane(op) ? lane_result(op, l, 1u << l, values, arg, width) : common_result(op, 1u << l, values);
}

// Every case but the one warp_collective takes at once.
__attribute__((noinline)) unsigned long long any_collective(std::uint64_t key, unsigned int mask, unsigned long long value) {
    const warp_op op = key_op(key);
    const unsigned int arg = key_arg(key), width = key_width(key);
    // Only the engine sets mode_thread, and only on a worker running a kernel.
    if (__builtin_expect(vokcuemu_thread.mode != mode_thread, 0)) misplaced_collective();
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
    if (participants == (1u << l)) return alone(op, l, value, arg, width);
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    w.waits[c].mask = mask;
    ++w.at_warp;
    w.values[c] = value;
    arrive(w, base, l, op, mask, arg, width);
    if (warp_ready(w, base, participants, mask)) {
        finish_warp(w, base, participants, static_cast<int>(c));
        w.lanes[c].state = lane_running;
        return w.results[c];
    }
    if (w.asking != 0) settle_active_mask(w, base, -1);
    return suspend(w, c);
}

// The last lane to arrive at a collective that every lane of the warp met alike.
__attribute__((noinline)) unsigned long long complete_alike(worker& w, unsigned int c) {
    const unsigned int base = c & ~31u;
    finish_warp(w, base, w.warps[c / 32].mask & w.warps[c / 32].lanes, static_cast<int>(c));
    w.lanes[c].state = lane_running;
    return w.results[c];
}

}  // namespace

// The common case first: a lane of a block whose threads already take turns, at the same
// collective (operation, mask, operand and width) as the lanes of its warp that wait, while no
// lane waits at __activemask. It only records its arrival and either completes the collective or
// hands the worker on to the next lane.
unsigned long long warp_collective(warp_op op, unsigned int mask, unsigned long long value, unsigned int arg,
                                   unsigned int width) {
    const std::uint64_t key = collective_key(op, arg, width);
    // Only a kernel thread's block is ever fibered (the engine clears the mark for every block, and
    // for every launch a host thread takes part in).
    if (__builtin_expect(vokcuemu_thread.fibered != 0, 1)) {
        worker* const w = this_worker;
        const unsigned int c = vokcuemu_thread.lane;
        warp_meeting* const m = &w->warps[c / 32];
        const unsigned int bit = 1u << (c % 32);
        const unsigned int waiting = m->waiting;
        if (__builtin_expect((waiting == 0 || (key == m->key && mask == m->mask)) && (mask & bit) != 0 && w->asking == 0, 1)) {
            m->key = key;
            m->mask = mask;
            w->values[c] = value;
            m->waiting = waiting | bit;
            ++w->at_warp;
            if ((mask & m->lanes & ~(waiting | bit | m->exited)) == 0) return complete_alike(*w, c);
            return suspend(*w, c);
        }
    }
    return any_collective(key, mask, value);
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
    lane_wait& me = w.waits[c];
    me.op = warp_sync;
    me.site = reinterpret_cast<std::uintptr_t>(site);
    me.arg = line;
    w.lanes[c].state = lane_warp;
    ++w.at_warp;
    ++w.asking;
    if (!settle_active_mask(w, base, static_cast<int>(c))) suspend(w, c);
    return static_cast<unsigned int>(result_of(w, c));
}

}  // namespace detail
}  // namespace vokcuemu
