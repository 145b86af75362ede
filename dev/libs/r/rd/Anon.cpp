#include "rd/Anon.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/Memory.h"
#include "rd/Pools.h"
#include "rs/StringUtils.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rd {

namespace {

constexpr int32_t kFloatBytes = 4;
constexpr int32_t kVec3Bytes = 3 * kFloatBytes;
constexpr int32_t kMatrixFloats = 16;
constexpr int32_t kColorFloats = 4;

// Children waiting to be walked; most trees are flat, so this rarely leaves its inline room.
using NodeStack = Vantu::fixed_vector<Anon*, 16>;
using ConstNodeStack = Vantu::fixed_vector<const Anon*, 16>;

void* allocBlock(int32_t n)
{
    return Vantu::sysMalloc(static_cast<size_t>(n), __FILE__, __LINE__);
}

void freeBlock(void* block)
{
    Vantu::sysFree(block, __FILE__, __LINE__);
}

// Bytes of the inline payload that hold the value of a kind.
size_t inlineBytes(int32_t kind)
{
    switch (kind)
    {
    case kAnonFloat:
    case kAnonInt: return 4;
    case kAnonPointer:
    case kAnonInt64:
    case kAnonUInt64:
    case kAnonDouble: return 8;
    default: return 0;
    }
}

int32_t byteCount(int32_t count, int32_t elementBytes)
{
    if (count <= 0)
        return 0;
    const int64_t bytes = static_cast<int64_t>(count) * elementBytes;
    VANTU_ASSERT(bytes <= INT32_MAX, "A value of %d elements of %d bytes", count, elementBytes);
    return bytes <= INT32_MAX ? static_cast<int32_t>(bytes) : 0;
}

// Visits the tree in its order: a node, then its sibling subtree, then its child subtree.
template <class Node, class Stack, class F>
bool walk(Node* node, F&& f)
{
    Stack stack;
    if (node)
        stack.push_back(node);
    while (!stack.empty())
    {
        Node* n = stack.back();
        stack.pop_back();
        if (!f(n))
            return false;
        if (n->child)
            stack.push_back(n->child);
        if (n->sibling)
            stack.push_back(n->sibling);
    }
    return true;
}

} // namespace

// --- Creation and copies ------------------------------------------------------------------------

Anon* Anon::make(const char* name)
{
    Anon* node = Pools::anon.alloc();
    // A node from the pool comes back with its name cleared: appending into that room skips
    // the general replace that an assignment runs.
    if (node->name.empty())
        node->name.append(name ? name : "");
    else
        node->name = name ? name : "";
    return node;
}

Anon* Anon::makeFloat(float x, const char* name)
{
    return make(name)->setFloat(x);
}

Anon* Anon::makeInt(int32_t v, const char* name)
{
    return make(name)->setInt(v);
}

Anon::Anon(const char* nodeName) : name(nodeName ? nodeName : "") {}

Anon::Anon(Anon&& other) noexcept
    : flags(other.flags & kAnonOwned), kind(other.kind), subKind(other.subKind), size(other.size),
      payload(other.payload)
{
    other.flags &= ~kAnonOwned;
    other.kind = kAnonVoid;
    other.subKind = kAnonSubNone;
    other.size = 0;
    other.payload.u64 = 0;
}

Anon::~Anon()
{
    freeValue();
    Anon* hanging[2] = {sibling, child};
    sibling = nullptr;
    child = nullptr;
    freeTree(hanging[0]);
    freeTree(hanging[1]);
}

void Anon::copyValueFrom(const Anon& other)
{
    kind = other.kind;
    subKind = other.subKind;
    size = other.size;
    payload = other.payload;
    if (!isHeapKind(kind) || !(other.flags & kAnonOwned) || !other.payload.p)
        return;
    // Owned blocks are duplicated; borrowed ones stay shared.
    payload.p = allocBlock(size);
    memcpy(payload.p, other.payload.p, static_cast<size_t>(size));
    flags |= kAnonOwned;
}

