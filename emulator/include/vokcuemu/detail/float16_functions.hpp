// The device functions of the 16-bit floating-point types, written once for both: each macro
// defines the functions of one type T, its two-lane type T2 and the name N that CUDA's function
// names carry for it (half, bfloat16). Every function is an overload of its own type, as CUDA's
// are, so that arguments convert to it as they would there.
#ifndef VOKCUEMU_INSIDE
#error "include <cuda_fp16.h> or <cuda_bf16.h>, not the emulator's detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_FLOAT16_FUNCTIONS_HPP
#define VOKCUEMU_DETAIL_FLOAT16_FUNCTIONS_HPP

#include "float16.hpp"

// The mode for conversions that carry no rounding suffix: construction and assignment from double
// and the integers, and __double2half or its counterpart. The _rn functions reach the same
// enumerator by pasting its name in VOKCUEMU_F16_MODE. It is spelled out in full because the
// macros below expand at global scope or inside a class there, where vokcuemu::detail is not
// searched.
#define VOKCUEMU_F16_NEAREST vokcuemu::detail::rounding::nearest

// -- class members ------------------------------------------------------------------------------
// The bits and the raw type. The default constructor leaves the value uninitialised, as for float.
#define VOKCUEMU_FLOAT16_MEMBERS(T, Raw)                                 \
    T() = default;                                                       \
    constexpr T(const Raw& r) : __x(r.x) {}                              \
    T& operator=(const Raw& r) {                                         \
        __x = r.x;                                                       \
        return *this;                                                    \
    }                                                                    \
    operator Raw() const {                                               \
        Raw r;                                                           \
        r.x = __x;                                                       \
        return r;                                                        \
    }

// Emits a converting constructor and an assignment that evaluate the same expr, so T(v) and t = v
// store the same bits. expr has to name its operand v, the parameter of both, and must yield the
// 16-bit pattern, since it goes straight into __x. Fmt is not used here; the callers mention it in
// expr. The constructor is not explicit, which lets a float or an int be passed where a T
// parameter is expected. A comma in expr must sit inside parentheses or it would split the macro's
// arguments.
#define VOKCUEMU_FLOAT16_FROM(T, Fmt, V, expr) \
    T(V v) : __x(expr) {}                      \
    T& operator=(V v) {                        \
        __x = expr;                            \
        return *this;                          \
    }
// The integer is handed over as it is, without a float in between, because two roundings can
// differ from one. Take 16842753, which is 2^24 + 2^16 + 1, for a format with 8 significant bits:
// its neighbours are 16777216 and 16908288, and it lies just above the middle, so it rounds up.
// Float would first drop the final 1, leaving an exact tie that goes to the even neighbour,
// 16777216.
#define VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, V) \
    VOKCUEMU_FLOAT16_FROM(T, Fmt, V, vokcuemu::detail::narrow_integer<Fmt>(v, VOKCUEMU_F16_NEAREST))
// To an integer, rounding toward zero.
#define VOKCUEMU_FLOAT16_TO_INT(Fmt, I)                                                                        \
    operator I() const {                                                                                       \
        return vokcuemu::detail::integer_of<I>(vokcuemu::detail::format_ops<Fmt>::to_float(__x),               \
                                               vokcuemu::detail::rounding::zero);                              \
    }

