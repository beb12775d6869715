// What the launch rewrite turns inline PTX into: each instruction of an asm statement's template
// becomes a call here, over local variables that stand for the statement's operands and
// registers. Values move between registers and instruction types as bit patterns, as in PTX: an
// instruction reads the low bits of a wider register, and a narrower value written to a register
// is extended by its type's signedness. The build includes this header in a unit that needs it.
#ifndef VOKCUEMU_DETAIL_PTX_HPP
#define VOKCUEMU_DETAIL_PTX_HPP

#include "../runtime.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vokcuemu {
namespace ptx {

// The value x (a register, an operand's expression or a literal) read as a T.
template <class T, class X>
T get(const X& x) {
    if constexpr (std::is_pointer<X>::value) {
        return get<T>(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x)));
    } else if constexpr (std::is_pointer<T>::value) {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(get<std::uint64_t>(x)));
    } else if constexpr (std::is_same<T, X>::value) {
        return x;
    } else if constexpr (std::is_integral<T>::value && (std::is_integral<X>::value || std::is_enum<X>::value)) {
        return static_cast<T>(x);
    } else if constexpr (sizeof(T) == sizeof(X)) {
        T t;
        std::memcpy(static_cast<void*>(&t), &x, sizeof t);
        return t;
    } else if constexpr (std::is_floating_point<T>::value && std::is_arithmetic<X>::value) {
        return static_cast<T>(x);
    } else {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof x < sizeof bits ? sizeof x : sizeof bits);
        return static_cast<T>(bits);
    }
}

// Writes v into the register (or the output operand) r.
template <class R, class T>
void set(R& r, const T& v) {
    r = get<R>(v);
}

template <class T>
T bits(std::uint64_t b) {
    return get<T>(static_cast<typename std::conditional<sizeof(T) == 4, std::uint32_t, std::uint64_t>::type>(b));
}

template <class T>
using unsigned_of = typename std::make_unsigned<T>::type;
template <class T>
constexpr unsigned width = 8 * sizeof(T);

// ---------------------------------------------------------------------------------------------
// Integer arithmetic, wrapping as the GPU's does.
// ---------------------------------------------------------------------------------------------
template <class T>
T add(T a, T b) {
    if constexpr (std::is_floating_point<T>::value) {
        return a + b;
    } else {
        return static_cast<T>(static_cast<unsigned_of<T>>(static_cast<unsigned_of<T>>(a) + static_cast<unsigned_of<T>>(b)));
    }
}
template <class T>
T sub(T a, T b) {
    if constexpr (std::is_floating_point<T>::value) {
        return a - b;
    } else {
        return static_cast<T>(static_cast<unsigned_of<T>>(static_cast<unsigned_of<T>>(a) - static_cast<unsigned_of<T>>(b)));
    }
}
template <class T>
T neg(T a) {
    if constexpr (std::is_floating_point<T>::value) {
        return -a;
    } else {
        return sub<T>(T(0), a);
    }
}
template <class T>
T abs(T a) {
    if constexpr (std::is_floating_point<T>::value) {
        return std::fabs(a);
    } else {
        return a < T(0) ? neg(a) : a;
    }
}

// The full product of a and b, in twice their width (as a 128-bit integer for 64-bit operands).
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 s128;
template <class T>
using wide_of = typename std::conditional<
    sizeof(T) == 8, typename std::conditional<std::is_signed<T>::value, s128, u128>::type,
    typename std::conditional<
        sizeof(T) == 4, typename std::conditional<std::is_signed<T>::value, std::int64_t, std::uint64_t>::type,
        typename std::conditional<std::is_signed<T>::value, std::int32_t, std::uint32_t>::type>::type>::type;
template <class T>
using uwide_of = typename std::conditional<sizeof(T) == 8, u128, typename std::make_unsigned<wide_of<T>>::type>::type;

