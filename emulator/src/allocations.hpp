// Checks of the memory that a copy or fill touches, shared by the sources of the memory calls.
#ifndef VOKCUEMU_SRC_ALLOCATIONS_HPP
#define VOKCUEMU_SRC_ALLOCATIONS_HPP

#include <cstddef>
#include <vector>

#include "state.hpp"

namespace vokcuemu {
namespace detail {

struct allocation;

// One end of a copy or fill: `bytes` (> 0) from `p`, which the call treats as device memory when
// `device`.
struct memory_end {
    const void* p;
    std::size_t bytes;
    bool device;
};

// The device allocations that one copy or fill touches, held so that a cudaFree or
// cudaDeviceReset meanwhile closes their pages only once the copy has ended. The global lock is
// held only to check and hold them, never while the bytes move.
class memory_hold {
public:
    memory_hold() = default;
    memory_hold(const memory_hold&) = delete;
    memory_hold& operator=(const memory_hold&) = delete;
    ~memory_hold();

private:
    friend cudaError_t hold_ends(const memory_end* ends, int count, memory_hold& hold);
    allocation* held_[2] = {nullptr, nullptr};
};

// Checks up to two ends: an end taken as device memory lies inside one live device allocation or
// in device-visible host memory; an end taken as host memory that lies in the device range lies
// inside one live allocation (a freed or past-the-end device pointer is never taken for host
// memory). Holds the allocations on success; cudaErrorInvalidValue, holding nothing, otherwise.
cudaError_t hold_ends(const memory_end* ends, int count, memory_hold& hold);

// Counts one call of the given kind against the armed failures: the code of the failure that
// falls on this call, or cudaSuccess.
cudaError_t take_failure(call which);

// Host memory that pinned, registered or symbol tables know: 0 none, 1 pinned or registered host
// memory, 2 a variable whose symbol address was taken.
int host_memory_kind(const void* p);

// The size of the device variable registered at `symbol`, or 0 when there is none.
std::size_t declared_symbol(const void* symbol);

// The live device allocations, as (start, size) pairs, in address order.
struct memory_range {
    char* start;
    std::size_t size;
};
std::vector<memory_range> live_device_ranges();

// The parameters of a 3D copy with its CUDA array ends (if any) replaced by their memory, as
// pitched pointers with byte positions and a byte width; the error of a wrong array end.
cudaError_t resolve_arrays(const cudaMemcpy3DParms& in, cudaMemcpy3DParms& out);

// The layout of an element that arrays and textures hold: 1, 2 or 4 channels of one width of 8,
// 16 or 32 bits, floats of 16 or 32. False for any other descriptor.
struct channel_format {
    int channels;
    int bits;  // each
    int kind;  // cudaChannelFormatKind
    std::size_t bytes() const { return static_cast<std::size_t>(channels * bits / 8); }
};
bool channel_format_of(const cudaChannelFormatDesc& d, channel_format& f);

// The memory of a live CUDA array, for the textures and surfaces that read it: its first element,
// the bytes of an element, a row and a slice, and its extent in elements, height and depth at
// least 1. False when `array` is not a live array.
struct array_memory {
    char* data;
    std::size_t element, row, slice;
    std::size_t width, height, depth;
    int dimensions;  // 1, 2 or 3, as allocated
    cudaChannelFormatDesc desc;
    unsigned int flags;
};
bool array_memory_of(cudaArray_const_t array, array_memory& out);

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_ALLOCATIONS_HPP
