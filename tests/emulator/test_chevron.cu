// The launch rewrite of the host backend: a table of tricky launches and of text that only looks
// like one, the guarantees every rewrite keeps (newlines, robustness on truncated input), and the
// program's file handling. This file is itself built through the rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rewrite.hpp"

namespace {

using vokcuemu::rewrite::rewrite_launches;
using vokcuemu::rewrite::translate;

std::string run(const std::string& config, const std::string& callable, const std::string& args) {
    return "::vokcuemu::detail::chevron(" + config + ").run(" + callable + (args.empty() ? "" : ", " + args) + ")";
}

// The rewrite of K<<<CONFIG>>>(ARGS) in a function, where K is a name.
std::string launch(const std::string& config, const std::string& kernel, const std::string& args) {
    return run(config, "[&](auto&... vokcuemu_a) { " + kernel + "(vokcuemu_a...); }", args);
}

// The same outside functions, where a callable captures nothing.
std::string file_scope_launch(const std::string& config, const std::string& kernel, const std::string& args) {
    return run(config, "[](auto&... vokcuemu_a) { " + kernel + "(vokcuemu_a...); }", args);
}

// The rewrite where K is any other expression, evaluated once before the launch.
std::string launch_once(const std::string& config, const std::string& kernel, const std::string& args) {
    return run(config, "[vokcuemu_k = " + kernel + "](auto&... vokcuemu_a) { vokcuemu_k(vokcuemu_a...); }", args);
}

std::string shared_pointer(const std::string& type, const std::string& name) {
    return type + "* const " + name + " = static_cast<" + type + "*>(::vokcuemu::detail::dynamic_shared());";
}

// What follows the definition of a kernel that is not a template: the registration of the
// kernel's type, for the calls that take a kernel by address alone.
std::string registration(const std::string& name, const std::string& parameters, int n) {
    return " [[maybe_unused]] static const bool vokcuemu_kernel_" + name + "_" + std::to_string(n) +
           " = (::vokcuemu::register_kernel(static_cast<void (*)(" + parameters + ")>(&" + name + ")), true);";
}

std::string error(const std::string& message) { return " _Pragma(\"GCC error \\\"" + message + "\\\"\") "; }

long newlines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

// A case is rewritten in a function body unless it is marked as a whole file.
struct rewrite_case {
    const char* name;
    std::string input;
    std::string expected;
    bool whole_file = false;
};

const rewrite_case cases[] = {
    // -- the shapes of a launch ------------------------------------------------------------
    {"two", "k<<<1, 32>>>(a, b);", launch("1, 32", "k", "a, b") + ";"},
    {"four", "k<<<g, b, shmem, stream>>>(x);", launch("g, b, shmem, stream", "k", "x") + ";"},
    {"no arguments", "k<<<1, 1>>>();", "::vokcuemu::detail::chevron(1, 1).run([&](auto&... vokcuemu_a) { k(vokcuemu_a...); });"},
    {"no spaces", "k<<<1,1>>>(x)", "::vokcuemu::detail::chevron(1,1).run([&](auto&... vokcuemu_a) { k(vokcuemu_a...); }, x)"},
    {"expressions as shapes", "k<<<(n + 255) / 256, dim3(16, 16), n >> 2>>>(x);",
     launch("(n + 255) / 256, dim3(16, 16), n >> 2", "k", "x") + ";"},
    {"template call in the shape", "k<<<std::max<int>(a, b), f(g(1), 2)>>>(x);",
     launch("std::max<int>(a, b), f(g(1), 2)", "k", "x") + ";"},
    {"lambda, braces and templates in the arguments",
     "k<<<1, 1>>>([&](int i) { return f(i); }, std::pair<int, int>{1, 2}, (a, b), v[i]);",
     launch("1, 1", "k", "[&](int i) { return f(i); }, std::pair<int, int>{1, 2}, (a, b), v[i]") + ";"},
    {">>> inside the arguments", "k<<<1, 1>>>(std::vector<std::vector<std::vector<int>>>{});",
     launch("1, 1", "k", "std::vector<std::vector<std::vector<int>>>{}") + ";"},
    {">>> closing templates in the shape", "add_k<<<2, tag<box<box<int>>>::size>>>(d, 1);",
     launch("2, tag<box<box<int>>>::size", "add_k", "d, 1") + ";"},
    {">>> closing a template call in the shape", "k<<<f<a<b<int>>>(x), 1>>>(d);",
     launch("f<a<b<int>>>(x), 1", "k", "d") + ";"},
    {"comparisons in the shape", "k<<<n < m ? 1 : 2, a<b>>>(d); k<<<x<y, 1>>>(d);",
     launch("n < m ? 1 : 2, a<b", "k", "d") + "; " + launch("x<y, 1", "k", "d") + ";"},

    // -- the kernel ------------------------------------------------------------------------
    {"template kernel", "k<float, 256><<<n, 256>>>(p);", launch("n, 256", "k<float, 256>", "p") + ";"},
    {"nested template arguments", "k<A<B<int>>><<<1, 1>>>(p);", launch("1, 1", "k<A<B<int>>>", "p") + ";"},
    {"nested template arguments with >>", "k<A<B>><<<1, 1>>>(p);", launch("1, 1", "k<A<B>>", "p") + ";"},
    {"shift and sizeof in template arguments", "k<(1 << 3), sizeof(int)><<<1, 1>>>();",
     launch("1, 1", "k<(1 << 3), sizeof(int)>", "") + ";"},
    {"qualified", "ns::inner::k<<<1, 1>>>();", launch("1, 1", "ns::inner::k", "") + ";"},
    {"global scope", "x = 1; ::k<<<1, 1>>>();", "x = 1; " + launch("1, 1", "::k", "") + ";"},
    {"template in a scope", "ns::template k<int><<<1, 1>>>(p);", launch("1, 1", "ns::template k<int>", "p") + ";"},
    {"class template scope", "outer<T, 4>::k<<<1, 1>>>(p);", launch("1, 1", "outer<T, 4>::k", "p") + ";"},
    {"parenthesised name", "(k)<<<1, 1>>>(p); (ns::k<int>)<<<1, 1>>>(p);",
     launch("1, 1", "(k)", "p") + "; " + launch("1, 1", "(ns::k<int>)", "p") + ";"},
    {"member template after a scope", "ns::template k<int><<<1, 1>>>(p);", launch("1, 1", "ns::template k<int>", "p") + ";"},

    // -- a kernel expression other than a name: evaluated once, before the launch -----------
    {"subscript with a side effect", "table[idx++]<<<2, 64>>>(d);", launch_once("2, 64", "table[idx++]", "d") + ";"},
    {"parenthesised pointer", "if (c) (*fp)<<<1, 1>>>(p);", "if (c) " + launch_once("1, 1", "(*fp)", "p") + ";"},
    {"returned by a call", "pick(1)<<<3, 32>>>(d);", launch_once("3, 32", "pick(1)", "d") + ";"},
    {"conditional", "(which++ ? add_ten : add_one)<<<1, 100>>>(d);",
     launch_once("1, 100", "(which++ ? add_ten : add_one)", "d") + ";"},
    {"member", "ops.k<<<1, 2>>>(d, 1);", launch_once("1, 2", "ops.k", "d, 1") + ";"},
    {"member through a pointer", "p->k<<<1, 2>>>(d); this->k<<<1, 1>>>(d);",
     launch_once("1, 2", "p->k", "d") + "; " + launch_once("1, 1", "this->k", "d") + ";"},
    {"subscripted member", "ops.table[1]<<<1, 2>>>(d); a.b->c[i].k<<<1, 1>>>();",
     launch_once("1, 2", "ops.table[1]", "d") + "; " + launch_once("1, 1", "a.b->c[i].k", "") + ";"},
    {"member of a call", "get().k<<<1, 1>>>(d); ns::get<int>()->k<<<1, 1>>>(d);",
     launch_once("1, 1", "get().k", "d") + "; " + launch_once("1, 1", "ns::get<int>()->k", "d") + ";"},
    {"cast", "reinterpret_cast<kernel_t>(p)<<<1, 1>>>(d);", launch_once("1, 1", "reinterpret_cast<kernel_t>(p)", "d") + ";"},
    {"after keywords and operators",
     "if (c) k<<<1, 1>>>(); else ::k<<<2, 2>>>(); return a < b ? 0 : (k<<<3, 3>>>(), 1);",
     "if (c) " + launch("1, 1", "k", "") + "; else " + launch("2, 2", "::k", "") + "; return a < b ? 0 : (" +
         launch("3, 3", "k", "") + ", 1);"},
    {"after a label", "label:k<<<1, 1>>>();", "label: " + launch("1, 1", "k", "") + ";"},
    {"inside a template", "template <class T> void f(T* p) { k<T><<<1, 1>>>(p); }",
     "template <class T> void f(T* p) { " + launch("1, 1", "k<T>", "p") + "; }", true},
    {"namespace-scope initializer", "static int g = (set_k<<<1, 1>>>(g_p, 7), 1);",
     "static int g = (" + file_scope_launch("1, 1", "set_k", "g_p, 7") + ", 1);", true},
    {"initializers in namespaces and classes",
     "namespace a { int g = (k<<<1, 1>>>(), 1); int h[] = {(t[0]<<<1, 1>>>(), 1)}; }\n"
     "struct s { void f() const { k<<<1, 1>>>(); } };\nauto l = [] { k<<<1, 1>>>(); };",
     "namespace a { int g = (" + file_scope_launch("1, 1", "k", "") + ", 1); int h[] = {(" +
         launch_once("1, 1", "t[0]", "") + ", 1)}; }\nstruct s { void f() const { " + launch("1, 1", "k", "") +
         "; } };\nauto l = [] { " + launch("1, 1", "k", "") + "; };",
     true},
    {"nested in a lambda argument", "k<<<1, 1>>>([&] { j<<<2, 2>>>(); });",
     launch("1, 1", "k", "[&] { " + launch("2, 2", "j", "") + "; }") + ";"},

    // -- several lines and comments -------------------------------------------------------------
    {"several lines", "k<<<grid,\n    block>>>(a,\n    b);", launch("grid,\n    block", "k", "a,\n    b") + ";"},
    {"argument list on its own lines", "k<<<1, 1>>>(\n    a\n);", launch("1, 1", "k", "\n    a\n") + ";"},
    {"empty argument list over lines", "k<<<1, 1>>>(\n);",
     "::vokcuemu::detail::chevron(1, 1).run([&](auto&... vokcuemu_a) { k(vokcuemu_a...); }\n);"},
    {"comments inside", "k /* c */ <<<1, /* g */ 2>>> /* d */ (x /* e */);",
     "::vokcuemu::detail::chevron(1, /* g */ 2) /* c */  /* d */ .run([&](auto&... vokcuemu_a) { k(vokcuemu_a...); }, x /* e */);"},
    {"line comment inside", "k<<<1, // grid\n     2>>>(x);", launch("1, // grid\n     2", "k", "x") + ";"},
    {"kernel on the line before", "k\n<<<1, 1>>>(x);", "::vokcuemu::detail::chevron(1, 1)\n.run([&](auto&... vokcuemu_a) { k(vokcuemu_a...); }, x);"},
    {"line splice inside <<<", "k<<\\\n<1, 1>>>(x);",
     "::vokcuemu::detail::chevron(1, 1)\\\n.run([&](auto&... vokcuemu_a) { k(vokcuemu_a...); }, x);"},
    {"windows line ends", "k<<<1,\r\n 2>>>(x);\r\n", launch("1,\r\n 2", "k", "x") + ";\r\n"},

    // -- text that contains <<< but is no launch ------------------------------------------
    {"line comment", "// k<<<1, 1>>>()\nx;", "// k<<<1, 1>>>()\nx;"},
    {"line comment continued", "// k<<<1, \\\n 1>>>()\nx;", "// k<<<1, \\\n 1>>>()\nx;"},
    {"block comment", "/* k<<<1,\n 1>>>() */ x;", "/* k<<<1,\n 1>>>() */ x;"},
    {"string", "s = \"k<<<1, 1>>>()\";", "s = \"k<<<1, 1>>>()\";"},
    {"string with escaped quote", "s = \"a\\\"k<<<1, 1>>>()\\\\\";", "s = \"a\\\"k<<<1, 1>>>()\\\\\";"},
    {"prefixed strings and characters", "s = u8\"k<<<\"; t = L\"<<<\"; c = U'<'; d = '\\'';",
     "s = u8\"k<<<\"; t = L\"<<<\"; c = U'<'; d = '\\'';"},
    {"raw string", "s = R\"d(k<<<1, 1>>>() )\" \n )d\";", "s = R\"d(k<<<1, 1>>>() )\" \n )d\";"},
    {"raw string with prefix", "s = u8R\"(k<<<1, 1>>>())\";", "s = u8R\"(k<<<1, 1>>>())\";"},
    {"raw strings of any delimiter",
     "s = R\"\"(k<<<1, 1>>>(p))\"\"; t = R\"a\"b(k<<<1, 1>>>(p))a\"\")a\"b\"; u = LR\"=+*&%(k<<<1, 1>>>())=+*&%\"; k<<<1, 1>>>();",
     "s = R\"\"(k<<<1, 1>>>(p))\"\"; t = R\"a\"b(k<<<1, 1>>>(p))a\"\")a\"b\"; u = LR\"=+*&%(k<<<1, 1>>>())=+*&%\"; " +
         launch("1, 1", "k", "") + ";"},
    {"user-defined literal", "s = \"<<<\"_x; k<<<1, 1>>>();", "s = \"<<<\"_x; " + launch("1, 1", "k", "") + ";"},
    {"digit separators", "k<<<1'024, 256>>>(0x1'0, 'a');", launch("1'024, 256", "k", "0x1'0, 'a'") + ";"},
    {"operator<<< specialisation", "template <> S& operator<<<int>(S&, X<int>);",
     "template <> S& operator<<<int>(S&, X<int>);", true},

    // -- preprocessor lines -------------------------------------------------------------------
    {"function-like macro", "#define RUN(k, n) k<<<n, 32>>>(x)\nRUN(a, 4);",
     "#define RUN(k, n) " + launch("n, 32", "k", "x") + "\nRUN(a, 4);"},
    {"macro over continued lines", "#define RUN(k) k<<<1, \\\n    32>>>(x, \\\n    y)\n",
     "#define RUN(k) " + launch("1, \\\n    32", "k", "x, \\\n    y") + "\n"},
    {"object-like macro starting with ::", "#define GO ::k<<<1, 1>>>()\n", "#define GO " + launch("1, 1", "::k", "") + "\n"},
    {"object-like macro starting with (", "#define GO (k)<<<1, 1>>>()\n", "#define GO " + launch("1, 1", "(k)", "") + "\n"},
    {"token pasting", "#define RUN(name) name##_kernel<<<1, 1>>>()\n",
     "#define RUN(name) " + launch("1, 1", "name##_kernel", "") + "\n"},
    {"launch ends at the macro's end", "#define RUN k<<<1, 1>>>\n(x);",
     "#define RUN k" + error("kernel launch without an argument list after '>>>'") + "<<<1, 1>>>\n(x);"},
    {"include and other directives", "#include <a<<<b>>>.h>\n#pragma note k<<<1, 1>>>()\n#if A<<<1\n#endif\n",
     "#include <a<<<b>>>.h>\n#pragma note k<<<1, 1>>>()\n#if A<<<1\n#endif\n", true},
    {"directive inside the arguments", "k<<<1, 1>>>(a,\n#ifdef B\n  b\n#else\n  c\n#endif\n);",
     launch("1, 1", "k", "a,\n#ifdef B\n  b\n#else\n  c\n#endif\n") + ";"},
    {"after a directive", "#endif\nk<<<1, 1>>>();", "#endif\n" + launch("1, 1", "k", "") + ";"},
    {"comment spanning lines in a directive", "#define A /*\n*/ k<<<1, 1>>>()\nx;",
     "#define A /*\n*/ " + launch("1, 1", "k", "") + "\nx;"},

    // -- dynamic shared arrays ---------------------------------------------------------------
    {"dynamic shared array in a kernel", "__global__ void k() { extern __shared__ float s[]; s[0] = 1; }",
     "__global__ void k() { " + shared_pointer("float", "s") + " s[0] = 1; }", true},
    {"dynamic shared array, qualifiers in any order",
     "extern float __shared__ a[]; __shared__ extern int b[]; extern volatile __shared__ __device__ unsigned c[];",
     shared_pointer("float", "a") + " " + shared_pointer("int", "b") + " " + shared_pointer("volatile unsigned", "c")},
    {"aligned dynamic shared array over lines", "void k() {\n  extern __shared__ __align__(16)\n unsigned char m[];\n}",
     "void k() {\n  " + shared_pointer("unsigned char", "m") + "\n\n}", true},
    {"dynamic shared array at namespace scope", "namespace a { extern __shared__ int s[]; }",
     "namespace a { static ::vokcuemu::detail::dynamic_shared_array<int> s; }", true},
    {"reinterpret_cast of a namespace-scope dynamic shared array",
     "extern __shared__ char g[];\nvoid k() { auto* f = reinterpret_cast<float*>(g); auto* i = (int*)g; "
     "auto* h = reinterpret_cast<const std::pair<int, int>*>(::g); reinterpret_cast<float*>(g + 1); }",
     "static ::vokcuemu::detail::dynamic_shared_array<char> g;\nvoid k() { auto* f = "
     "reinterpret_cast<float*>(::vokcuemu::detail::shared_address(g)); auto* i = (int*)g; auto* h = "
     "reinterpret_cast<const std::pair<int, int>*>(::vokcuemu::detail::shared_address(::g)); "
     "reinterpret_cast<float*>(g + 1); }",
     true},
    {"static shared array untouched", "void k() { __shared__ float s[4]; extern int e[]; extern \"C\" int f[]; }",
     "void k() { __shared__ float s[4]; extern int e[]; extern \"C\" int f[]; }", true},

    // -- launches that cannot be read: left as written, with an error at their line ---------
    {"no >>>", "k<<<1, 1;\nx;", "k" + error("kernel launch: '<<<' without a matching '>>>'") + "<<<1, 1;\nx;"},
    {"no >>> before the end", "k<<<1, (2", "k" + error("kernel launch: '<<<' without a matching '>>>'") + "<<<1, (2"},
    {"no kernel", "x = <<<1, 1>>>();", "x = " + error("kernel launch without a kernel before '<<<'") + "<<<1, 1>>>();"},
    {"no kernel at the start", "<<<1, 1>>>();", error("kernel launch without a kernel before '<<<'") + "<<<1, 1>>>();"},
    {"no argument list", "k<<<1, 1>>>;", "k" + error("kernel launch without an argument list after '>>>'") + "<<<1, 1>>>;"},
    {"unbalanced arguments", "k<<<1, 1>>>(a, (b);\n}", "k" + error("kernel launch: unbalanced brackets in its arguments") + "<<<1, 1>>>(a, (b);\n}"},
    {"mismatched brackets", "k<<<1, 1>>>(a[0)];", "k" + error("kernel launch: unbalanced brackets in its arguments") + "<<<1, 1>>>(a[0)];"},
    {"stray >>>", "x >>> y;", "x >>> y;"},
};

TEST(Chevron, RewritesTheTable) {
    for (const rewrite_case& c : cases) {
        const std::string open = c.whole_file ? "" : "void f() {\n";
        const std::string close = c.whole_file ? "" : "\n}";
        const std::string out = rewrite_launches(open + c.input + close);
        EXPECT_EQ(out, open + c.expected + close) << c.name;
        EXPECT_EQ(newlines(out), newlines(c.input) + newlines(open + close)) << c.name;
    }
}

// Every prefix of every case, and of all cases run together: whatever is cut off, the rewrite
// ends, keeps every newline and copies launch-free text unchanged.
TEST(Chevron, TruncatedInputKeepsItsLines) {
    std::string all;
    for (const rewrite_case& c : cases) all += c.input + "\n";
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::string in = all.substr(0, n);
        const std::string out = rewrite_launches(in);
        ASSERT_EQ(newlines(out), newlines(in)) << "prefix of " << n << " bytes";
        if (in.find("<<") == std::string::npos) {
            ASSERT_EQ(out, in) << "prefix of " << n << " bytes";
        }
    }
}