// Conversions from and to float, double and the integer types: from them rounding to nearest even.
#define VOKCUEMU_FLOAT16_CONVERSIONS(T, Fmt)                                                                   \
    VOKCUEMU_FLOAT16_FROM(T, Fmt, float, vokcuemu::detail::format_ops<Fmt>::from_float(v))                     \
    VOKCUEMU_FLOAT16_FROM(T, Fmt, double, vokcuemu::detail::narrow<Fmt>(v, VOKCUEMU_F16_NEAREST))              \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, short)                                                                   \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, unsigned short)                                                          \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, int)                                                                     \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, unsigned int)                                                            \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, long)                                                                    \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, unsigned long)                                                           \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, long long)                                                               \
    VOKCUEMU_FLOAT16_FROM_INT(T, Fmt, unsigned long long)                                                      \
    operator float() const { return vokcuemu::detail::format_ops<Fmt>::to_float(__x); }                        \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, char)                                                                         \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, signed char)                                                                  \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, unsigned char)                                                                \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, short)                                                                        \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, unsigned short)                                                               \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, int)                                                                          \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, unsigned int)                                                                 \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, long)                                                                         \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, unsigned long)                                                                \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, long long)                                                                    \
    VOKCUEMU_FLOAT16_TO_INT(Fmt, unsigned long long)                                                           \
    /* true for every value but the zeros */                                                                   \
    constexpr operator bool() const { return (__x & 0x7fffu) != 0; }

// The two-lane type: x the low 16 bits, y the high.
#define VOKCUEMU_FLOAT16_PAIR_MEMBERS(T2, T, Raw2, Raw)                         \
    T x, y;                                                                     \
    T2() = default;                                                             \
    constexpr T2(const T& a, const T& b) : x(a), y(b) {}                        \
    constexpr T2(const Raw2& r) : x(Raw{r.x}), y(Raw{r.y}) {}                   \
    T2& operator=(const Raw2& r) {                                              \
        x = Raw{r.x};                                                           \
        y = Raw{r.y};                                                           \
        return *this;                                                           \
    }                                                                           \
    operator Raw2() const {                                                     \
        Raw2 r;                                                                 \
        r.x = static_cast<Raw>(x).x;                                            \
        r.y = static_cast<Raw>(y).x;                                            \
        return r;                                                               \
    }

// The format and raw type of T, for the operations of float16.hpp.
#define VOKCUEMU_FLOAT16_TRAITS(T, Format, RawType) \
    namespace vokcuemu {                            \
    namespace detail {                              \
    template <>                                     \
    struct float16_traits<T> {                      \
        using Fmt = Format;                         \
        using Raw = RawType;                        \
    };                                              \
    }                                               \
    }

// -- functions ----------------------------------------------------------------------------------
// The functions of one lane and their two-lane forms, lane by lane.
#define VOKCUEMU_F16_UNARY(T, T2, name, name2, expr)                              \
    VOKCUEMU_F16_INLINE T name(const T a) { return expr; }                        \
    VOKCUEMU_F16_INLINE T2 name2(const T2 a) { return T2(name(a.x), name(a.y)); }
// expr is written in terms of a and b. The pair form calls the one-lane form for x and for y, so a
// change to expr reaches both and the lanes cannot drift apart. Both names are passed in because
// the pair's cannot be derived by one rule: __hadd gives __hadd2, but __hdiv gives __h2div. An
// expr with a comma between template arguments, such as extremum<true, false>(a, b), needs its own
// parentheses, as angle brackets do not protect a comma from the preprocessor.
#define VOKCUEMU_F16_BINARY(T, T2, name, name2, expr)                                                   \
    VOKCUEMU_F16_INLINE T name(const T a, const T b) { return expr; }                                   \
    VOKCUEMU_F16_INLINE T2 name2(const T2 a, const T2 b) { return T2(name(a.x, b.x), name(a.y, b.y)); }
// Each lane takes its a, b and c from the same position, so this fits only operations that never
// mix lanes; __hcmadd, which hands its three pairs over whole, is written out by itself. In the
// _sat and _relu forms saturate and relu wrap the finished fma, so they act on its result and not
// on the product before c is added.
#define VOKCUEMU_F16_TERNARY(T, T2, name, name2, expr)                                                                        \
    VOKCUEMU_F16_INLINE T name(const T a, const T b, const T c) { return expr; }                                              \
    VOKCUEMU_F16_INLINE T2 name2(const T2 a, const T2 b, const T2 c) { return T2(name(a.x, b.x, c.x), name(a.y, b.y, c.y)); }

