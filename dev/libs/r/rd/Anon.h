#pragma once
// The framework's typed, named value node. One node holds one value of a small closed set of
// kinds under a name and links to a sibling and a child, so nodes form first-child /
// next-sibling trees; named value sets (rd::Vars) are such trees. Nodes come from and go back
// to rd::Pools::anon.
//
// Heap blocks (strings, arrays, blobs) are freed only when the node allocated them itself
// (kAnonOwned); a block handed in by reference is never freed or reallocated. Every walk over a
// tree loops along sibling links and keeps its own stack for children, so long records and deep
// trees cannot overflow the call stack.

#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>

namespace rd {

enum AnonKind : int32_t
{
    kAnonVoid = 0,
    kAnonFloat = 1,
    kAnonInt = 2,
    kAnonString = 3,
    kAnonIntArray = 4,
    kAnonFloatArray = 5,
    kAnonBlob = 6,
    kAnonPointer = 7,
    kAnonInt64 = 8,
    kAnonUInt64 = 9,
    kAnonDouble = 10,
    kAnonKindCount = 11,
};

enum AnonSubKind : int32_t
{
    kAnonSubNone = 0,
    kAnonSubMatrix = 1,
    kAnonSubVec2 = 2,
    kAnonSubVec3 = 3,
    kAnonSubVec4 = 4,
    kAnonSubColor = 5,
    kAnonSubTaggedPointer = 6,
    kAnonSubTaggedPointer7 = 7,
    kAnonSubArray8 = 8,
    kAnonSubArray12 = 9,
    kAnonSubBool = 10,
    kAnonSubTaggedPointer11 = 11,
};

// flags bits.
constexpr uint32_t kAnonOwned = 1u << 0;
// The editors' expanded mark of a colour entry.
constexpr uint32_t kAnonExpanded = 1u << 1;
constexpr uint32_t kAnonPooled = 1u << 2;

// Four floats r, g, b, a: the framework colour, or any type laid out the same way.
template <class C>
concept AnonColor = requires(const C& c)
{
    {
        c.r
        } -> std::convertible_to<float>;
    {
        c.g
        } -> std::convertible_to<float>;
    {
        c.b
        } -> std::convertible_to<float>;
    {
        c.a
        } -> std::convertible_to<float>;
};

class Anon
{
public:
    using Callback = std::function<void(Anon*)>;

    // Kinds whose value lives in a heap block.
    static bool isHeapKind(int32_t kind) { return kind >= kAnonString && kind <= kAnonBlob; }

    // Creation and copies. make takes the node from rd::Pools::anon.
    static Anon* make(const char* name = nullptr);
    static Anon* makeFloat(float x, const char* name = nullptr);
    static Anon* makeInt(int32_t v, const char* name = nullptr);
    explicit Anon(const char* name = nullptr);
    // Takes the other's value and ownership; the other is left void. Name and links stay.
    Anon(Anon&& other) noexcept;
    Anon(const Anon&) = delete;
    Anon& operator=(const Anon&) = delete;
    // Frees the value, the whole sibling and child subtrees and the name.
    ~Anon();

    // A new pooled node with this name and value; an owned block is duplicated, a borrowed one
    // shared. With links the sibling and child subtrees are cloned too.
    Anon* clone(bool withLinks = false) const;
    // This node takes the other's name and value (as clone does); its own links stay.
    Anon* assign(const Anon& other);

    // Setters: each frees the value first; where data may be null the block is zero-filled.
    Anon* setFloat(float x);
    Anon* setInt(int32_t v);
    Anon* setBool(bool b);
    Anon* setDouble(double x);
    Anon* setInt64(int64_t v);
    Anon* setUInt64(uint64_t v);
    Anon* setPointer(void* p);
    // tag is kAnonSubTaggedPointer, kAnonSubTaggedPointer7 or kAnonSubTaggedPointer11.
    Anon* setTaggedPointer(void* p, int32_t tag);
    // A null text changes nothing and returns null.
    Anon* setString(const char* text);
    Anon* setStdString(const std::string& text);
    Anon* setBlob(const void* data, int32_t n);
    Anon* setIntArray(const int32_t* data, int32_t n);
    Anon* setFloats(const float* data, int32_t n);
    Anon* setColorArray(const float* data, int32_t n) { return setFloats(data, n); }
    Anon* setColor(const float* rgba);
    template <AnonColor C>
    Anon* setColor(const C& c)
    {
        const float rgba[4] = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                               static_cast<float>(c.a)};
        return setColor(rgba);
    }
    Anon* setMatrix(const float* data);
    Anon* setVec2(const float* data);
    Anon* setVec3(const float* data);
    Anon* setVec4(const float* data);
    Anon* replaceVec3Array(const float* data, int32_t n);
    // The caller's floats by address: never owned, never freed.
    Anon* setFloatArrayRef(float* data, int32_t n);

