// The pool of worker threads that run launches beside the host threads that submit them.
//
// A submitting thread publishes its work in a slot and takes part in it itself; workers join
// while some is left. The work is handed out by the work itself (blocks or tiles claimed from
// atomic counters), so the submitting thread waits only for the workers that joined, never for
// the ones the machine has not scheduled yet: those find the slot closed, or nothing left in it,
// and go back to waiting. Several host threads launching at once each get a slot and share the
// same workers.
//
// Idle workers spin for a short while after their last work, so that the launches of a loop find
// them running, then sleep on a futex of their own: a sleeping worker takes no processor from
// other programs, and the scheduler can move a worker that another program displaced to a
// processor an idle worker left. Only the sleeping workers a team needs are woken, and the
// submitter wakes a few of them itself; each worker woken wakes a few more, so that the
// submitter's time goes to the work (a wake costs the waker several microseconds).
//
// When no processor is idle, as while the threads of an OpenMP region that has just ended spin
// on every other processor waiting for the next region, the scheduler leaves a woken worker
// queued behind its waker, or behind the thread that took its processor: the workers then wait
// for one another while the spinning threads keep the machine. A sleeper is therefore woken on a
// processor of its own, the one after the submitter's by its index, which it takes from whatever
// spins there; it gives itself back the program's processors as soon as it runs, so that the
// scheduler stays free to move it.
#include "pool.hpp"
#include "team_limit.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace vokcuemu {
namespace detail {
namespace engine {

namespace {

constexpr int max_workers = max_team - 1;  // besides the submitting thread
constexpr int max_slots = 64;     // host threads launching at once with the pool's help
constexpr int fan_out = 4;        // sleeping workers the submitter and each worker wake
constexpr std::uint32_t open_bit = 1u << 31;
// How long an idle worker spins before it sleeps, and how long a submitter spins for the workers
// still running its work before it sleeps.
constexpr std::chrono::microseconds idle_spin{100};
constexpr std::chrono::microseconds drain_spin{20};
// How long the pool counts as shared by several host threads after they last launched at once.
constexpr std::chrono::steady_clock::duration crowd_memory = std::chrono::milliseconds(10);
// A submitter that waits for the others longer than this, and longer than half of its own part of
// balanced work, waited for a participant that another program held up.
constexpr std::chrono::microseconds straggler_wait{50};

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Spins until done() or for about `limit`; the result of done().
template <class Done>
bool spin_until(Done&& done, std::chrono::microseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() - start > limit) return done();
    }
}

struct alignas(64) slot {
    std::atomic<bool> taken{false};            // by a submitting thread
    std::atomic<std::uint32_t> word{0};         // open_bit while workers may join, and the workers inside
    std::atomic<const team_work*> work{nullptr};
    std::atomic<int> team{0};
    std::atomic<std::int64_t> opens_at{0};      // steady_clock ticks from which workers join
    std::atomic<std::uint32_t> drained{0};      // futex word: bumped as the last worker leaves a closed slot
    std::atomic<bool> waiting{false};           // the submitter sleeps on `drained`
    std::atomic<int> home{-1};                  // the submitter's processor as it published
    // Set by a worker that found nothing left: the others no longer go in. A worker inside keeps
    // the submitter waiting, even for nothing, and one that the scheduler takes the processor
    // from there keeps it waiting for milliseconds.
    std::atomic<bool> exhausted{false};
};

struct alignas(64) sleeper {
    std::atomic<std::uint32_t> bell{0};  // futex word
    std::atomic<bool> asleep{false};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> steered{false};  // woken with the affinity of one processor
};

// The processors the program may run on as the pool starts, in increasing order; none when the
// system does not say.
struct processor_set {
    cpu_set_t set;
    int count = 0;
    int ids[CPU_SETSIZE];
    processor_set() {
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) ids[count++] = c;
        }
    }
};

