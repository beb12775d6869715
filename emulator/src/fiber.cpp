#include "fiber.hpp"

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
// Tells valgrind, when the program runs under it, that the contexts' stacks are stacks.
#include <valgrind/valgrind.h>
#define VOKCUEMU_VALGRIND 1
#endif  // valgrind

#if defined(VOKCUEMU_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif  // VOKCUEMU_ASAN

#if defined(VOKCUEMU_OWN_SWITCH)
// vokcuemu_jump(to, data) returns {context left, data} in rax:rdx. Keeping the context before
// the switch lets a caller make the switch its last act (a tail call), so that the context resumes
// straight into its caller's caller. A new context's frame "returns" into vokcuemu_start, which
// calls its entry function (kept in r12) with the same pair. vokcuemu_jump_value(to, data, value)
// is the same switch handing the resumed context `value` as its jump's result (in rax). It is the
// switch between the lanes of a block, and it returns with `ret` only where the resumed context
// returns to the same place as the one it leaves, which is what the processor's return stack
// predicts; elsewhere (the first lane to reach a barrier or a new collective resumes lanes still
// at the one before) a return would be mispredicted at every lane, while an indirect jump is
// predicted from the jumps before it, which went to the same place.
extern "C" void vokcuemu_start();
asm(R"(
    .text
    .globl vokcuemu_jump
    .type vokcuemu_jump, @function
vokcuemu_jump:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, %rax
    movq %rsp, (%rsi)
    movq %rdi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    movq %rsi, %rdx
    ret
    .size vokcuemu_jump, .-vokcuemu_jump

    .globl vokcuemu_jump_value
    .type vokcuemu_jump_value, @function
    .globl vokcuemu_jump_flag
    .type vokcuemu_jump_flag, @function
vokcuemu_jump_value:
vokcuemu_jump_flag:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rsi)
    movq 48(%rsp), %rcx
    movq %rdi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    movq %rdx, %rax
    cmpq (%rsp), %rcx
    jne 1f
    ret
1:
    popq %rcx
    jmpq *%rcx
    .size vokcuemu_jump_value, .-vokcuemu_jump_value
    .size vokcuemu_jump_flag, .-vokcuemu_jump_flag

    .globl vokcuemu_start
    .type vokcuemu_start, @function
vokcuemu_start:
    movq %rax, %rdi
    movq %rdx, %rsi
    callq *%r12
    ud2
    .size vokcuemu_start, .-vokcuemu_start
    .section .note.GNU-stack,"",@progbits
    .text
)");
#endif  // VOKCUEMU_OWN_SWITCH

