// The address range of device memory: whole pages handed out from large reservations, each run
// followed by an inaccessible guard page, and made inaccessible again when given back.
#ifndef VOKCUEMU_SRC_ADDRESS_SPACE_HPP
#define VOKCUEMU_SRC_ADDRESS_SPACE_HPP

#include <cstddef>
#include <cstdint>

namespace vokcuemu {
namespace detail {

std::size_t page_size();

// Makes `bytes` (a multiple of the page size) readable and writable at an address aligned to
// `align` (a power of two, at least the page size), with an inaccessible page after them.
// Returns the address, or 0 when no room can be reserved or the system refuses the pages.
// Addresses given back are handed out again only after the rest of the range has had its turn,
// so that a stale pointer keeps faulting for as long as possible; only a run kept open (below) is
// handed out again at once, contents and all.
std::uintptr_t map_pages(std::size_t bytes, std::size_t align);

// Gives back pages of map_pages: their contents are dropped and they become inaccessible, at once
// or, with `keep_open`, at the latest when close_open_pages is next called. Until then a request
// of map_pages for the same size and alignment may get them back.
void unmap_pages(std::uintptr_t begin, std::size_t bytes, bool keep_open = false);

// Closes every run kept open. Every kernel launch calls it before any thread runs.
void close_open_pages();

// Bytes of address space reserved so far.
std::size_t reserved_bytes();

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_ADDRESS_SPACE_HPP
