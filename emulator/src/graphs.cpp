// Graphs and stream capture.
//
// A graph is a list of nodes, each with the nodes it depends on; an executable graph is the work
// of its graph flattened, child graphs included, into one order that the dependencies allow. A
// capture keeps, for every stream taking part, the nodes that the stream's next work depends on.
// One lock guards all of it; graph work runs outside it, since host nodes may call the runtime.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state.hpp"

namespace {

using vokcuemu::launch_config;
using vokcuemu::detail::context_error;
using vokcuemu::detail::record;
using vokcuemu::detail::stored_call;

using stream_work = std::function<cudaError_t(cudaStream_t)>;

// Declared ahead because a node points back to its owner and may itself hold a whole child graph,
// while a graph holds nodes.
struct graph_obj;

// One piece of work and the nodes it must follow. The type decides which of the payload fields
// mean anything. The graph that holds the node owns it, and the node's address doubles as the
// handle given to callers.
struct node_obj {
    cudaGraphNodeType type;
    // Compared when edges are made, so that a node is not tied to a node of another graph.
    graph_obj* owner;
    // Borrowed pointers to nodes of the same graph. Whoever removes a node must first take it out
    // of these lists, as cudaGraphDestroyNode does.
    std::vector<node_obj*> deps;
    // Kernel nodes: the launch and, when the node was built from parameters, those parameters.
    launch_config shape{};
    stored_call call{};
    // Set by capture_grid and carried along by copy_payload; nodes built from parameters leave it
    // false.
    bool cooperative = false;
    // Stays zeroed for a captured launch, whose data is in shape and call alone.
    cudaKernelNodeParams kernel{};
    // Copies, fills, host functions and events: the stream call the node stands for.
    stream_work work;
    // Child-graph nodes: their own copy of the graph.
    std::unique_ptr<graph_obj> child;
};

// Owns its nodes in the order they were added. That order matters: it breaks ties in
// topological_order, and a node's position is its identity in an executable graph's topology.
// Nodes sit behind unique_ptr so that their addresses, which serve as handles, hold when the
// vector grows.
struct graph_obj {
    std::vector<std::unique_ptr<node_obj>> nodes;
};

// One node's work in an executable graph.
struct step {
    // A step copies what it needs from its node, so that the graph can be changed or destroyed
    // afterwards without touching the executable. The type picks between a kernel launch and
    // stream work in run_steps.
    cudaGraphNodeType type;
    launch_config shape;
    stored_call call;
    bool cooperative;
    // Empty for an empty node, which run_steps then passes over.
    stream_work work;
};

// The executable form of a graph: steps in running order, plus what is needed to change it later.
// Kernel parameters are replaced through kernel_steps, and cudaGraphExecUpdate compares topology
// before it swaps in new steps.
struct exec_obj {
    std::vector<step> steps;
    // The step of each kernel node of the graph it was instantiated from, for parameter updates.
    std::unordered_map<const node_obj*, std::size_t> kernel_steps;
    // The graph's shape at instantiation: the type and dependencies (as indices) of every node.
    std::vector<std::pair<cudaGraphNodeType, std::vector<std::size_t>>> topology;
};

// A capture in progress. The streams taking part share it through the captures map, while events
// refer to it weakly, so it goes away once its streams are taken out of the map.
struct capture_obj {
    unsigned long long id;
    // The stream that began the capture, and the one that has to end it.
    cudaStream_t origin;
    cudaStreamCaptureMode mode;
    // The thread that began the capture; unless the mode is relaxed, the same thread must end it.
    std::thread::id thread;
    // In the table of live graphs from the start. Ending the capture either hands it to the caller
    // or deletes it.
    graph_obj* graph;
    // Once set it is not cleared: the capture stays open but takes no more work, and ending it
    // yields an error instead of a graph.
    bool invalidated;
    // The streams taking part, each with the nodes its next work depends on.
    std::map<cudaStream_t, std::vector<node_obj*>> tips;
    // The handles of those nodes as cudaStreamGetCaptureInfo last gave them.
    std::map<cudaStream_t, std::vector<cudaGraphNode_t>> published;
};

// What an event stands for when it was recorded on a capturing stream: the nodes that were the
// stream's tips at that moment. The nodes are borrowed from the capture's graph, so look at them
// only after the weak pointer has been locked successfully.
struct captured_event {
    std::weak_ptr<capture_obj> capture;
    std::vector<node_obj*> nodes;
};

// Not recursive. The helpers that look up handles or captures expect it held, whereas the public
// calls and the hooks take it themselves, so neither group of callers may call one of those in
// turn while holding it.
std::mutex mu;
// Handles are plain addresses given back by the caller. These tables tell whether an address is
// still in use before it is dereferenced.
std::unordered_set<graph_obj*> live_graphs;
// Also holds the nodes of cloned child graphs, because add_node registers whatever it makes.
std::unordered_set<node_obj*> live_nodes;
std::unordered_set<exec_obj*> live_execs;
// Several streams may map to the same capture: a stream joins by waiting for an event recorded in
// it.
std::map<cudaStream_t, std::shared_ptr<capture_obj>> captures;
// An entry may outlive its capture; its weak pointer has then expired and the event counts as an
// ordinary one again.
std::map<cudaEvent_t, captured_event> captured_events;
// Counts captures, not streams, so that a stream joining a capture leaves it alone. It is atomic
// because capture_open reads it without the lock.
std::atomic<int> open_captures{0};
unsigned long long next_capture_id = 1;
// The mode for unsafe calls made by this host thread, which is separate from the mode a capture
// was begun with; unsafe_now weighs the two together.
thread_local cudaStreamCaptureMode thread_mode = cudaStreamCaptureModeGlobal;

// The legacy stream has two spellings, a null handle and a named constant, and both must be
// treated alike.
bool is_legacy(cudaStream_t stream) { return stream == nullptr || stream == cudaStreamLegacy; }

// Compares the address with the table before anything reads through it, so a null, stale or
// foreign handle gives nullptr. The caller holds the lock, and the pointer is good while it does.
graph_obj* graph_of(cudaGraph_t g) {
    auto* p = reinterpret_cast<graph_obj*>(g);
    return live_graphs.count(p) != 0 ? p : nullptr;
}

// Same lookup for nodes. It says nothing about which graph the node is in; callers that care
// compare the owner.
node_obj* node_of(cudaGraphNode_t n) {
    auto* p = reinterpret_cast<node_obj*>(n);
    return live_nodes.count(p) != 0 ? p : nullptr;
}

exec_obj* exec_of(cudaGraphExec_t e) {
    auto* p = reinterpret_cast<exec_obj*>(e);
    return live_execs.count(p) != 0 ? p : nullptr;
}

cudaGraphNode_t handle(node_obj* n) { return reinterpret_cast<cudaGraphNode_t>(n); }

graph_obj* new_graph() {
    auto* g = new graph_obj;
    live_graphs.insert(g);
    return g;
}

// Takes the nodes of a graph, and of child graphs at any depth, out of the live table. It reads
// through the nodes, so it has to run before they are freed.
void forget_nodes(graph_obj& g) {
    for (const auto& n : g.nodes) {
        live_nodes.erase(n.get());
        if (n->child) forget_nodes(*n->child);
    }
}

// The handles are withdrawn first and the memory freed last. Executable graphs made from this one
// are unaffected, as their steps are copies.
void delete_graph(graph_obj* g) {
    forget_nodes(*g);
    live_graphs.erase(g);
    delete g;
}

// Appends a node and registers its handle. The dependencies must already be nodes of g, since
// nothing is checked here. They are taken by value, which lets capture_node pass a stream's tips
// and then overwrite them.
node_obj* add_node(graph_obj& g, cudaGraphNodeType type, std::vector<node_obj*> deps) {
    g.nodes.push_back(std::make_unique<node_obj>());
    node_obj* n = g.nodes.back().get();
    n->type = type;
    n->owner = &g;
    n->deps = std::move(deps);
    live_nodes.insert(n);
    return n;
}

// A linear search for the node's position. A node that is not in g gives the size of the list, one
// past the last valid index, and several callers index with the result directly, so they must pass
// nodes of g.
std::size_t index_of(const graph_obj& g, const node_obj* n) {
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        if (g.nodes[i].get() == n) return i;
    }
    return g.nodes.size();
}