Anon* Anon::clone(bool withLinks) const
{
    auto copyOne = [](const Anon* from) {
        Anon* to = make(from->name.c_str());
        to->copyValueFrom(*from);
        return to;
    };
    Anon* root = copyOne(this);
    if (!withLinks)
        return root;
    struct Pair
    {
        const Anon* from;
        Anon* to;
    };
    Vantu::fixed_vector<Pair, 16> stack;
    stack.push_back({this, root});
    while (!stack.empty())
    {
        const Pair p = stack.back();
        stack.pop_back();
        if (p.from->sibling)
        {
            p.to->sibling = copyOne(p.from->sibling);
            stack.push_back({p.from->sibling, p.to->sibling});
        }
        if (p.from->child)
        {
            p.to->child = copyOne(p.from->child);
            stack.push_back({p.from->child, p.to->child});
        }
    }
    return root;
}

Anon* Anon::assign(const Anon& other)
{
    if (&other == this)
        return this;
    freeValue();
    name = other.name;
    copyValueFrom(other);
    return this;
}

// --- Setters --------------------------------------------------------------------------------------

void Anon::freeValue()
{
    if (isHeapKind(kind) && (flags & kAnonOwned) && payload.p)
        freeBlock(payload.p);
    flags &= ~kAnonOwned;
    kind = kAnonVoid;
    subKind = kAnonSubNone;
    size = 0;
    payload.u64 = 0;
}

void* Anon::storeBlock(int32_t newKind, const void* bytes, int32_t n)
{
    n = n > 0 ? n : 0;
    if (kind == newKind && (flags & kAnonOwned) && payload.p && size == n)
    {
        if (bytes)
            memmove(payload.p, bytes, static_cast<size_t>(n));
        else
            memset(payload.p, 0, static_cast<size_t>(n));
        subKind = kAnonSubNone;
        return payload.p;
    }
    // Filled before the old value goes: the bytes may lie in it.
    void* block = n > 0 ? allocBlock(n) : nullptr;
    if (block && bytes)
        memcpy(block, bytes, static_cast<size_t>(n));
    else if (block)
        memset(block, 0, static_cast<size_t>(n));
    freeValue();
    kind = newKind;
    size = n;
    payload.p = block;
    if (block)
        flags |= kAnonOwned;
    return block;
}

Anon* Anon::setFloat(float x)
{
    freeValue();
    kind = kAnonFloat;
    payload.f = x;
    return this;
}

Anon* Anon::setInt(int32_t v)
{
    freeValue();
    kind = kAnonInt;
    payload.i = v;
    return this;
}

Anon* Anon::setBool(bool b)
{
    return setInt(b ? 1 : 0);
}

Anon* Anon::setDouble(double x)
{
    freeValue();
    kind = kAnonDouble;
    payload.d = x;
    return this;
}

Anon* Anon::setInt64(int64_t v)
{
    freeValue();
    kind = kAnonInt64;
    payload.i64 = v;
    return this;
}

Anon* Anon::setUInt64(uint64_t v)
{
    freeValue();
    kind = kAnonUInt64;
    payload.u64 = v;
    return this;
}

Anon* Anon::setPointer(void* p)
{
    freeValue();
    kind = kAnonPointer;
    payload.p = p;
    return this;
}

Anon* Anon::setTaggedPointer(void* p, int32_t tag)
{
    VANTU_ASSERT(tag == kAnonSubTaggedPointer || tag == kAnonSubTaggedPointer7 || tag == kAnonSubTaggedPointer11,
                 "Pointer tag %d", tag);
    setPointer(p);
    subKind = tag;
    return this;
}

Anon* Anon::setString(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    VANTU_ASSERT(length < INT32_MAX, "A text of %zu characters", length);
    if (length >= INT32_MAX)
        return nullptr;
    // The text may be this node's own.
    storeBlock(kAnonString, text, static_cast<int32_t>(length + 1));
    return this;
}

Anon* Anon::setStdString(const std::string& text)
{
    if (text.size() >= INT32_MAX)
        return this;
    const int32_t n = static_cast<int32_t>(text.size() + 1);
    char* block = static_cast<char*>(storeBlock(kAnonString, nullptr, n));
    memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    return this;
}

Anon* Anon::setBlob(const void* bytes, int32_t n)
{
    storeBlock(kAnonBlob, bytes, n);
    return this;
}

Anon* Anon::setIntArray(const int32_t* values, int32_t n)
{
    storeBlock(kAnonIntArray, values, byteCount(n, kFloatBytes));
    return this;
}

Anon* Anon::setFloats(const float* values, int32_t n)
{
    storeBlock(kAnonFloatArray, values, byteCount(n, kFloatBytes));
    return this;
}