namespace vokcuemu {
namespace detail {

namespace {

std::atomic<std::size_t> requested_stack_bytes{256u << 10};

// Stacks with a guard below them, in all host threads, and how many may have one: each costs two
// of the process's mappings, and a quarter of the system's limit leaves the rest to the program.
std::atomic<std::size_t> guarded_stacks{0};
std::size_t guard_budget() {
    static const std::size_t budget = [] {
        unsigned long limit = 65530;
        if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
            unsigned long v = 0;
            if (std::fscanf(f, "%lu", &v) == 1 && v > 0) limit = v;
            std::fclose(f);
        }
        return static_cast<std::size_t>(limit / 4);
    }();
    return budget;
}

std::size_t page_bytes() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

#if defined(VOKCUEMU_ASAN)
// The host thread's own stack, learnt at the first switch away from it.
thread_local const void* native_bottom = nullptr;
thread_local std::size_t native_size = 0;
#endif  // VOKCUEMU_ASAN

}  // namespace

void set_stack_bytes(std::size_t bytes) {
    const std::size_t minimum = 64u << 10;
    requested_stack_bytes.store(bytes < minimum ? minimum : bytes);
}
std::size_t stack_bytes() { return requested_stack_bytes.load(); }

fiber_stack::~fiber_stack() {
#if defined(VOKCUEMU_ASAN)
    // The frames of contexts abandoned on this stack are still poisoned: memory mapped here
    // later, such as the stack of a thread started after this one ended, must not inherit that.
    if (bottom != nullptr) __asan_unpoison_memory_region(bottom, size);
#endif  // VOKCUEMU_ASAN
#if defined(VOKCUEMU_VALGRIND)
    if (bottom != nullptr) VALGRIND_STACK_DEREGISTER(valgrind_id);
#endif  // VOKCUEMU_VALGRIND
    if (guarded) guarded_stacks.fetch_sub(1, std::memory_order_relaxed);
    if (mapping != nullptr) munmap(mapping, mapped);
}

bool fiber_stack::contains_guard(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return guarded && c >= mapping && c < bottom;
}

fiber_stack* stack_pool::take() {
    const std::size_t want = stack_bytes();
    while (!free_.empty()) {
        fiber_stack* s = free_.back();
        free_.pop_back();
        if (s->size == want) {
#if defined(VOKCUEMU_ASAN)
            // A context abandoned on this stack may have left its frames poisoned.
            __asan_unpoison_memory_region(s->bottom, s->size);
#endif  // VOKCUEMU_ASAN
            return s;
        }
    }
    const std::size_t page = page_bytes();
    const std::size_t usable = (want + page - 1) / page * page;
    auto s = std::make_unique<fiber_stack>();
    if (guarded_stacks.load(std::memory_order_relaxed) < guard_budget()) {
        // A frame larger than the guard could step over it, so the guard is many pages: it costs
        // address space only.
        const std::size_t guard = 16 * page;
        void* m = mmap(nullptr, usable + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        if (mprotect(m, guard, PROT_NONE) != 0) {
            munmap(m, usable + guard);
            return nullptr;
        }
        s->mapping = static_cast<char*>(m);
        s->mapped = usable + guard;
        s->bottom = s->mapping + guard;
        s->guarded = true;
        guarded_stacks.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Past the budget, stacks come without guards, many to a mapping: a cooperative launch
        // keeps every thread of its grid alive at once, tens of thousands of stacks, and guards
        // for all of them would exhaust the mappings the system allows a process.
        if (slab_left_ == 0 || slab_usable_ != usable) {
            const std::size_t bytes = slab_stacks * usable;
            void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
            if (m == MAP_FAILED) return nullptr;
            s->mapping = static_cast<char*>(m);  // the first stack of a slab unmaps all of it
            s->mapped = bytes;
            slab_next_ = s->mapping;
            slab_left_ = slab_stacks;
            slab_usable_ = usable;
        }
        s->bottom = slab_next_;
        slab_next_ += usable;
        --slab_left_;
    }
    s->size = usable;
    // Stack tops a multiple of the page size apart would all fall into the same cache sets, and a
    // block's contexts switch through hundreds of them: each stack starts at its own offset.
    const std::size_t k = all_.size();
    s->colour = ((k * 17u) % 64u) * 64u + (k % 8u) * page;
#if defined(VOKCUEMU_VALGRIND)
    s->valgrind_id = VALGRIND_STACK_REGISTER(s->bottom, s->bottom + s->size);
#endif  // VOKCUEMU_VALGRIND
    all_.push_back(std::move(s));
    return all_.back().get();
}

void stack_pool::give_back(fiber_stack* s) { free_.push_back(s); }

void stack_pool::give_back_all() {
    parked_count_ = 0;
    free_.clear();
    for (auto& s : all_) free_.push_back(s.get());
}

bool stack_pool::in_guard(const void* p) const {
    for (const auto& s : all_) {
        if (s->contains_guard(p)) return true;
    }
    return false;
}

fcontext_t make_context(fiber_stack* s, void (*entry)(transfer_t)) {
#if defined(VOKCUEMU_OWN_SWITCH)
    // The frame vokcuemu_jump pops: r15, r14, r13, r12 (the entry), rbx, rbp, then the address it
    // returns to. vokcuemu_start then finds the stack 16-byte aligned for its call.
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(s->bottom + s->size - s->colour) & ~std::uintptr_t{15};
    void** frame = reinterpret_cast<void**>(top - 72);
    for (int k = 0; k < 6; ++k) frame[k] = nullptr;
    frame[3] = reinterpret_cast<void*>(entry);
    frame[6] = reinterpret_cast<void*>(&vokcuemu_start);
    return frame;
#else   // Boost.Context
    return boost::context::detail::make_fcontext(s->bottom + s->size - s->colour, s->size - s->colour, entry);
#endif  // VOKCUEMU_OWN_SWITCH
}

#if defined(VOKCUEMU_ASAN)
transfer_t switch_to(fcontext_t to, const fiber_stack* to_stack, void* data, bool leaving_for_good) {
    void* fake = nullptr;
    const void* bottom = to_stack != nullptr ? static_cast<const void*>(to_stack->bottom) : native_bottom;
    const std::size_t size = to_stack != nullptr ? to_stack->size : native_size;
    __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &fake, bottom, size);
#if defined(VOKCUEMU_OWN_SWITCH)
    const transfer_t t = vokcuemu_jump(to, data);
#else   // Boost.Context
    const transfer_t t = boost::context::detail::jump_fcontext(to, data);
#endif  // VOKCUEMU_OWN_SWITCH
    const void* old_bottom = nullptr;
    std::size_t old_size = 0;
    __sanitizer_finish_switch_fiber(fake, &old_bottom, &old_size);
    return t;
}
#endif  // VOKCUEMU_ASAN

void forget_frames(const void* low, const void* high) {
#if defined(VOKCUEMU_ASAN)
    const char* lo = static_cast<const char*>(low);
    const char* hi = static_cast<const char*>(high);
    if (lo != nullptr && hi > lo) __asan_unpoison_memory_region(lo, static_cast<std::size_t>(hi - lo));
#else   // no sanitizer
    (void)low;
    (void)high;
#endif  // VOKCUEMU_ASAN
}

void context_started() {
#if defined(VOKCUEMU_ASAN)
    const void* old_bottom = nullptr;
    std::size_t old_size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &old_bottom, &old_size);
    if (native_bottom == nullptr) {
        native_bottom = old_bottom;
        native_size = old_size;
    }
#endif  // VOKCUEMU_ASAN
}

}  // namespace detail
}  // namespace vokcuemu