// Declared ahead because copying a child-graph node clones its graph, and cloning a graph copies
// its nodes.
std::unique_ptr<graph_obj> clone_graph(const graph_obj& g);

// Copies the work but not type, owner or dependencies, which belong to the graph the node is in
// and are set by add_node. A child graph is cloned in depth, so the two nodes share nothing that a
// later change could reach.
void copy_payload(node_obj& to, const node_obj& from) {
    to.shape = from.shape;
    to.call = from.call;
    to.cooperative = from.cooperative;
    to.kernel = from.kernel;
    to.work = from.work;
    to.child = from.child ? clone_graph(*from.child) : nullptr;
}

// Clones are not in the table of live graphs: a child graph's copy is reached through its node.
std::unique_ptr<graph_obj> clone_graph(const graph_obj& g) {
    auto c = std::make_unique<graph_obj>();
    for (const auto& n : g.nodes) {
        std::vector<node_obj*> deps;
        for (const node_obj* d : n->deps) deps.push_back(c->nodes[index_of(g, d)].get());
        node_obj* m = add_node(*c, n->type, std::move(deps));
        copy_payload(*m, *n);
    }
    return c;
}

// The nodes in an order their dependencies allow, earlier-added nodes first among those ready;
// false when the dependencies form a cycle.
bool topological_order(const graph_obj& g, std::vector<const node_obj*>& order) {
    // Repeatedly takes the lowest-indexed node with no unfinished dependency. Take nodes 0, 1 and
    // 2 where 0 depends on 2: the counts start at 1, 0, 0, so node 1 goes first, then 2, which
    // brings the count of 0 down to zero, and the order is 1, 2, 0. An empty graph gives an empty
    // order and true.
    const std::size_t count = g.nodes.size();
    std::vector<std::size_t> waiting(count, 0);
    std::vector<std::vector<std::size_t>> dependents(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (const node_obj* d : g.nodes[i]->deps) {
            // Each edge is kept both ways: a count on the node that waits, and an entry on the
            // node it waits for, so that finishing a node finds the counts to lower.
            dependents[index_of(g, d)].push_back(i);
            ++waiting[i];
        }
    }
    std::vector<bool> done(count, false);
    order.clear();
    while (order.size() < count) {
        std::size_t next = count;
        // The search stops at the first hit, since next then differs from count; this is what puts
        // earlier-added nodes first.
        for (std::size_t i = 0; i < count && next == count; ++i) {
            if (!done[i] && waiting[i] == 0) next = i;
        }
        // Nodes are left but none is ready, so the rest wait for one another in a cycle or behind
        // one.
        if (next == count) return false;
        done[next] = true;
        order.push_back(g.nodes[next].get());
        for (std::size_t j : dependents[next]) --waiting[j];
    }
    return true;
}

// Appends the graph's work to `steps`, child graphs expanded in place.
bool flatten(const graph_obj& g, std::vector<step>& steps, std::unordered_map<const node_obj*, std::size_t>* kernels) {
    // Returns false on a cycle here or in any child graph. Steps may already have been appended by
    // then, so callers throw the partial result away.
    std::vector<const node_obj*> order;
    if (!topological_order(g, order)) return false;
    for (const node_obj* n : order) {
        // The test for a child matters: launching an executable graph into a capture makes a node
        // of this type with work but no child, and such a node becomes an ordinary step below.
        if (n->type == cudaGraphNodeTypeGraph && n->child) {
            // Null is passed for the map, so kernels inside child graphs get no entry and cannot
            // be changed through the executable graph.
            if (!flatten(*n->child, steps, nullptr)) return false;
            continue;
        }
        // Noted before the push, when the size is still the index that the new step is about to
        // get.
        if (kernels != nullptr && n->type == cudaGraphNodeTypeKernel) (*kernels)[n] = steps.size();
        steps.push_back(step{n->type, n->shape, n->call, n->cooperative, n->work});
    }
    return true;
}

// Rebuilds the executable from scratch: topology in the order the nodes were added, steps in
// running order. False means a cycle, and e is then incomplete and must be dropped.
bool instantiate(const graph_obj& g, exec_obj& e) {
    e.steps.clear();
    e.kernel_steps.clear();
    e.topology.clear();
    for (const auto& n : g.nodes) {
        std::vector<std::size_t> deps;
        for (const node_obj* d : n->deps) deps.push_back(index_of(g, d));
        // Sorted so that two graphs compare equal whatever order their edges were added in:
        // dependencies 2, 0 and 0, 2 both become 0, 2.
        std::sort(deps.begin(), deps.end());
        e.topology.emplace_back(n->type, std::move(deps));
    }
    return flatten(g, e.steps, &e.kernel_steps);
}

