#pragma once
// A byte-oriented LZ77 block codec without entropy coding (the FastLZ block format, levels 1 and
// 2). Caller buffers, no state between calls, no allocation: the compressor's 64 KiB hash table
// lives on the stack.
//
// Block format: a sequence of instructions, each led by a control byte c. c < 32: a run of c + 1
// literal bytes follows. c >= 32: a match of ((c >> 5) - 1) + 3 bytes (a length code of 7 takes
// extra length bytes: one at level 1, a 255-continued run at level 2), at a distance made of the
// low five bits of c, one distance byte and, at level 2 for far matches, two more bytes. The top
// three bits of a block's first byte hold the level minus one.
//
// The decoder checks every read and every write and never copies outside the given areas. The
// compressors' output never exceeds lzCompressBound(length); the forms with a capacity return 0
// when it would.

#include <cstdint>

namespace rs {

// Room for the compressed form of any length bytes: length + ceil(length / 32).
int lzCompressBound(int length);

// Level 1 below 65536 bytes, level 2 from there. Returns the compressed size.
int lzCompress(const void* input, int length, void* output);
int lzCompress(const void* input, int length, void* output, int capacity);
// Level 1 or 2; any other level returns 0 and writes nothing.
int lzCompressLevel(int level, const void* input, int length, void* output);
int lzCompressLevel(int level, const void* input, int length, void* output, int capacity);
int lzCompressLevel1(const void* input, int length, void* output);
int lzCompressLevel1(const void* input, int length, void* output, int capacity);
int lzCompressLevel2(const void* input, int length, void* output);
int lzCompressLevel2(const void* input, int length, void* output, int capacity);

// The decompressed size, or 0 for an empty, malformed or too large block.
int lzDecompress(const void* input, int length, void* output, int capacity);
int lzDecompressLevel1(const void* input, int length, void* output, int capacity);
int lzDecompressLevel2(const void* input, int length, void* output, int capacity);

} // namespace rs
