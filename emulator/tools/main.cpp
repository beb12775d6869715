// vokcu_chevron: the launch rewrite of the host backend, as a program.
//
//     vokcu_chevron <input.cu> <output.cpp> [<name for messages>]
//         Writes the C++ file that the host compiler builds in place of a CUDA source. Compiler
//         messages name the third argument, by default the input path as given.
//
//     vokcu_chevron --compile [<launcher>...] -- <compiler> <arguments>...
//         A compiler launcher. A compile whose arguments define VOKCUEMU_CUDA_SOURCE is of a CUDA
//         source: it is preprocessed with the same arguments (which include the runtime's header
//         first, as nvcc does), its launches are rewritten in the preprocessed unit, and the
//         compiler builds that unit, so that the launches of included headers are rewritten too
//         and the preprocessor has already turned stringified text into strings. Any other
//         command runs as it is. <launcher>... (ccache, for instance) runs the final compile. A
//         unit that does not compile is left beside the object (<object>.ii).
//
// The exit status is non-zero only when a file cannot be read or written or the compiler fails:
// a launch the rewrite cannot read is left for the compiler to report at its line.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "rewrite.hpp"

extern char** environ;

namespace {

using vokcuemu::rewrite::input;
using vokcuemu::rewrite::token_lines;

bool read_file(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Written beside the output and renamed over it, so that an interrupted run leaves no half file.
bool write_file(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::remove(partial.c_str());
            return false;
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

int rewrite_file(int argc, char** argv) {
    const std::string input_path = argv[1];
    const std::string output = argv[2];
    const std::string name = argc == 4 ? argv[3] : input_path;
    std::string source;
    if (!read_file(input_path, source)) {
        std::perror(("vokcu_chevron: cannot read " + input_path).c_str());
        return 1;
    }
    if (!write_file(output, vokcuemu::rewrite::translate(source, name))) {
        std::perror(("vokcu_chevron: cannot write " + output).c_str());
        return 1;
    }
    return 0;
}

// Runs a command and returns its exit status (127 when it cannot start, 128 + the signal that
// ended it).
int run(const std::vector<std::string>& command) {
    std::vector<char*> args;
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::perror(("vokcu_chevron: cannot run " + command[0]).c_str());
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Options of the preprocessor, and of the dependency file it writes: the compile of the
// preprocessed unit drops them (some compilers warn that they are unused). Returns how many
// arguments the option at i spans, or 0 when it is no such option.
std::size_t preprocessor_option(const std::vector<std::string>& args, std::size_t i) {
    const std::string& a = args[i];
    if (a == "-MD" || a == "-MMD" || a == "-MP") return 1;
    for (const char* separate : {"-MF", "-MT", "-MQ", "-I", "-D", "-U"}) {
        if (a == separate) return i + 1 < args.size() ? 2 : 1;
        if (starts_with(a, separate)) return 1;
    }
    for (const char* separate : {"-isystem", "-iquote", "-idirafter", "-include", "-imacros"}) {
        if (a == separate) return i + 1 < args.size() ? 2 : 1;
    }
    return 0;
}

// How the compiler's preprocessor numbers the lines after a raw string over several lines: the
// line after the probe's string is its third when it counts the newline inside it.
token_lines probe_token_lines(const std::string& compiler, const std::string& base) {
    const std::string probe = base + ".probe.cpp";
    const std::string output = base + ".probe.ii";
    std::string text;
    const bool ok = write_file(probe, "R\"(\n)\"\nvokcuemu_probe\n") &&
                    run({compiler, "-E", "-x", "c++", probe, "-o", output}) == 0 && read_file(output, text);
    std::remove(probe.c_str());
    std::remove(output.c_str());
    if (!ok) return token_lines::counted;
    const std::size_t string = text.find("R\"(");
    const std::size_t name = text.find("vokcuemu_probe");
    if (string == std::string::npos || name == std::string::npos || name < string) return token_lines::counted;
    const auto newlines = std::count(text.begin() + static_cast<std::ptrdiff_t>(string),
                                     text.begin() + static_cast<std::ptrdiff_t>(name), '\n');
    return newlines > 2 ? token_lines::uncounted : token_lines::counted;
}

// Rewrites the preprocessed unit in place; its text is freed before the compile runs.
// The rewrite's translation of inline PTX calls the helpers of this header, which a unit that
// needs them is preprocessed again with.
constexpr const char* ptx_header = "vokcuemu/detail/ptx.hpp";
bool needs_ptx_header(const std::string& text) { return text.find("namespace vp = ::vokcuemu::ptx;") != std::string::npos; }

bool rewrite_unit(const std::string& compiler, const std::string& unit, bool* ptx = nullptr) {
    std::string text;
    if (!read_file(unit, text)) {
        std::perror(("vokcu_chevron: cannot read " + unit).c_str());
        return false;
    }
    // Only a unit with a raw string can hold a token over several lines.
    const token_lines lines =
        text.find("R\"") == std::string::npos ? token_lines::counted : probe_token_lines(compiler, unit);
    const std::string rewritten = vokcuemu::rewrite::rewrite_launches(text, input::preprocessed, lines);
    if (ptx != nullptr) *ptx = needs_ptx_header(rewritten) && text.find("VOKCUEMU_DETAIL_PTX_HPP") == std::string::npos;
    if (!write_file(unit, rewritten)) {
        std::perror(("vokcu_chevron: cannot write " + unit).c_str());
        return false;
    }
    return true;
}

int compile(int argc, char** argv) {
    std::vector<std::string> launcher;
    int k = 2;
    for (; k < argc && std::strcmp(argv[k], "--") != 0; ++k) launcher.push_back(argv[k]);
    if (k + 1 >= argc) {
        std::fprintf(stderr, "usage: %s --compile [<launcher>...] -- <compiler> <arguments>...\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> command(argv + k + 1, argv + argc);
    bool cuda = false;
    std::size_t source = 0;
    std::size_t object = 0;
    for (std::size_t i = 1; i < command.size(); ++i) {
        if (command[i] == "-DVOKCUEMU_CUDA_SOURCE") cuda = true;
        if (command[i] == "-D" && i + 1 < command.size() && command[i + 1] == "VOKCUEMU_CUDA_SOURCE") cuda = true;
        if (command[i] == "-c" && i + 1 < command.size()) source = i + 1;
        if (command[i] == "-o" && i + 1 < command.size()) object = i + 1;
    }
    // Commands other than a compile into an object (CMake's rules that only preprocess, say) run
    // as they are.
    std::vector<std::string> plain = launcher;
    plain.insert(plain.end(), command.begin(), command.end());
    if (!cuda || source == 0 || object == 0) return run(plain);

    // The preprocessor leaves __shared__, __global__, __launch_bounds__ and the qualifiers of
    // device variables as they are, for the rewrite to find extern __shared__ arrays (in whatever
    // order their qualifiers come), kernel definitions and their bounds, and device symbols.
    const std::string unit = command[object] + ".ii";
    std::vector<std::string> preprocess{command[0],
                                        "-D__shared__=__shared__",
                                        "-D__global__=__global__",
                                        "-D__device__=__device__",
                                        "-D__constant__=__constant__",
                                        "-D__managed__=__managed__",
                                        "-D__launch_bounds__=__launch_bounds__",
                                        "-DVOKCUEMU_LAUNCH_REWRITE"};
    for (std::size_t i = 1; i < command.size(); ++i) {
        if (i == object) {
            preprocess.push_back(unit);
        } else {
            preprocess.push_back(command[i] == "-c" ? "-E" : command[i]);
        }
    }
    int status = run(preprocess);
    if (status != 0) return status;
    bool ptx = false;
    if (!rewrite_unit(command[0], unit, &ptx)) return 1;
    if (ptx) {
        preprocess.insert(preprocess.end(), {"-include", ptx_header});
        status = run(preprocess);
        if (status != 0) return status;
        if (!rewrite_unit(command[0], unit)) return 1;
    }

    std::vector<std::string> build = launcher;
    build.push_back(command[0]);
    for (std::size_t i = 1; i < command.size();) {
        const std::size_t skip = i == source ? 0 : preprocessor_option(command, i);
        if (skip != 0) {
            i += skip;
            continue;
        }
        if (i == source) {
            build.insert(build.end(), {"-x", "c++-cpp-output", unit});
        } else {
            build.push_back(command[i]);
        }
        ++i;
    }
    // A unit that does not compile stays, for a look at what the compiler read.
    status = run(build);
    if (status == 0) std::remove(unit.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--compile") == 0) return compile(argc, argv);
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr,
                     "usage: %s <input.cu> <output.cpp> [<name for messages>]\n"
                     "       %s --compile [<launcher>...] -- <compiler> <arguments>...\n",
                     argc > 0 ? argv[0] : "vokcu_chevron", argc > 0 ? argv[0] : "vokcu_chevron");
        return 2;
    }
    return rewrite_file(argc, argv);
}