// Runs the steps one after another and stops at the first error, which it returns; later steps do
// not start. Call it without the lock, because a host step may call back into the graph functions.
// An empty list succeeds.
cudaError_t run_steps(const std::vector<step>& steps, cudaStream_t stream) {
    for (const step& s : steps) {
        cudaError_t e = cudaSuccess;
        if (s.type == cudaGraphNodeTypeKernel) {
            launch_config shape = s.shape;
            // Stored shapes carry no stream; the kernel goes to the stream of this launch, so one
            // executable graph can be launched into different streams.
            shape.stream = stream;
            e = vokcuemu::detail::launch_with_attributes(shape, s.call, nullptr, nullptr, 0, s.cooperative);
        } else if (s.work) {
            e = s.work(stream);
        }
        if (e != cudaSuccess) return e;
    }
    return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Captures (called with the lock held)
// ---------------------------------------------------------------------------------------------

capture_obj* capture_of(cudaStream_t stream) {
    // The pointer is borrowed from the map and is good while the lock is held. Null means that the
    // stream is not capturing.
    const auto it = captures.find(stream);
    return it != captures.end() ? it->second.get() : nullptr;
}

void invalidate(capture_obj& c) { c.invalidated = true; }

// Work into the legacy stream waits for every blocking stream, which a capturing one cannot
// allow: those captures are invalidated.
bool implicit_dependency(cudaStream_t stream) {
    // Work on any other stream implies no wait for the rest, so captures are left alone.
    if (!is_legacy(stream)) return false;
    bool found = false;
    for (auto& entry : captures) {
        const int flags = vokcuemu::detail::stream_flags(entry.first);
        // Streams with the non-blocking flag do not take part in the legacy stream's waits, and a
        // negative value is passed over. The loop goes on after a hit, so that every capture
        // concerned is invalidated.
        if (flags >= 0 && (flags & cudaStreamNonBlocking) == 0) {
            invalidate(*entry.second);
            found = true;
        }
    }
    return found;
}

// The node for work given to a capturing stream, or the capture's error.
cudaError_t capture_node(cudaStream_t stream, cudaGraphNodeType type, node_obj*& node) {
    // There are three outcomes. Success with a node means the work was captured and the caller
    // fills the node in. Success with a null node means the stream is not capturing and the caller
    // carries out the work itself. An error means that the work must be refused.
    node = nullptr;
    capture_obj* c = capture_of(stream);
    if (c == nullptr) return implicit_dependency(stream) ? cudaErrorStreamCaptureImplicit : cudaSuccess;
    if (c->invalidated) return cudaErrorStreamCaptureInvalidated;
    std::vector<node_obj*>& tips = c->tips[stream];
    // The new node depends on all the stream's current tips and then replaces them. A first piece
    // of work A has no dependencies, and the next one, B, depends on A. If the stream then waits
    // for an event that stands for node X, its tips are B and X, the following node depends on
    // both, and it becomes the single tip.
    node = add_node(*c->graph, type, tips);
    tips.assign(1, node);
    return cudaSuccess;
}

// Takes every stream of the capture out of the map. Pass a shared pointer of the caller's own and
// not one inside the map, since the entries are erased while c is still being compared.
void end_capture_of(const std::shared_ptr<capture_obj>& c) {
    for (auto it = captures.begin(); it != captures.end();) {
        it = it->second == c ? captures.erase(it) : std::next(it);
    }
    // Once per capture, to match the single increment in cudaStreamBeginCapture, however many
    // streams had joined.
    open_captures.fetch_sub(1);
}

// Whether every node in `tips` is one of `joined` or comes before one of them.
bool all_joined(const std::vector<node_obj*>& tips, const std::vector<node_obj*>& joined) {
    // Walks the dependencies backwards from the joined nodes and then checks that the walk met
    // each tip. With edges A to B to C, joined at C, a stream whose tip is A passes. A stream with
    // no tips passes too, as it has nothing to leave behind.
    std::unordered_set<const node_obj*> reached;
    std::vector<const node_obj*> stack(joined.begin(), joined.end());
    while (!stack.empty()) {
        const node_obj* n = stack.back();
        stack.pop_back();
        // The set doubles as the visited mark: a node reached by two paths is expanded once.
        if (!reached.insert(n).second) continue;
        for (const node_obj* d : n->deps) stack.push_back(d);
    }
    return std::all_of(tips.begin(), tips.end(), [&](const node_obj* n) { return reached.count(n) != 0; });
}

// The captures that an unsafe call on this thread would disturb: this thread's own, unless
// relaxed, and, when this thread's mode is global, every capture in global mode.
bool unsafe_now() {
    // Has a side effect beyond the answer: each capture found is invalidated. A capture with two
    // streams is met twice here, which changes nothing, as the flag is already set.
    bool found = false;
    for (auto& entry : captures) {
        capture_obj& c = *entry.second;
        const bool own = c.thread == std::this_thread::get_id() && c.mode != cudaStreamCaptureModeRelaxed;
        // Both sides must be global. A thread that has switched itself to another mode does not
        // disturb global captures begun by other threads.
        const bool global = thread_mode == cudaStreamCaptureModeGlobal && c.mode == cudaStreamCaptureModeGlobal;
        if (own || global) {
            invalidate(c);
            found = true;
        }
    }
    return found;
}

// Checks everything before the graph is touched, and turns the handles into node pointers in the
// order given.
cudaError_t check_add(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* deps, std::size_t count,
                      graph_obj*& g, std::vector<node_obj*>& dep_nodes) {
    g = graph_of(graph);
    if (pGraphNode == nullptr || g == nullptr || (count > 0 && deps == nullptr)) return cudaErrorInvalidValue;
    for (std::size_t i = 0; i < count; ++i) {
        // The handle is looked up first and its owner read second; reading the owner of a
        // destroyed node would be a use of freed memory.
        node_obj* d = node_of(deps[i]);
        if (d == nullptr || d->owner != g) return cudaErrorInvalidValue;
        // A dependency named twice in one call is an error, not something to merge.
        if (std::find(dep_nodes.begin(), dep_nodes.end(), d) != dep_nodes.end()) return cudaErrorInvalidValue;
        dep_nodes.push_back(d);
    }
    return cudaSuccess;
}

// The common part of the calls that add a node: the node, or the error to record.
template <class Fill>
cudaError_t add_checked(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* deps, std::size_t count,
                        cudaGraphNodeType type, Fill&& fill) {
    // The lock is held while fill runs. A fill may therefore use the lookup functions, as the
    // child-graph one does, but must not call anything that takes this lock.
    std::lock_guard<std::mutex> lock(mu);
    graph_obj* g = nullptr;
    std::vector<node_obj*> dep_nodes;
    if (const cudaError_t e = check_add(pGraphNode, graph, deps, count, g, dep_nodes)) return record(e);
    // The payload is built in a local node that no table knows. If fill fails, the graph has
    // gained no node and no handle has been given out.
    node_obj payload{};
    if (const cudaError_t e = fill(payload)) return record(e);
    node_obj* n = add_node(*g, type, std::move(dep_nodes));
    // Type, owner and dependencies were set by add_node, so just the payload moves over.
    n->shape = payload.shape;
    n->call = payload.call;
    n->kernel = payload.kernel;
    n->work = std::move(payload.work);
    n->child = std::move(payload.child);
    *pGraphNode = handle(n);
    return cudaSuccess;
}

// Shared by the record and wait nodes. The event has to be alive when the node is added; the work
// itself, and whatever the event is by then, is met at launch.
cudaError_t add_event_node(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* deps,
                           std::size_t count, cudaGraphNodeType type, cudaEvent_t event, stream_work work) {
    return add_checked(pGraphNode, graph, deps, count, type, [&](node_obj& n) {
        if (!vokcuemu::detail::live_event(event)) return cudaErrorInvalidResourceHandle;
        n.work = std::move(work);
        return cudaSuccess;
    });
}

// Turns kernel parameters into a stored call and a shape. It serves both to fill a fresh payload
// and to change a live node in place, so every failure returns before the first write to n, and a
// refused change leaves the node as it was.
cudaError_t kernel_payload(const cudaKernelNodeParams* p, node_obj& n) {
    if (p == nullptr) return cudaErrorInvalidValue;
    if (p->extra != nullptr) return cudaErrorNotSupported;
    // Resolved into a local, so that a failed lookup does not reach the node.
    stored_call call;
    if (p->func == nullptr || !vokcuemu::detail::call_from_registry(p->func, p->kernelParams, call)) {
        return vokcuemu::detail::unknown_kernel(p->func, "a graph's kernel node");
    }
    n.call = call;
    // The stream stays null here; run_steps puts in the stream of the launch.
    n.shape = launch_config{p->gridDim, p->blockDim, p->sharedMemBytes, nullptr};
    n.kernel = *p;
    return cudaSuccess;
}

// Follows the calling convention of the list queries. With a null array it reports how many items
// there are. Otherwise count gives the room on entry and the number written on return, and unused
// room is filled with empty values. For 3 items, room for 5 gives 3 items, 2 empty values and a
// count of 3; room for 2 gives the first 2 and a count of 2, with no error.
template <class Out>
cudaError_t write_list(const std::vector<Out>& items, Out* out, std::size_t* count) {
    if (count == nullptr) return cudaErrorInvalidValue;
    if (out == nullptr) {
        *count = items.size();
        return cudaSuccess;
    }
    const std::size_t n = std::min(*count, items.size());
    std::copy(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n), out);
    // Needs the caller's room, so it comes before count is overwritten.
    std::fill(out + n, out + *count, Out{});
    *count = n;
    return cudaSuccess;
}

