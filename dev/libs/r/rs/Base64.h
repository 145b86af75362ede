#pragma once
// Standard Base64 (RFC 4648: A-Z, a-z, 0-9, '+', '/', '=' padding, no line breaks) on caller
// buffers. Value records store their blobs this way.
//
// Output sizes are known before anything is written, and no call writes past them: the encoder
// writes base64EncodedLength(n) characters, the decoder base64DecodedLength(text, length)
// bytes. The forms with a capacity refuse (return 0) when the room is smaller.

#include <cstdint>
#include <string>
#include <vector>

namespace rs {

int base64EncodedLength(int n);
// 0 for a length of 0 or not a multiple of 4, and for three or more '=' at the end (invalid).
int base64DecodedLength(const char* text, int length);

// Returns the number of characters written (no terminator).
int base64Encode(const void* bytes, int n, char* out);
int base64Encode(const void* bytes, int n, char* out, int capacity);
// Returns the number of bytes written, or 0 when the length is not a multiple of 4, a character
// lies outside the alphabet, or '=' stands anywhere but in the last two places. On 0 the bytes
// already written to out mean nothing.
int base64Decode(const char* text, int length, void* out);
int base64Decode(const char* text, int length, void* out, int capacity);

std::string base64EncodeToString(const void* bytes, int n);
std::vector<uint8_t> base64EncodeToBytes(const void* bytes, int n);
// out is sized to the text's length (never shrunk); the decoded bytes stand at its start.
int base64DecodeToBytes(const std::string& text, std::vector<uint8_t>& out);

// The codec selection. One table-driven codec serves every level; the level is only recorded.
uint32_t base64SetCpuLevel(uint32_t level);
uint32_t base64CpuLevel();
const char* base64CpuName();
void base64Init(uint32_t level);
// The pass-through codec: copies n bytes and returns n.
int base64Copy(const void* in, int n, void* out);

} // namespace rs