int processor_count(const processor_set& p) {
    if (p.count > 0) return p.count;
    const unsigned int h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

struct pool {
    slot slots[max_slots];
    std::atomic<int> used_slots{0};  // slots ever taken: the ones workers look at
    alignas(64) std::atomic<std::uint32_t> announced{0};  // bumped as work is shared
    // Host threads running their launches (see workers_per_launch), apart from the line that
    // waiting workers read.
    alignas(64) std::atomic<int> submitters{0};
    std::atomic<std::int64_t> crowded_at{std::numeric_limits<std::int64_t>::min() / 2};  // the last time several were
    std::atomic<int> crowd{0};  // the most that were at once since the crowd began
    processor_set allowed;
    int processors = processor_count(allowed);
    sleeper workers[max_workers];
    std::atomic<int> size{0};  // workers started
    std::mutex growing;
    // The limit is moved under `limiting` and read without it: a submitter that finds the lock
    // taken leaves its launch unrecorded, and a launch that reads the cap as it moves gets a team
    // of one more or one fewer; `limit.highest` never changes.
    team_limit limit = make_team_limit(processors);
    alignas(64) std::atomic<int> team_cap{limit.cap};
    std::mutex limiting;
};

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Never destroyed: its workers still wait on it while the program's static objects go.
pool& the_pool() {
    static pool* const p = new pool;
    return *p;
}

// The workers one host thread's work may have at once. One launch at a time gets the team it asks
// for. While several host threads launch at once (and for crowd_memory after they last did),
// each of them already keeps a processor busy, and a launch's time is that of its slowest
// participant, which any other load of the machine may hold up: the launches then share half of
// the processors among them, so that the workers do not push the launching threads, or the
// other programs of a machine that busy, off their processors. They share them by the most host
// threads seen launching at once since the crowd began, not by those inside a launch at this
// moment: threads between two launches of their own would otherwise leave a launch a few
// workers now and then, which it then waits for while the other launching threads hold the
// processors.
int workers_per_launch(const pool& P) {
    const int submitters = P.submitters.load(std::memory_order_relaxed);
    if (submitters <= 1 &&
        now_ticks() - P.crowded_at.load(std::memory_order_relaxed) > crowd_memory.count()) {
        return max_workers;
    }
    const int crowd = std::max({submitters, P.crowd.load(std::memory_order_relaxed), 2});
    return P.processors / (2 * crowd) - 1;
}

// Counts the calling thread among the launching threads. The crowd's counts are hints, read and
// written without ordering: a race between two launching threads only sizes a launch or two by
// a smaller crowd.
void enter_submitters(pool& P) {
    const int at_once = P.submitters.fetch_add(1, std::memory_order_relaxed) + 1;
    if (at_once <= 1) return;
    const std::int64_t now = now_ticks();
    const bool new_crowd = now - P.crowded_at.load(std::memory_order_relaxed) > crowd_memory.count();
    if (new_crowd || at_once > P.crowd.load(std::memory_order_relaxed)) P.crowd.store(at_once, std::memory_order_relaxed);
    P.crowded_at.store(now, std::memory_order_relaxed);
}

// Wakes worker k of a team whose submitter runs on processor `home` (-1: unknown) on the k-th
// processor after it. A failed narrowing leaves the scheduler its own choice.
void ring(pool& P, int k, int home) {
    sleeper& s = P.workers[k];
    if (!s.asleep.load()) return;
    const pid_t tid = s.tid.load(std::memory_order_relaxed);
    const processor_set& all = P.allowed;
    if (all.count > 1 && tid != 0 && home >= 0) {
        const int* const at = std::lower_bound(all.ids, all.ids + all.count, home);
        const int from = at != all.ids + all.count && *at == home ? static_cast<int>(at - all.ids) : 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(all.ids[(from + 1 + k % (all.count - 1)) % all.count], &one);
        s.steered.store(true);
        if (sched_setaffinity(tid, sizeof(one), &one) != 0) s.steered.store(false);
    }
    s.bell.fetch_add(1);
    futex_wake(s.bell);
}

// Gives a steered worker the program's processors again: those it had as the pool started, or,
// where the system has taken some of them away since (a smaller cpuset), the main thread's.
void unsteer(pool& P, sleeper& me) {
    if (!me.steered.load(std::memory_order_relaxed) || !me.steered.exchange(false)) return;
    if (sched_setaffinity(0, sizeof(P.allowed.set), &P.allowed.set) == 0) return;
    cpu_set_t main_set;
    if (sched_getaffinity(getpid(), sizeof(main_set), &main_set) == 0) sched_setaffinity(0, sizeof(main_set), &main_set);
}

// The sleepers a team needs are woken as a tree: the submitter (node 0) wakes workers 0 to
// fan_out - 1, and worker k (node k + 1) wakes the workers of nodes (k + 1) * fan_out + 1 to
// (k + 1) * fan_out + fan_out.
void wake_children(pool& P, int node, int team, int home, int per_launch) {
    const int started = P.size.load(std::memory_order_acquire);
    const int limit = std::min({team - 1, per_launch, started});
    for (int c = node * fan_out + 1; c <= node * fan_out + fan_out && c <= limit; ++c) ring(P, c - 1, home);
}

void leave(slot& s) {
    if (s.word.fetch_sub(1) == 1) {  // closed, and the last one out
        s.drained.fetch_add(1);
        if (s.waiting.load()) futex_wake(s.drained);
    }
}

// What a worker found in the slots.
struct scan {
    bool joined = false;     // it took part in some work
    std::int64_t opens = 0;  // else the earliest time a slot with a place for it opens (0: none)
};

// Takes part in the first open slot whose team has a place for worker k and work left. The
// settings of a slot are read before joining it: a slot lives as long as the pool, so at worst
// they are those of the slot's next work, which joining checks again.
scan join_any(pool& P, int k) {
    const int node = k + 1;
    const int used = P.used_slots.load(std::memory_order_acquire);
    scan found;
    std::int64_t now = 0;
    // Workers start their search at different slots, so that the work of several host threads
    // is shared out among them.
    for (int j = 0; j < used; ++j) {
        slot& s = P.slots[(j + k) % used];
        std::uint32_t w = s.word.load(std::memory_order_relaxed);
        if ((w & open_bit) == 0 || node >= s.team.load(std::memory_order_relaxed) || s.exhausted.load(std::memory_order_relaxed)) {
            continue;
        }
        const int per_launch = workers_per_launch(P);
        if (static_cast<int>(w - open_bit) >= per_launch) continue;
        const std::int64_t opens = s.opens_at.load(std::memory_order_relaxed);
        if (now < opens) now = now_ticks();
        if (now < opens) {
            if (found.opens == 0 || opens < found.opens) found.opens = opens;
            continue;
        }
        // The children are woken before this worker goes in: the submitter waits for every worker
        // inside, and a wake is a system call, where the scheduler may well take the processor.
        wake_children(P, node, s.team.load(std::memory_order_relaxed), s.home.load(std::memory_order_relaxed), per_launch);
        bool inside = false;
        while ((w & open_bit) != 0 && !(inside = s.word.compare_exchange_weak(w, w + 1))) {
        }
        if (!inside) continue;
        const team_work* const work = s.work.load(std::memory_order_acquire);
        // w + 1 - open_bit: the workers inside, this one included.
        const bool placed = node < work->team && static_cast<int>(w + 1 - open_bit) <= per_launch;
        const bool joins = placed && work->has_work(work->context);
        if (joins) work->run(work->context, node);
        if (placed) s.exhausted.store(true, std::memory_order_relaxed);
        leave(s);
        if (joins) return scan{true, 0};
    }
    return found;
}

// A worker spins for idle_spin after it last took part in some work, or was woken, and until the
// work it waits for opens; then it sleeps until a participant of a team that needs it wakes it.
void worker_loop(int k) {
    pool& P = the_pool();
    sleeper& me = P.workers[k];
    me.tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    auto busy_at = std::chrono::steady_clock::now();
    for (;;) {
        unsteer(P, me);
        const std::uint32_t seen = P.announced.load();
        const scan found = join_any(P, k);
        if (found.joined) {
            busy_at = std::chrono::steady_clock::now();
            continue;
        }
        if (found.opens != 0) {
            // The clock alone until then: the slot's line stays with its submitter, and work
            // that ends before costs it nothing.
            while (now_ticks() < found.opens) cpu_relax();
            continue;
        }
        const auto left = idle_spin - std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - busy_at);
        if (left.count() > 0 &&
            spin_until([&] { return P.announced.load(std::memory_order_relaxed) != seen; }, left)) {
            continue;
        }
        me.asleep.store(true);
        const std::uint32_t bell = me.bell.load();
        if (P.announced.load() == seen) futex_wait(me.bell, bell);
        me.asleep.store(false);
        busy_at = std::chrono::steady_clock::now();
    }
}