// Edges carry no data in this implementation: default ones are accepted, others refused. A null
// array means that all edges are default.
cudaError_t check_edges(const cudaGraphEdgeData* edgeData, std::size_t count) {
    for (std::size_t i = 0; edgeData != nullptr && i < count; ++i) {
        const cudaGraphEdgeData& d = edgeData[i];
        if (d.from_port != 0 || d.to_port != 0 || d.type != cudaGraphDependencyTypeDefault) return cudaErrorNotSupported;
    }
    return cudaSuccess;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The hooks of the stream calls
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {
namespace detail {

// A cheap look without the lock, so that calls made while nothing is captured need not take it. It
// says that some capture is open, not which; the hooks below look the stream up again under the
// lock.
bool capture_open() { return open_captures.load(std::memory_order_relaxed) != 0; }

cudaError_t fill_elements(void* dst, std::size_t pitch, unsigned int value, unsigned int size, std::size_t width,
                          std::size_t height, cudaStream_t stream) {
    // The checked byte fill first, then the pattern over it.
    const int low = static_cast<int>(value & 0xffu);
    // This call also does the argument checking, so it must come first and its error ends the
    // fill. With size 1 it is the whole job. For the 4-byte value 0x01020304 it writes bytes of
    // 0x04, which the loop then replaces with the full pattern.
    if (const cudaError_t e = cudaMemset2DAsync(dst, pitch, low, width * size, height, stream)) return e;
    if (size == 1) return cudaSuccess;
    // Keeps the low 16 bits, the part of the value that a 2-byte element holds.
    const auto half = static_cast<unsigned short>(value);
    for (std::size_t r = 0; r < height; ++r) {
        // Rows start pitch bytes apart, and the bytes between the end of a row and the next start
        // are not written.
        char* at = static_cast<char*>(dst) + r * pitch;
        for (std::size_t i = 0; i < width; ++i) {
            // Any size other than 1 and 2 is treated as 4 here, so callers have to check it, as
            // cudaGraphAddMemsetNode does. Going through memcpy keeps this valid for destinations
            // that are not aligned to the element.
            if (size == 2) {
                std::memcpy(at + i * 2, &half, 2);
            } else {
                std::memcpy(at + i * 4, &value, 4);
            }
        }
    }
    return cudaSuccess;
}

// True means that the launch has been dealt with and must not run, either because it became a node
// or because it was refused. The refusal is visible through the recorded error alone. False means
// that the caller launches as usual.
bool capture_grid(const launch_config& config, const stored_call& call, bool cooperative) {
    std::lock_guard<std::mutex> lock(mu);
    node_obj* n = nullptr;
    const cudaError_t e = capture_node(config.stream, cudaGraphNodeTypeKernel, n);
    if (e != cudaSuccess) {
        record(e);
        return true;
    }
    if (n == nullptr) return false;
    n->shape = config;
    // A graph is not tied to the stream it was captured from; the stream is given at launch.
    n->shape.stream = nullptr;
    n->call = call;
    n->cooperative = cooperative;
    return true;
}

// Like capture_grid, but the error comes back in result for the caller to handle. When this
// returns false, result is success and work has not been used.
bool capture_work(cudaStream_t stream, cudaGraphNodeType type, std::function<cudaError_t(cudaStream_t)> work,
                  cudaError_t& result) {
    std::lock_guard<std::mutex> lock(mu);
    node_obj* n = nullptr;
    result = capture_node(stream, type, n);
    if (result != cudaSuccess) return true;
    if (n == nullptr) return false;
    n->work = std::move(work);
    return true;
}

// For calls that a capture cannot represent. It reports an error if any capture was disturbed, and
// those captures are by then invalidated.
cudaError_t capture_unsafe_call() {
    std::lock_guard<std::mutex> lock(mu);
    return unsafe_now() ? cudaErrorStreamCaptureUnsupported : cudaSuccess;
}

// Captured work has not run, so there is nothing that a wait on the stream could wait for. The
// attempt costs the capture its validity.
cudaError_t capture_wait(cudaStream_t stream) {
    std::lock_guard<std::mutex> lock(mu);
    capture_obj* c = capture_of(stream);
    if (c == nullptr) return cudaSuccess;
    invalidate(*c);
    return cudaErrorStreamCaptureUnsupported;
}

// Recording on a capturing stream adds no node; it notes where the stream stands. True means that
// the call is finished, with its outcome in result, and false that the caller records the event in
// the ordinary way.
bool capture_event_record(cudaEvent_t event, cudaStream_t stream, cudaError_t& result) {
    std::lock_guard<std::mutex> lock(mu);
    result = cudaSuccess;
    const auto it = captures.find(stream);
    if (it == captures.end()) {
        // An ordinary record gives the event a new meaning, so what it stood for in a capture is
        // forgotten, even if the call is then refused as an implicit dependency.
        captured_events.erase(event);
        if (implicit_dependency(stream)) {
            result = cudaErrorStreamCaptureImplicit;
            return true;
        }
        return false;
    }
    if (it->second->invalidated) {
        result = cudaErrorStreamCaptureInvalidated;
        return true;
    }
    // The tips are copied now, so work captured on the stream afterwards is not covered by the
    // event. Recording the event again replaces the entry.
    captured_events[event] = captured_event{it->second, it->second->tips[stream]};
    return true;
}

// Decides between an ordinary wait, which returns false, and one that concerns a capture. The two
// facts that matter are whether the event belongs to an open capture and whether the stream is in
// one.
bool capture_event_wait(cudaStream_t stream, cudaEvent_t event, cudaError_t& result) {
    std::lock_guard<std::mutex> lock(mu);
    result = cudaSuccess;
    const auto ev = captured_events.find(event);
    // Locking fails once the capture has ended, and the event is then handled as one from outside.
    // While from is held, the event's nodes can be used.
    const std::shared_ptr<capture_obj> from = ev != captured_events.end() ? ev->second.capture.lock() : nullptr;
    const auto own = captures.find(stream);
    if (from == nullptr) {
        if (own == captures.end()) return false;
        // Waiting for work outside the capture: the captured work depends on nothing new.
        if (own->second->invalidated) result = cudaErrorStreamCaptureInvalidated;
        return true;
    }
    // Waiting across two captures would make one graph depend on the other, so both are
    // invalidated.
    if (own != captures.end() && own->second != from) {
        invalidate(*own->second);
        invalidate(*from);
        result = cudaErrorStreamCaptureMerge;
        return true;
    }
    if (from->invalidated) {
        result = cudaErrorStreamCaptureInvalidated;
        return true;
    }
    // The stream joins the capture, or adds the event's nodes to what its next work waits for.
    captures[stream] = from;
    // For a stream that has just joined, this creates an empty list, so its first node depends on
    // exactly the event's nodes. A stream already in the capture keeps its own tips as well.
    std::vector<node_obj*>& tips = from->tips[stream];
    for (node_obj* n : ev->second.nodes) {
        // A node already among the tips is skipped, so that the next node does not list it twice.
        if (std::find(tips.begin(), tips.end(), n) == tips.end()) tips.push_back(n);
    }
    return true;
}

// An event recorded in a capture has no state to ask about while that capture is open. Once it has
// ended the event is usable again.
cudaError_t captured_event_error(cudaEvent_t event) {
    std::lock_guard<std::mutex> lock(mu);
    const auto ev = captured_events.find(event);
    return ev != captured_events.end() && !ev->second.capture.expired() ? cudaErrorCapturedEvent : cudaSuccess;
}

// Takes the lock itself, so code that already holds it uses capture_of instead.
bool capturing(cudaStream_t stream) {
    std::lock_guard<std::mutex> lock(mu);
    return capture_of(stream) != nullptr;
}

}  // namespace detail
}  // namespace vokcuemu

// ---------------------------------------------------------------------------------------------
// Stream capture
// ---------------------------------------------------------------------------------------------

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode) {
    // The checks run before anything is created, so a refused call leaves no capture behind.
    if (const cudaError_t e = context_error()) return record(e);
    if (!vokcuemu::detail::live_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    if (mode < cudaStreamCaptureModeGlobal || mode > cudaStreamCaptureModeRelaxed) return record(cudaErrorInvalidValue);
    if (is_legacy(stream)) return record(cudaErrorStreamCaptureUnsupported);
    std::lock_guard<std::mutex> lock(mu);
    if (capture_of(stream) != nullptr) return record(cudaErrorIllegalState);
    auto c = std::make_shared<capture_obj>();
    c->id = next_capture_id++;
    c->origin = stream;
    c->mode = mode;
    c->thread = std::this_thread::get_id();
    c->graph = new_graph();
    c->invalidated = false;
    // The bare index creates an empty list: the stream takes part but has nothing to wait for yet.
    // cudaStreamEndCapture later reads this entry while walking the map and relies on it being
    // there.
    c->tips[stream];
    captures[stream] = c;
    // Last, once the capture is complete in the map.
    open_captures.fetch_add(1);
    return cudaSuccess;
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph) {
    if (const cudaError_t e = context_error()) return record(e);
    if (pGraph == nullptr) return record(cudaErrorInvalidValue);
    if (!vokcuemu::detail::live_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    std::lock_guard<std::mutex> lock(mu);
    const auto it = captures.find(stream);
    if (it == captures.end()) return record(cudaErrorIllegalState);
    // A copy and not a reference: end_capture_of erases the map entries, and this keeps the
    // capture alive until the graph has been handed over. It is declared after the lock, so it is
    // released while the lock is still held.
    const std::shared_ptr<capture_obj> c = it->second;
    // This and the thread check return before anything changes, so the capture stays open and can
    // still be ended properly.
    if (c->origin != stream) return record(cudaErrorStreamCaptureUnmatched);
    if (c->mode != cudaStreamCaptureModeRelaxed && c->thread != std::this_thread::get_id()) {
        return record(cudaErrorStreamCaptureWrongThread);
    }
    *pGraph = nullptr;
    bool joined = true;
    for (const auto& t : c->tips) {
        // Work on the other streams must lead into the origin. If stream B joined and captured
        // node N, the origin has to wait for an event recorded on B after N; otherwise N would
        // hang loose and the capture is unjoined.
        if (t.first != stream && !all_joined(t.second, c->tips[stream])) joined = false;
    }
    // From here on the capture is over whatever the outcome, so an invalidated stream can begin a
    // new one.
    end_capture_of(c);
    if (c->invalidated || !joined) {
        // No caller receives the graph in this case, so it is freed here. Invalidation is reported
        // in preference to an unjoined stream.
        delete_graph(c->graph);
        return record(c->invalidated ? cudaErrorStreamCaptureInvalidated : cudaErrorStreamCaptureUnjoined);
    }
    *pGraph = reinterpret_cast<cudaGraph_t>(c->graph);
    return cudaSuccess;
}

// Shares the side effect of the full query: asking about the legacy stream can invalidate captures
// on blocking streams.
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus) {
    return cudaStreamGetCaptureInfo(stream, pCaptureStatus);
}

cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream, cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out, cudaGraph_t* graph_out,
                                     const cudaGraphNode_t** dependencies_out, const cudaGraphEdgeData** edgeData_out,
                                     std::size_t* numDependencies_out) {
    if (captureStatus_out == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    if (!vokcuemu::detail::live_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    std::lock_guard<std::mutex> lock(mu);
    // Asking about the legacy stream while a blocking stream captures is itself an implicit
    // dependency on that capture.
    if (implicit_dependency(stream)) return record(cudaErrorStreamCaptureImplicit);
    capture_obj* c = capture_of(stream);
    // Only the status is written in this case; the other outputs keep what the caller had in them.
    if (c == nullptr) {
        *captureStatus_out = cudaStreamCaptureStatusNone;
        return cudaSuccess;
    }
    *captureStatus_out = c->invalidated ? cudaStreamCaptureStatusInvalidated : cudaStreamCaptureStatusActive;
    if (id_out != nullptr) *id_out = c->id;
    if (graph_out != nullptr) *graph_out = reinterpret_cast<cudaGraph_t>(c->graph);
    // The array lives until the next query of the stream or the end of the capture.
    std::vector<cudaGraphNode_t>& deps = c->published[stream];
    deps.clear();
    for (node_obj* n : c->tips[stream]) deps.push_back(handle(n));
    // With no dependencies the pointer is null rather than the address of an empty array.
    if (dependencies_out != nullptr) *dependencies_out = deps.empty() ? nullptr : deps.data();
    if (edgeData_out != nullptr) *edgeData_out = nullptr;
    if (numDependencies_out != nullptr) *numDependencies_out = deps.size();
    return cudaSuccess;
}

cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream, cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out, cudaGraph_t* graph_out,
                                     const cudaGraphNode_t** dependencies_out, std::size_t* numDependencies_out) {
    return cudaStreamGetCaptureInfo(stream, captureStatus_out, id_out, graph_out, dependencies_out, nullptr,
                                    numDependencies_out);
}

cudaError_t cudaThreadExchangeStreamCaptureMode(cudaStreamCaptureMode* mode) {
    if (mode == nullptr || *mode < cudaStreamCaptureModeGlobal || *mode > cudaStreamCaptureModeRelaxed) {
        return record(cudaErrorInvalidValue);
    }
    // Swapping hands the previous mode back through the same variable, so a caller can restore it
    // with a second call. Other threads keep their own mode.
    std::swap(*mode, thread_mode);
    return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Graphs and nodes
// ---------------------------------------------------------------------------------------------

cudaError_t cudaGraphCreate(cudaGraph_t* pGraph, unsigned int flags) {
    if (const cudaError_t e = context_error()) return record(e);
    if (pGraph == nullptr || flags != 0) return record(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(mu);
    *pGraph = reinterpret_cast<cudaGraph_t>(new_graph());
    return cudaSuccess;
}

// Frees the graph with its nodes and child graphs. Executable graphs made from it go on working.
cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
    std::lock_guard<std::mutex> lock(mu);
    graph_obj* g = graph_of(graph);
    if (g == nullptr) return record(cudaErrorInvalidValue);
    delete_graph(g);
    return cudaSuccess;
}

cudaError_t cudaGraphClone(cudaGraph_t* pGraphClone, cudaGraph_t originalGraph) {
    std::lock_guard<std::mutex> lock(mu);
    const graph_obj* g = graph_of(originalGraph);
    if (pGraphClone == nullptr || g == nullptr) return record(cudaErrorInvalidValue);
    graph_obj* c = clone_graph(*g).release();
    // clone_graph has already registered the nodes, but it leaves the graph itself out of the
    // table because child copies are not listed there. A top-level clone needs its own entry, or
    // its handle would be refused.
    live_graphs.insert(c);
    *pGraphClone = reinterpret_cast<cudaGraph_t>(c);
    return cudaSuccess;
}

cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   std::size_t numDependencies, const cudaKernelNodeParams* pNodeParams) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeKernel,
                       [&](node_obj& n) { return kernel_payload(pNodeParams, n); });
}

cudaError_t cudaGraphKernelNodeGetParams(cudaGraphNode_t node, cudaKernelNodeParams* pNodeParams) {
    std::lock_guard<std::mutex> lock(mu);
    const node_obj* n = node_of(node);
    if (n == nullptr || pNodeParams == nullptr || n->type != cudaGraphNodeTypeKernel) {
        return record(cudaErrorInvalidValue);
    }
    *pNodeParams = n->kernel;
    // A captured launch has no parameter array, only its shape.
    pNodeParams->gridDim = n->shape.grid;
    // The shape is taken from the launch because for a captured node the copied parameters hold
    // nothing; for a node built from parameters both agree.
    pNodeParams->blockDim = n->shape.block;
    pNodeParams->sharedMemBytes = static_cast<unsigned int>(n->shape.shared_bytes);
    return cudaSuccess;
}

// Changes the graph's node and not the executable graphs already made from it;
// cudaGraphExecKernelNodeSetParams does that.
cudaError_t cudaGraphKernelNodeSetParams(cudaGraphNode_t node, const cudaKernelNodeParams* pNodeParams) {
    std::lock_guard<std::mutex> lock(mu);
    node_obj* n = node_of(node);
    if (n == nullptr || n->type != cudaGraphNodeTypeKernel) return record(cudaErrorInvalidValue);
    return record(kernel_payload(pNodeParams, *n));
}

cudaError_t cudaGraphAddMemcpyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   std::size_t numDependencies, const cudaMemcpy3DParms* pCopyParams) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeMemcpy, [&](node_obj& n) {
        if (pCopyParams == nullptr) return cudaErrorInvalidValue;
        // Copied, because the work runs at launch, when the caller's structure may be gone. Apart
        // from null, problems with the parameters show up then and not here.
        const cudaMemcpy3DParms p = *pCopyParams;
        n.work = [p](cudaStream_t s) { return cudaMemcpy3DAsync(&p, s); };
        return cudaSuccess;
    });
}

cudaError_t cudaGraphAddMemcpyNode1D(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies, std::size_t numDependencies, void* dst,
                                     const void* src, std::size_t count, cudaMemcpyKind kind) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeMemcpy, [&](node_obj& n) {
        if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
        // Pointers and sizes are held by value, but the memory they name is read and written at
        // launch and has to exist then.
        n.work = [=](cudaStream_t s) { return cudaMemcpyAsync(dst, src, count, kind, s); };
        return cudaSuccess;
    });
}

cudaError_t cudaGraphAddMemsetNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   std::size_t numDependencies, const cudaMemsetParams* pMemsetParams) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeMemset, [&](node_obj& n) {
        if (pMemsetParams == nullptr) return cudaErrorInvalidValue;
        cudaMemsetParams p = *pMemsetParams;
        const unsigned int size = p.elementSize;
        // The sizes that fill_elements can write.
        if (size != 1 && size != 2 && size != 4) return cudaErrorInvalidValue;
        // With a single row the pitch has no meaning, so whatever the caller gave is replaced by
        // the row's own length: 100 elements of 4 bytes give 400. With more rows, a pitch below
        // that would make them overlap and is refused.
        if (p.height <= 1) p.pitch = p.width * size;
        if (p.height > 1 && p.pitch < p.width * size) return cudaErrorInvalidValue;
        n.work = [p](cudaStream_t s) {
            return vokcuemu::detail::fill_elements(p.dst, p.pitch, p.value, p.elementSize, p.width, p.height, s);
        };
        return cudaSuccess;
    });
}

cudaError_t cudaGraphAddHostNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                 std::size_t numDependencies, const cudaHostNodeParams* pNodeParams) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeHost, [&](node_obj& n) {
        if (pNodeParams == nullptr || pNodeParams->fn == nullptr) return cudaErrorInvalidValue;
        const cudaHostNodeParams p = *pNodeParams;
        // The function runs on the thread that launches the graph, with the lock released. It
        // returns nothing, so the step counts as successful.
        n.work = [p](cudaStream_t) {
            p.fn(p.userData);
            return cudaSuccess;
        };
        return cudaSuccess;
    });
}

// Does no work, but its dependencies still order the graph, so it can gather many branches into
// one node.
cudaError_t cudaGraphAddEmptyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                  std::size_t numDependencies) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeEmpty,
                       [](node_obj&) { return cudaSuccess; });
}

cudaError_t cudaGraphAddEventRecordNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                        const cudaGraphNode_t* pDependencies, std::size_t numDependencies,
                                        cudaEvent_t event) {
    return add_event_node(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeEventRecord, event,
                          [event](cudaStream_t s) { return cudaEventRecord(event, s); });
}

cudaError_t cudaGraphAddEventWaitNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                      const cudaGraphNode_t* pDependencies, std::size_t numDependencies,
                                      cudaEvent_t event) {
    return add_event_node(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeWaitEvent, event,
                          [event](cudaStream_t s) { return cudaStreamWaitEvent(s, event, 0); });
}

cudaError_t cudaGraphAddChildGraphNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                       const cudaGraphNode_t* pDependencies, std::size_t numDependencies,
                                       cudaGraph_t childGraph) {
    return add_checked(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeGraph, [&](node_obj& n) {
        const graph_obj* child = graph_of(childGraph);
        // A graph may not be its own child. The handle is compared as an address, which is enough
        // once graph_of has found it live.
        if (child == nullptr || child == reinterpret_cast<graph_obj*>(graph)) return cudaErrorInvalidValue;
        // A snapshot: later changes to the child graph, or its destruction, do not reach this
        // node.
        n.child = clone_graph(*child);
        return cudaSuccess;
    });
}

// The node keeps ownership, so the handle goes stale when the node is destroyed. For a captured
// launch of an executable graph there is no child and the result is null.
cudaError_t cudaGraphChildGraphNodeGetGraph(cudaGraphNode_t node, cudaGraph_t* pGraph) {
    std::lock_guard<std::mutex> lock(mu);
    const node_obj* n = node_of(node);
    if (n == nullptr || pGraph == nullptr || n->type != cudaGraphNodeTypeGraph) return record(cudaErrorInvalidValue);
    *pGraph = reinterpret_cast<cudaGraph_t>(n->child.get());
    return cudaSuccess;
}

cudaError_t cudaGraphDestroyNode(cudaGraphNode_t node) {
    std::lock_guard<std::mutex> lock(mu);
    node_obj* n = node_of(node);
    if (n == nullptr) return record(cudaErrorInvalidValue);
    graph_obj& g = *n->owner;
    // The edges go first, since dependents would otherwise keep a pointer to freed memory. The gap
    // is not bridged: with edges A to N to B, removing N leaves A and B unordered.
    for (const auto& other : g.nodes) {
        auto& deps = other->deps;
        deps.erase(std::remove(deps.begin(), deps.end(), n), deps.end());
    }
    live_nodes.erase(n);
    // Must come before the erase below, which frees the child graph along with the node.
    if (n->child) forget_nodes(*n->child);
    g.nodes.erase(g.nodes.begin() + static_cast<std::ptrdiff_t>(index_of(g, n)));
    return cudaSuccess;
}

// Makes to[i] wait for from[i]. A cycle through several nodes is not looked for here; it makes
// instantiation fail.
cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     const cudaGraphEdgeData* edgeData, std::size_t numDependencies) {
    if (const cudaError_t e = check_edges(edgeData, numDependencies)) return record(e);
    std::lock_guard<std::mutex> lock(mu);
    graph_obj* g = graph_of(graph);
    if (g == nullptr || (numDependencies > 0 && (from == nullptr || to == nullptr))) {
        return record(cudaErrorInvalidValue);
    }
    // All pairs are checked before the loop below adds any, so one bad pair leaves the graph
    // unchanged.
    for (std::size_t i = 0; i < numDependencies; ++i) {
        node_obj* a = node_of(from[i]);
        node_obj* b = node_of(to[i]);
        if (a == nullptr || b == nullptr || a->owner != g || b->owner != g || a == b) return record(cudaErrorInvalidValue);
        if (std::find(b->deps.begin(), b->deps.end(), a) != b->deps.end()) return record(cudaErrorInvalidValue);
    }
    for (std::size_t i = 0; i < numDependencies; ++i) node_of(to[i])->deps.push_back(node_of(from[i]));
    return cudaSuccess;
}

cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     std::size_t numDependencies) {
    return cudaGraphAddDependencies(graph, from, to, nullptr, numDependencies);
}

cudaError_t cudaGraphGetNodes(cudaGraph_t graph, cudaGraphNode_t* nodes, std::size_t* numNodes) {
    std::lock_guard<std::mutex> lock(mu);
    const graph_obj* g = graph_of(graph);
    if (g == nullptr) return record(cudaErrorInvalidValue);
    std::vector<cudaGraphNode_t> all;
    for (const auto& n : g->nodes) all.push_back(handle(n.get()));
    return record(write_list(all, nodes, numNodes));
}

cudaError_t cudaGraphGetRootNodes(cudaGraph_t graph, cudaGraphNode_t* pRootNodes, std::size_t* pNumRootNodes) {
    std::lock_guard<std::mutex> lock(mu);
    const graph_obj* g = graph_of(graph);
    if (g == nullptr) return record(cudaErrorInvalidValue);
    std::vector<cudaGraphNode_t> roots;
    for (const auto& n : g->nodes) {
        if (n->deps.empty()) roots.push_back(handle(n.get()));
    }
    return record(write_list(roots, pRootNodes, pNumRootNodes));
}

cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to,
                              cudaGraphEdgeData* edgeData, std::size_t* numEdges) {
    std::lock_guard<std::mutex> lock(mu);
    const graph_obj* g = graph_of(graph);
    // The two arrays are given together or not at all, since entry i of both describes one edge.
    if (g == nullptr || numEdges == nullptr || (from == nullptr) != (to == nullptr)) {
        return record(cudaErrorInvalidValue);
    }
    std::vector<cudaGraphNode_t> froms;
    std::vector<cudaGraphNode_t> tos;
    for (const auto& n : g->nodes) {
        for (node_obj* d : n->deps) {
            froms.push_back(handle(d));
            tos.push_back(handle(n.get()));
        }
    }
    // write_list replaces the count with the number written, and two lists are written with the
    // same room. With 3 edges and room for 5, the first call leaves 3; without the saved value the
    // second would not clear the last 2 entries of from.
    const std::size_t room = *numEdges;
    if (edgeData != nullptr && from != nullptr) std::fill(edgeData, edgeData + room, cudaGraphEdgeData{});
    if (to != nullptr) write_list(tos, to, numEdges);
    *numEdges = room;
    return record(write_list(froms, from, numEdges));
}

cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to, std::size_t* numEdges) {
    return cudaGraphGetEdges(graph, from, to, nullptr, numEdges);
}

cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         cudaGraphEdgeData* edgeData, std::size_t* pNumDependencies) {
    std::lock_guard<std::mutex> lock(mu);
    const node_obj* n = node_of(node);
    if (n == nullptr) return record(cudaErrorInvalidValue);
    std::vector<cudaGraphNode_t> deps;
    for (node_obj* d : n->deps) deps.push_back(handle(d));
    if (edgeData != nullptr && pDependencies != nullptr && pNumDependencies != nullptr) {
        // Every edge has default data. This comes before write_list, while the count still says
        // how much room the caller has.
        std::fill(edgeData, edgeData + *pNumDependencies, cudaGraphEdgeData{});
    }
    return record(write_list(deps, pDependencies, pNumDependencies));
}

cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         std::size_t* pNumDependencies) {
    return cudaGraphNodeGetDependencies(node, pDependencies, nullptr, pNumDependencies);
}

cudaError_t cudaGraphNodeGetType(cudaGraphNode_t node, cudaGraphNodeType* pType) {
    std::lock_guard<std::mutex> lock(mu);
    const node_obj* n = node_of(node);
    if (n == nullptr || pType == nullptr) return record(cudaErrorInvalidValue);
    *pType = n->type;
    return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Executable graphs
// ---------------------------------------------------------------------------------------------

cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    if (const cudaError_t e = context_error()) return record(e);
    constexpr unsigned long long known = cudaGraphInstantiateFlagAutoFreeOnLaunch | cudaGraphInstantiateFlagUpload |
                                         cudaGraphInstantiateFlagUseNodePriority;
    // The known flags are accepted but change nothing further on; unknown ones are refused.
    if (pGraphExec == nullptr || (flags & ~known) != 0) return record(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(mu);
    const graph_obj* g = graph_of(graph);
    if (g == nullptr) return record(cudaErrorInvalidValue);
    auto e = std::make_unique<exec_obj>();
    // The graph has a cycle. The half-built executable is freed by its unique_ptr and the caller's
    // handle is not written.
    if (!instantiate(*g, *e)) return record(cudaErrorInvalidValue);
    live_execs.insert(e.get());
    *pGraphExec = reinterpret_cast<cudaGraphExec_t>(e.release());
    return cudaSuccess;
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    return cudaGraphInstantiateWithFlags(pGraphExec, graph, flags);
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, cudaGraphNode_t* pErrorNode,
                                 char* pLogBuffer, std::size_t bufferSize) {
    // The error node and the log are cleared and stay so: a failure is reported by the returned
    // error alone.
    if (pErrorNode != nullptr) *pErrorNode = nullptr;
    if (pLogBuffer != nullptr && bufferSize > 0) pLogBuffer[0] = '\0';
    return cudaGraphInstantiateWithFlags(pGraphExec, graph, 0);
}

cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec) {
    std::lock_guard<std::mutex> lock(mu);
    exec_obj* e = exec_of(graphExec);
    if (e == nullptr) return record(cudaErrorInvalidValue);
    live_execs.erase(e);
    delete e;
    return cudaSuccess;
}

// There is nothing to prepare ahead of a launch, so this just checks its arguments.
cudaError_t cudaGraphUpload(cudaGraphExec_t graphExec, cudaStream_t stream) {
    if (const cudaError_t e = context_error()) return record(e);
    if (!vokcuemu::detail::valid_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    std::lock_guard<std::mutex> lock(mu);
    return exec_of(graphExec) != nullptr ? cudaSuccess : record(cudaErrorInvalidValue);
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream) {
    if (const cudaError_t e = context_error()) return record(e);
    if (!vokcuemu::detail::valid_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    // A copy taken under the lock and run without it. The executable graph may be updated or
    // destroyed while the steps run, even by one of its own host steps.
    std::vector<step> steps;
    {
        std::lock_guard<std::mutex> lock(mu);
        const exec_obj* e = exec_of(graphExec);
        if (e == nullptr) return record(cudaErrorInvalidValue);
        steps = e->steps;
        // Into a capture, the whole executable graph is one child-graph node (whose graph cannot
        // be read back).
        node_obj* n = nullptr;
        if (const cudaError_t c = capture_node(stream, cudaGraphNodeTypeGraph, n)) return record(c);
        if (n != nullptr) {
            // The steps are held by value, so the captured node repeats the graph as it is now,
            // whatever later happens to the executable.
            n->work = [steps](cudaStream_t s) { return run_steps(steps, s); };
            return cudaSuccess;
        }
    }
    return record(run_steps(steps, stream));
}

// Replaces the kernel and shape of one step and leaves the graph's node as it is. The node handle
// must still be live, and it must be a kernel node of the top-level graph, as nodes of child
// graphs are not in the map.
cudaError_t cudaGraphExecKernelNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaKernelNodeParams* pNodeParams) {
    std::lock_guard<std::mutex> lock(mu);
    exec_obj* e = exec_of(hGraphExec);
    const node_obj* n = node_of(node);
    if (e == nullptr || n == nullptr) return record(cudaErrorInvalidValue);
    const auto it = e->kernel_steps.find(n);
    if (it == e->kernel_steps.end()) return record(cudaErrorInvalidValue);
    // Filled aside, so that rejected parameters leave the step untouched.
    node_obj payload;
    if (const cudaError_t err = kernel_payload(pNodeParams, payload)) return record(err);
    e->steps[it->second].shape = payload.shape;
    e->steps[it->second].call = payload.call;
    return cudaSuccess;
}

cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph, cudaGraphExecUpdateResultInfo* resultInfo) {
    if (resultInfo == nullptr) return record(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(mu);
    exec_obj* e = exec_of(hGraphExec);
    const graph_obj* g = graph_of(hGraph);
    *resultInfo = cudaGraphExecUpdateResultInfo{cudaGraphExecUpdateError, nullptr, nullptr};
    if (e == nullptr || g == nullptr) return record(cudaErrorInvalidValue);
    // Built in full next to the old one. Every check below returns before the executable is
    // touched, so a failed update leaves it launchable as it was.
    exec_obj fresh;
    if (!instantiate(*g, fresh)) return record(cudaErrorGraphExecUpdateFailure);
    if (fresh.topology.size() != e->topology.size()) {
        resultInfo->result = cudaGraphExecUpdateErrorTopologyChanged;
        return record(cudaErrorGraphExecUpdateFailure);
    }
    for (std::size_t i = 0; i < fresh.topology.size(); ++i) {
        // Nodes are matched by the order in which they were added, not by handle. If both type and
        // dependencies differ, the type is what gets reported.
        const bool same_type = fresh.topology[i].first == e->topology[i].first;
        if (!same_type || fresh.topology[i].second != e->topology[i].second) {
            resultInfo->result = same_type ? cudaGraphExecUpdateErrorTopologyChanged
                                           : cudaGraphExecUpdateErrorNodeTypeChanged;
            resultInfo->errorNode = handle(g->nodes[i].get());
            return record(cudaErrorGraphExecUpdateFailure);
        }
    }
    // The top-level nodes can match while a child graph has changed: a child of 3 nodes in place
    // of one of 2 gives one step more. No single top-level node is named for this.
    if (fresh.steps.size() != e->steps.size()) {
        resultInfo->result = cudaGraphExecUpdateErrorTopologyChanged;
        return record(cudaErrorGraphExecUpdateFailure);
    }
    // The nodes of the graph first instantiated keep naming their steps.
    fresh.kernel_steps.insert(e->kernel_steps.begin(), e->kernel_steps.end());
    *e = std::move(fresh);
    resultInfo->result = cudaGraphExecUpdateSuccess;
    return cudaSuccess;
}

// The same update with the outcome split into two outputs. Both are required, and both are written
// on failure as well as on success.
cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph, cudaGraphNode_t* hErrorNode_out,
                                cudaGraphExecUpdateResult* updateResult_out) {
    if (hErrorNode_out == nullptr || updateResult_out == nullptr) return record(cudaErrorInvalidValue);
    cudaGraphExecUpdateResultInfo info{};
    const cudaError_t e = cudaGraphExecUpdate(hGraphExec, hGraph, &info);
    *hErrorNode_out = info.errorNode;
    *updateResult_out = info.result;
    return e;
}