TEST(Chevron, TranslationStartsWithTheRuntimeAndTheUsersLines) {
    EXPECT_EQ(translate("k<<<1, 1>>>();\n", "/src/app.cu"),
              "#include <cuda_runtime.h>\n#line 1 \"/src/app.cu\"\n" + file_scope_launch("1, 1", "k", "") + ";\n");
    EXPECT_EQ(translate("\xEF\xBB\xBFint x;\n", "a.cu"), "#include <cuda_runtime.h>\n#line 1 \"a.cu\"\nint x;\n");
    EXPECT_EQ(translate("", "C:\\src\\\"odd\".cu"), "#include <cuda_runtime.h>\n#line 1 \"C:\\\\src\\\\\\\"odd\\\".cu\"\n");
}

// A unit the preprocessor wrote is compiled without a preprocessor: an error is a #pragma line
// that line markers set at the launch's own file and line (the text after it keeps its column),
// and the __shared__ that the preprocessor left becomes thread_local.
TEST(Chevron, RewritesPreprocessedUnits) {
    const std::string unit =
        "# 1 \"app.cu\"\n"
        "# 1 \"kernels.cuh\" 1\n"
        "__global__ void k() { __shared__ float s[4]; extern __shared__ int d[]; }\n"
        "void f() {\n"
        "    k<<<1, 2;\n"
        "}\n"
        "# 3 \"app.cu\" 2\n"
        "int x = (k<<<1, 1>>>(), 1);\n"
        "void g() { k<<<1, 1>>>(; }\n";
    const std::string unclosed = "kernel launch: '<<<' without a matching '>>>'";
    const std::string unbalanced = "kernel launch: unbalanced brackets in its arguments";
    const std::string expected =
        "# 1 \"app.cu\"\n"
        "# 1 \"kernels.cuh\" 1\n"
        "  void k() { thread_local float s[4]; static_cast<void>(::vokcuemu::detail::kernel_shared<0 + sizeof(float [4]), "
        "0>::template of<static_cast<void (*)()>(&k)>); " +
        shared_pointer("int", "d") + " }" + registration("k", "", 0) + "\n"
        "void f() {\n"
        "    k\n# 3 \"kernels.cuh\"\n#pragma GCC error \"" + unclosed + "\"\n# 3 \"kernels.cuh\"\n     <<<1, 2;\n"
        "}\n"
        "# 3 \"app.cu\" 2\n"
        "int x = (" + file_scope_launch("1, 1", "k", "") + ", 1);\n"
        "void g() { k\n# 4 \"app.cu\"\n#pragma GCC error \"" + unbalanced + "\"\n# 4 \"app.cu\"\n            <<<1, 1>>>(; }\n";
    EXPECT_EQ(rewrite_launches(unit, vokcuemu::rewrite::input::preprocessed), expected);

    // The static shared memory is counted where the sizes are in scope: after each declaration,
    // whose sizes may name what the body declared before it (a local constant, a type alias).
    const std::string local = rewrite_launches(
        "__global__ void q() { constexpr int n = 8; using T = float; __shared__ T s[n]; if (n) { "
        "__shared__ char u[n]; } }\n",
        vokcuemu::rewrite::input::preprocessed);
    EXPECT_NE(local.find("thread_local T s[n]; static_cast<void>(::vokcuemu::detail::kernel_shared<0 + sizeof(T [n])"),
              std::string::npos)
        << local;
    EXPECT_NE(local.find("thread_local char u[n]; static_cast<void>(::vokcuemu::detail::kernel_shared<0 + sizeof(char [n])"),
              std::string::npos)
        << local;

    // Attributes right after the qualifier, as nvcc takes them, stay before thread_local.
    EXPECT_EQ(rewrite_launches("void f() { __shared__ alignas(16) float a[4]; __shared__ [[maybe_unused]] alignas(8) int b; "
                               "__shared__ alignas(2 * (4)) char c; __shared__ alignas(16 int e; }\n",
                               vokcuemu::rewrite::input::preprocessed),
              "void f() {   alignas(16) thread_local float a[4];   [[maybe_unused]] alignas(8) thread_local int b; "
              "  alignas(2 * (4)) thread_local char c; thread_local alignas(16 int e; }\n");

    // A preprocessor that counted no newline inside a raw string put the lines after it one line
    // early: a marker after the string's last line gives them their numbers again.
    const std::string early = "# 1 \"a.cu\"\nconst char* s = R\"(\n)\"; int x;\nint y;\nvoid g() { k<<<1; }\n";
    EXPECT_EQ(rewrite_launches(early, vokcuemu::rewrite::input::preprocessed, vokcuemu::rewrite::token_lines::uncounted),
              "# 1 \"a.cu\"\nconst char* s = R\"(\n)\"; int x;\n# 2 \"a.cu\"\nint y;\nvoid g() { k\n# 3 \"a.cu\"\n"
              "#pragma GCC error \"" + unclosed + "\"\n# 3 \"a.cu\"\n            <<<1; }\n");

    // Whatever is cut off (a marker without its file, a string without its end), the rewrite
    // ends and keeps the text before the first launch.
    const std::string all = unit + early + "#\n# 7\n#line\n#line 9 \"b.cu\"\nk<<<1;\n";
    for (std::size_t n = 0; n <= all.size(); ++n) {
        for (const auto lines : {vokcuemu::rewrite::token_lines::counted, vokcuemu::rewrite::token_lines::uncounted}) {
            const std::string in = all.substr(0, n);
            const std::string out = rewrite_launches(in, vokcuemu::rewrite::input::preprocessed, lines);
            const std::size_t first = std::min({in.find("__shared__"), in.find("<<"), in.find("__global__")});
            ASSERT_EQ(out.substr(0, std::min(first, in.size())), in.substr(0, first)) << "prefix of " << n << " bytes";
        }
    }
}

