// vokcu_chevron: writes the C++ file that the host compiler builds in place of a CUDA source.
//
//     vokcu_chevron <input.cu> <output.cpp> [<name for messages>]
//
// Compiler messages name the third argument, by default the input path as given. The exit status
// is non-zero only when a file cannot be read or written: a launch the rewrite cannot read is
// left for the compiler to report at its line.
#include <cstdio>
#include <fstream>
#include <string>

#include "rewrite.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <input.cu> <output.cpp> [<name for messages>]\n", argc > 0 ? argv[0] : "vokcu_chevron");
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];
    const std::string name = argc == 4 ? argv[3] : input;
    std::string source;
    if (!read_file(input, source)) {
        std::perror(("vokcu_chevron: cannot read " + input).c_str());
        return 1;
    }
    if (!write_file(output, vokcuemu::rewrite::translate(source, name))) {
        std::perror(("vokcu_chevron: cannot write " + output).c_str());
        return 1;
    }
    return 0;
}