// name_rn, _rz, _ru and _rd: expr of the parameter a, rounded in `mode`.
#define VOKCUEMU_F16_MODE(R, name, P, m, expr)                                         \
    inline R name(const P a) {                                                         \
        constexpr vokcuemu::detail::rounding mode = vokcuemu::detail::rounding::m;     \
        return expr;                                                                   \
    }
// Stamps out four functions from one expr, which must use the names a and mode. In each of them
// mode is a local constexpr, so the four differ in nothing but that constant and the suffix. The
// suffix is pasted to name, so name has to arrive as a complete identifier: __float2##N is joined
// in VOKCUEMU_FLOAT16_FUNCTIONS first and becomes __float2half_rn, __float2half_rz and so on here.
#define VOKCUEMU_F16_ROUNDED(R, name, P, expr)             \
    VOKCUEMU_F16_MODE(R, name##_rn, P, nearest, expr)      \
    VOKCUEMU_F16_MODE(R, name##_rz, P, zero, expr)         \
    VOKCUEMU_F16_MODE(R, name##_ru, P, up, expr)           \
    VOKCUEMU_F16_MODE(R, name##_rd, P, down, expr)
// The result type is T and the parameter type I. For binary16, whose values are 2 apart between
// 2048 and 4096, the integer 2049 is a tie: _rn gives the even neighbour 2048, _rz and _rd also
// 2048, _ru 2050. For -2049 the directed modes change sides: _rd gives -2050, while _ru and _rz
// give -2048.
#define VOKCUEMU_F16_FROM_INTEGER(T, name, I) \
    VOKCUEMU_F16_ROUNDED(T, name, I, vokcuemu::detail::from_integer16<T>(a, mode))
#define VOKCUEMU_F16_TO_INTEGER(T, name, I) \
    VOKCUEMU_F16_ROUNDED(I, name, T, vokcuemu::detail::integer_of<I>(vokcuemu::detail::wide(a), mode))

// __heq, __heq2 (1.0 or 0.0 in each lane), __heq2_mask (0xffff in each lane that holds) and
// __hbeq2 (both lanes hold), and likewise for each relation r and its unordered form.
#define VOKCUEMU_F16_COMPARISON(T, T2, r, rel, unordered)                                                \
    inline bool __h##r(const T a, const T b) {                                                           \
        return vokcuemu::detail::compare<vokcuemu::detail::relation::rel, unordered>(a, b);              \
    }                                                                                                    \
    inline T2 __h##r##2(const T2 a, const T2 b) {                                                        \
        return T2(vokcuemu::detail::flag<T>(__h##r(a.x, b.x)), vokcuemu::detail::flag<T>(__h##r(a.y, b.y))); \
    }                                                                                                    \
    inline unsigned int __h##r##2_mask(const T2 a, const T2 b) {                                         \
        return (__h##r(a.x, b.x) ? 0xffffu : 0u) | (__h##r(a.y, b.y) ? 0xffff0000u : 0u);                \
    }                                                                                                    \
    inline bool __hb##r##2(const T2 a, const T2 b) { return __h##r(a.x, b.x) && __h##r(a.y, b.y); }
// Expands the family twice, for r and for r with a u appended. rel is a parameter of its own
// because the u may go into the function names but not into the enumerator. The two families part
// only when an operand is NaN. Comparing the lanes (1, NaN) with (1, 1), __heq2_mask gives
// 0x0000ffff and __hequ2_mask 0xffffffff, so __hbeq2 is false and __hbequ2 true. In the same way
// __hne is false for a NaN and __hneu true.
#define VOKCUEMU_F16_RELATION(T, T2, r, rel)          \
    VOKCUEMU_F16_COMPARISON(T, T2, r, rel, false)     \
    VOKCUEMU_F16_COMPARISON(T, T2, r##u, rel, true)

// Builds both names from f, with the 2 after the h and not at the end: sqrt gives hsqrt and
// h2sqrt. Used directly, it takes an expr that needs no wider format, as tanh_approx does by
// calling htanh. These are plain functions and not templates, so whatever expr calls must be
// declared already; tanh therefore has to stay ahead of tanh_approx in the list.
#define VOKCUEMU_F16_MATH(T, T2, f, expr) VOKCUEMU_F16_UNARY(T, T2, h##f, h2##f, expr)
// For functions where float is wide enough. floor, ceil, trunc and rint of a 16-bit value fit the
// 16-bit format again, so narrowing loses nothing. For a square root, a second rounding is
// harmless if the wide format has at least 2p + 2 bits; with p = 11 for binary16 that is 24, just
// what float has. A function added here needs an f_f in vokcuemu::detail. The outer parentheses
// keep the comma of the template arguments inside one macro argument.
#define VOKCUEMU_F16_IN_FLOAT(T, T2, f) VOKCUEMU_F16_MATH(T, T2, f, (vokcuemu::detail::in_float<T, vokcuemu::detail::f##_f>(a)))
// For functions whose exact result mostly fits no binary format, so the wide value already carries
// an error before it is narrowed. Double has 53 significant bits against 11 in binary16; the 42 to
// spare make it rare for that error to push a result across a 16-bit rounding boundary. A function
// added here needs an f_d in vokcuemu::detail, as exp needs exp_d.
#define VOKCUEMU_F16_IN_DOUBLE(T, T2, f) VOKCUEMU_F16_MATH(T, T2, f, (vokcuemu::detail::in_double<T, vokcuemu::detail::f##_d>(a)))

// Expand this at global scope, once per type, after VOKCUEMU_FLOAT16_TRAITS, since a
// specialization must be declared before the first use that would instantiate it. N must be the
// bare word that is pasted into the names: half gives __half2float and make_half2. Names without
// N, such as __hadd, __low2float and atomicAdd, are told apart by parameter type alone. The order
// inside matters too, as the functions are not templates: __float2##N precedes __floats2##N##2_rn,
// which precedes __float22##N##2_rn, and __hadd precedes atomicAdd.
#define VOKCUEMU_FLOAT16_FUNCTIONS(T, T2, N)                                                                   \
    /* conversions from and to float and double */                                                             \
    inline float __##N##2float(const T a) { return vokcuemu::detail::wide(a); }                                \
    inline T __float2##N(const float a) { return vokcuemu::detail::round_float<T>(a); }                        \
    VOKCUEMU_F16_ROUNDED(T, __float2##N, float, vokcuemu::detail::round_to<T>(a, mode))                        \
    inline T __double2##N(const double a) { return vokcuemu::detail::round_to<T>(a, VOKCUEMU_F16_NEAREST); }   \
    /* conversions from and to the integer types */                                                            \
    VOKCUEMU_F16_FROM_INTEGER(T, __short2##N, short)                                                           \
    VOKCUEMU_F16_FROM_INTEGER(T, __ushort2##N, unsigned short)                                                 \
    VOKCUEMU_F16_FROM_INTEGER(T, __int2##N, int)                                                               \
    VOKCUEMU_F16_FROM_INTEGER(T, __uint2##N, unsigned int)                                                     \
    VOKCUEMU_F16_FROM_INTEGER(T, __ll2##N, long long)                                                          \
    VOKCUEMU_F16_FROM_INTEGER(T, __ull2##N, unsigned long long)                                                \
    VOKCUEMU_F16_TO_INTEGER(T, __##N##2short, short)                                                           \
    VOKCUEMU_F16_TO_INTEGER(T, __##N##2ushort, unsigned short)                                                 \
    VOKCUEMU_F16_TO_INTEGER(T, __##N##2int, int)                                                               \
    VOKCUEMU_F16_TO_INTEGER(T, __##N##2uint, unsigned int)                                                     \
    VOKCUEMU_F16_TO_INTEGER(T, __##N##2ll, long long)                                                          \
    VOKCUEMU_F16_TO_INTEGER(T, __##N##2ull, unsigned long long)                                                \
    inline signed char __##N##2char_rz(const T a) {                                                            \
        return vokcuemu::detail::integer_of<signed char>(vokcuemu::detail::wide(a), vokcuemu::detail::rounding::zero); \
    }                                                                                                          \
    inline unsigned char __##N##2uchar_rz(const T a) {                                                         \
        return vokcuemu::detail::integer_of<unsigned char>(vokcuemu::detail::wide(a), vokcuemu::detail::rounding::zero); \
    }                                                                                                          \
    /* reinterpretations */                                                                                    \
    inline short __##N##_as_short(const T a) { return static_cast<short>(vokcuemu::detail::bits_of(a)); }      \
    inline unsigned short __##N##_as_ushort(const T a) { return vokcuemu::detail::bits_of(a); }                \
    inline T __short_as_##N(const short i) { return vokcuemu::detail::of_bits<T>(static_cast<unsigned short>(i)); } \
    inline T __ushort_as_##N(const unsigned short i) { return vokcuemu::detail::of_bits<T>(i); }               \
    /* packing */                                                                                              \
    inline T2 make_##N##2(const T x, const T y) { return T2(x, y); }                                           \
    inline T2 __halves2##N##2(const T a, const T b) { return T2(a, b); }                                       \
    inline T2 __##N##2##N##2(const T a) { return T2(a, a); }                                                   \
    inline T __low2##N(const T2 a) { return a.x; }                                                             \
    inline T __high2##N(const T2 a) { return a.y; }                                                            \
    inline T2 __low2##N##2(const T2 a) { return T2(a.x, a.x); }                                                \
    inline T2 __high2##N##2(const T2 a) { return T2(a.y, a.y); }                                               \
    inline T2 __lows2##N##2(const T2 a, const T2 b) { return T2(a.x, b.x); }                                   \
    inline T2 __highs2##N##2(const T2 a, const T2 b) { return T2(a.y, b.y); }                                  \
    inline T2 __lowhigh2highlow(const T2 a) { return T2(a.y, a.x); }                                           \
    inline T2 __float2##N##2_rn(const float a) { return __##N##2##N##2(__float2##N(a)); }                      \
    inline T2 __floats2##N##2_rn(const float a, const float b) { return T2(__float2##N(a), __float2##N(b)); }  \
    inline T2 __float22##N##2_rn(const float2 a) { return __floats2##N##2_rn(a.x, a.y); }                      \
    inline float2 __##N##22float2(const T2 a) { return make_float2(__##N##2float(a.x), __##N##2float(a.y)); }  \
    inline float __low2float(const T2 a) { return __##N##2float(a.x); }                                        \
    inline float __high2float(const T2 a) { return __##N##2float(a.y); }                                       \
    /* arithmetic; the _rn forms are never contracted into a multiply-add, nor is anything here */            \
    VOKCUEMU_F16_BINARY(T, T2, __hadd, __hadd2, vokcuemu::detail::add(a, b))                                  \
    VOKCUEMU_F16_BINARY(T, T2, __hsub, __hsub2, vokcuemu::detail::sub(a, b))                                  \
    VOKCUEMU_F16_BINARY(T, T2, __hmul, __hmul2, vokcuemu::detail::mul(a, b))                                  \
    VOKCUEMU_F16_BINARY(T, T2, __hdiv, __h2div, vokcuemu::detail::div(a, b))                                  \
    VOKCUEMU_F16_BINARY(T, T2, __hadd_rn, __hadd2_rn, vokcuemu::detail::add(a, b))                            \
    VOKCUEMU_F16_BINARY(T, T2, __hsub_rn, __hsub2_rn, vokcuemu::detail::sub(a, b))                            \
    VOKCUEMU_F16_BINARY(T, T2, __hmul_rn, __hmul2_rn, vokcuemu::detail::mul(a, b))                            \
    VOKCUEMU_F16_BINARY(T, T2, __hadd_sat, __hadd2_sat, vokcuemu::detail::saturate(vokcuemu::detail::add(a, b))) \
    VOKCUEMU_F16_BINARY(T, T2, __hsub_sat, __hsub2_sat, vokcuemu::detail::saturate(vokcuemu::detail::sub(a, b))) \
    VOKCUEMU_F16_BINARY(T, T2, __hmul_sat, __hmul2_sat, vokcuemu::detail::saturate(vokcuemu::detail::mul(a, b))) \
    VOKCUEMU_F16_TERNARY(T, T2, __hfma, __hfma2, vokcuemu::detail::fma(a, b, c))                              \
    VOKCUEMU_F16_TERNARY(T, T2, __hfma_sat, __hfma2_sat, vokcuemu::detail::saturate(vokcuemu::detail::fma(a, b, c))) \
    VOKCUEMU_F16_TERNARY(T, T2, __hfma_relu, __hfma2_relu, vokcuemu::detail::relu(vokcuemu::detail::fma(a, b, c))) \
    VOKCUEMU_F16_UNARY(T, T2, __hneg, __hneg2, vokcuemu::detail::neg(a))                                      \
    VOKCUEMU_F16_UNARY(T, T2, __habs, __habs2, vokcuemu::detail::abs(a))                                      \
    inline T2 __hcmadd(const T2 a, const T2 b, const T2 c) { return vokcuemu::detail::cmadd(a, b, c); }       \
    /* comparisons */                                                                                          \
    VOKCUEMU_F16_RELATION(T, T2, eq, eq)                                                                       \
    VOKCUEMU_F16_RELATION(T, T2, ne, ne)                                                                       \
    VOKCUEMU_F16_RELATION(T, T2, lt, lt)                                                                       \
    VOKCUEMU_F16_RELATION(T, T2, le, le)                                                                       \
    VOKCUEMU_F16_RELATION(T, T2, gt, gt)                                                                       \
    VOKCUEMU_F16_RELATION(T, T2, ge, ge)                                                                       \
    inline bool __hisnan(const T a) { return vokcuemu::detail::isnan(a); }                                     \
    inline T2 __hisnan2(const T2 a) {                                                                          \
        return T2(vokcuemu::detail::flag<T>(__hisnan(a.x)), vokcuemu::detail::flag<T>(__hisnan(a.y)));         \
    }                                                                                                          \
    /* -1 for minus infinity, 1 for plus infinity, else 0 */                                                   \
    inline int __hisinf(const T a) { return vokcuemu::detail::isinf(a); }                                      \
    VOKCUEMU_F16_BINARY(T, T2, __hmax, __hmax2, (vokcuemu::detail::extremum<true, false>(a, b)))             \
    VOKCUEMU_F16_BINARY(T, T2, __hmin, __hmin2, (vokcuemu::detail::extremum<false, false>(a, b)))            \
    VOKCUEMU_F16_BINARY(T, T2, __hmax_nan, __hmax2_nan, (vokcuemu::detail::extremum<true, true>(a, b)))      \
    VOKCUEMU_F16_BINARY(T, T2, __hmin_nan, __hmin2_nan, (vokcuemu::detail::extremum<false, true>(a, b)))     \
    /* maths */                                                                                                \
    VOKCUEMU_F16_IN_FLOAT(T, T2, sqrt)                                                                         \
    VOKCUEMU_F16_IN_FLOAT(T, T2, floor)                                                                        \
    VOKCUEMU_F16_IN_FLOAT(T, T2, ceil)                                                                         \
    VOKCUEMU_F16_IN_FLOAT(T, T2, trunc)                                                                        \
    VOKCUEMU_F16_IN_FLOAT(T, T2, rint)                                                                         \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, rsqrt)                                                                       \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, rcp)                                                                         \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, exp)                                                                         \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, exp2)                                                                        \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, exp10)                                                                       \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, log)                                                                         \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, log2)                                                                        \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, log10)                                                                       \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, sin)                                                                         \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, cos)                                                                         \
    VOKCUEMU_F16_IN_DOUBLE(T, T2, tanh)                                                                        \
    /* the GPU's approximation; here as accurate as htanh */                                                   \
    VOKCUEMU_F16_MATH(T, T2, tanh_approx, htanh(a))                                                            \
    /* atomics: a compare-and-swap loop on the whole value */                                                  \
    inline T atomicAdd(T* const address, const T val) {                                                        \
        return vokcuemu::detail::atomic_update(address, [val](T old) { return __hadd(old, val); });            \
    }                                                                                                          \
    inline T2 atomicAdd(T2* const address, const T2 val) {                                                     \
        return vokcuemu::detail::atomic_update(address, [val](T2 old) { return __hadd2(old, val); });          \
    }

// -- operators ----------------------------------------------------------------------------------
// ==, <, ... are the ordered comparisons and != the unordered one, as for float; on two lanes they
// hold where they hold in both.
#define VOKCUEMU_F16_ARITHMETIC_OPERATORS(T, add, sub, mul, div)                                  \
    VOKCUEMU_F16_INLINE T operator+(const T& a, const T& b) { return add(a, b); }                 \
    VOKCUEMU_F16_INLINE T operator-(const T& a, const T& b) { return sub(a, b); }                 \
    VOKCUEMU_F16_INLINE T operator*(const T& a, const T& b) { return mul(a, b); }                 \
    VOKCUEMU_F16_INLINE T operator/(const T& a, const T& b) { return div(a, b); }                 \
    VOKCUEMU_F16_INLINE T& operator+=(T& a, const T& b) { return a = add(a, b); }                 \
    VOKCUEMU_F16_INLINE T& operator-=(T& a, const T& b) { return a = sub(a, b); }                 \
    VOKCUEMU_F16_INLINE T& operator*=(T& a, const T& b) { return a = mul(a, b); }                 \
    VOKCUEMU_F16_INLINE T& operator/=(T& a, const T& b) { return a = div(a, b); }                 \
    VOKCUEMU_F16_INLINE T operator+(const T& a) { return a; }                                     \
    VOKCUEMU_F16_INLINE T operator-(const T& a) { return vokcuemu::detail::lanes_neg(a); }        \
    VOKCUEMU_F16_INLINE T& operator++(T& a) { return a = add(a, vokcuemu::detail::one_of<T>()); } \
    VOKCUEMU_F16_INLINE T& operator--(T& a) { return a = sub(a, vokcuemu::detail::one_of<T>()); } \
    VOKCUEMU_F16_INLINE T operator++(T& a, int) {                                                 \
        const T old = a;                                                                          \
        ++a;                                                                                      \
        return old;                                                                               \
    }                                                                                             \
    VOKCUEMU_F16_INLINE T operator--(T& a, int) {                                                 \
        const T old = a;                                                                          \
        --a;                                                                                      \
        return old;                                                                               \
    }
// The six functions are parameters so that one macro serves a single lane and a pair; each must
// return one bool. A NaN operand makes == and the four order relations false and != true, so !(a <
// b) does not imply a >= b. For a pair, != is no negation of == either, because both need
// agreement of the two lanes: (1, 2) against (1, 3) differs in y only, and both operators return
// false. Code that wants "some lane differs" has to write !(a == b).
#define VOKCUEMU_F16_COMPARISON_OPERATORS(T, eq, neu, lt, le, gt, ge)                 \
    VOKCUEMU_F16_INLINE bool operator==(const T& a, const T& b) { return eq(a, b); }  \
    VOKCUEMU_F16_INLINE bool operator!=(const T& a, const T& b) { return neu(a, b); } \
    VOKCUEMU_F16_INLINE bool operator<(const T& a, const T& b) { return lt(a, b); }   \
    VOKCUEMU_F16_INLINE bool operator<=(const T& a, const T& b) { return le(a, b); }  \
    VOKCUEMU_F16_INLINE bool operator>(const T& a, const T& b) { return gt(a, b); }   \
    VOKCUEMU_F16_INLINE bool operator>=(const T& a, const T& b) { return ge(a, b); }

// Names the functions directly, so it must follow VOKCUEMU_FLOAT16_FUNCTIONS for the same T. Two T
// operands match these overloads exactly, ahead of the built-in operators that are reachable
// through T's conversions. Each operator returns a 16-bit value, so a chain of them rounds at
// every step and not once at the end: in binary16, 2048 + 1 is a tie between 2048 and 2050 and
// goes back to 2048, which means that ++ on 2048 leaves it as it is.
#define VOKCUEMU_FLOAT16_OPERATORS(T)                                  \
    VOKCUEMU_F16_ARITHMETIC_OPERATORS(T, __hadd, __hsub, __hmul, __hdiv) \
    VOKCUEMU_F16_COMPARISON_OPERATORS(T, __heq, __hneu, __hlt, __hle, __hgt, __hge)
// The same operators for a pair, made from the two-lane functions: arithmetic works on x and y
// separately, while the comparisons take the __hb forms because these reduce two lanes to one
// bool. The __heq2 forms would not do, as they return a pair. ++ and -- move both lanes, so (1, 2)
// becomes (2, 3).
#define VOKCUEMU_FLOAT16_PAIR_OPERATORS(T2)                                \
    VOKCUEMU_F16_ARITHMETIC_OPERATORS(T2, __hadd2, __hsub2, __hmul2, __h2div) \
    VOKCUEMU_F16_COMPARISON_OPERATORS(T2, __hbeq2, __hbneu2, __hblt2, __hble2, __hbgt2, __hbge2)

namespace vokcuemu {
namespace detail {

// A truth value as a number of the type, for functions that return a pair of 1.0 and 0.0. T
// appears in no parameter, so callers must name it. False is the all-zero pattern, positive zero.
// In binary16 1.0 is 0x3c00, so __heq2 on a pair equal in x only gives the word 0x00003c00, where
// __heq2_mask gives 0x0000ffff.
template <class T>
inline T flag(bool b) { return b ? one<T>() : of_bits<T>(0u); }

// One, and the negation, of a type or of its pair.
template <class T>
inline T one_of() {
    // Size tells the two kinds apart: one lane takes 2 bytes, a pair 4. A further data member in
    // the one-lane type would send it into the pair branch. The test must be if constexpr, since
    // the branch not taken is then never instantiated; with a plain if, a one-lane type would fail
    // to compile for want of a member x.
    if constexpr (sizeof(T) == 2) {
        return one<T>();
    } else {
        using L = decltype(T{}.x);
        // L is the lane type, taken from the member x; decltype does not evaluate T{}, so no pair
        // is built for it. Both lanes receive 1, which is what lets ++ and -- share one definition
        // with the single-lane type.
        return T(one<L>(), one<L>());
    }
}
// Unary minus for both kinds. The operator macro is handed only add, sub, mul and div, so it
// cannot name __hneg or __hneg2 and comes here instead. The results agree with those two, which
// also apply neg to each lane.
template <class T>
inline T lanes_neg(const T& a) {
    // The same size test as in one_of, and if constexpr for the same reason: a.x must not be
    // compiled for a one-lane type.
    if constexpr (sizeof(T) == 2) {
        // neg is found by ordinary lookup in this namespace and so has to be declared ahead of
        // this template. Lookup through the argument would not help for a type such as __half,
        // which lives in the global namespace.
        return neg(a);
    } else {
        // Negated one by one and not as a single word, so each lane keeps its own sign: (1, -2)
        // gives (-1, 2).
        return T(neg(a.x), neg(a.y));
    }
}

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_FLOAT16_FUNCTIONS_HPP