template <class T>
uwide_of<T> product(T a, T b) {
    // The product of the values, taken modulo 2^(2 width): exact in the wide type, computed
    // unsigned so that no signed product overflows.
    const uwide_of<T> ua = static_cast<uwide_of<T>>(static_cast<wide_of<T>>(a));
    const uwide_of<T> ub = static_cast<uwide_of<T>>(static_cast<wide_of<T>>(b));
    return static_cast<uwide_of<T>>(ua * ub);
}
template <class T>
T mul_lo(T a, T b) {
    if constexpr (std::is_floating_point<T>::value) {
        return a * b;
    } else {
        return static_cast<T>(static_cast<unsigned_of<T>>(product(a, b)));
    }
}
template <class T>
T mul_hi(T a, T b) {
    return static_cast<T>(static_cast<unsigned_of<T>>(product(a, b) >> width<T>));
}
template <class T>
wide_of<T> mul_wide(T a, T b) {
    return static_cast<wide_of<T>>(product(a, b));
}
template <class T>
T mad_lo(T a, T b, T c) {
    if constexpr (std::is_floating_point<T>::value) {
        return std::fma(a, b, c);
    } else {
        return add<T>(mul_lo(a, b), c);
    }
}
template <class T>
T mad_hi(T a, T b, T c) {
    return add<T>(mul_hi(a, b), c);
}
template <class T>
wide_of<T> mad_wide(T a, T b, wide_of<T> c) {
    return add<wide_of<T>>(mul_wide(a, b), c);
}

// The carry chain of one asm statement: `cc` is the carry (or borrow) flag, read by the
// instructions that take it in (addc, subc, madc) and written by those with .cc.
template <class T>
T add_carry(T a, T b, bool carry_in, unsigned& cc, bool write) {
    const unsigned_of<T> ua = static_cast<unsigned_of<T>>(a);
    const unsigned_of<T> sum = static_cast<unsigned_of<T>>(ua + static_cast<unsigned_of<T>>(b));
    const unsigned_of<T> total = static_cast<unsigned_of<T>>(sum + (carry_in && cc != 0 ? 1u : 0u));
    if (write) cc = (sum < ua || total < sum) ? 1u : 0u;
    return static_cast<T>(total);
}
template <class T>
T sub_borrow(T a, T b, bool borrow_in, unsigned& cc, bool write) {
    const unsigned_of<T> ua = static_cast<unsigned_of<T>>(a);
    const unsigned_of<T> ub = static_cast<unsigned_of<T>>(b);
    const unsigned_of<T> in = borrow_in && cc != 0 ? 1u : 0u;
    const unsigned_of<T> diff = static_cast<unsigned_of<T>>(static_cast<unsigned_of<T>>(ua - ub) - in);
    if (write) cc = (ub > ua || (ub == ua && in != 0)) ? 1u : 0u;
    return static_cast<T>(diff);
}

// ---------------------------------------------------------------------------------------------
// Logic, shifts and bit fields.
// ---------------------------------------------------------------------------------------------
template <class T>
T shl(T a, std::uint32_t n) {
    return n >= width<T> ? T(0) : static_cast<T>(static_cast<unsigned_of<T>>(static_cast<unsigned_of<T>>(a) << n));
}
template <class T>
T shr(T a, std::uint32_t n) {
    if constexpr (std::is_signed<T>::value) {
        if (n >= width<T>) return a < T(0) ? T(-1) : T(0);
        // An arithmetic shift of the magnitude's complement, so that no negative value is shifted.
        return a < T(0) ? static_cast<T>(~(~static_cast<unsigned_of<T>>(a) >> n)) : static_cast<T>(static_cast<unsigned_of<T>>(a) >> n);
    } else {
        return n >= width<T> ? T(0) : static_cast<T>(a >> n);
    }
}
template <class T>
T min(T a, T b) {
    return b < a ? b : a;
}
template <class T>
T max(T a, T b) {
    return a < b ? b : a;
}

