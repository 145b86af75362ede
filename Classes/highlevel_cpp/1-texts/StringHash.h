#pragma once
// 32-bit name identifiers: the djb2 hash of a text, with a process-wide registry that turns a
// value back into its text and reports two texts sharing a value. The registry sits behind a
// mutex and is fronted by two small per-thread caches.

#include "engine_cpp/1-texts/FNV1a.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace Vantu {

class StringHashRegistry;
struct StringHashThreadCache;

class StringHash
{
public:
    constexpr StringHash() : m_value(0) {}
    // Wraps a known value; nothing is registered.
    constexpr explicit StringHash(uint32_t value) : m_value(value) {}
    // Hashes the text and records it in the registry.
    StringHash(const char* text);
    StringHash(const std::string& text);

    constexpr uint32_t getValue() const { return m_value; }
    constexpr bool operator==(const StringHash& o) const { return m_value == o.m_value; }
    constexpr bool operator!=(const StringHash& o) const { return m_value != o.m_value; }
    constexpr bool operator<(const StringHash& o) const { return m_value < o.m_value; }

    // djb2 over the characters taken as signed bytes (whatever the signedness of char), so the
    // value is the same on every target and at build time. The empty text gives 0, not 5381.
    static constexpr uint32_t hash(const char* text)
    {
        if (!text || !*text)
            return 0;
        return hashFrom(5381u, text);
    }
    // The same loop from a given start; an empty text returns h.
    static constexpr uint32_t hashFrom(uint32_t h, const char* text)
    {
        if (!text)
            return h;
        for (; *text; ++text)
            h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*text)));
        return h;
    }
    // As hash, with 'A'..'Z' lowered and '\' read as '/' first.
    static constexpr uint32_t hashPath(const char* text)
    {
        if (!text || !*text)
            return 0;
        uint32_t h = 5381u;
        for (; *text; ++text)
            h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(pathChar(*text))));
        return h;
    }

    // The path form: the normalised path is what gets registered.
    static StringHash fromPath(const char* path);

    // Records the text of a value; reports a different text already known for it. Nothing
    // happens for a null text or the value 0.
    static void registerString(uint32_t value, const char* text);
    // The registered text of a value, or "" when none is known.
    static const char* getText(uint32_t value);
    static StringHashRegistry* getRegistry();
    static StringHashThreadCache* getThreadCache();
    // The text of a value through the calling thread's caches, then the registry. With a text,
    // registers it when the value is new and returns the registered text; without one, returns
    // null for an unknown value.
    static const char* lookup(uint32_t value, const char* text);

private:
    static constexpr char pathChar(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return static_cast<char>(c + ('a' - 'A'));
        return c == '\\' ? '/' : c;
    }

    uint32_t m_value;
};

// One level of a thread's cache: least recently used entry out.
template <int N>
struct StringHashCacheLevel
{
    static constexpr int kSize = N;
    uint64_t counter;
    uint64_t stamps[N];
    uint32_t keys[N];
    const char* texts[N];
};

// Plain data with no destructor, so a late use during thread exit finds valid (zero) memory.
struct StringHashThreadCache
{
    StringHashRegistry* registry;
    StringHashCacheLevel<16> small;
    StringHashCacheLevel<128> large;
};

class StringHashRegistry
{
public:
    static constexpr uint32_t kChunkCapacity = 0x100000;
    static constexpr uint32_t kInitialBuckets = 1024;

    StringHashRegistry();
    // The process's registry is never destroyed; a registry of one's own frees its pool.
    ~StringHashRegistry();
    StringHashRegistry(const StringHashRegistry&) = delete;
    StringHashRegistry& operator=(const StringHashRegistry&) = delete;

    // Returns the registered text of value, registering text when value is new. Value 0 is
    // never stored.
    const char* findOrInsert(uint32_t value, const char* text);
    // The registered text of value, or null.
    const char* find(uint32_t value);

    uint64_t getCount();
    uint64_t getBucketCount();

private:
    using Bucket = std::pair<uint32_t, const char*>;

    // Index of value's bucket, or of the free bucket where it would go.
    uint64_t probe(uint32_t value) const;
    void makeRoom(uint64_t count);
    // Copies the text into the pool; sets oversized when it could not fit in a chunk.
    const char* copyText(const char* text, bool& oversized);

    std::mutex m_mutex;
    // Open addressing, linear probing; the key hashes to itself. A free bucket is (0, null).
    uint32_t m_emptyKey = 0;
    Vantu::vector<Bucket> m_buckets;
    uint64_t m_count = 0;
    // Text pool: chunks that are never freed or moved.
    uint32_t m_chunkCapacity = kChunkCapacity;
    uint32_t m_chunkUsed = kChunkCapacity; // full, so the first text opens a chunk
    Vantu::vector<char*> m_chunks;
};

} // namespace Vantu