// A macro of a system header comes out of the preprocessor between line markers of its own, in
// the middle of the declaration it is part of: the markers stay, the declaration is rewritten.
TEST(Chevron, DynamicSharedArraysAcrossLineMarkers) {
    const std::string unit =
        "# 1 \"a.cu\"\n"
        "void k() {\n"
        "  extern __shared__ \n"
        "# 3 \"a.cu\" 3 4\n"
        "   __attribute__((aligned(8))) \n"
        "# 3 \"a.cu\"\n"
        "      unsigned char raw[];\n"
        "  raw[0] = 1;\n"
        "}\n";
    const std::string expected =
        "# 1 \"a.cu\"\n"
        "void k() {\n"
        "  " + shared_pointer("unsigned char", "raw") + " \n"
        "# 3 \"a.cu\" 3 4\n"
        "     \n"
        "# 3 \"a.cu\"\n"
        "       \n"
        "  raw[0] = 1;\n"
        "}\n";
    EXPECT_EQ(rewrite_launches(unit, vokcuemu::rewrite::input::preprocessed), expected);
}

// Kernels defined in a preprocessed unit register their types after their closing brace, on the
// same line; templates, declarations and functions of other kinds do not. `__global__` itself
// always goes.
TEST(Chevron, RegistersTheKernelsAUnitDefines) {
    struct shape {
        const char* in;
        std::string out;
    };
    const shape shapes[] = {
        {"__global__ void k(int* p, int n) { p[0] = n; }\n",
         "  void k(int* p, int n) { p[0] = n; }" + registration("k", "int * p , int n", 0) + "\n"},
        {"namespace ns { extern \"C\" __global__ void __attribute__((used)) k(float* __restrict p) {\n}\n}\n",
         "namespace ns { extern \"C\"   void __attribute__((used)) k(float* __restrict p) {\n}" +
             registration("k", "float * __restrict p", 0) + "\n}\n"},
        {"__global__ void k(int* p, int n = 2) { }\n",
         "  void k(int* p, int n = 2) { } [[maybe_unused]] static const bool vokcuemu_kernel_k_0 = "
         "(::vokcuemu::register_kernel(&k), true);\n"},
        {"template <class T> __global__ void k(T* p) { }\n", "template <class T>   void k(T* p) { }\n"},
        {"__global__ void k(int* p);\nvoid f() { if (true) { } }\n", "  void k(int* p);\nvoid f() { if (true) { } }\n"},
        // A launch call takes the kernel with its type: the cast to an address goes.
        {"void f(void** a) { cudaLaunchKernel((const void*)k<int>, 1, 1, a); }\n",
         "void f(void** a) { cudaLaunchKernel( k<int>, 1, 1, a); }\n"},
        {"void f(void** a) { cudaLaunchCooperativeKernel(reinterpret_cast<void*>(k), 1, 1, a); }\n",
         "void f(void** a) { cudaLaunchCooperativeKernel((k), 1, 1, a); }\n"},
        {"void f(void* g, void** a) { cudaLaunchKernel((void**)g, 1, 1, a); }\n",
         "void f(void* g, void** a) { cudaLaunchKernel((void**)g, 1, 1, a); }\n"},
    };
    for (const shape& c : shapes) {
        EXPECT_EQ(rewrite_launches(c.in, vokcuemu::rewrite::input::preprocessed), c.out) << c.in;
    }
}

