#include "highlevel_cpp/1-texts/StringHash.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/Str.h"

#include <cstring>

namespace Vantu {

namespace {

// Zero-initialised and trivially destructible: no constructor runs on a thread's first use and
// nothing is torn down at its exit.
thread_local StringHashThreadCache t_cache;

// Made before main, so it exists before any thread starts.
[[maybe_unused]] StringHashRegistry* const g_startupRegistry = StringHash::getRegistry();

template <int N>
const char* findInLevel(StringHashCacheLevel<N>& level, uint32_t value, bool& hit)
{
    for (int i = 0; i < N; ++i)
    {
        if (level.keys[i] == value)
        {
            level.stamps[i] = ++level.counter;
            hit = true;
            return level.texts[i];
        }
    }
    hit = false;
    return nullptr;
}

// The victim is the entry used longest ago, the lowest index winning ties.
template <int N>
void insertInLevel(StringHashCacheLevel<N>& level, uint32_t value, const char* text)
{
    int victim = 0;
    for (int i = 1; i < N; ++i)
    {
        if (level.stamps[i] < level.stamps[victim])
            victim = i;
    }
    level.stamps[victim] = ++level.counter;
    level.keys[victim] = value;
    level.texts[victim] = text;
}

uint64_t roundUpToPowerOfTwo(uint64_t n)
{
    uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

StringHash::StringHash(const char* text) : m_value(hash(text))
{
    registerString(m_value, text);
}

StringHash::StringHash(const std::string& text) : m_value(hash(text.c_str()))
{
    registerString(m_value, text.c_str());
}

StringHash StringHash::fromPath(const char* path)
{
    Str128 copy;
    copy.set(path ? path : "");
    // The copy owns its buffer (inline or heap), so it may be edited in place.
    for (char* p = const_cast<char*>(copy.c_str()); *p; ++p)
        *p = pathChar(*p);
    return StringHash(copy.c_str());
}

void StringHash::registerString(uint32_t value, const char* text)
{
    if (!text || value == 0)
        return;
    const char* foundStr = lookup(value, text);
    const char* _str = text;
    // Raised with no lock held: the registry's mutex is released inside lookup.
    if (foundStr && strcmp(foundStr, _str) != 0)
    {
        VANTU_REPORT(kAssertCategoryEngineImportant, "strcmp(foundStr, _str) == 0",
                     "STRING HASH COLLISON! between \"%s\" and \"%s\" (hash = %u)\n", foundStr, _str, value);
    }
}

const char* StringHash::getText(uint32_t value)
{
    const char* text = lookup(value, nullptr);
    return text ? text : "";
}

StringHashRegistry* StringHash::getRegistry()
{
    // Never destroyed: static destructors and exiting threads may still hash.
    static StringHashRegistry* const s_registry = new StringHashRegistry;
    return s_registry;
}

StringHashThreadCache* StringHash::getThreadCache()
{
    StringHashThreadCache* cache = &t_cache;
    if (!cache->registry) [[unlikely]]
        cache->registry = getRegistry();
    return cache;
}

const char* StringHash::lookup(uint32_t value, const char* text)
{
    StringHashThreadCache* cache = getThreadCache();
    bool hit;
    const char* found = findInLevel(cache->small, value, hit);
    if (hit)
        return found;
    found = findInLevel(cache->large, value, hit);
    if (hit)
    {
        insertInLevel(cache->small, value, found);
        return found;
    }

    if (text)
    {
        found = cache->registry->findOrInsert(value, text);
    }
    else
    {
        found = cache->registry->find(value);
    }
    if (!found)
        return nullptr;
    insertInLevel(cache->small, value, found);
    insertInLevel(cache->large, value, found);
    return found;
}

StringHashRegistry::StringHashRegistry() : m_buckets(kInitialBuckets, Bucket(0, nullptr)) {}

StringHashRegistry::~StringHashRegistry()
{
    for (char* chunk : m_chunks)
        delete[] chunk;
}

uint64_t StringHashRegistry::probe(uint32_t value) const
{
    const uint64_t mask = m_buckets.size() - 1;
    uint64_t i = value & mask;
    while (m_buckets[i].first != m_emptyKey && m_buckets[i].first != value)
        i = (i + 1) & mask;
    return i;
}

void StringHashRegistry::makeRoom(uint64_t count)
{
    // Kept at most half full: 1024 buckets hold 512 texts, the 513th doubles the table.
    if (m_buckets.size() >= 2 * count)
        return;
    const uint64_t wanted = 2 * count > 2 * m_count ? 2 * count : 2 * m_count;
    Vantu::vector<Bucket> old(roundUpToPowerOfTwo(wanted), Bucket(0, nullptr));
    old.swap(m_buckets);
    for (const Bucket& b : old)
    {
        if (b.first != m_emptyKey)
            m_buckets[probe(b.first)] = b;
    }
}

const char* StringHashRegistry::copyText(const char* text, bool& oversized)
{
    const uint64_t strMemSize = strlen(text) + 1;
    if (strMemSize > m_chunkCapacity)
    {
        // A block of its own, never freed like the chunks. The newest chunk stays the one being
        // filled, so the block goes to the front of the list.
        oversized = true;
        char* block = new char[strMemSize];
        memcpy(block, text, strMemSize);
        m_chunks.insert(m_chunks.begin(), block);
        return block;
    }
    if (m_chunkUsed + strMemSize > m_chunkCapacity)
    {
        m_chunks.push_back(new char[m_chunkCapacity]);
        m_chunkUsed = 0;
    }
    char* place = m_chunks.back() + m_chunkUsed;
    memcpy(place, text, strMemSize);
    m_chunkUsed += static_cast<uint32_t>(strMemSize);
    return place;
}

const char* StringHashRegistry::findOrInsert(uint32_t value, const char* text)
{
    if (value == m_emptyKey || !text)
        return nullptr;
    bool oversized = false;
    const char* result;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        makeRoom(m_count + 1);
        Bucket& b = m_buckets[probe(value)];
        if (b.first == m_emptyKey)
        {
            b.first = value;
            b.second = nullptr;
            ++m_count;
        }
        if (!b.second)
            b.second = copyText(text, oversized);
        result = b.second;
    }
    // Reported once the lock is released; the text was registered all the same.
    if (oversized)
    {
        VANTU_REPORT(-1, "strMemSize <= m_chunkCapacity");
    }
    return result;
}

const char* StringHashRegistry::find(uint32_t value)
{
    if (value == m_emptyKey)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    const Bucket& b = m_buckets[probe(value)];
    return b.first == value ? b.second : nullptr;
}

uint64_t StringHashRegistry::getCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

uint64_t StringHashRegistry::getBucketCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_buckets.size();
}

} // namespace Vantu