template <class T>
T bfe(T a, std::uint32_t b, std::uint32_t c) {
    using U = unsigned_of<T>;
    const unsigned msb = width<T> - 1;
    const unsigned pos = b & 0xffu;
    const unsigned len = c & 0xffu;
    const U ua = static_cast<U>(a);
    const unsigned top = pos + len - 1 < msb ? pos + len - 1 : msb;
    const U sbit = std::is_signed<T>::value && len != 0 ? static_cast<U>((ua >> top) & 1u) : U(0);
    U d = 0;
    for (unsigned i = 0; i <= msb; ++i) {
        const U bit = i < len && pos + i <= msb ? static_cast<U>((ua >> (pos + i)) & 1u) : sbit;
        d = static_cast<U>(d | static_cast<U>(bit << i));
    }
    return static_cast<T>(d);
}
template <class T>
T bfi(T a, T b, std::uint32_t c, std::uint32_t d) {
    using U = unsigned_of<T>;
    const unsigned pos = c & 0xffu;
    const unsigned len = d & 0xffu;
    U f = static_cast<U>(b);
    for (unsigned i = 0; i < len && pos + i < width<T>; ++i) {
        const U one = static_cast<U>(U(1) << (pos + i));
        f = static_cast<U>(((static_cast<U>(a) >> i) & 1u) != 0 ? f | one : f & static_cast<U>(~one));
    }
    return static_cast<T>(f);
}
inline std::uint32_t prmt(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint64_t bytes = (static_cast<std::uint64_t>(b) << 32) | a;
    std::uint32_t d = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned sel = (c >> (4 * i)) & 0xfu;
        std::uint32_t byte = static_cast<std::uint32_t>(bytes >> (8 * (sel & 7u))) & 0xffu;
        if ((sel & 8u) != 0) byte = (byte & 0x80u) != 0 ? 0xffu : 0u;
        d |= byte << (8 * i);
    }
    return d;
}
template <class T>
T brev(T a) {
    using U = unsigned_of<T>;
    U r = 0;
    for (unsigned i = 0; i < width<T>; ++i) r = static_cast<U>(r | static_cast<U>(((static_cast<U>(a) >> i) & 1u) << (width<T> - 1 - i)));
    return static_cast<T>(r);
}
template <class T>
std::uint32_t popc(T a) {
    std::uint32_t n = 0;
    for (unsigned_of<T> u = static_cast<unsigned_of<T>>(a); u != 0; u = static_cast<unsigned_of<T>>(u & (u - 1))) ++n;
    return n;
}
template <class T>
std::uint32_t clz(T a) {
    std::uint32_t n = 0;
    for (unsigned i = width<T>; i-- > 0 && ((static_cast<unsigned_of<T>>(a) >> i) & 1u) == 0;) ++n;
    return n;
}
// The position of the most significant bit that differs from the sign (of a one bit, for an
// unsigned type), counted from the least significant (from the most significant with shiftamt);
// 0xffffffff where there is none.
template <class T>
std::uint32_t bfind(T a, bool shiftamt) {
    unsigned_of<T> u = static_cast<unsigned_of<T>>(a);
    if (std::is_signed<T>::value && a < T(0)) u = static_cast<unsigned_of<T>>(~u);
    for (unsigned i = width<T>; i-- > 0;) {
        if (((u >> i) & 1u) != 0) return shiftamt ? width<T> - 1 - i : i;
    }
    return 0xffffffffu;
}
// shf: the upper (left) or lower (right) word of the 64-bit value b:a shifted by c, taken modulo
// 32 (wrap) or clamped to 32.
inline std::uint32_t shf(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool left, bool wrap) {
    const unsigned n = wrap ? (c & 31u) : (c < 32u ? c : 32u);
    const std::uint64_t v = (static_cast<std::uint64_t>(b) << 32) | a;
    return left ? static_cast<std::uint32_t>((v << n) >> 32) : static_cast<std::uint32_t>(v >> n);
}

// ---------------------------------------------------------------------------------------------
// Conversions to an integral value of a floating type, and integer conversions.
// ---------------------------------------------------------------------------------------------
enum class integral { nearest, zero, down, up };
template <class T>
T round_integral(T x, integral mode) {
    switch (mode) {
        case integral::nearest: return std::nearbyint(x);
        case integral::zero: return std::trunc(x);
        case integral::down: return std::floor(x);
        case integral::up: return std::ceil(x);
    }
    return x;
}

// ---------------------------------------------------------------------------------------------
// Special registers.
// ---------------------------------------------------------------------------------------------
inline uint3 tid() { return threadIdx; }
inline uint3 ctaid() { return blockIdx; }
inline dim3 ntid() { return blockDim; }
inline dim3 nctaid() { return gridDim; }
inline std::uint32_t linear_thread() {
    const uint3 t = threadIdx;
    return t.x + blockDim.x * (t.y + blockDim.y * t.z);
}
inline std::uint32_t laneid() { return linear_thread() & 31u; }
inline std::uint32_t warpid() { return linear_thread() >> 5; }
inline int device_attribute(cudaDeviceAttr attr) {
    int device = 0;
    int value = 0;
    if (cudaGetDevice(&device) != cudaSuccess || cudaDeviceGetAttribute(&value, attr, device) != cudaSuccess) return 1;
    return value > 0 ? value : 1;
}
inline std::uint32_t nwarpid() {
    return static_cast<std::uint32_t>(device_attribute(cudaDevAttrMaxThreadsPerMultiProcessor)) / 32u;
}
inline std::uint32_t nsmid() { return static_cast<std::uint32_t>(device_attribute(cudaDevAttrMultiProcessorCount)); }
// The multiprocessor that runs a block: blocks are dealt to them in turn.
inline std::uint32_t smid() {
    const uint3 b = blockIdx;
    return (b.x + gridDim.x * (b.y + gridDim.y * b.z)) % nsmid();
}
inline std::uint64_t clock64() { return static_cast<std::uint64_t>(::clock64()); }
// Nanoseconds since the Unix epoch, as the GPU's global timer counts them.
inline std::uint64_t globaltimer() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}
inline std::uint32_t lanemask_eq() { return 1u << laneid(); }
inline std::uint32_t lanemask_lt() { return lanemask_eq() - 1u; }
inline std::uint32_t lanemask_le() { return lanemask_lt() | lanemask_eq(); }
inline std::uint32_t lanemask_ge() { return ~lanemask_lt(); }
inline std::uint32_t lanemask_gt() { return ~lanemask_le(); }