Anon* Anon::setColor(const float* rgba)
{
    setFloats(rgba, kColorFloats);
    subKind = kAnonSubColor;
    return this;
}

Anon* Anon::setMatrix(const float* values)
{
    setFloats(values, kMatrixFloats);
    subKind = kAnonSubMatrix;
    return this;
}

Anon* Anon::setVec2(const float* values)
{
    setFloats(values, 2);
    subKind = kAnonSubVec2;
    return this;
}

Anon* Anon::setVec3(const float* values)
{
    setFloats(values, 3);
    subKind = kAnonSubVec3;
    return this;
}

Anon* Anon::setVec4(const float* values)
{
    setFloats(values, 4);
    subKind = kAnonSubVec4;
    return this;
}

Anon* Anon::replaceVec3Array(const float* values, int32_t n)
{
    storeBlock(kAnonFloatArray, values, byteCount(n, kVec3Bytes));
    subKind = kAnonSubVec3;
    return this;
}

Anon* Anon::setFloatArrayRef(float* values, int32_t n)
{
    freeValue();
    kind = kAnonFloatArray;
    size = byteCount(n, kFloatBytes);
    payload.p = values;
    return this;
}

Anon* Anon::updateFloat(float x)
{
    if (kind != kAnonFloat)
    {
        freeValue();
        kind = kAnonFloat;
    }
    payload.f = x;
    return this;
}

Anon* Anon::updateInt(int32_t v)
{
    if (kind != kAnonInt)
    {
        freeValue();
        kind = kAnonInt;
    }
    payload.i = v;
    return this;
}

Anon* Anon::updatePointer(void* p)
{
    if (kind != kAnonPointer)
    {
        freeValue();
        kind = kAnonPointer;
    }
    payload.p = p;
    return this;
}

Anon* Anon::updateUInt64(uint64_t v)
{
    if (kind != kAnonUInt64)
    {
        freeValue();
        kind = kAnonUInt64;
    }
    payload.u64 = v;
    return this;
}

Anon* Anon::setFloatArray(const float* values, int32_t n)
{
    const int32_t bytes = byteCount(n, kFloatBytes);
    if (kind == kAnonFloatArray && size == bytes && payload.p)
    {
        if (values)
            memmove(payload.p, values, static_cast<size_t>(bytes));
        else
            memset(payload.p, 0, static_cast<size_t>(bytes));
        return this;
    }
    return setFloats(values, n);
}

Anon* Anon::setVec3Array(const float* values, int32_t n)
{
    const int32_t bytes = byteCount(n, kVec3Bytes);
    if ((kind == kAnonFloatArray || subKind == kAnonSubVec3) && isHeapKind(kind) && size == bytes && payload.p)
    {
        if (values)
            memmove(payload.p, values, static_cast<size_t>(bytes));
        else
            memset(payload.p, 0, static_cast<size_t>(bytes));
        return this;
    }
    return replaceVec3Array(values, n);
}

Anon* Anon::assignText(const std::string& text)
{
    if (kind != kAnonString || text.size() >= INT32_MAX)
        return setStdString(text);
    const int32_t needed = static_cast<int32_t>(text.size() + 1);
    const int32_t keep = std::max(size, needed);
    reserve(keep);
    char* block = static_cast<char*>(payload.p);
    memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    return this;
}

Anon* Anon::reserve(int32_t n)
{
    if (!isHeapKind(kind) || (size >= n && payload.p))
        return this;
    n = std::max(n, size);
    if (n <= 0)
        return this;
    if ((flags & kAnonOwned) && payload.p)
    {
        void* grown = Vantu::sysRealloc(payload.p, static_cast<size_t>(n), __FILE__, __LINE__);
        memset(static_cast<char*>(grown) + size, 0, static_cast<size_t>(n - size));
        payload.p = grown;
    }
    else
    {
        // A borrowed block belongs to someone else: copy it into one of our own.
        void* own = allocBlock(n);
        memset(own, 0, static_cast<size_t>(n));
        if (payload.p && size > 0)
            memcpy(own, payload.p, static_cast<size_t>(size));
        payload.p = own;
        flags |= kAnonOwned;
    }
    size = n;
    return this;
}

// --- Getters --------------------------------------------------------------------------------------

std::string Anon::getStdString() const
{
    if (kind != kAnonString || !payload.p || size <= 1)
        return std::string();
    const char* text = static_cast<const char*>(payload.p);
    return std::string(text, strnlen(text, static_cast<size_t>(size - 1)));
}

