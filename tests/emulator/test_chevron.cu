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

// The rewrite of K<<<CONFIG>>>(ARGS), as the contract spells it.
std::string launch(const std::string& config, const std::string& kernel, const std::string& args) {
    return "::vokcuemu::detail::chevron(" + config + ").run([&](auto&... vokcuemu_a) { " + kernel +
           "(vokcuemu_a...); }" + (args.empty() ? "" : ", " + args) + ")";
}

std::string error(const std::string& message) { return " _Pragma(\"GCC error \\\"" + message + "\\\"\") "; }

long newlines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

struct rewrite_case {
    const char* name;
    std::string input;
    std::string expected;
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
    {"subscripted table", "table[i + 1]<<<1, 1>>>(p);", launch("1, 1", "table[i + 1]", "p") + ";"},
    {"parenthesised pointer", "if (c) (*fp)<<<1, 1>>>(p);", "if (c) " + launch("1, 1", "(*fp)", "p") + ";"},
    {"returned by a call", "pick(n)<<<1, 1>>>(p);", launch("1, 1", "pick(n)", "p") + ";"},
    {"after keywords and operators",
     "if (c) k<<<1, 1>>>(); else ::k<<<2, 2>>>(); return a < b ? 0 : (k<<<3, 3>>>(), 1);",
     "if (c) " + launch("1, 1", "k", "") + "; else " + launch("2, 2", "::k", "") + "; return a < b ? 0 : (" +
         launch("3, 3", "k", "") + ", 1);"},
    {"after a label", "label:k<<<1, 1>>>();", "label: " + launch("1, 1", "k", "") + ";"},
    {"inside a template", "template <class T> void f(T* p) { k<T><<<1, 1>>>(p); }",
     "template <class T> void f(T* p) { " + launch("1, 1", "k<T>", "p") + "; }"},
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
    {"user-defined literal", "s = \"<<<\"_x; k<<<1, 1>>>();", "s = \"<<<\"_x; " + launch("1, 1", "k", "") + ";"},
    {"digit separators", "k<<<1'024, 256>>>(0x1'0, 'a');", launch("1'024, 256", "k", "0x1'0, 'a'") + ";"},
    {"operator<<< specialisation", "template <> S& operator<<<int>(S&, X<int>);",
     "template <> S& operator<<<int>(S&, X<int>);"},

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
     "#include <a<<<b>>>.h>\n#pragma note k<<<1, 1>>>()\n#if A<<<1\n#endif\n"},
    {"directive inside the arguments", "k<<<1, 1>>>(a,\n#ifdef B\n  b\n#else\n  c\n#endif\n);",
     launch("1, 1", "k", "a,\n#ifdef B\n  b\n#else\n  c\n#endif\n") + ";"},
    {"after a directive", "#endif\nk<<<1, 1>>>();", "#endif\n" + launch("1, 1", "k", "") + ";"},
    {"comment spanning lines in a directive", "#define A /*\n*/ k<<<1, 1>>>()\nx;",
     "#define A /*\n*/ " + launch("1, 1", "k", "") + "\nx;"},

    // -- dynamic shared arrays ---------------------------------------------------------------
    {"dynamic shared array in a kernel", "__global__ void k() { extern __shared__ float s[]; s[0] = 1; }",
     "__global__ void k() { float* const s = static_cast<float*>(::vokcuemu::detail::dynamic_shared()); s[0] = 1; }"},
    {"aligned dynamic shared array over lines", "void k() {\n  extern __shared__ __align__(16)\n unsigned char m[];\n}",
     "void k() {\n  unsigned char* const m = static_cast<unsigned char*>(::vokcuemu::detail::dynamic_shared());\\\n\n}"},
    {"dynamic shared array at namespace scope", "namespace a { extern __shared__ int s[]; }",
     "namespace a { static ::vokcuemu::detail::dynamic_shared_array<int> s; }"},
    {"static shared array untouched", "void k() { __shared__ float s[4]; extern int e[]; }",
     "void k() { __shared__ float s[4]; extern int e[]; }"},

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
        const std::string out = rewrite_launches(c.input);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(newlines(out), newlines(c.input)) << c.name;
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
              "#include <cuda_runtime.h>\n#line 1 \"/src/app.cu\"\n" + launch("1, 1", "k", "") + ";\n");
    EXPECT_EQ(translate("\xEF\xBB\xBFint x;\n", "a.cu"), "#include <cuda_runtime.h>\n#line 1 \"a.cu\"\nint x;\n");
    EXPECT_EQ(translate("", "C:\\src\\\"odd\".cu"), "#include <cuda_runtime.h>\n#line 1 \"C:\\\\src\\\\\\\"odd\\\".cu\"\n");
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
