// Inline PTX as CUDA programs write it: special registers, bit-field and permute instructions,
// wide products, carry chains, fences and barriers, loads and stores, conversions with rounding
// modes, warp shuffles and votes, and blocks with their own registers. Each result is checked
// against a value computed here on the host from the instruction's definition.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "check.cuh"

using u32 = unsigned int;
using u64 = unsigned long long;

constexpr int threads = 64;
constexpr int blocks = 2;
constexpr int n = threads * blocks;
constexpr int bit_results = 30;
constexpr int warp_results = 29;

__device__ u32 lane_of() {
    u32 lane;
    asm volatile("mov.u32 %0, %%laneid;" : "=r"(lane));
    return lane;
}

__global__ void bit_ops(const u32* a, const u32* b, const u32* c, u64* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const u32 x = a[i], y = b[i], z = c[i];
    u64* r = out + i * bit_results;
    u32 d;
    asm("bfe.u32 %0, %1, %2, %3;" : "=r"(d) : "r"(x), "r"(y), "r"(z));
    r[0] = d;
    int s;
    asm("bfe.s32 %0, %1, %2, %3;" : "=r"(s) : "r"(x), "r"(y), "r"(z));
    r[1] = static_cast<u32>(s);
    asm("bfi.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(x), "r"(z), "r"(y), "r"(z >> 3));
    r[2] = d;
    asm("prmt.b32 %0, %1, %2, %3;" : "=r"(d) : "r"(x), "r"(y), "r"(z));
    r[3] = d;
    asm("brev.b32 %0, %1;" : "=r"(d) : "r"(x));
    r[4] = d;
    asm("popc.b32 %0, %1;" : "=r"(d) : "r"(x));
    r[5] = d;
    asm("clz.b32 %0, %1;" : "=r"(d) : "r"(y));
    r[6] = d;
    asm("bfind.u32 %0, %1;" : "=r"(d) : "r"(y));
    r[7] = d;
    asm("bfind.s32 %0, %1;" : "=r"(d) : "r"(y));
    r[8] = d;
    asm("bfind.shiftamt.u32 %0, %1;" : "=r"(d) : "r"(y));
    r[9] = d;
    asm("shf.l.wrap.b32 %0, %1, %2, %3;" : "=r"(d) : "r"(x), "r"(y), "r"(z));
    r[10] = d;
    asm("shf.r.clamp.b32 %0, %1, %2, %3;" : "=r"(d) : "r"(x), "r"(y), "r"(z & 63u));
    r[11] = d;
    asm("mul.hi.u32 %0, %1, %2;" : "=r"(d) : "r"(x), "r"(y));
    r[12] = d;
    asm("mul.hi.s32 %0, %1, %2;" : "=r"(s) : "r"(static_cast<int>(x)), "r"(static_cast<int>(y)));
    r[13] = static_cast<u32>(s);
    u64 w;
    asm("mul.wide.u32 %0, %1, %2;" : "=l"(w) : "r"(x), "r"(y));
    r[14] = w;
    long long sw;
    asm("mul.wide.s32 %0, %1, %2;" : "=l"(sw) : "r"(static_cast<int>(x)), "r"(static_cast<int>(y)));
    r[15] = static_cast<u64>(sw);
    asm("mad.lo.u32 %0, %1, %2, %3;" : "=r"(d) : "r"(x), "r"(y), "r"(z));
    r[16] = d;
    asm("mad.hi.u32 %0, %1, %2, %3;" : "=r"(d) : "r"(x), "r"(y), "r"(z));
    r[17] = d;
    const u64 wx = (static_cast<u64>(x) << 32) | y, wy = (static_cast<u64>(z) << 32) | x;
    asm("mul.hi.u64 %0, %1, %2;" : "=l"(w) : "l"(wx), "l"(wy));
    r[18] = w;
    // Carry chains: a 64-bit sum and difference of 32-bit halves, the carry out of a 64-bit sum,
    // and a product added to a 64-bit accumulator.
    u32 lo, hi, carry;
    asm("add.cc.u32 %0, %2, %4;\n\taddc.u32 %1, %3, %5;" : "=r"(lo), "=r"(hi) : "r"(x), "r"(y), "r"(z), "r"(x ^ z));
    r[19] = (static_cast<u64>(hi) << 32) | lo;
    asm("sub.cc.u32 %0, %2, %4;\n\tsubc.u32 %1, %3, %5;" : "=r"(lo), "=r"(hi) : "r"(x), "r"(y), "r"(z), "r"(x ^ z));
    r[20] = (static_cast<u64>(hi) << 32) | lo;
    asm("add.cc.u32 %0, %3, %5;\n\taddc.cc.u32 %1, %4, %6;\n\taddc.u32 %2, 0, 0;"
        : "=r"(lo), "=r"(hi), "=r"(carry)
        : "r"(x), "r"(y), "r"(z), "r"(~y));
    r[21] = carry;
    asm("mad.lo.cc.u32 %0, %2, %3, %4;\n\tmadc.hi.u32 %1, %2, %3, %5;" : "=r"(lo), "=r"(hi) : "r"(x), "r"(y), "r"(z), "r"(~x));
    r[22] = (static_cast<u64>(hi) << 32) | lo;
    // A block with its own registers and a predicated instruction: max(x, y) - min(x, y).
    asm("{\n\t.reg .u32 t<2>;\n\t.reg .pred p;\n\tsetp.lt.u32 p, %1, %2;\n\tmov.u32 t0, %1;\n\tmov.u32 t1, %2;\n\t"
        "@p mov.u32 t0, %2;\n\t@p mov.u32 t1, %1;\n\tsub.u32 %0, t0, t1;\n\t}"
        : "=r"(d)
        : "r"(x), "r"(y));
    r[23] = d;
    d = x;
    asm("xor.b32 %0, %0, %1;\n\tshl.b32 %0, %0, 3;" : "+r"(d) : "r"(y));
    r[24] = d;
    asm("shr.s32 %0, %1, %2;" : "=r"(s) : "r"(static_cast<int>(x)), "r"(y & 63u));
    r[25] = static_cast<u32>(s);
    // 64-bit forms.
    asm("popc.b64 %0, %1;" : "=r"(d) : "l"(wx));
    r[26] = d;
    asm("clz.b64 %0, %1;" : "=r"(d) : "l"(wy >> (z & 63u)));
    r[27] = d;
    long long sl;
    asm("bfe.s64 %0, %1, %2, %3;" : "=l"(sl) : "l"(wx), "r"(y & 127u), "r"(z & 127u));
    r[28] = static_cast<u64>(sl);
    asm("mul.hi.s64 %0, %1, %2;" : "=l"(sl) : "l"(static_cast<long long>(wx)), "l"(static_cast<long long>(wy)));
    r[29] = static_cast<u64>(sl);
}

__global__ void warp_ops(const float* in, const uint4* quads, u32* flags, u64* out) {
    __shared__ u32 exchange[threads];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    u64* r = out + i * warp_results;
    u32 v;
    r[0] = lane_of();
    asm("mov.u32 %0, %%lanemask_lt;" : "=r"(v));
    r[1] = v;
    asm("mov.u32 %0, %%lanemask_le;" : "=r"(v));
    r[2] = v;
    asm("mov.u32 %0, %%lanemask_eq;" : "=r"(v));
    r[3] = v;
    asm("mov.u32 %0, %%lanemask_gt;" : "=r"(v));
    r[4] = v;
    asm("mov.u32 %0, %%lanemask_ge;" : "=r"(v));
    r[5] = v;
    u32 tid, ntid, ctaid, nctaid;
    asm("mov.u32 %0, %%tid.x;\n\tmov.u32 %1, %%ntid.x;\n\tmov.u32 %2, %%ctaid.x;\n\tmov.u32 %3, %%nctaid.x;"
        : "=r"(tid), "=r"(ntid), "=r"(ctaid), "=r"(nctaid));
    r[6] = tid | (ntid << 8) | (ctaid << 16) | (static_cast<u64>(nctaid) << 24);
    u32 warp, warps, sm, sms;
    asm volatile("mov.u32 %0, %%warpid;" : "=r"(warp));
    asm("mov.u32 %0, %%nwarpid;" : "=r"(warps));
    asm volatile("mov.u32 %0, %%smid;" : "=r"(sm));
    asm("mov.u32 %0, %%nsmid;" : "=r"(sms));
    r[7] = warp < warps && sm < sms;
    u64 t0, t1, g0, g1;
    asm volatile("mov.u64 %0, %%clock64;" : "=l"(t0));
    asm volatile("mov.u64 %0, %%globaltimer;" : "=l"(g0));
    asm volatile("membar.gl;" ::: "memory");
    asm volatile("mov.u64 %0, %%clock64;" : "=l"(t1));
    asm volatile("mov.u64 %0, %%globaltimer;" : "=l"(g1));
    r[8] = t0 <= t1 && g0 <= g1 && g0 != 0;
    // Shuffles within the warp, and within segments of 8 lanes.
    const u32 mine = 1000u + static_cast<u32>(i);
    asm volatile("shfl.sync.idx.b32 %0, %1, %2, 0x1f, 0xffffffff;" : "=r"(v) : "r"(mine), "r"(7u));
    r[9] = v;
    asm volatile("shfl.sync.up.b32 %0, %1, 3, 0x1800, 0xffffffff;" : "=r"(v) : "r"(mine));
    r[10] = v;
    asm volatile("shfl.sync.down.b32 %0, %1, %2, 0x1f, %3;" : "=r"(v) : "r"(mine), "r"(5u), "r"(0xffffffffu));
    r[11] = v;
    asm volatile("shfl.sync.bfly.b32 %0, %1, 6, 0x181f, 0xffffffff;" : "=r"(v) : "r"(mine));
    r[12] = v;
    asm volatile("{\n\t.reg .pred p;\n\tsetp.ne.u32 p, %1, 0;\n\tvote.sync.ballot.b32 %0, p, %2;\n\t}"
                 : "=r"(v)
                 : "r"(static_cast<u32>(i % 3 == 0)), "r"(0xffffffffu));
    r[13] = v;
    asm volatile("{\n\t.reg .pred p, q;\n\tsetp.lt.u32 p, %1, 40;\n\tvote.sync.all.pred q, p, 0xffffffff;\n\tselp.u32 %0, 1, 0, q;\n\t}"
                 : "=r"(v)
                 : "r"(static_cast<u32>(threadIdx.x)));
    r[14] = v;
    // A barrier between the block's threads: each reads its neighbour's value.
    exchange[threadIdx.x] = mine * 3u;
    asm volatile("bar.sync 0;" ::: "memory");
    r[15] = exchange[(threadIdx.x + 1) % threads];
    asm volatile("barrier.sync 0;" ::: "memory");
    asm volatile("bar.warp.sync 0xffffffff;" ::: "memory");
    // Loads and stores.
    float f;
    asm("ld.global.nc.f32 %0, [%1];" : "=f"(f) : "l"(in + i));
    r[16] = static_cast<u64>(f * 4.0f);
    u32 q0, q1, q2, q3;
    asm("ld.global.v4.u32 {%0, %1, %2, %3}, [%4];" : "=r"(q0), "=r"(q1), "=r"(q2), "=r"(q3) : "l"(quads + i));
    r[17] = static_cast<u64>(q0) + q1 + q2 + q3;
    asm("ld.global.u32 %0, [%1+8];" : "=r"(v) : "l"(quads + i));
    r[18] = v;
    asm volatile("st.global.u32 [%0], %1;" ::"l"(flags + i), "r"(mine) : "memory");
    asm volatile("ld.volatile.global.u32 %0, [%1];" : "=r"(v) : "l"(flags + i) : "memory");
    r[19] = v;
    asm volatile("st.global.v2.u32 [%0], {%1, %2};" ::"l"(flags + n + 2 * i), "r"(mine), "r"(~mine) : "memory");
    asm volatile("st.relaxed.gpu.global.u32 [%0+4], %1;" ::"l"(flags + 3 * n + 2 * i), "r"(mine + 1u) : "memory");
    u64 address;
    asm("cvta.to.global.u64 %0, %1;" : "=l"(address) : "l"(flags + i));
    r[20] = address == reinterpret_cast<u64>(flags + i);
    u64 big = 0xfffffff0ull + static_cast<u64>(i);
    asm("add.u64 %0, %0, 0x20;" : "+l"(big));
    r[21] = big;
    double dd = 1.5;
    asm("fma.rn.f64 %0, %1, %2, %0;" : "+d"(dd) : "d"(2.0), "d"(0.25));
    r[22] = static_cast<u64>(dd * 8.0);
    asm volatile("fence.acq_rel.gpu;" ::: "memory");
    r[23] = 1;
    u32 in_range;
    asm volatile("{\n\t.reg .pred p;\n\tshfl.sync.down.b32 %0|p, %2, 5, 0x1f, 0xffffffff;\n\tselp.u32 %1, 1, 0, p;\n\t}"
                 : "=r"(v), "=r"(in_range)
                 : "r"(mine));
    r[24] = v | (static_cast<u64>(in_range) << 32);
    exchange[threadIdx.x] = mine;
    asm volatile("bar.sync 0, %0;" ::"r"(static_cast<u32>(threads)) : "memory");
    u64 packed;
    asm("mov.b64 %0, {%1, %2};" : "=l"(packed) : "r"(exchange[threads - 1 - threadIdx.x]), "r"(mine));
    r[25] = packed;
    u32 low, high;
    asm("mov.b64 {%0, %1}, %2;" : "=r"(low), "=r"(high) : "l"(packed));
    r[26] = (static_cast<u64>(low) << 32) | high;
    // Atomics on one word per block: every thread adds its index, then swaps in its own value
    // where the word holds the sum of all.
    u32* word = flags + 5 * n + blockIdx.x;
    asm volatile("red.relaxed.gpu.global.add.u32 [%0], %1;" ::"l"(word), "r"(threadIdx.x) : "memory");
    asm volatile("bar.sync 0;" ::: "memory");
    u32 seen;
    asm volatile("atom.global.cas.b32 %0, [%1], %2, %3;" : "=r"(seen) : "l"(word), "r"(threads * (threads - 1) / 2), "r"(mine) : "memory");
    r[27] = seen == threads * (threads - 1) / 2 || seen >= 1000u;
    unsigned long long before;
    asm volatile("atom.global.max.u64 %0, [%1], %2;" : "=l"(before) : "l"(reinterpret_cast<u64*>(flags + 5 * n + 8)), "l"(static_cast<u64>(i)) : "memory");
    r[28] = before < static_cast<u64>(n);
}

struct conversion {
    float f;
    double d;
};

__global__ void conversions(const conversion* in, int count, int* ints, float* floats) {
    for (int k = 0; k < count; ++k) {
        const float f = in[k].f;
        const double d = in[k].d;
        int* iv = ints + 8 * k;
        float* fv = floats + 8 * k;
        asm("cvt.rni.s32.f32 %0, %1;" : "=r"(iv[0]) : "f"(f));
        asm("cvt.rzi.s32.f32 %0, %1;" : "=r"(iv[1]) : "f"(f));
        asm("cvt.rmi.s32.f32 %0, %1;" : "=r"(iv[2]) : "f"(f));
        asm("cvt.rpi.s32.f32 %0, %1;" : "=r"(iv[3]) : "f"(f));
        unsigned int u;
        asm("cvt.rni.u32.f64 %0, %1;" : "=r"(u) : "d"(d));
        iv[4] = static_cast<int>(u);
        asm("cvt.s32.s8 %0, %1;" : "=r"(iv[5]) : "r"(static_cast<int>(k * 37 + 120)));
        asm("cvt.u32.u16 %0, %1;" : "=r"(iv[6]) : "r"(0x12345u * static_cast<unsigned>(k + 1)));
        iv[7] = 0;
        asm("cvt.rn.f32.f64 %0, %1;" : "=f"(fv[0]) : "d"(d));
        asm("cvt.rz.f32.f64 %0, %1;" : "=f"(fv[1]) : "d"(d));
        asm("cvt.rm.f32.f64 %0, %1;" : "=f"(fv[2]) : "d"(d));
        asm("cvt.rp.f32.f64 %0, %1;" : "=f"(fv[3]) : "d"(d));
        asm("cvt.rni.f32.f32 %0, %1;" : "=f"(fv[4]) : "f"(f));
        asm("cvt.rz.f32.s32 %0, %1;" : "=f"(fv[5]) : "r"(0x7fffffc1 - k));
        asm("cvt.rp.f32.u32 %0, %1;" : "=f"(fv[6]) : "r"(0x01000001u + static_cast<unsigned>(k)));
        double back;
        asm("cvt.f64.f32 %0, %1;" : "=d"(back) : "f"(f));
        fv[7] = static_cast<float>(back);
    }
}

// ---------------------------------------------------------------------------------------------
// Host references, from the instructions' definitions.
// ---------------------------------------------------------------------------------------------
u32 bit(u64 v, u32 k) { return static_cast<u32>((v >> k) & 1u); }

u32 bfe(u32 a, u32 b, u32 c, bool is_signed) {
    const u32 pos = b & 0xff, len = c & 0xff;
    if (len == 0) return 0;
    const u32 top = pos + len - 1 > 31 ? 31 : pos + len - 1;
    const u32 fill = is_signed ? bit(a, top) : 0;
    if (pos > 31) return fill ? ~0u : 0u;
    u64 field = a >> pos;
    if (pos + len < 32) field &= (1ull << len) - 1;
    if (fill) field |= ~0ull << (top - pos + 1);
    return static_cast<u32>(field);
}
u64 bfe64(u64 a, u32 pos, u32 len) {
    if (len == 0) return 0;
    const u32 top = pos + len - 1 > 63 ? 63 : pos + len - 1;
    const bool fill = (a >> top) & 1;
    if (pos > 63) return fill ? ~0ull : 0ull;
    unsigned __int128 field = a >> pos;
    if (pos + len < 64) field &= (static_cast<unsigned __int128>(1) << len) - 1;
    if (fill) field |= ~static_cast<unsigned __int128>(0) << (top - pos + 1);
    return static_cast<u64>(field);
}
u32 bfi(u32 a, u32 b, u32 c, u32 d) {
    const u32 pos = c & 0xff, len = d & 0xff;
    if (pos > 31 || len == 0) return b;
    const u64 mask = (len >= 32 ? ~0ull : (1ull << len) - 1) << pos;
    return static_cast<u32>((b & ~mask) | ((static_cast<u64>(a) << pos) & mask));
}
u32 prmt(u32 a, u32 b, u32 c) {
    const unsigned char bytes[8] = {static_cast<unsigned char>(a),       static_cast<unsigned char>(a >> 8),
                                    static_cast<unsigned char>(a >> 16), static_cast<unsigned char>(a >> 24),
                                    static_cast<unsigned char>(b),       static_cast<unsigned char>(b >> 8),
                                    static_cast<unsigned char>(b >> 16), static_cast<unsigned char>(b >> 24)};
    u32 d = 0;
    for (int k = 0; k < 4; ++k) {
        const u32 sel = (c >> (4 * k)) & 15;
        const u32 byte = sel & 8 ? (bytes[sel & 7] & 0x80 ? 0xffu : 0u) : bytes[sel & 7];
        d |= byte << (8 * k);
    }
    return d;
}
u32 brev(u32 a) {
    u32 d = 0;
    for (int k = 0; k < 32; ++k) d |= bit(a, k) << (31 - k);
    return d;
}
u32 top_bit(u32 a) {
    for (int k = 31; k >= 0; --k) {
        if (bit(a, k)) return k;
    }
    return ~0u;
}
u32 shr_signed(u32 x, u32 n) {
    const bool negative = x >> 31;
    if (n > 31) return negative ? ~0u : 0u;
    const u32 shifted = x >> n;
    return negative && n > 0 ? shifted | ~(~0u >> n) : shifted;
}

bool check_bits(const std::vector<u32>& a, const std::vector<u32>& b, const std::vector<u32>& c,
                const std::vector<u64>& out, long long& wrong) {
    for (int i = 0; i < n; ++i) {
        const u32 x = a[i], y = b[i], z = c[i];
        const int sx = static_cast<int>(x), sy = static_cast<int>(y);
        const u64 wx = (static_cast<u64>(x) << 32) | y, wy = (static_cast<u64>(z) << 32) | x;
        const unsigned __int128 wide = static_cast<unsigned __int128>(wx) * wy;
        const u32 n_wrap = z & 31, n_clamp = (z & 63) > 32 ? 32 : (z & 63);
        const u64 pair = (static_cast<u64>(y) << 32) | x;
        const u64 expect[bit_results] = {
            bfe(x, y, z, false),
            bfe(x, y, z, true),
            bfi(x, z, y, z >> 3),
            prmt(x, y, z),
            brev(x),
            static_cast<u64>(__builtin_popcount(x)),
            y == 0 ? 32u : static_cast<u64>(__builtin_clz(y)),
            top_bit(y),
            top_bit(sy < 0 ? ~y : y),
            top_bit(y) == ~0u ? ~0u : 31 - top_bit(y),
            static_cast<u32>((pair << n_wrap) >> 32),
            static_cast<u32>(pair >> n_clamp),
            static_cast<u32>((static_cast<u64>(x) * y) >> 32),
            static_cast<u32>(static_cast<u64>(static_cast<long long>(sx) * sy) >> 32),
            static_cast<u64>(x) * y,
            static_cast<u64>(static_cast<long long>(sx) * sy),
            static_cast<u32>(x * y + z),
            static_cast<u32>(((static_cast<u64>(x) * y) >> 32) + z),
            static_cast<u64>(wide >> 64),
            ((static_cast<u64>(y) << 32) | x) + ((static_cast<u64>(x ^ z) << 32) | z),
            ((static_cast<u64>(y) << 32) | x) - ((static_cast<u64>(x ^ z) << 32) | z),
            static_cast<u64>((static_cast<unsigned __int128>((static_cast<u64>(y) << 32) | x) + ((static_cast<u64>(~y) << 32) | z)) >> 64),
            static_cast<u64>(x) * y + ((static_cast<u64>(~x) << 32) | z),
            x > y ? x - y : y - x,
            static_cast<u32>((x ^ y) << 3),
            shr_signed(x, y & 63),
            static_cast<u64>(__builtin_popcountll(wx)),
            (wy >> (z & 63)) == 0 ? 64u : static_cast<u64>(__builtin_clzll(wy >> (z & 63))),
            bfe64(wx, y & 127, z & 127),
            static_cast<u64>(static_cast<unsigned __int128>(static_cast<__int128>(static_cast<long long>(wx)) *
                                                            static_cast<long long>(wy)) >> 64)};
        for (int k = 0; k < bit_results; ++k) {
            if (out[i * bit_results + k] != expect[k]) {
                if (wrong < 10) std::printf("bit_ops thread %d result %d: %llx, expected %llx\n", i, k, out[i * bit_results + k], expect[k]);
                ++wrong;
            }
        }
    }
    return wrong == 0;
}

void check_warps(const std::vector<float>& in, const std::vector<uint4>& quads, const std::vector<u32>& flags,
                 const std::vector<u64>& out, long long& wrong) {
    for (int i = 0; i < n; ++i) {
        const u32 lane = i % 32, tid = i % threads, base = static_cast<u32>(i) - lane;
        const u32 segment = static_cast<u32>(i) & ~7u;
        u32 ballot = 0;
        for (u32 l = 0; l < 32; ++l) ballot |= static_cast<u32>((base + l) % 3 == 0) << l;
        const u32 up = lane % 8 >= 3 ? 1000u + i - 3 : 1000u + i;
        const u32 down = lane + 5 <= 31 ? 1000u + i + 5 : 1000u + i;
        const u32 bfly = 1000u + (segment | ((i ^ 6) & 7));
        const uint4 q = quads[i];
        const u64 expect[warp_results] = {
            lane,
            (1u << lane) - 1,
            (2u << lane) - 1,
            1u << lane,
            ~((2u << lane) - 1),
            ~((1u << lane) - 1),
            tid | (threads << 8) | ((i / threads) << 16) | (static_cast<u64>(blocks) << 24),
            1,
            1,
            1000u + base + 7,
            up,
            down,
            bfly,
            ballot,
            static_cast<u64>(tid < 32),
            3u * (1000u + (i - tid) + (tid + 1) % threads),
            static_cast<u64>(in[i] * 4.0f),
            static_cast<u64>(q.x) + q.y + q.z + q.w,
            q.z,
            1000u + i,
            1,
            0xfffffff0ull + i + 0x20,
            static_cast<u64>((1.5 + 2.0 * 0.25) * 8.0),
            1,
            down | (static_cast<u64>(lane + 5 <= 31) << 32),
            (static_cast<u64>(1000u + i) << 32) | (1000u + (i - tid) + (threads - 1 - tid)),
            (static_cast<u64>(1000u + (i - tid) + (threads - 1 - tid)) << 32) | (1000u + i),
            1,
            1};
        for (int k = 0; k < warp_results; ++k) {
            if (out[i * warp_results + k] != expect[k]) {
                if (wrong < 10) std::printf("warp_ops thread %d result %d: %llx, expected %llx\n", i, k, out[i * warp_results + k], expect[k]);
                ++wrong;
            }
        }
        if (i < blocks) {
            // The block's first swap left one of its own values, which no later swap replaced.
            wrong += flags[5 * n + i] < 1000u + i * threads || flags[5 * n + i] >= 1000u + (i + 1) * threads;
        }
        wrong += flags[n + 2 * i] != 1000u + i || flags[n + 2 * i + 1] != ~(1000u + i) || flags[3 * n + 2 * i + 1] != 1001u + i;
    }
}

int main() {
    require_device();
    std::vector<u32> a(n), b(n), c(n);
    u64 seed = 0x9e3779b97f4a7c15ull;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<u32>(seed >> 32);
    };
    for (int i = 0; i < n; ++i) {
        a[i] = next();
        b[i] = next();
        c[i] = next();
    }
    // Edge cases of positions, lengths, shifts and sign bits.
    const u32 edges[][3] = {{0, 0, 0},           {0xffffffffu, 31, 1},  {0x80000000u, 28, 8}, {0x7fffffffu, 0, 32},
                            {0x12345678u, 4, 0}, {0xdeadbeefu, 40, 3},  {0xdeadbeefu, 8, 255}, {0x89abcdefu, 0x1ff, 0x108},
                            {1, 0xffffffffu, 32}, {0xffffffffu, 0, 33}, {0x80000000u, 1, 0x8765}};
    for (std::size_t k = 0; k < sizeof edges / sizeof edges[0]; ++k) {
        a[k] = edges[k][0];
        b[k] = edges[k][1];
        c[k] = edges[k][2];
    }

    u32 *d_a, *d_b, *d_c, *d_flags;
    u64 *d_bits, *d_warps;
    float* d_in;
    uint4* d_quads;
    CHECK(cudaMalloc(&d_a, n * sizeof(u32)));
    CHECK(cudaMalloc(&d_b, n * sizeof(u32)));
    CHECK(cudaMalloc(&d_c, n * sizeof(u32)));
    CHECK(cudaMalloc(&d_bits, n * bit_results * sizeof(u64)));
    CHECK(cudaMemcpy(d_a, a.data(), n * sizeof(u32), cudaMemcpyHostToDevice));
    CHECK(cudaMemcpy(d_b, b.data(), n * sizeof(u32), cudaMemcpyHostToDevice));
    CHECK(cudaMemcpy(d_c, c.data(), n * sizeof(u32), cudaMemcpyHostToDevice));
    bit_ops<<<blocks, threads>>>(d_a, d_b, d_c, d_bits);
    CHECK(cudaGetLastError());
    std::vector<u64> bits(n * bit_results);
    CHECK(cudaMemcpy(bits.data(), d_bits, bits.size() * sizeof(u64), cudaMemcpyDeviceToHost));
    long long wrong = 0;
    check_bits(a, b, c, bits, wrong);

    std::vector<float> in(n);
    std::vector<uint4> quads(n);
    for (int i = 0; i < n; ++i) {
        in[i] = 0.25f * static_cast<float>(i) + 1.0f;
        quads[i] = make_uint4(a[i] >> 4, b[i] >> 4, c[i], static_cast<u32>(i));
    }
    CHECK(cudaMalloc(&d_in, n * sizeof(float)));
    CHECK(cudaMalloc(&d_quads, n * sizeof(uint4)));
    CHECK(cudaMalloc(&d_flags, 6 * n * sizeof(u32)));
    CHECK(cudaMalloc(&d_warps, n * warp_results * sizeof(u64)));
    CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    CHECK(cudaMemcpy(d_quads, quads.data(), n * sizeof(uint4), cudaMemcpyHostToDevice));
    CHECK(cudaMemset(d_flags, 0, 6 * n * sizeof(u32)));
    warp_ops<<<blocks, threads>>>(d_in, d_quads, d_flags, d_warps);
    CHECK(cudaGetLastError());
    std::vector<u64> warps(n * warp_results);
    std::vector<u32> flags(6 * n);
    CHECK(cudaMemcpy(warps.data(), d_warps, warps.size() * sizeof(u64), cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(flags.data(), d_flags, flags.size() * sizeof(u32), cudaMemcpyDeviceToHost));
    check_warps(in, quads, flags, warps, wrong);
    u64 largest;
    std::memcpy(&largest, &flags[5 * n + 8], sizeof largest);
    wrong += largest != static_cast<u64>(n - 1);

    // Conversions: halfway cases, negative values, values out of range, NaN; doubles just above
    // and below floats.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<conversion> cases = {{2.5f, 1.0 + 0x1p-30},   {-2.5f, -1.0 - 0x1p-30}, {3.5f, 0x1p-149 / 4},
                                           {-0.5f, 1e300},          {1e10f, -1e300},         {-1e10f, 4294967295.7},
                                           {nan, 0.5},              {0.75f, -0.0}};
    struct expected {
        int rni, rzi, rmi, rpi;
        unsigned int u;
        float rn, rz, rm, rp, rni_f;
    };
    const float big = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
    const expected want[] = {
        {2, 2, 2, 3, 1u, 1.0f, 1.0f, 1.0f, 1.0f + 0x1p-23f, 2.0f},
        {-2, -2, -3, -2, 0u, -1.0f, -1.0f, -1.0f - 0x1p-23f, -1.0f, -2.0f},
        {4, 3, 3, 4, 0u, 0.0f, 0.0f, 0.0f, 0x1p-149f, 4.0f},
        {0, 0, -1, 0, 0xffffffffu, inf, big, big, inf, -0.0f},
        {2147483647, 2147483647, 2147483647, 2147483647, 0u, -inf, -big, -inf, -big, 1e10f},
        {-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, 0xffffffffu, 4294967296.0f, 4294967040.0f,
         4294967040.0f, 4294967296.0f, -1e10f},
        {0, 0, 0, 0, 0u, 0.5f, 0.5f, 0.5f, 0.5f, nan},
        {1, 0, 0, 1, 0u, -0.0f, -0.0f, -0.0f, -0.0f, 1.0f}};
    const int count = static_cast<int>(cases.size());
    conversion* d_cases;
    int* d_ints;
    float* d_floats;
    CHECK(cudaMalloc(&d_cases, count * sizeof(conversion)));
    CHECK(cudaMalloc(&d_ints, 8 * count * sizeof(int)));
    CHECK(cudaMalloc(&d_floats, 8 * count * sizeof(float)));
    CHECK(cudaMemcpy(d_cases, cases.data(), count * sizeof(conversion), cudaMemcpyHostToDevice));
    conversions<<<1, 1>>>(d_cases, count, d_ints, d_floats);
    CHECK(cudaGetLastError());
    std::vector<int> ints(8 * count);
    std::vector<float> floats(8 * count);
    CHECK(cudaMemcpy(ints.data(), d_ints, ints.size() * sizeof(int), cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(floats.data(), d_floats, floats.size() * sizeof(float), cudaMemcpyDeviceToHost));
    auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0 || (x != x && y != y); };
    for (int k = 0; k < count; ++k) {
        const expected& e = want[k];
        const int* iv = &ints[8 * k];
        const float* fv = &floats[8 * k];
        const int bad = (iv[0] != e.rni) + (iv[1] != e.rzi) + (iv[2] != e.rmi) + (iv[3] != e.rpi) +
                        (static_cast<unsigned>(iv[4]) != e.u) + (iv[5] != static_cast<signed char>(k * 37 + 120)) +
                        (iv[6] != static_cast<int>((0x12345u * (k + 1)) & 0xffffu)) + !same(fv[0], e.rn) + !same(fv[1], e.rz) +
                        !same(fv[2], e.rm) + !same(fv[3], e.rp) + !same(fv[4], e.rni_f) +
                        !same(fv[5], static_cast<float>((0x7fffffc1 - k) & ~0x7f)) +
                        !same(fv[6], static_cast<float>(0x01000000u + 2u * ((k + 2) / 2))) + !same(fv[7], cases[k].f);
        if (bad != 0) std::printf("conversions case %d: %d wrong\n", k, bad);
        wrong += bad;
    }
    CHECK(cudaFree(d_a));
    CHECK(cudaFree(d_b));
    CHECK(cudaFree(d_c));
    CHECK(cudaFree(d_bits));
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_quads));
    CHECK(cudaFree(d_flags));
    CHECK(cudaFree(d_warps));
    CHECK(cudaFree(d_cases));
    CHECK(cudaFree(d_ints));
    CHECK(cudaFree(d_floats));
    return report("inline_ptx", wrong);
}