Vantu::Str Anon::getStr() const
{
    const char* text = getString();
    return Vantu::Str::view(text ? text : "");
}

Vantu::Str Anon::getStrCopy() const
{
    const char* text = getString();
    return Vantu::Str(text ? text : "");
}

Vantu::vector<float> Anon::toFloatVector() const
{
    Vantu::vector<float> out;
    if ((kind != kAnonIntArray && kind != kAnonFloatArray) || !payload.p)
        return out;
    const int32_t count = size / kFloatBytes;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        if (kind == kAnonIntArray)
            out.push_back(static_cast<float>(static_cast<const int32_t*>(payload.p)[i]));
        else
            out.push_back(static_cast<const float*>(payload.p)[i]);
    }
    return out;
}

bool Anon::equals(const Anon& other) const
{
    if (name != other.name || kind != other.kind || subKind != other.subKind)
        return false;
    if (isHeapKind(kind))
    {
        if (size != other.size)
            return false;
        if (size <= 0 || payload.p == other.payload.p)
            return true;
        if (!payload.p || !other.payload.p)
            return false;
        return memcmp(payload.p, other.payload.p, static_cast<size_t>(size)) == 0;
    }
    return memcmp(&payload, &other.payload, inlineBytes(kind)) == 0;
}

// --- Text forms -----------------------------------------------------------------------------------

bool Anon::setFromText(int32_t kindToSet, const char* text)
{
    const char* t = text ? text : "";
    switch (kindToSet)
    {
    case kAnonVoid: return true;
    case kAnonFloat: setFloat(static_cast<float>(rs::strToDouble(t, 0.0))); return true;
    case kAnonInt: setInt(rs::strToInt(t, 0)); return true;
    case kAnonString: setString(t); return true;
    case kAnonInt64:
        // strtoll clamps to the range and stops at the first character that is not a digit.
        setInt64(static_cast<int64_t>(strtoll(t, nullptr, 10)));
        return true;
    case kAnonUInt64: setUInt64(static_cast<uint64_t>(strtoull(t, nullptr, 10))); return true;
    case kAnonDouble: setDouble(rs::strToDouble(t, 0.0)); return true;
    default: return false;
    }
}

bool Anon::parseValue(int32_t kindToSet, int32_t subKindToSet, const char* text)
{
    if (subKindToSet == kAnonSubBool)
    {
        setInt(rs::strToBool(text) ? 1 : 0);
        subKind = kAnonSubBool;
        return true;
    }
    return setFromText(kindToSet, text);
}

std::string Anon::toString() const
{
    char buffer[64];
    switch (kind)
    {
    case kAnonFloat: snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(payload.f)); return buffer;
    case kAnonDouble: snprintf(buffer, sizeof(buffer), "%f", payload.d); return buffer;
    case kAnonInt: snprintf(buffer, sizeof(buffer), "%" PRId32, payload.i); return buffer;
    case kAnonInt64: snprintf(buffer, sizeof(buffer), "%" PRId64, payload.i64); return buffer;
    case kAnonUInt64: snprintf(buffer, sizeof(buffer), "%" PRIu64, payload.u64); return buffer;
    case kAnonString: return getStdString();
    case kAnonIntArray:
    case kAnonFloatArray:
    case kAnonBlob:
    case kAnonPointer: return "<todo>";
    default: return std::string();
    }
}

std::string Anon::describe() const
{
    return name + " t:" + std::to_string(kind) + " tx:" + std::to_string(subKind);
}

// --- Tree operations ------------------------------------------------------------------------------

