// Private to the execution engine: the pool of worker threads that run launches beside the host
// threads that submit them (pool.cpp).
#ifndef VOKCUEMU_SRC_POOL_HPP
#define VOKCUEMU_SRC_POOL_HPP

#include <chrono>
#include <cstdint>

namespace vokcuemu {
namespace detail {
namespace engine {

// The largest team: the submitting thread and the pool's workers.
constexpr int max_team = 256;

// One step of a spin on memory that another thread is about to change.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}

// Work shared by a team of up to `team` participants. The submitting thread is participant 0;
// the pool's workers join as participants 1 to team - 1, each always under the same index, while
// has_work says that a participant joining now would find something to do, and once false stays
// false. run(context, index) is one participant's part: it takes work until none is left. Workers join only once the work
// has run for join_delay on the submitting thread alone: work done by then never waits for a
// worker that another program displaced from its processor.
// A deferred work is published only when participant 0 calls share, which it does once it has
// run the work alone for join_delay: work that is expected to end by then costs the submitter
// nothing. `quick` tells afterwards whether the work ended before any worker could join.
struct team_work {
    void (*run)(void* context, int index);
    bool (*has_work)(const void* context);
    void* context;
    int team;
    std::chrono::nanoseconds join_delay;
    bool deferred = false;
    // The work comes in many parts per participant, so that waiting long for the others at its
    // end means one of them was held up (see team_limit.hpp).
    bool balanced = false;
    bool quick = false;
    void* slot = nullptr;  // the pool's, once published
    std::int64_t opens = 0;
};

// Runs `work` on the calling thread and on the pool's workers that come while some is left, and
// returns once the calling thread's part is done and every worker that joined has left. Workers
// that come late find nothing and cost the work nothing; workers the team does not need are
// not woken.
void run_team(team_work& work);

// The participants that work of many small parts may have at most (see team_limit.hpp): any
// number while the machine has not held up a worker.
int balanced_team_limit();

// Publishes deferred work at once; called by participant 0 from inside its part, at most once.
void share(team_work& work);

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_POOL_HPP
