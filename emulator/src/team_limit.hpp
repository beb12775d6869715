// Private to the execution engine: how many participants a launch of many small parts gets while
// other programs hold processors (pool.cpp keeps one of these for the whole pool).
//
// A launch ends when its last part is done. When the work comes in many parts per participant,
// the participants finish within about a part of one another, unless the scheduler took a
// participant's processor for another program's thread in the middle of a part: the launch
// then waits for that program's time slice, milliseconds, however short the part. A machine
// with one core busy does that to a team that asks for every core; a team of one fewer runs
// beside the other program instead. The limit is therefore an estimate of the processors other
// programs hold: it drops by one each time a submitter at the limit waits for such a straggler,
// and rises again by one after a run of launches at the limit without one. Each drop doubles the
// run needed to rise, so that on a machine that stays busy the limit spends little time above
// what the machine holds, and on an idle machine it never drops. It drops by at most a quarter
// of the processors: a machine busier than that stalls teams of any size, and smaller teams only
// lose the processors that are free. Teams smaller than the limit are not limited.
#ifndef VOKCUEMU_SRC_TEAM_LIMIT_HPP
#define VOKCUEMU_SRC_TEAM_LIMIT_HPP

#include <algorithm>

namespace vokcuemu {
namespace detail {
namespace engine {

struct team_limit {
    static constexpr int shortest_run = 16;   // clean launches before the first rise
    static constexpr int longest_run = 256;   // and at most, however often it dropped
    int highest;                              // the processors
    int lowest;
    int cap;                                  // participants a launch may have
    int clean = 0;                            // clean launches at the cap since it last moved
    int run = shortest_run;                   // clean launches the next rise takes
};

inline team_limit make_team_limit(int processors) {
    const int highest = std::max(processors, 1);
    return team_limit{highest, std::max(1, highest - std::max(1, highest / 4)), highest};
}

// Records a launch of `team` participants that waited for a straggler or did not. Launches below
// the cap tell nothing about it.
inline void record_launch(team_limit& t, int team, bool straggled) {
    if (team < t.cap) return;
    if (straggled) {
        if (t.cap > t.lowest) --t.cap;
        t.run = std::min(2 * t.run, team_limit::longest_run);
        t.clean = 0;
    } else if (t.cap < t.highest && ++t.clean >= t.run) {
        ++t.cap;
        t.clean = 0;
        t.run = std::max(t.run / 2, team_limit::shortest_run);
    }
}

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_TEAM_LIMIT_HPP
