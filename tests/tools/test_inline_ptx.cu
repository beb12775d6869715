// The launch rewrite on asm statements: inline PTX in a function body becomes C++ over the
// emulator's PTX helpers, PTX it does not emulate stops the build at the statement's line with
// the instruction's name, and the host's own assembly is left as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ptx.hpp"
#include "rewrite.hpp"

namespace {

using vokcuemu::rewrite::input;
using vokcuemu::rewrite::is_ptx;
using vokcuemu::rewrite::rewrite_launches;

std::string in_function(const std::string& body) { return "__device__ void f() {\n" + body + "\n}\n"; }

long newlines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

const std::string refused = "' is not emulated by the host backend; build with the cuda backend or write it in CUDA C++";

// What each statement becomes: the helper calls it must contain, and no asm left.
TEST(InlinePtx, TranslatesTheTable) {
    struct example {
        std::string statement;
        std::vector<std::string> contains;
    };
    const example examples[] = {
        {R"(asm volatile("mov.u32 %0, %%laneid;" : "=r"(lane));)",
         {"auto& vokcuemu_o0 = (lane );", "vp::set(vokcuemu_0, vp::get<std::uint32_t>(vp::laneid()));",
          "vp::set(vokcuemu_o0, vokcuemu_0);"}},
        {R"(__asm__ __volatile__("mov.u64 %0, %%globaltimer;" : "=l"(t));)", {"vp::globaltimer()"}},
        {R"(asm("mov.u32 %0, %%ctaid.y;" : "=r"(b));)", {"vp::ctaid().y"}},
        {R"(asm("bfe.s32 %0, %1, %2, %3;" : "=r"(d) : "r"(a), "r"(b), "r"(c));)",
         {"vp::bfe<std::int32_t>(vp::get<std::int32_t>(vokcuemu_1), vp::get<std::uint32_t>(vokcuemu_2)"}},
        {R"(asm("prmt.b32 %0, %1, %2, 0x3210;" : "=r"(d) : "r"(a), "r"(b));)",
         {"vp::prmt(", "std::uint64_t{0x3210ull}"}},
        {R"(asm("mul.wide.s32 %0, %1, %2;" : "=l"(w) : "r"(a), "r"(b));)", {"vp::mul_wide<std::int32_t>("}},
        // The carry flag links the instructions of one statement only.
        {R"(asm("add.cc.u32 %0, %2, %3;" "\n\t" "addc.u32 %1, 0, 0;" : "=r"(lo), "=r"(c) : "r"(a), "r"(b));)",
         {"[[maybe_unused]] unsigned vokcuemu_cc = 0u;", "vp::add_carry<std::uint32_t>(vp::get<std::uint32_t>(vokcuemu_2), "
                                                         "vp::get<std::uint32_t>(vokcuemu_3), false, vokcuemu_cc, true)",
          ", true, vokcuemu_cc, false)"}},
        {R"(asm volatile("membar.gl;" ::: "memory");)", {"__threadfence();"}},
        {R"(asm volatile("bar.sync 0;");)", {"__syncthreads();"}},
        {R"(asm volatile("bar.sync 0, %0;" :: "r"(n));)", {"vp::bar_sync(vp::get<std::uint32_t>(std::uint64_t{0x0ull}), vp::get<std::uint32_t>(vokcuemu_0));"}},
        {R"(asm("mov.b64 {%0, %1}, %2;" : "=r"(lo), "=r"(hi) : "l"(w));)",
         {"vp::set(vokcuemu_1, static_cast<std::uint32_t>(vp::get<std::uint64_t>(vokcuemu_2) >> 32));"}},
        {R"(asm("ld.global.nc.v2.f32 {%0, %1}, [%2+16];" : "=f"(x), "=f"(y) : "l"(p));)",
         {"vp::load<float>(vp::add<std::uint64_t>(vp::get<std::uint64_t>(vokcuemu_2), vp::get<std::uint64_t>(std::uint64_t{0x10ull})), vp::order::plain)",
          "vp::add<std::uint64_t>(vp::add<std::uint64_t>(vp::get<std::uint64_t>(vokcuemu_2)"}},
        {R"(asm volatile("st.volatile.global.u32 [%0], %1;" :: "l"(p), "r"(v));)", {"vp::store<std::uint32_t>(", "vp::order::relaxed"}},
        {R"(asm("cvt.rmi.s32.f32 %0, %1;" : "=r"(i) : "f"(x));)", {"::__float2int_rd("}},
        {R"(asm volatile("atom.acq_rel.gpu.global.add.f32 %0, [%1], %2;" : "=f"(old) : "l"(p), "f"(x));)",
         {"vp::set(vokcuemu_0, ::atomicAdd(vp::get<float*>(vp::get<std::uint64_t>(vokcuemu_1)), vp::get<float>(vp::get<float>(vokcuemu_2))));"}},
        {R"(asm volatile("red.global.xor.b64 [%0], %1;" :: "l"(p), "l"(m));)", {"static_cast<void>(::atomicXor(vp::get<unsigned long long*>("}},
        {R"(asm("cvt.rp.f32.f64 %0, %1;" : "=f"(y) : "d"(x));)", {"::__double2float_ru("}},
        {R"(asm("shfl.sync.bfly.b32 %0, %1, 4, 0x1f, 0xffffffff;" : "=r"(v) : "r"(x));)", {"vp::shfl_sync(vp::shfl_mode::bfly, "}},
        {R"(asm("{ .reg .pred p; setp.ne.u32 p, %1, 0; vote.sync.ballot.b32 %0, p, 0xffffffff; }" : "=r"(b) : "r"(x));)",
         {"bool vokcuemu_r0_p{};", "vokcuemu_r0_p = (vp::get<std::uint32_t>(vokcuemu_1) != vp::get<std::uint32_t>(std::uint64_t{0x0ull}));",
          "__ballot_sync(vp::get<std::uint32_t>(std::uint64_t{0xffffffffull}), vokcuemu_r0_p)"}},
        {R"(asm("{ .reg .pred p; setp.lt.f32 p, %1, 0f00000000; @!p mov.f32 %0, %1; }" : "+f"(y) : "f"(x));)",
         {"float vokcuemu_0 = vp::get<float>(vokcuemu_o0);", "if (!(vokcuemu_r0_p)) { vp::set(vokcuemu_0, vp::get<float>(vokcuemu_1)); }",
          "vp::bits<float>(0x00000000u)"}},
    };
    for (const example& e : examples) {
        const std::string out = rewrite_launches(in_function(e.statement));
        EXPECT_EQ(out.find("asm"), std::string::npos) << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        for (const std::string& part : e.contains) EXPECT_NE(out.find(part), std::string::npos) << part << "\nin " << out;
    }
}

// Statements the host backend does not emulate stop the build with an error that names the
// instruction or the fault, and keep the statement as written after it.
TEST(InlinePtx, RefusesWhatItDoesNotEmulate) {
    const std::pair<std::string, std::string> examples[] = {
        {R"(asm("lop3.b32 %0, %1, %2, %3, 0x96;" : "=r"(d) : "r"(a), "r"(b), "r"(c));)", "inline PTX 'lop3.b32" + refused},
        {R"(asm("tex.1d.v4.f32.s32 {%0,%1,%2,%3}, [t, {%4}];" : "=f"(a), "=f"(b), "=f"(c), "=f"(d) : "r"(i));)",
         "inline PTX 'tex.1d.v4.f32.s32" + refused},
        {R"(asm("cvt.rn.ftz.f32.f64 %0, %1;" : "=f"(y) : "d"(x));)", "inline PTX 'cvt.rn.ftz.f32.f64" + refused},
        {R"(asm("add.sat.s32 %0, %1, %2;" : "=r"(y) : "r"(x), "r"(x));)", "inline PTX 'add.sat.s32" + refused},
        {R"(asm("atom.global.add.s64 %0, [%1], %2;" : "=l"(y) : "l"(p), "l"(x));)", "inline PTX 'atom.global.add.s64" + refused},
        {R"(asm("mov.u32 %0, %%dynamic_smem_size;" : "=r"(n));)",
         "inline PTX: the special register '%dynamic_smem_size' is not emulated by the host backend"},
        {R"(asm volatile("bar.arrive 1, 64;");)", "inline PTX 'bar.arrive" + refused},
        {R"(asm("ld.shared.u32 %0, [%1];" : "=r"(v) : "r"(a));)", "inline PTX: the address '%1' of 'ld.shared.u32' is not a 64-bit register (a 32-bit shared-window address"},
        {R"(asm("mov.u32 %0, %3;" : "=r"(v) : "r"(a));)", "inline PTX: operand %3 does not exist (the statement has 2)"},
        {R"(asm("mov.u32 %0, %1" : "=r"(v) : "r"(a));)", "inline PTX: the instruction 'mov.u32 %0, %1' does not end with ';'"},
        {R"(asm("mov.u32 %0, %0;" : "=r"(v));)", "inline PTX reads the output operand %0, which is not an input"},
        {R"(asm("{ mov.u32 %0, 1;" : "=r"(v));)", "inline PTX: '{' without a matching '}'"},
        {R"(asm("mov.u32 %0, %1;" : "=m"(v) : "r"(a));)", "inline PTX: the operand constraint ?=m? is not emulated"},
        {R"(asm("mov.u32 %0, %=;" : "=r"(v));)", "inline PTX: '%' must be followed by '%' or an operand number"},
        {R"(asm("mov.u32 %0, %1;" : [y] "=r"(v) : "r"(a));)", "inline PTX: named operands"},
        {R"(asm("add.u32 %0, %1, bogus\"name;" : "=r"(v) : "r"(a));)", "inline PTX: the operand 'bogus?name' of 'add.u32' cannot be read"},
    };
    for (const auto& [statement, message] : examples) {
        const std::string out = rewrite_launches(in_function(statement));
        EXPECT_NE(out.find("_Pragma(\"GCC error \\\"" + message), std::string::npos) << message << "\nin " << out;
        EXPECT_NE(out.find(statement), std::string::npos) << out;
    }
}

// The error of a preprocessed unit is a #pragma line at the user's file and line.
TEST(InlinePtx, TheErrorNamesTheUsersFileAndLine) {
    const std::string unit = "# 1 \"kernels.cu\"\n__device__ void f(unsigned* d) {\n\n  asm(\"popc.b16 %0, %1;\" : \"=h\"(*d) : \"h\"(1));\n}\n";
    const std::string out = rewrite_launches(unit, input::preprocessed);
    EXPECT_NE(out.find("\n# 3 \"kernels.cu\"\n#pragma GCC error \"inline PTX 'popc.b16" + refused + "\"\n# 3 \"kernels.cu\"\n"),
              std::string::npos)
        << out;
}

// Host assembly, asm outside functions and templates that are not plain strings stay as written.
TEST(InlinePtx, LeavesHostAssemblyAlone) {
    const std::string statements[] = {
        R"(asm volatile("" ::: "memory");)",
        R"(asm("movl %%eax, %0" : "=r"(x));)",
        R"(__asm__ __volatile__("lock; xaddl %0, %1" : "+r"(v), "+m"(*p));)",
        R"(asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf));)",
        R"(asm volatile("mov.s %1, %0" : "=r"(y) : "r"(x));)",
        R"(asm volatile("dmb ish" ::: "memory");)",
        R"(asm volatile("b.eq 1f\n1:");)",
        R"(asm volatile("fence.i" ::: "memory");)",
        R"(asm volatile("ldr x0, [%0]" :: "r"(p));)",
        R"(asm volatile(PTX_TEXT : "=r"(x));)",
    };
    for (const std::string& s : statements) {
        const std::string source = in_function(s);
        if (s.find("mov.s") != std::string::npos) {
            // Dotted, with a PTX opcode: read as PTX, and refused rather than assembled.
            EXPECT_NE(rewrite_launches(source).find("_Pragma(\"GCC error \\\"inline PTX"), std::string::npos);
            continue;
        }
        EXPECT_EQ(rewrite_launches(source), source);
    }
    const std::string top = "asm(\"mov.u32 %r1, 1;\");\n";
    EXPECT_EQ(rewrite_launches(top), top);
}

TEST(InlinePtx, ReadsAsPtxOnlyWhatStartsAsPtx) {
    for (const char* ptx : {"mov.u32 %0, %%laneid;", "  {\n\t.reg .u32 t;\n\tmov.u32 t, 1;\n}", "@p bra.uni L;",
                            "// comment\n membar.gl;", "fence.sc.cta;", "trap;"}) {
        EXPECT_TRUE(is_ptx(ptx)) << ptx;
    }
    for (const char* host : {"", "nop", "rdtsc", "mov %1, %0", "fence.i", "b.ne 1f", ".byte 0x90", "pause; movl.s"}) {
        EXPECT_FALSE(is_ptx(host)) << host;
    }
}

// A statement over several lines keeps the lines after it where they were.
TEST(InlinePtx, KeepsTheLines) {
    const std::string source = in_function("asm(\"add.u32 %0, %1, 1;\"\n    : \"=r\"(y)\n    : \"r\"(x));\nint later;");
    const std::string out = rewrite_launches(source);
    EXPECT_EQ(newlines(out), newlines(source));
    EXPECT_NE(out.find("}()\n\n;\nint later;"), std::string::npos) << out;
}

}  // namespace
