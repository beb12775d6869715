// Command-line handling of the programs that take no arguments: --help says what the program
// does; any other argument is a usage line and status 2.
#ifndef VOKCU_TOOLS_NO_ARGUMENTS_HPP
#define VOKCU_TOOLS_NO_ARGUMENTS_HPP

#include <cstdio>
#include <cstring>

namespace vokcu_tools {

// -1 when the program should run, else the exit status to return at once.
inline int no_arguments(int argc, char** argv, const char* about) {
    if (argc <= 1) return -1;
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fprintf(help ? stdout : stderr, "usage: %s\n", argv[0]);
    if (help) {
        std::printf("%s\n", about);
        return 0;
    }
    std::fprintf(stderr, "%s: takes no arguments (got '%s')\n", argv[0], argv[1]);
    return 2;
}

}  // namespace vokcu_tools

#endif  // VOKCU_TOOLS_NO_ARGUMENTS_HPP