// ---------------------------------------------------------------------------------------------
// Warp collectives: the source lane of shfl.sync as PTX defines it from b and c, read with an
// indexed shuffle.
// ---------------------------------------------------------------------------------------------
enum class shfl_mode { up, down, bfly, idx };
inline std::uint32_t shfl_sync(shfl_mode mode, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t mask,
                               bool* in_range) {
    const std::uint32_t lane = laneid();
    const std::uint32_t bval = b & 31u;
    const std::uint32_t cval = c & 31u;
    const std::uint32_t segmask = (c >> 8) & 31u;
    const std::uint32_t max_lane = (lane & segmask) | (cval & ~segmask);
    const std::uint32_t min_lane = lane & segmask;
    std::uint32_t j = lane;
    bool in = false;
    switch (mode) {
        case shfl_mode::up:
            in = lane >= bval && lane - bval >= max_lane;
            j = lane - bval;
            break;
        case shfl_mode::down:
            j = lane + bval;
            in = j <= max_lane;
            break;
        case shfl_mode::bfly:
            j = lane ^ bval;
            in = j <= max_lane;
            break;
        case shfl_mode::idx:
            j = min_lane | (bval & ~segmask);
            in = j <= max_lane;
            break;
    }
    if (in_range != nullptr) *in_range = in;
    return __shfl_sync(mask, a, static_cast<int>(in ? j : lane));
}

// bar.sync and barrier.sync with a barrier number and a thread count: the block's barrier, for
// barrier 0 and all the block's threads (rounded up to whole warps), as __syncthreads is.
inline std::uint32_t block_threads() {
    const dim3 b = ntid();
    return (b.x * b.y * b.z + 31u) / 32u * 32u;
}
inline void bar_sync(std::uint32_t barrier, std::uint32_t count) {
    if (barrier != 0 || count != block_threads()) {
        vokcuemu::detail::device_fail(
            "inline PTX: bar.sync with a barrier other than 0, or with fewer threads than the block's, is not emulated by the "
            "host backend");
    }
    __syncthreads();
}

// ---------------------------------------------------------------------------------------------
// Memory. Loads and stores copy bytes, so that any address of the type's size works; the
// volatile, relaxed, acquire and release forms are atomic for sizes up to 8 and let the other
// threads of the block run, so that a thread polling a flag lets the thread that sets it run.
// ---------------------------------------------------------------------------------------------
enum class order { plain, relaxed, acquire, release };

template <std::size_t N>
using word_of = typename std::conditional<
    N == 1, std::uint8_t,
    typename std::conditional<N == 2, std::uint16_t, typename std::conditional<N == 4, std::uint32_t, std::uint64_t>::type>::type>::type;

template <class T>
T load(std::uint64_t address, order o) {
    T v;
    const void* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
    if (o == order::plain) {
        std::memcpy(static_cast<void*>(&v), p, sizeof v);
        return v;
    }
    const word_of<sizeof(T)> w =
        __atomic_load_n(static_cast<const word_of<sizeof(T)>*>(p), o == order::acquire ? __ATOMIC_ACQUIRE : __ATOMIC_RELAXED);
    std::memcpy(static_cast<void*>(&v), &w, sizeof v);
    vokcuemu::detail::yield_point();
    return v;
}
template <class T>
void store(std::uint64_t address, T v, order o) {
    void* p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
    if (o == order::plain) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    word_of<sizeof(T)> w;
    std::memcpy(&w, &v, sizeof v);
    __atomic_store_n(static_cast<word_of<sizeof(T)>*>(p), w, o == order::release ? __ATOMIC_RELEASE : __ATOMIC_RELAXED);
    vokcuemu::detail::yield_point();
}

}  // namespace ptx
}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_PTX_HPP