// Starts workers until there are `count` of them, or as many as the system gives.
void grow(pool& P, int count) {
    if (P.size.load(std::memory_order_acquire) >= count) return;
    const std::lock_guard<std::mutex> lock(P.growing);
    // Workers take only the signals of their own faults: the program's other signals go to its
    // own threads, as they would without the pool.
    sigset_t all, previous;
    sigfillset(&all);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (int k = P.size.load(); k < count; ++k) {
        try {
            std::thread(worker_loop, k).detach();
        } catch (const std::system_error&) {
            break;  // the work is shared among the workers that exist
        }
        P.size.store(k + 1, std::memory_order_release);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

slot* take_slot(pool& P) {
    for (int i = 0; i < max_slots; ++i) {
        slot& s = P.slots[i];
        bool expected = false;
        if (s.taken.load(std::memory_order_relaxed) || !s.taken.compare_exchange_strong(expected, true)) continue;
        int used = P.used_slots.load();
        while (used < i + 1 && !P.used_slots.compare_exchange_weak(used, i + 1)) {
        }
        return &s;
    }
    return nullptr;
}

void wait_drained(slot& s) {
    if (spin_until([&] { return s.word.load(std::memory_order_acquire) == 0; }, drain_spin)) return;
    s.waiting.store(true);
    for (;;) {
        const std::uint32_t d = s.drained.load();
        if (s.word.load() == 0) break;
        futex_wait(s.drained, d);
    }
    s.waiting.store(false);
}

}  // namespace

namespace {

void publish(pool& P, team_work& work, std::int64_t opens, int per_launch) {
    grow(P, std::min(work.team - 1, max_workers));
    slot* const s = take_slot(P);
    if (s == nullptr) return;  // every slot in use: the work runs on the submitting thread alone
    s->work.store(&work, std::memory_order_relaxed);
    s->team.store(work.team, std::memory_order_relaxed);
    s->opens_at.store(opens, std::memory_order_relaxed);
    const int home = sched_getcpu();
    s->home.store(home, std::memory_order_relaxed);
    s->exhausted.store(false, std::memory_order_relaxed);
    s->word.fetch_or(open_bit);
    P.announced.fetch_add(1);
    work.slot = s;
    work.opens = opens;
    wake_children(P, 0, work.team, home, per_launch);
}

}  // namespace

int balanced_team_limit() {
    const pool& P = the_pool();
    const int cap = P.team_cap.load(std::memory_order_relaxed);
    return cap < P.limit.highest ? cap : max_team;  // unlimited until a straggler was seen
}

namespace {

void record_wait(pool& P, const team_work& work, std::chrono::steady_clock::duration part,
                 std::chrono::steady_clock::duration wait) {
    const bool straggled = wait > straggler_wait && wait > part / 2;
    const std::unique_lock<std::mutex> lock(P.limiting, std::try_to_lock);
    if (!lock.owns_lock()) return;
    record_launch(P.limit, work.team, straggled);
    P.team_cap.store(P.limit.cap, std::memory_order_relaxed);
}

}  // namespace

// While the launching threads already hold the processors the workers would take, a launch is not
// offered to them at all: a publication costs its submitter atomic operations on lines that the
// other submitters use too, and a worker that looks in keeps the submitter waiting until it leaves.
void share(team_work& work) {
    pool& P = the_pool();
    const int per_launch = workers_per_launch(P);
    if (per_launch > 0) publish(P, work, 0, per_launch);
}

void run_team(team_work& work) {
    pool& P = the_pool();
    enter_submitters(P);
    const int per_launch = work.team > 1 && !work.deferred ? workers_per_launch(P) : 0;
    if (per_launch > 0) {
        const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(work.join_delay).count();
        publish(P, work, delay > 0 ? now_ticks() + delay : 0, per_launch);
    }
    const auto started = work.balanced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    work.run(work.context, 0);
    const int submitters = P.submitters.fetch_sub(1, std::memory_order_relaxed);
    slot* const s = static_cast<slot*>(work.slot);
    if (s == nullptr) {
        work.quick = work.deferred;
        return;
    }
    const auto done = std::chrono::steady_clock::now();
    work.quick = done.time_since_epoch().count() < work.opens;
    const bool inside = (s->word.fetch_and(~open_bit) & ~open_bit) != 0;
    wait_drained(*s);
    s->taken.store(false, std::memory_order_release);
    work.slot = nullptr;
    // Only a launch alone on the pool tells whether the machine holds up its workers: launches at
    // once share the processors by their own rule (workers_per_launch).
    if (work.balanced && submitters == 1) {
        record_wait(P, work, done - started, inside ? std::chrono::steady_clock::now() - done : std::chrono::steady_clock::duration{});
    }
}

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu
