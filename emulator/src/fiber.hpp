// User-space contexts for the logical threads of a block. A switch saves and restores the
// callee-saved registers and the stack pointer, and nothing else (no system call, unlike
// swapcontext). On x86-64 the switch is our own: Boost.Context's also saves and restores the
// floating-point control words, whose reloads cost several times the rest of the switch on
// common processors; kernel threads never carry a changed rounding mode across a barrier. Other
// processors use Boost.Context's fcontext, with the same interface. Stacks are mapped once, pooled
// per host thread, and have an inaccessible guard below them, so an overflow faults instead of
// corrupting memory.
#ifndef VOKCUEMU_SRC_FIBER_HPP
#define VOKCUEMU_SRC_FIBER_HPP

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#if !(defined(__x86_64__) && defined(__ELF__))
#include <boost/context/detail/fcontext.hpp>
#endif  // not x86-64

namespace vokcuemu {
namespace detail {

#if defined(__x86_64__) && defined(__ELF__)
#define VOKCUEMU_OWN_SWITCH 1
typedef void* fcontext_t;
struct transfer_t {
    fcontext_t fctx;
    void* data;
};
#else   // other processors
using boost::context::detail::fcontext_t;
using boost::context::detail::transfer_t;
#endif  // x86-64

struct fiber_stack {
    char* mapping = nullptr;  // what this stack unmaps: its guard and itself, or a whole slab
    std::size_t mapped = 0;
    char* bottom = nullptr;   // lowest usable address
    std::size_t size = 0;     // usable bytes
    std::size_t colour = 0;   // bytes left unused at the top
    unsigned valgrind_id = 0;
    bool guarded = false;     // the pages from `mapping` to `bottom` fault
    ~fiber_stack();
    bool contains_guard(const void* p) const;
};

// The stacks of one host thread. A stack handed out stays valid until it is given back; stacks
// are never unmapped while the host thread lives.
class stack_pool {
public:
    fiber_stack* take();  // nullptr when no stack can be mapped
    void give_back(fiber_stack* s);
    void give_back_all();  // also forgets the parked contexts
    bool in_guard(const void* p) const;

    // A context that has nothing left to run waits on its stack, parked, until unpark hands it out
    // to go on with other work, so that the contexts of a block's exited threads serve the next
    // block's threads and a launch makes contexts only for its first blocks. Parking returns the
    // place where the context is to be kept, valid until the next park.
    // A host thread runs one block at a time, and makes a context only when none is parked and
    // each of the others runs or holds a waiting thread of the block: it never has more contexts
    // than a block has threads, and one more.
    static constexpr unsigned int park_capacity = 1024 + 1;
    fcontext_t* park(fiber_stack* s) {
        if (parked_count_ == park_capacity) std::abort();
        parked_[parked_count_] = {nullptr, s};
        return &parked_[parked_count_++].context;
    }
    bool unpark(fcontext_t* context, fiber_stack** s) {
        if (parked_count_ == 0) return false;
        --parked_count_;
        *context = parked_[parked_count_].context;
        *s = parked_[parked_count_].stack;
        return true;
    }
    fcontext_t next_parked() const { return parked_count_ == 0 ? nullptr : parked_[parked_count_ - 1].context; }

private:
    static constexpr unsigned slab_stacks = 64;
    std::vector<std::unique_ptr<fiber_stack>> all_;
    char* slab_next_ = nullptr;  // the unguarded stacks not yet handed out
    std::size_t slab_usable_ = 0;
    unsigned slab_left_ = 0;
    std::vector<fiber_stack*> free_;
    struct parked_context {
        fcontext_t context;
        fiber_stack* stack;
    };
    parked_context parked_[park_capacity];
    unsigned int parked_count_ = 0;
};

// The usable size of each new stack (256 KiB at start).
void set_stack_bytes(std::size_t bytes);
std::size_t stack_bytes();

// A context that starts `entry` on stack s.
fcontext_t make_context(fiber_stack* s, void (*entry)(transfer_t));

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOKCUEMU_ASAN 1
#endif  // address_sanitizer
#endif  // __has_feature
#if defined(__SANITIZE_ADDRESS__) && !defined(VOKCUEMU_ASAN)
#define VOKCUEMU_ASAN 1
#endif  // __SANITIZE_ADDRESS__

#if defined(VOKCUEMU_OWN_SWITCH)
}  // namespace detail
}  // namespace vokcuemu
// Pushes the callee-saved registers, keeps its stack pointer (the context being left) at `data`,
// takes `to`'s stack and pops its registers; a resumed jump returns {context left, data}.
extern "C" vokcuemu::detail::transfer_t vokcuemu_jump(void* to, void* data);
// The same switch; the resumed context's jump returns `value` (its own context and data are not
// needed where this switch is used).
extern "C" unsigned long long vokcuemu_jump_value(void* to, void* data, unsigned long long value);
// vokcuemu_jump_value for a context that resumes with a flag (value 0 or 1).
extern "C" bool vokcuemu_jump_flag(void* to, void* data, unsigned long long value);
namespace vokcuemu {
namespace detail {
#endif  // VOKCUEMU_OWN_SWITCH

// Switches to `to` (running on stack `to_stack`, nullptr for the host thread's own stack), passing
// `data`, the place where the context being left is to be kept; returns what the context that
// later switches back passes. Where VOKCUEMU_OWN_SWITCH is defined the switch keeps the context
// there itself; elsewhere the context that resumes keeps it. `leaving_for_good` tells an
// address sanitizer that the context being left will never run again. Without the sanitizer the
// switch is inlined into its caller, so that a suspended context's frames are one fewer.
#if defined(VOKCUEMU_ASAN)
transfer_t switch_to(fcontext_t to, const fiber_stack* to_stack, void* data, bool leaving_for_good);
#else   // no sanitizer
inline transfer_t switch_to(fcontext_t to, const fiber_stack*, void* data, bool) {
#if defined(VOKCUEMU_OWN_SWITCH)
    return vokcuemu_jump(to, data);
#else   // Boost.Context
    return boost::context::detail::jump_fcontext(to, data);
#endif  // VOKCUEMU_OWN_SWITCH
}
#endif  // VOKCUEMU_ASAN

// Called first thing by a new context's entry function.
void context_started();

// Tells an address sanitizer that [low, high) holds no live frames: a signal handler that leaves
// by switching contexts never returns, and the frames it abandons on the signal stack would stay
// poisoned for the next handler there.
void forget_frames(const void* low, const void* high);

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_FIBER_HPP
