// Launches from device code. A child grid is checked at its launch, as the device runtime checks
// it, and queued with its launch; the queued grids run, in the order they were launched, once the
// parent grid's blocks are done and before the parent's launch returns, which the programming
// model allows (a parent grid completes only after its children). Grids that the children launch
// run after them in turn.
#include <utility>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {

using namespace engine;

void launch_from_device(const launch_config& config, const stored_call& call) {
    if (!in_kernel_thread()) {
        record(cudaErrorLaunchFailure);
        return;
    }
    if (const cudaError_t e = launch_error(config)) {
        record(e);
        return;
    }
    launch_state& L = *this_worker->launch;
    // Every stream orders its work after the parent's anyway; the child keeps no handle that the
    // kernel might destroy before it runs.
    launch_config queued = config;
    queued.stream = nullptr;
    std::lock_guard<std::mutex> lock(L.children_mu);
    L.children.push_back(child_launch{queued, call});
}

}  // namespace detail

void detail::engine::run_children(launch_state& L) {
    std::vector<child_launch> children;
    {
        std::lock_guard<std::mutex> lock(L.children_mu);
        children.swap(L.children);
    }
    for (const child_launch& c : children) {
        run_stored(c.config, c.call);
        if (context_error() != cudaSuccess) return;
    }
}

}  // namespace vokcuemu
