// The launch rewrite (vokcu_chevron) on arguments it marks for the launch, and on input built to
// break it: every input ends, keeps its newlines and, where a launch cannot be read, carries an
// error the compiler reports at a line of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "rewrite.hpp"

namespace {

using vokcuemu::rewrite::input;
using vokcuemu::rewrite::rewrite_launches;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

long newlines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

std::string in_function(const std::string& body) { return "void f() { " + body + " }\n"; }

const std::string zero = "::vokcuemu::detail::literal_zero(";

// Which arguments are a null pointer constant as written, and so marked for the launch.
TEST(LaunchRewriteArguments, MarksLiteralZerosAloneBetweenCommas) {
    struct marking {
        const char* launch;
        const char* marked;  // the rewritten arguments
    };
    const marking cases[] = {
        {"k<<<1, 1>>>(0);", "::vokcuemu::detail::literal_zero(0))"},
        {"k<<<1, 1>>>(d, NULL, 2);", "d, ::vokcuemu::detail::literal_zero(NULL), 2)"},
        {"k<<<1, 1>>>(__null, 0L, 0x0, 0u, 00);",
         "::vokcuemu::detail::literal_zero(__null), ::vokcuemu::detail::literal_zero(0L), "
         "::vokcuemu::detail::literal_zero(0x0), ::vokcuemu::detail::literal_zero(0u), "
         "::vokcuemu::detail::literal_zero(00))"},
        {"ns::k<int><<<1, 1>>>(0, x);", "::vokcuemu::detail::literal_zero(0), x)"},
        {"k<<<1, 1>>>((0), ((NULL)));", "(::vokcuemu::detail::literal_zero(0)), ((::vokcuemu::detail::literal_zero(NULL))))"},
        // Zeros that are not a whole argument, or not zero, or inside what may be a template's
        // arguments, stay as they are.
        {"k<<<1, 1>>>(10, 0.0, 0 + 1, f(0), x0, (0) + 1, (0, 1));", "10, 0.0, 0 + 1, f(0), x0, (0) + 1, (0, 1))"},
        {"k<<<1, 1>>>(std::array<int, 0>{}, get<1, 0>(t));", "std::array<int, 0>{}, get<1, 0>(t))"},
    };
    for (const marking& c : cases) {
        const std::string out = rewrite_launches(in_function(c.launch));
        EXPECT_NE(out.find(c.marked), std::string::npos) << c.launch << "\n" << out;
        // Only a launch with a marked argument spells its callable's return type.
        const bool marked = std::string(c.marked).find(zero) != std::string::npos;
        EXPECT_EQ(out.find("-> decltype(") != std::string::npos, marked) << out;
    }
    // A kernel that is an expression goes to the launch as the pointer it evaluates to, whose
    // parameter types convert the zeros.
    const std::string out = rewrite_launches(in_function("table[i]<<<1, 1>>>(0, x);"));
    EXPECT_NE(out.find(".run_through(table[i], " + zero + "0), x)"), std::string::npos) << out;
    // A kernel over lines is spelled on one for its callable's return type, so the lines stay.
    const std::string lines = in_function("ns::\nk<<<1, 1>>>(0);");
    const std::string split = rewrite_launches(lines);
    EXPECT_NE(split.find("-> decltype(ns :: k(vokcuemu_a...))"), std::string::npos) << split;
    EXPECT_EQ(newlines(split), newlines(lines));
}

TEST(LaunchRewriteArguments, MarksNullBetweenLineMarkers) {
    // How the preprocessor writes NULL, a macro of a system header.
    const std::string unit = "# 1 \"a.cu\"\nvoid f() { k<<<1, 1>>>(d,\n# 1 \"stddef.h\" 3 4\n__null\n# 1 \"a.cu\"\n); }\n";
    const std::string out = rewrite_launches(unit, input::preprocessed);
    EXPECT_NE(out.find(zero + "__null)"), std::string::npos) << out;
    EXPECT_EQ(newlines(out), newlines(unit));
}

TEST(LaunchRewriteArguments, AnEmptyConfigurationIsAnError) {
    const std::string out = rewrite_launches(in_function("k<<<>>>();"));
    EXPECT_NE(out.find("kernel launch without a configuration between '<<<' and '>>>'"), std::string::npos) << out;
}

// The built-ins' names in a preprocessed unit, where threadIdx and blockIdx come as their
// macros' expansions: a declared name, a member and every use within the scope of a parameter or
// local get the name back; every other use stays the built-in.
TEST(LaunchRewriteBuiltinNames, RestoresDeclaredNamesAndMembersOnly) {
    const std::string t = "(::vokcuemu::detail::thread_idx())";
    const std::string b = "(::vokcuemu::detail::block_idx())";
    struct naming {
        std::string unit;
        std::string expected;  // the rewrite of `unit`
    };
    const naming cases[] = {
        // Members, and their accesses, designated initialisers, member pointers, offsetof.
        {"struct S { int " + b + ", " + t + "; unsigned " + t + " : 4; };", "struct S { int blockIdx, threadIdx; unsigned threadIdx : 4; };"},
        {"void f(S s, S* p) { s." + t + " = p->" + b + "; }", "void f(S s, S* p) { s.threadIdx = p->blockIdx; }"},
        {"S s{." + t + " = 1}; int S::*m = &S::" + b + "; auto o = __builtin_offsetof(S, " + t + ");",
         "S s{.threadIdx = 1}; int S::*m = &S::blockIdx; auto o = __builtin_offsetof(S, threadIdx);"},
        {"struct S { int " + t + "; S(int v) : " + t + "(v) {} int g() { return " + t + "; } };",
         "struct S { int threadIdx; S(int v) : threadIdx(v) {} int g() { return threadIdx; } };"},
        // Parameters shadow the built-ins in their function's body, and locals in their block.
        {"int f(const uint3& " + t + ", uint3* " + b + ") { return " + t + ".x + " + b + "->x; }",
         "int f(const uint3& threadIdx, uint3* blockIdx) { return threadIdx.x + blockIdx->x; }"},
        {"void f(); int g() { { uint3 " + b + " = h(), " + t + "{}; use(" + b + ", " + t + "); } return " + t + ".x; }",
         "void f(); int g() { { uint3 blockIdx = h(), threadIdx{}; use(blockIdx, threadIdx); } return " + t + ".x; }"},
        {"auto l = [](uint3 " + t + ") { return " + t + ".x; }; int u() { return " + t + ".x; }",
         "auto l = [](uint3 threadIdx) { return threadIdx.x; }; int u() { return " + t + ".x; }"},
        {"int p(uint3 " + t + "); int q() { return " + t + ".x; }", "int p(uint3 threadIdx); int q() { return " + t + ".x; }"},
        // Whole values and operands stay the built-ins.
        {"void f() { g(" + t + ", " + b + "); uint3 a[] = {" + t + ", " + b + "}; auto c = (uint3)" + t + "; auto z = sizeof " + b +
             "; int m = n * " + t + ".x; x = y, " + t + "; }",
         "void f() { g(" + t + ", " + b + "); uint3 a[] = {" + t + ", " + b + "}; auto c = (uint3)" + t + "; auto z = sizeof " + b +
             "; int m = n * " + t + ".x; x = y, " + t + "; }"},
        {"uint3 k() { return " + t + "; } uint3 j() { return c ? " + t + " : " + b + "; }",
         "uint3 k() { return " + t + "; } uint3 j() { return c ? " + t + " : " + b + "; }"},
    };
    for (const naming& c : cases) {
        EXPECT_EQ(rewrite_launches(c.unit + "\n", input::preprocessed), c.expected + "\n") << c.unit;
    }
    // A kernel's registration names its parameters' types as written.
    const std::string out = rewrite_launches("__global__ void k(uint3 " + t + ") { }\n", input::preprocessed);
    EXPECT_NE(out.find("static_cast<void (*)(uint3 threadIdx)>(&k)"), std::string::npos) << out;
}

// In a preprocessed unit, where __global__ is left for the rewrite: a launch of a host or
// __device__ function and a call of a kernel without a configuration are errors at their line;
// the forms of valid code that name kernels are not.
TEST(LaunchRewriteKernelUses, RefusesLaunchesOfFunctionsAndCallsOfKernels) {
    const std::string launch_error = "is not a __global__ function: a host or __device__ function cannot be launched";
    const std::string call_error = "a __global__ function call must be configured";
    struct use {
        std::string unit;
        const std::string* error;  // null: accepted
    };
    const std::string kernels =
        "__global__ void k(int* p) { }\ntemplate <class T> __global__ void t(T* p) { }\nnamespace ns { __global__ void n(int*); }\n"
        "__global__ void o(int*); __global__ void o(float*);\n";
    const use cases[] = {
        {"void h(int* p) { }\nvoid f() { h<<<1, 1>>>(d); }", &launch_error},
        {"int g(int* p);\nvoid f() { ns::g<<<1, 1>>>(d); }", &launch_error},
        {"template <class T> void h(T* p) { }\nvoid f() { h<float><<<1, 1>>>(d); }", &launch_error},
        {"void f() { k(d); }", &call_error},
        {"void f() { if (c) t<float>(d); }", &call_error},
        {"__global__ void g(int* p) { k(p); }", &call_error},
        // Valid: launches of kernels, templates, overloads, kernels in namespaces and through
        // pointers; kernels named by address, in decltype and as members of other things.
        {"void f() { k<<<1, 1>>>(d); t<float><<<1, 1>>>(d); ns::n<<<1, 1>>>(d); o<<<1, 1>>>(d); }", nullptr},
        {"void f() { auto p = &t<float>; p<<<1, 1>>>(d); void (*q)(int*) = k; q<<<1, 1>>>(d); }", nullptr},
        {"void f() { cudaLaunchKernel((void*)k, 1, 1, a); using r = decltype(k(d)); s.k(d); other::k(d); }", nullptr},
        {"void f() { void k(int*); }", nullptr},
        // A name that is also a host function, or an object, is not judged.
        {"void o(double* p) { }\nvoid f() { o(x); }", nullptr},
        {"void f() { auto t = [](int) { }; t(1); }", nullptr},
    };
    for (const use& c : cases) {
        const std::string unit = kernels + c.unit + "\n";
        const std::string out = rewrite_launches(unit, input::preprocessed);
        if (c.error != nullptr) {
            EXPECT_NE(out.find("#pragma GCC error \"" + std::string(c.error == &launch_error ? "'" : "")), std::string::npos) << c.unit << out;
            EXPECT_NE(out.find(*c.error), std::string::npos) << c.unit << "\n" << out;
        } else {
            EXPECT_EQ(out.find("#pragma GCC error"), std::string::npos) << c.unit << "\n" << out;
        }
        EXPECT_EQ(newlines(out) - newlines(unit), c.error == nullptr ? 0 : 4) << c.unit;
    }
}

// Device variables defined at namespace scope are registered as symbols, each declarator after
// its declaration on the same line; declarations, functions, members and lambdas are not.
TEST(LaunchRewriteSymbols, RegistersDeviceVariablesOnly) {
    const auto registration = [](const std::string& name, int n) {
        return " [[maybe_unused]] static const bool vokcuemu_symbol_" + name + "_" + std::to_string(n) +
               " = (::vokcuemu::detail::register_symbol(__builtin_addressof(" + name + "), sizeof(" + name + ")), true);";
    };
    const std::string unit =
        "__device__ int a, b[4] = {1, 2}, c = f(1, 2);\n"
        "namespace ns { static __constant__ __attribute__((aligned(16))) std::array<float, 4> k; }\n"
        "__device__ __managed__ int (*fp)(int) = nullptr;\n"
        "extern __device__ int e; __device__ int g(int x); template <class T> __device__ T t;\n"
        "struct S { __device__ void m(); }; void h() { auto l = [] __device__ (int) {}; }\n";
    const std::string out = rewrite_launches(unit, input::preprocessed);
    const std::string expected =
        "  int a, b[4] = {1, 2}, c = f(1, 2);" + registration("a", 0) + registration("b", 1) + registration("c", 2) + "\n" +
        "namespace ns { static   __attribute__((aligned(16))) std::array<float, 4> k;" + registration("k", 3) + " }\n" +
        "    int (*fp)(int) = nullptr;" + registration("fp", 4) + "\n" +
        "extern   int e;   int g(int x); template <class T>   T t;\n"
        "struct S {   void m(); }; void h() { auto l = []   (int) {}; }\n";
    EXPECT_EQ(out, expected);
}

// Input built to be slow, deep or unterminated: each is rewritten (or left with an error) and
// keeps every newline.
TEST(LaunchRewriteInputs, HostileInputEndsWithItsLines) {
    struct hostile {
        const char* name;
        std::function<std::string()> make;
        const char* error;  // part of the error the output carries, or null for none
    };
    const hostile cases[] = {
        {"a name qualified 200000 times", [] { return in_function(repeat("a::", 200000) + "k<<<1, 1>>>();"); },
         nullptr},
        {"a kernel reached through 200000 members", [] { return in_function("a" + repeat(".b", 200000) + "<<<1, 1>>>();"); },
         nullptr},
        {"200000 nested parentheses", [] { return in_function("k<<<1, 1>>>(" + repeat("(", 200000) + repeat(")", 200000) + ");"); },
         nullptr},
        {"300000 nested braces", [] { return repeat("{", 300000) + "k<<<1, 1>>>(x);" + repeat("}", 300000) + "\n"; }, nullptr},
        {"50000 configurations left open", [] { return in_function(repeat("k<<<1, 1\n", 50000)); }, "error"},
        {"50000 argument lists left open", [] { return in_function(repeat("k<<<1, 1>>>(\n", 50000)); }, "error"},
        {"50000 launches nested in arguments",
         [] { return in_function(repeat("k<<<1, 1>>>(\n", 50000) + "x" + repeat(")", 50000) + ";"); }, "the launch rewrite stops here"},
        {"300 launches nested in arguments",
         [] { return in_function(repeat("k<<<1, 1>>>(", 300) + "x" + repeat(")", 300) + ";"); }, "nested too deeply"},
        {"100000 extern qualifiers", [] { return repeat("extern ", 100000) + "\n" + repeat("__shared__ ", 100000) + "\n"; },
         "the launch rewrite stops here"},
        {"an unterminated string", [] { return in_function("k<<<1, 1>>>(\"abc);"); }, "error"},
        {"an unterminated comment", [] { return in_function("k<<<1, 1>>>(x); /* k<<<1, 1>>>(y);\n"); }, nullptr},
        {"an unterminated raw string", [] { return in_function("auto s = R\"d(k<<<1, 1>>>(y);\n"); }, nullptr},
        {"NUL and stray bytes",
         [] {
             const char bytes[] = "k<<<1, 1>>>(\0\xff\xfe);";
             return in_function(std::string(bytes, sizeof bytes - 1));
         },
         nullptr},
        {"a raw string of 100000 near-delimiters",
         [] { return "auto s = R\"abcdefghijklmnop(" + repeat(")abcdefghijklmno\n", 100000) + ")abcdefghijklmnop\";\n"; }, nullptr},
        {"100000 directive lines inside an argument list",
         [] { return in_function("k<<<1, 1>>>(\n" + repeat("#if 1\n#endif\n", 100000) + "x);"); }, nullptr},
    };
    for (const hostile& c : cases) {
        const std::string text = c.make();
        const std::string out = rewrite_launches(text);
        EXPECT_EQ(newlines(out), newlines(text)) << c.name;
        if (c.error != nullptr) {
            EXPECT_NE(out.find("_Pragma(\"GCC error"), std::string::npos) << c.name;
            EXPECT_NE(out.find(c.error), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(out.find("_Pragma(\"GCC error"), std::string::npos) << c.name;
        }
    }
}

// In a preprocessed unit an error's line markers name the file of the last marker that names
// one, however many nameless markers follow it.
TEST(LaunchRewriteInputs, ErrorsFindTheirFileBehindManyLineMarkers) {
    std::string unit = "# 1 \"user.cu\"\n";
    for (int line = 2; line < 100002; ++line) unit += "# " + std::to_string(line) + "\n";
    unit += "void f() { k<<<1, 1(x); }\n";
    const std::string out = rewrite_launches(unit, input::preprocessed);
    EXPECT_NE(out.find("# 100001 \"user.cu\"\n#pragma GCC error \"kernel launch: '<<<' without a matching '>>>'\""),
              std::string::npos);
}

// In a preprocessed unit the error of a rewrite that stops is a #pragma line of its own, never a
// part of a line marker, wherever the walks ran out.
TEST(LaunchRewriteInputs, AStopInAPreprocessedUnitIsAnErrorLine) {
    const std::string units[] = {
        "# 1 \"u.cu\"\nvoid f() {\n" + repeat("k<<<1, 1>>>(\n", 10000),
        "# 1 \"u.cu\"\n" + repeat("extern\n# 7 \"u.cu\"\n", 20000),
    };
    for (const std::string& unit : units) {
        const std::string out = rewrite_launches(unit, input::preprocessed);
        EXPECT_NE(out.find("\n#pragma GCC error \"the launch rewrite stops here"), std::string::npos);
        EXPECT_EQ(out.find("_Pragma"), std::string::npos);
    }
}

}  // namespace