// ---------------------------------------------------------------------------------------------
// The program: it fails only when it cannot read or write.
// ---------------------------------------------------------------------------------------------
class ChevronTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vokcu_chevron_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    int run(const std::string& arguments) const {
        const int status = std::system((std::string(VOKCU_CHEVRON_EXE) + " " + arguments + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

TEST_F(ChevronTool, WritesTheTranslation) {
    write(dir_ + "/a.cu", "k<<<1, 1>>>();\nk<<<1, 1;\n");
    ASSERT_EQ(run(dir_ + "/a.cu " + dir_ + "/a.cpp"), 0);
    EXPECT_EQ(read(dir_ + "/a.cpp"), translate("k<<<1, 1>>>();\nk<<<1, 1;\n", dir_ + "/a.cu"));
    ASSERT_EQ(run(dir_ + "/a.cu " + dir_ + "/b.cpp shown.cu"), 0);
    EXPECT_EQ(read(dir_ + "/b.cpp").substr(0, 45), "#include <cuda_runtime.h>\n#line 1 \"shown.cu\"\n");
}

// As a compiler launcher it runs any compile of a source that is not marked as CUDA as it is,
// through the launcher given before "--".
TEST_F(ChevronTool, RunsOtherCompilesAsTheyAre) {
    EXPECT_EQ(run("--compile -- sh -c 'exit 3'"), 3);
    EXPECT_EQ(run("--compile env -- sh -c 'exit 4'"), 4);
    EXPECT_EQ(run("--compile -- sh -c 'exit 5' -DVOKCUEMU_CUDA_SOURCE"), 5);  // no -o <object> -c <source>
    EXPECT_EQ(run("--compile env"), 2);
    EXPECT_EQ(run("--compile -- " + dir_ + "/no-such-compiler"), 127);
}

TEST_F(ChevronTool, FailsOnlyForFiles) {
    EXPECT_NE(run(dir_ + "/missing.cu " + dir_ + "/out.cpp"), 0);
    EXPECT_NE(access((dir_ + "/out.cpp").c_str(), F_OK), 0);
    write(dir_ + "/a.cu", "int x;\n");
    EXPECT_NE(run(dir_ + "/a.cu " + dir_ + "/no/such/dir/out.cpp"), 0);
    EXPECT_NE(run(dir_ + "/a.cu"), 0);
    // A directory is no source.
    EXPECT_NE(run(dir_ + " " + dir_ + "/out.cpp"), 0);
}

}  // namespace
