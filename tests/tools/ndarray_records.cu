// Lists the records of an array file as fread_ndarray reads them, one line each in the words of
// `tools/ndarray.py --headers`, then the reader's verdict on the first record it refuses:
//
//     record 0 at byte 0: rank 2, shape (3, 4), count 12
//     record 1 at byte 60: truncated
//
// Exit status 0 when the reader reached the end of the file, 1 when it refused a record, 2 when
// it threw. The data segment is limited to 2 GiB (except under the sanitizers, which need far
// more address space), so a reader that sized its arrays from a hostile header throws quickly
// instead of taking the machine's memory.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <vokculib3/vokculib3.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VOKCU_UNDER_SANITIZER 1
#endif  // sanitizer features
#endif  // __has_feature
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOKCU_UNDER_SANITIZER 1
#endif  // GCC's sanitizer macros

namespace {

const char* verdict(int result) {
    switch (result) {
        case vokcuda::ndarray_truncated:
            return "truncated";
        case vokcuda::ndarray_malformed:
            return "malformed";
        default:
            return nullptr;
    }
}

std::string shape_text(const vokcuda::cuarray<std::int32_t>& shape) {
    std::string s = "(";
    for (int k = 0; k < shape.length; ++k) s += (k > 0 ? ", " : "") + std::to_string(shape.data[k]);
    return s + (shape.length == 1 ? ",)" : ")");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
#ifndef VOKCU_UNDER_SANITIZER
    const rlim_t limit = rlim_t{2} << 30;
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_DATA, &rl);
#endif  // VOKCU_UNDER_SANITIZER
    FILE* fp = std::fopen(argv[1], "rb");
    if (fp == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    for (int index = 0;; ++index) {
        const long offset = std::ftell(fp);
        vokcuda::cuarray<std::int32_t> shape;
        vokcuda::cuarray<float> data;
        int result = 0;
        try {
            result = vokcuda::fread_ndarray(fp, &shape, &data);
        } catch (const std::exception& e) {
            std::printf("record %d at byte %ld: threw %s\n", index, offset, e.what());
            return 2;
        }
        if (result == vokcuda::ndarray_end_of_file) break;
        if (result != vokcuda::ndarray_ok) {
            const char* word = verdict(result);
            if (word != nullptr) {
                std::printf("record %d at byte %ld: %s\n", index, offset, word);
            } else {
                std::printf("record %d at byte %ld: result %d\n", index, offset, result);
            }
            std::fclose(fp);
            return 1;
        }
        // The reader gives a rank <= 0 as an empty shape; the rank itself is in the file.
        std::int32_t rank = shape.length;
        if (rank == 0 && pread(fileno(fp), &rank, sizeof rank, offset) != static_cast<ssize_t>(sizeof rank)) {
            std::printf("record %d at byte %ld: cannot read the rank again\n", index, offset);
            return 2;
        }
        std::printf("record %d at byte %ld: rank %d, shape %s, count %d\n", index, offset, rank,
                    rank > 0 ? shape_text(shape).c_str() : "()", data.length);
    }
    std::fclose(fp);
    return 0;
}