    // Setters that keep the storage when they can.
    Anon* updateFloat(float x);
    Anon* updateInt(int32_t v);
    Anon* updatePointer(void* p);
    Anon* updateUInt64(uint64_t v);
    Anon* setFloatArray(const float* data, int32_t n);
    Anon* setVec3Array(const float* data, int32_t n);
    Anon* assignText(const std::string& text);
    // Grows a heap block to n bytes (a borrowed block is copied into an owned one first).
    Anon* reserve(int32_t n);
    // Frees the value; name and links stay.
    void clearValue() { freeValue(); }
    void freeValue();

    // Getters.
    void* data() const { return isHeapKind(kind) ? payload.p : const_cast<void*>(static_cast<const void*>(&payload)); }
    void* inlineData() { return &payload; }
    float* floatRef() { return &payload.f; }
    float* floatPtr() { return floatRef(); }
    int32_t* intRef() { return &payload.i; }
    const char* getString() const { return kind == kAnonString ? static_cast<const char*>(payload.p) : nullptr; }
    void* getPointer() const { return kind == kAnonPointer ? payload.p : nullptr; }
    void* getBlob() const { return kind == kAnonBlob ? payload.p : nullptr; }
    float getFloat() const { return payload.f; }
    int32_t getInt() const { return payload.i; }
    int64_t getInt64() const { return payload.i64; }
    uint64_t getUInt64() const { return payload.u64; }
    double getDouble() const { return payload.d; }
    const float* getFloats() const { return kind == kAnonFloatArray ? static_cast<const float*>(payload.p) : nullptr; }
    const int32_t* getInts() const { return kind == kAnonIntArray ? static_cast<const int32_t*>(payload.p) : nullptr; }
    // The text of a string node (up to its first zero); empty for any other node.
    std::string getStdString() const;
    // A view over the text (empty for other kinds); valid until the node changes.
    Vantu::Str getStr() const;
    Vantu::Str getStrCopy() const;
    int32_t getCount() const { return (kind == kAnonIntArray || kind == kAnonFloatArray) ? size / 4 : size; }
    Vantu::vector<float> toFloatVector() const;
    bool hasHeapValue() const { return isHeapKind(kind) && payload.p != nullptr; }
    // Names, kinds, sub-kinds and values equal; inline values compare bit for bit.
    bool equals(const Anon& other) const;

    // Text forms.
    bool setFromText(int32_t kindToSet, const char* text);
    bool parseValue(int32_t kindToSet, int32_t subKindToSet, const char* text);
    std::string toString() const;
    std::string describe() const;

    // Tree operations.
    Anon* find(const char* key);
    Anon* find(const std::string& key);
    // Unlinks this node, gives it back (pooled) or deletes it, and returns what stands in its
    // place: the sibling, with this node's children merged into its child level, or the child.
    Anon* release();
    Anon* removeNamed(const char* key);
    static void mergeAfter(Anon* node, Anon* chain);
    static void insertOrdered(Anon** head, Anon* chain);
    void visit(const Callback& callback);
    int32_t countNodes() const;
    int32_t byteSize() const;
    bool isOrdered() const;
    void resetForPool();
    static Anon* sampleTree();
    // Frees a whole tree (the node, its siblings and its children). Most records hold one value
    // or none, and are freed without setting up a walk.
    static void freeTree(Anon* node)
    {
        if (!node)
            return;
        if (!node->sibling && !node->child)
            node->dispose();
        else
            freeLinked(node);
    }
    // The editor rows (name, value, type columns) of the entry and of the entries after it, in
    // the current table; replacement gets the chain's new first entry when that one is deleted.
    // A row that deletes its entry ends the list for the frame. Whether anything changed.
    static bool imEntry(Anon* entry, Anon*& replacement);

    uint32_t flags = 0;
    int32_t kind = kAnonVoid;
    int32_t subKind = kAnonSubNone;
    int32_t size = 0;
    union Payload
    {
        float f;
        int32_t i;
        int64_t i64;
        uint64_t u64;
        double d;
        void* p;
    } payload{};
    Anon* sibling = nullptr;
    Anon* child = nullptr;
    std::string name;

private:
    // An owned, zero-filled or copied block of n bytes for the kind; reuses an owned block of
    // the same size and kind.
    void* storeBlock(int32_t newKind, const void* bytes, int32_t n);
    void copyValueFrom(const Anon& other);
    // Hands this unlinked node back to its pool, or deletes it.
    void dispose();
    // freeTree's walk over a node with siblings or children.
    static void freeLinked(Anon* node);
};

} // namespace rd

namespace rs {

// |x - round(x)| > max(|round(x)|, |x|) * tolerance.
bool isFractional(double x, double tolerance);
// [0, 2 pi).
float wrapAngle(float a);
// [-pi, pi].
float wrapAngleSigned(float a);

} // namespace rs
