#pragma once
// Reads at a byte offset of an open file, without moving a shared position: several threads
// may read one descriptor at once.

#include <cstddef>
#include <cstdint>

namespace plat {

// False unless all size bytes were read (a file shorter than offset + size fails).
bool readFullyAt(int fd, void* buffer, size_t size, uint64_t offset);

} // namespace plat