Anon* Anon::find(const char* key)
{
    if (!key)
        return nullptr;
    Anon* found = nullptr;
    walk<Anon, NodeStack>(this, [&](Anon* n) {
        if (n->name == key)
        {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

Anon* Anon::find(const std::string& key)
{
    if (name == key)
        return this;
    return find(key.c_str());
}

void Anon::dispose()
{
    if (flags & kAnonPooled)
        Pools::anon.add(this);
    else
        delete this;
}

Anon* Anon::release()
{
    Anon* a = sibling;
    Anon* b = child;
    Anon* result = a ? a : b;
    if (a && b)
    {
        if (!a->child)
            a->child = b;
        else
            insertOrdered(&a->child, b);
    }
    sibling = nullptr;
    child = nullptr;
    dispose();
    return result;
}

void Anon::freeLinked(Anon* node)
{
    // Order does not matter here, so no ordered merges: each node is unlinked and disposed.
    NodeStack stack;
    stack.push_back(node);
    while (!stack.empty())
    {
        Anon* n = stack.back();
        stack.pop_back();
        if (n->sibling)
            stack.push_back(n->sibling);
        if (n->child)
            stack.push_back(n->child);
        n->sibling = nullptr;
        n->child = nullptr;
        n->dispose();
    }
}

namespace {

// On each branch below *link the first node of that name goes; loops along siblings.
void removeNamedAt(Anon** link, const char* key)
{
    while (*link)
    {
        Anon* n = *link;
        if (n->name == key)
        {
            *link = n->release();
            return;
        }
        if (n->child)
            removeNamedAt(&n->child, key);
        link = &n->sibling;
    }
}

} // namespace

Anon* Anon::removeNamed(const char* key)
{
    if (!key)
        return this;
    Anon* head = this;
    removeNamedAt(&head, key);
    return head;
}

void Anon::mergeAfter(Anon* node, Anon* chain)
{
    if (!node || !chain)
        return;
    Anon** at = &node->sibling;
    while (chain)
    {
        Anon* next = *at;
        if (!next)
        {
            *at = chain;
            return;
        }
        if (next->name < chain->name)
        {
            at = &next->sibling;
            continue;
        }
        Anon* first = chain;
        Anon* rest = first->sibling;
        first->sibling = next;
        *at = first;
        chain = rest;
        at = &next->sibling;
    }
}

void Anon::insertOrdered(Anon** head, Anon* chain)
{
    if (!head || !chain)
        return;
    if (!*head)
    {
        *head = chain;
        return;
    }
    if (!(chain->name > (*head)->name))
    {
        // The chain's first node becomes the head; the rest goes in behind it, which keeps the
        // level ordered (behind the old head it would not be).
        Anon* rest = chain->sibling;
        chain->sibling = *head;
        *head = chain;
        mergeAfter(chain, rest);
        return;
    }
    mergeAfter(*head, chain);
}

void Anon::visit(const Callback& callback)
{
    if (!callback)
        return;
    walk<Anon, NodeStack>(this, [&](Anon* n) {
        callback(n);
        return true;
    });
}

int32_t Anon::countNodes() const
{
    int32_t count = 0;
    walk<const Anon, ConstNodeStack>(this, [&](const Anon*) {
        ++count;
        return true;
    });
    return count;
}

int32_t Anon::byteSize() const
{
    int64_t total = 0;
    walk<const Anon, ConstNodeStack>(this, [&](const Anon* n) {
        total += static_cast<int64_t>(n->size) + 8;
        return true;
    });
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

bool Anon::isOrdered() const
{
    return walk<const Anon, ConstNodeStack>(this,
                                            [](const Anon* n) { return !n->sibling || n->name < n->sibling->name; });
}

void Anon::resetForPool()
{
    Anon* hanging[2] = {sibling, child};
    sibling = nullptr;
    child = nullptr;
    freeTree(hanging[0]);
    freeTree(hanging[1]);
    freeValue();
    name.clear();
}

Anon* Anon::sampleTree()
{
    Anon* root = makeInt(1, "root");
    Anon* h0 = makeInt(66, "h0");
    Anon* h1 = makeInt(67, "h1");
    Anon* h2 = makeInt(68, "h2");
    mergeAfter(root, h1);
    mergeAfter(root, h0);
    insertOrdered(&root->child, h2);
    return root;
}

} // namespace rd

namespace rs {

bool isFractional(double x, double tolerance)
{
    const double r = std::nearbyint(x);
    return std::fabs(x - r) > std::max(std::fabs(r), std::fabs(x)) * tolerance;
}

float wrapAngle(float a)
{
    constexpr float kTwoPi = 6.2831855f;
    float r = std::fmod(a, kTwoPi);
    if (r < 0.0f)
        r += kTwoPi;
    return r;
}

float wrapAngleSigned(float a)
{
    constexpr float kTwoPi = 6.2831855f;
    constexpr float kPi = 3.1415927f;
    float r = std::fmod(a, kTwoPi);
    if (r < -kPi)
        r += kTwoPi;
    else if (r > kPi)
        r -= kTwoPi;
    return r;
}

} // namespace rs
