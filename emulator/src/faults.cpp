// Faults of kernel threads: a signal (an illegal or misaligned access, a stack overflow, an
// integer division by zero), __trap and a failed assert stop the launch with the error a GPU
// gives and name the block and thread on stderr. The handler leaves the faulting thread by
// switching to its worker's own context, so the rest of the block never runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

void fail_launch(worker& w, cudaError_t e) {
    int expected = 0;
    w.launch->error.compare_exchange_strong(expected, static_cast<int>(e));
    close_private_memory();
    switch_to(w.native, nullptr, &w.abandoned, true);
    std::abort();  // the host thread's context never switches back to an abandoned one
}

void describe_thread(char* out, std::size_t size) {
    std::snprintf(out, size, "block (%u,%u,%u), thread (%u,%u,%u)", vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, vokcuemu_thread.tx, vokcuemu_thread.ty, vokcuemu_thread.tz);
}

void kernel_error(worker& w, cudaError_t e, const char* what) {
    char where[128];
    describe_thread(where, sizeof where);
    std::fprintf(stderr, "vokcuemu: %s (%s)\n", what, where);
    fail_launch(w, e);
}

// ---------------------------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------------------------

namespace {

struct sigaction previous_segv;
struct sigaction previous_bus;
struct sigaction previous_fpe;

void write_message(const char* text) {
    const std::size_t n = std::strlen(text);
    ssize_t r = write(STDERR_FILENO, text, n);
    (void)r;
}

// Whether the fault is the fetch of an instruction at address 0: the call of a null kernel
// pointer, which the launch's callable makes before any of the kernel's code.
bool called_null(int sig, const siginfo_t* info, const void* context) {
    if (sig != SIGSEGV || info->si_addr != nullptr || context == nullptr) return false;
    const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return m.gregs[REG_RIP] == 0;
#elif defined(__aarch64__)
    return m.pc == 0;
#else
    (void)m;
    return false;
#endif
}

void on_fault(int sig, siginfo_t* info, void* context) {
    if (in_kernel_thread()) {
        worker& w = *this_worker;
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        if (here > w.alt_low && here <= w.alt_low + w.alt_size) forget_frames(w.alt_low, here);
        // A GPU refuses such a launch; the device stays usable (see run_grid).
        if (called_null(sig, info, context)) fail_launch(w, cudaErrorInvalidDeviceFunction);
        char where[128];
        describe_thread(where, sizeof where);
        char text[320];
        if (sig == SIGFPE) {
            // A GPU's integer division never traps (its result is undefined); the processor's does.
            const bool integer = info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF;
            std::snprintf(text, sizeof text,
                          "vokcuemu: %s in a kernel thread (%s): a GPU goes on with an undefined value; the "
                          "launch is stopped\n",
                          integer ? "integer division by zero or overflow (INT_MIN / -1)" : "floating-point exception",
                          where);
            write_message(text);
            fail_launch(w, cudaErrorLaunchFailure);
        }
        if (sig == SIGSEGV && info->si_code == SI_KERNEL && info->si_addr == nullptr) {
            // A general-protection fault, which comes without an address: an aligned vector move
            // (what the compiler makes of a float4 access) at a misaligned address, reported as a
            // GPU reports a misaligned access, or an address outside the address space (not
            // canonical), which raises the same fault.
            std::snprintf(text, sizeof text,
                          "vokcuemu: misaligned memory access in a kernel thread (%s), or an access to an address "
                          "outside the address space, which faults the same way\n",
                          where);
            write_message(text);
            fail_launch(w, cudaErrorMisalignedAddress);
        }
        if (w.stacks.in_guard(info->si_addr)) {
            std::snprintf(text, sizeof text,
                          "vokcuemu: stack overflow of a kernel thread (%s): each thread has %zu KiB of stack "
                          "(cudaDeviceSetLimit(cudaLimitStackSize, ...) or vokcuemu::set_stack_bytes)\n",
                          where, stack_bytes() >> 10);
        } else {
            std::snprintf(text, sizeof text, "vokcuemu: illegal memory access at %p (%s)\n", info->si_addr, where);
        }
        write_message(text);
        fail_launch(w, cudaErrorIllegalAddress);
    }
    const struct sigaction& prev = sig == SIGSEGV ? previous_segv : sig == SIGBUS ? previous_bus : previous_fpe;
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
        prev.sa_handler(sig);
    } else {
        signal(sig, SIG_DFL);  // the faulting instruction runs again and ends the process
    }
}

}  // namespace

void install_fault_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = &on_fault;
        sigemptyset(&sa.sa_mask);
        // The handler leaves by switching contexts, never returning: the signal must not stay
        // blocked behind it.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigaction(SIGSEGV, &sa, &previous_segv);
        sigaction(SIGBUS, &sa, &previous_bus);
        sigaction(SIGFPE, &sa, &previous_fpe);
    });
}

void ensure_signal_stack(worker& w) {
    if (w.signal_stack != nullptr) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {  // the program's own
        w.alt_low = static_cast<const char*>(current.ss_sp);
        w.alt_size = current.ss_size;
        return;
    }
    const std::size_t size = 64u << 10;
    w.signal_stack = std::malloc(size);
    if (w.signal_stack == nullptr) return;
    stack_t st;
    st.ss_sp = w.signal_stack;
    st.ss_size = size;
    st.ss_flags = 0;
    if (sigaltstack(&st, nullptr) != 0) {
        std::free(w.signal_stack);
        w.signal_stack = nullptr;
        return;
    }
    w.alt_low = static_cast<const char*>(w.signal_stack);
    w.alt_size = size;
}

}  // namespace engine

using namespace engine;

void invalid_builtin(const char* name) {
    if (vokcuemu_thread.mode == mode_tile && in_kernel_thread()) {
        std::fprintf(stderr,
                     "vokcuemu: %s read by a kernel launched with launch_grid_stride: its threads run as tiles, so "
                     "neither the kernel nor its grid-stride callables may read built-in variables (launch it with "
                     "launch)\n",
                     name);
        fail_launch(*this_worker, cudaErrorLaunchFailure);
    }
    std::fprintf(stderr, "vokcuemu: %s read outside a kernel: it has a value only in device code\n", name);
    std::abort();
}

void device_trap() { device_fail("__trap() called"); }

void device_fail(const char* what) {
    if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, what);
    std::fprintf(stderr, "vokcuemu: %s, outside a kernel\n", what);
    std::abort();
}

}  // namespace detail
}  // namespace vokcuemu

// glibc's assert ends in this function. Inside a kernel thread, a failed assert is reported as a
// GPU reports it and stops the launch with "device-side assert triggered"; anywhere else it does
// what the C library does.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept {
    using namespace vokcuemu::detail;
    using namespace vokcuemu::detail::engine;
    if (vokcuemu_thread.mode == mode_thread && in_kernel_thread()) {
        std::fprintf(stderr, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line,
                     function != nullptr ? function : "", vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, vokcuemu_thread.tx, vokcuemu_thread.ty, vokcuemu_thread.tz, assertion);
        fail_launch(*this_worker, cudaErrorAssert);
    }
    std::fprintf(stderr, "%s: %s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name, file, line,
                 function != nullptr ? function : "", function != nullptr ? ": " : "", assertion);
    std::abort();
}
