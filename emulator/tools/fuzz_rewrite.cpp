// libFuzzer target of the launch rewrite: any bytes, read as a source and as a preprocessed unit,
// are rewritten without a crash, a hang or undefined behaviour, and a source keeps its newlines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rewrite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string source = vokcuemu::rewrite::rewrite_launches(text);
    if (std::count(source.begin(), source.end(), '\n') != std::count(text.begin(), text.end(), '\n')) std::abort();
    vokcuemu::rewrite::rewrite_launches(text, vokcuemu::rewrite::input::preprocessed);
    vokcuemu::rewrite::rewrite_launches(text, vokcuemu::rewrite::input::preprocessed,
                                        vokcuemu::rewrite::token_lines::uncounted);
    return 0;
}
