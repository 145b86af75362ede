/*
 * Moves values between memory and JSON through a JReflect visitor, whose isReading() decides the
 * direction, so one function can serve both loading and saving. The larger part handles trees of
 * Anon nodes: writeLevel stores a sibling chain as an array with child levels nested inside, while
 * readMember accepts that array form and also a form where siblings sit inside one another as
 * objects. Node sizes claimed by the JSON are cut to the data present before a block is allocated,
 * and child depth stops at kMaxAnonDepth. Begin and end calls on the visitor must stay paired,
 * because lookups go to its current value.
 */
#include "rs/Serialization.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-memory/Memory.h"
#include "r2/Tile.h"
#include "rd/Vars.h"
#include "rs/Base64.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace rs {

using rd::Anon;
using Vantu::JReflect;
using Vantu::JsonKind;
using Vantu::JsonValue;

namespace {

// Bytes per int32 or float element. Array nodes keep their size in bytes while the array functions
// count elements, so this converts between the two.
constexpr int32_t kElementBytes = 4;
constexpr int32_t kMatrixFloats = 16;
// Floats in each half of a quad: indices 0 to 11 are stored as "coo" and 12 to 23 as "col".
constexpr int32_t kQuadHalf = 12;
// Four base64 characters decode to at most three bytes, which gives readNode an upper bound for a
// blob before it decodes anything.
constexpr int32_t kBase64Group = 4;
constexpr int32_t kBase64GroupBytes = 3;

// The named member of the current value, or the current value itself without a name.
const JsonValue* memberOf(const JReflect& visitor, const char* name)
{
    const JsonValue* current = visitor.currentValue();
    if (!name || !current)
        return current;
    // FindMember may only be called on an object, so a named lookup in an array, number or string
    // counts as missing.
    if (!current->IsObject())
        return nullptr;
    const JsonValue::ConstMemberIterator it = current->FindMember(name);
    return it == current->MemberEnd() ? nullptr : &it->value;
}

JsonKind memberKind(const JReflect& visitor, const char* name)
{
    return Vantu::jsonKindOf(memberOf(visitor, name));
}

// Any JSON number, integers included (hand-edited files write 2 for 2.0).
bool readNumber(const JReflect& visitor, const char* name, double& out)
{
    const JsonValue* v = memberOf(visitor, name);
    if (!v || !v->IsNumber())
        return false;
    out = v->GetDouble();
    return true;
}

// Leaves out as it was when the member is missing, is no number or lies outside the float range,
// so callers set their default first. For example 1e39 is above FLT_MAX (about 3.4e38) and is
// ignored; casting it to float would be undefined.
void readFloat(const JReflect& visitor, const char* name, float& out)
{
    double d = 0.0;
    if (readNumber(visitor, name, d) && std::fabs(d) <= FLT_MAX)
        out = static_cast<float>(d);
}

// Reading goes through readFloat to get its integer tolerance and range check; writing uses the
// visitor directly.
void visitFloatValue(JReflect& visitor, float& value, const char* name)
{
    if (visitor.isReading())
        readFloat(visitor, name, value);
    else
        visitor.visitFloat(value, name);
}

void visitDoubleValue(JReflect& visitor, double& value, const char* name)
{
    if (visitor.isReading())
        readNumber(visitor, name, value);
    else
        visitor.visitDouble(value, name);
}

// Length of a string member, or of an array member; 0 when it is missing or of another kind.
int32_t stringLength(const JReflect& visitor, const char* name)
{
    // Capped one below INT32_MAX because readNode adds 1 for the terminator, which must not
    // overflow.
    const JsonValue* v = memberOf(visitor, name);
    return v && v->IsString() ? static_cast<int32_t>(std::min<rapidjson::SizeType>(v->GetStringLength(), INT32_MAX - 1))
                              : 0;
}

int32_t arrayLength(const JReflect& visitor, const char* name)
{
    // Capped at INT32_MAX / 4 = 536870911 elements, so that the count times kElementBytes still
    // fits an int32_t.
    const JsonValue* v = memberOf(visitor, name);
    return v && v->IsArray() ? static_cast<int32_t>(std::min<rapidjson::SizeType>(v->Size(), INT32_MAX / kElementBytes))
                             : 0;
}

// An owned zero-filled block of n bytes as the node's value.
void* prepareBlock(Anon& node, int32_t kind, int32_t subKind, int32_t n)
{
    // The old value is released before kind, size and payload are overwritten, since its release
    // depends on them. A negative n becomes 0, and size 0 allocates nothing and does not set the
    // owned flag. The zero fill matters to callers: a blob whose text fails to decode stays all
    // zero.
    node.freeValue();
    node.kind = kind;
    node.subKind = subKind;
    node.size = std::max(n, 0);
    if (node.size > 0)
    {
        node.payload.p = Vantu::sysMalloc(static_cast<size_t>(node.size), __FILE__, __LINE__);
        memset(node.payload.p, 0, static_cast<size_t>(node.size));
        node.flags |= rd::kAnonOwned;
    }
    return node.payload.p;
}

// --- Writing ----------------------------------------------------------------------------------------

void writeLevel(JReflect& visitor, Anon* node, const char* name, int32_t depth);

// Writes only the value; writeLevel has already written name, kind and byte size into the same
// object. Kinds without a case get no value member, and readNode's default branch restores their
// kind and subKind alone.
void writeValue(JReflect& visitor, Anon& n)
{
    switch (n.kind)
    {
    case rd::kAnonFloat: visitor.visitFloat(n.payload.f, "val"); break;
    case rd::kAnonInt: visitor.visitI32(n.payload.i, "val"); break;
    case rd::kAnonString:
        // A null payload leaves "val" out, although "szBytes" has already been written from
        // n.size; the reader therefore bounds its block by the text it finds as well.
        if (n.payload.p)
            visitor.visitCharBuffer(static_cast<char*>(n.payload.p), n.size, "val");
        break;
    case rd::kAnonIntArray:
        if (n.payload.p)
            serializeIntArray(visitor, static_cast<int32_t*>(n.payload.p), n.size / kElementBytes, "val");
        break;
    case rd::kAnonFloatArray:
        if (n.payload.p)
            serializeFloatArray(visitor, static_cast<float*>(n.payload.p), n.size / kElementBytes, "val");
        break;
    case rd::kAnonBlob:
    {
        std::string text = n.payload.p ? base64EncodeToString(n.payload.p, n.size) : std::string();
        // "sz" counts base64 characters, not blob bytes: a blob of 6 bytes has 8 characters, so
        // "sz" is 8 while "szBytes" is 6. decodeBlobText compares it with the text length.
        int32_t sz = static_cast<int32_t>(text.size());
        visitor.visitI32(sz, "sz");
        visitor.visitString(text, "v");
        break;
    }
    case rd::kAnonInt64: visitor.visitI64(n.payload.i64, "val"); break;
    case rd::kAnonUInt64: visitor.visitU64(n.payload.u64, "val"); break;
    case rd::kAnonDouble: visitor.visitDouble(n.payload.d, "val"); break;
    default: break;
    }
}

// One call writes one sibling chain as one array and recurses only for children, so a long chain
// costs no stack and does not count towards the depth limit.
void writeLevel(JReflect& visitor, Anon* node, const char* name, int32_t depth)
{
    // The chain is counted first because beginArray takes the length before the elements are
    // visited.
    int32_t count = 0;
    for (const Anon* n = node; n; n = n->sibling)
        ++count;
    visitor.beginArray(name, count);
    int32_t i = 0;
    for (Anon* n = node; n; n = n->sibling, ++i)
    {
        visitor.beginArrayElement(i);
        visitor.beginObject(nullptr);
        std::string nodeName = n->name;
        visitor.visitString(nodeName, "name");
        int32_t kind = n->kind;
        visitor.visitI32(kind, "type");
        // Left out when 0; readNode starts its own subKind at 0 for records without this member.
        if (n->subKind != 0)
        {
            int32_t subKind = n->subKind;
            visitor.visitI32(subKind, "typeEx");
        }
        int32_t size = n->size;
        visitor.visitI32(size, "szBytes");
        writeValue(visitor, *n);
        if (n->child)
        {
            // The same bound as in readChild, so a level written here is one the reader accepts:
            // the top level is depth 0 and the deepest is kMaxAnonDepth - 1. Beyond it neither
            // "hasChild" nor "child" is written, and the node reads back as childless.
            if (depth + 1 < kMaxAnonDepth)
            {
                bool hasChild = true;
                visitor.visitBool(hasChild, "hasChild");
                writeLevel(visitor, n->child, "child", depth + 1);
            }
            else
                traceError("A value record nests deeper than a reader takes; its deepest level is not written");
        }
        visitor.endObject(nullptr, true);
        visitor.endArrayElement();
    }
    visitor.endArray(name);
}

// --- Reading ----------------------------------------------------------------------------------------

void readMember(JReflect& visitor, Anon* node, const char* name, int32_t depth);

// The nested form holds a blob as an array of byte numbers instead of base64 text.
void readBlobBytes(JReflect& visitor, Anon& n, int32_t subKind, int32_t szBytes)
{
    // The smaller of the claimed size and the elements present: szBytes 10 with 6 elements gives a
    // 6-byte block. A negative claim counts as 0.
    const int32_t count = std::min(std::max(szBytes, 0), arrayLength(visitor, "val"));
    auto* block = static_cast<uint8_t*>(prepareBlock(n, rd::kAnonBlob, subKind, count));
    int32_t length = 0;
    visitor.beginArray("val", length);
    // Bounded by both the block and the length beginArray reported; with count 0 the loop does not
    // run, so block is not touched when nothing was allocated.
    for (int32_t i = 0; i < std::min(count, length); ++i)
    {
        visitor.beginArrayElement(i);
        visitor.visitU8(block[i], nullptr);
        visitor.endArrayElement();
    }
    visitor.endArray("val");
}

// The fields and value of one node object (the current value).
void readNode(JReflect& visitor, Anon& n, bool nested)
{
    std::string name;
    visitor.visitString(name, "name");
    n.name = name;
    int32_t kind = 0;
    int32_t subKind = 0;
    int32_t szBytes = 0;
    visitor.visitI32(kind, "type");
    visitor.visitI32(subKind, "typeEx");
    visitor.visitI32(szBytes, "szBytes");
    // Released here once for all kinds, before any case below overwrites the payload.
    n.freeValue();
    switch (kind)
    {
    case rd::kAnonFloat:
        // Set before reading because readFloat does not touch its target when "val" is missing or
        // unusable; the node then holds 0.
        n.setFloat(0.0f);
        readFloat(visitor, "val", n.payload.f);
        break;
    case rd::kAnonInt:
        n.setInt(0);
        visitor.visitI32(n.payload.i, "val");
        break;
    case rd::kAnonString:
    {
        // Room for the text the file holds and its terminator, never more than szBytes says.
        const int32_t room = std::clamp(szBytes, 1, stringLength(visitor, "val") + 1);
        // With "abc" in the file, szBytes 100 gives room 4 and szBytes 2 gives room 2. A size of 0
        // or less still yields one zero byte, so the node holds an empty string rather than no
        // block, and "val" is not read.
        char* block = static_cast<char*>(prepareBlock(n, kind, subKind, room));
        if (szBytes > 0)
            visitor.visitCharBuffer(block, room, "val");
        break;
    }
    case rd::kAnonIntArray:
    case rd::kAnonFloatArray:
    {
        // Whole elements only, and no more than the file holds: szBytes 18 allows 18 / 4 = 4
        // elements, but an array of 3 makes it 3, a block of 12 bytes.
        const int32_t count = std::min(std::max(szBytes, 0) / kElementBytes, arrayLength(visitor, "val"));
        void* block = prepareBlock(n, kind, subKind, count * kElementBytes);
        if (count > 0 && kind == rd::kAnonIntArray)
            serializeIntArray(visitor, static_cast<int32_t*>(block), count, "val");
        else if (count > 0)
            serializeFloatArray(visitor, static_cast<float*>(block), count, "val");
        break;
    }
    case rd::kAnonBlob:
        // The two layouts store blobs differently: numbers under "val" in the nested form, base64
        // text under "v" with its length in "sz" in the array form.
        if (nested)
        {
            readBlobBytes(visitor, n, subKind, szBytes);
            break;
        }
        else
        {
            int32_t sz = 0;
            std::string text;
            visitor.visitI32(sz, "sz");
            visitor.visitString(text, "v");
            // Text of 8 characters can fill at most 8 / 4 * 3 = 6 bytes, so a record claiming
            // szBytes 1000 gets a 6-byte block. The arithmetic is 64-bit, and the clamp to szBytes
            // brings the result back into int32_t range.
            const int64_t most = static_cast<int64_t>(text.size()) / kBase64Group * kBase64GroupBytes;
            prepareBlock(n, kind, subKind, static_cast<int32_t>(std::clamp<int64_t>(szBytes, 0, most)));
            // Needs the block made just before, as it checks the node's kind, payload and size.
            // Its result can be ignored here: on failure the block keeps its zeros.
            decodeBlobText(n, sz, text);
        }
        break;
    case rd::kAnonInt64:
        n.setInt64(0);
        visitor.visitI64(n.payload.i64, "val");
        break;
    case rd::kAnonUInt64:
        n.setUInt64(0);
        visitor.visitU64(n.payload.u64, "val");
        break;
    case rd::kAnonDouble:
        n.kind = kind;
        n.subKind = subKind;
        visitDoubleValue(visitor, n.payload.d, "val");
        break;
    // An unknown kind number from the file is kept without a value, so the node stays in its place
    // in the tree.
    default:
        // Void, pointers (which read back null) and kinds this build does not know.
        n.kind = kind;
        n.subKind = subKind;
        break;
    }
}

// Reads the child level of n when the current object says it has one.
void readChild(JReflect& visitor, Anon& n, int32_t depth)
{
    bool hasChild = false;
    visitor.visitBool(hasChild, "hasChild");
    if (!hasChild)
        return;
    // Children deeper than the limit are reported and dropped, while the nodes above them are
    // kept. This bounds the recursion between readMember, the two form readers and readChild.
    if (depth + 1 >= kMaxAnonDepth)
    {
        traceError("A value record nests too deep; its deeper levels are left out");
        return;
    }
    // Attached to the tree before it is filled, so the parent already holds it. If "hasChild" is
    // true but "child" is missing, readMember returns at once and the new node stays blank.
    n.child = Anon::make();
    readMember(visitor, n.child, "child", depth + 1);
}

// The first element fills the caller's node and later ones are appended as siblings: three
// elements use node and create two more. An empty array adds nothing. Depth is passed on unchanged
// because siblings share a level.
void readArrayForm(JReflect& visitor, Anon* node, const char* name, int32_t depth)
{
    int32_t count = 0;
    if (visitor.beginArray(name, count))
    {
        Anon* n = node;
        for (int32_t i = 0; i < count; ++i)
        {
            visitor.beginArrayElement(i);
            visitor.beginObject(nullptr);
            readNode(visitor, *n, false);
            readChild(visitor, *n, depth);
            // A sibling is made only when another element follows, so the chain does not end in a
            // blank node.
            if (i < count - 1)
            {
                n->sibling = Anon::make();
                n = n->sibling;
            }
            visitor.endObject(nullptr, true);
            visitor.endArrayElement();
        }
    }
    visitor.endArray(name);
}

void readNestedForm(JReflect& visitor, Anon* node, const char* name, int32_t depth)
{
    // Siblings are walked in a loop, each one object deeper; the objects are left at the end.
    std::vector<const char*> entered;
    Anon* n = node;
    const char* member = name;
    while (true)
    {
        // Without a name the first node is the current value itself and no object is opened. Only
        // objects opened here go into entered, so the closing loop matches them exactly.
        if (member)
        {
            visitor.beginObject(member);
            entered.push_back(member);
        }
        readNode(visitor, *n, true);
        // The child has to be read before the loop enters "sibling": both are members of this
        // node's object, and entering the sibling changes where lookups go.
        readChild(visitor, *n, depth);
        bool hasSibling = false;
        visitor.visitBool(hasSibling, "hasSibling");
        if (!hasSibling)
            break;
        n->sibling = Anon::make();
        // Decides how the chain goes on. With the member missing, the sibling just made stays
        // blank and ends the chain; an array holds all the remaining siblings in the array form,
        // so the loop stops after it; otherwise the next round enters one object deeper.
        const JsonKind kind = memberKind(visitor, "sibling");
        if (kind == JsonKind::Missing)
            break;
        if (kind == JsonKind::Array)
        {
            readArrayForm(visitor, n->sibling, "sibling", depth);
            break;
        }
        n = n->sibling;
        member = "sibling";
    }
    // Closes innermost first. Three siblings under "head" open head, sibling, sibling and are
    // closed as sibling, sibling, head. The test decrements after comparing, so the unsigned index
    // is not used below 0.
    for (size_t i = entered.size(); i-- > 0;)
        visitor.endObject(entered[i], true);
}

void readMember(JReflect& visitor, Anon* node, const char* name, int32_t depth)
{
    const JsonKind kind = memberKind(visitor, name);
    // An absent member leaves the node and its whole tree as they were; clearing starts only once
    // there is something to read.
    if (kind == JsonKind::Missing)
        return;
    // Reading replaces what the node held and what hung off it.
    Anon::freeTree(node->sibling);
    Anon::freeTree(node->child);
    node->sibling = nullptr;
    node->child = nullptr;
    node->freeValue();
    // Chosen by the JSON itself, not by a version number, so both layouts can be mixed within one
    // tree.
    if (kind == JsonKind::Array)
        readArrayForm(visitor, node, name, depth);
    else
        readNestedForm(visitor, node, name, depth);
}

// Shared by the int and float arrays in both directions; values must have room for count elements.
// Reading takes the smaller of count and the file's length: 20 stored values into room for 16 read
// 16, and 3 stored values leave the last 13 untouched.
template <class T, class Visit>
void serializeArray(JReflect& visitor, T* values, int32_t count, const char* name, Visit visit)
{
    if (!values || count < 0)
        return;
    int32_t length = count;
    const bool reading = visitor.isReading();
    if (visitor.beginArray(name, length))
    {
        const int32_t n = reading ? std::min(count, length) : count;
        bool allDefault = true;
        for (int32_t i = 0; i < n; ++i)
        {
            visitor.beginArrayElement(i);
            visit(values[i]);
            // endArrayElement stands first in the expression so that it runs for every element;
            // with allDefault first, the short circuit would skip the call and leave an element
            // open.
            allDefault = visitor.endArrayElement() && allDefault;
        }
        visitor.endArray(name);
        // When writing, an array is taken out again if endArrayElement returned true for all its
        // elements. This has to follow endArray, needs a name to remove, and leaves an empty array
        // in place.
        if (!reading && n > 0 && allDefault && name)
            visitor.removeMember(name);
        return;
    }
    // endArray is called even when beginArray returned false; readArrayForm pairs them in the same
    // way.
    visitor.endArray(name);
}

} // namespace

// --- Entry points -----------------------------------------------------------------------------------

void serializeAnon(JReflect& visitor, Anon* node, const char* name)
{
    // Both directions start at depth 0, which makes the limits in writeLevel and readChild agree.
    if (!node)
        return;
    if (visitor.isReading())
        readMember(visitor, node, name, 0);
    else
        writeLevel(visitor, node, name, 0);
}

// Fills a blob node that already has its block, and returns true only if the whole text decoded
// and fitted. It does not allocate or resize that block.
bool decodeBlobText(Anon& node, int32_t sz, const std::string& text)
{
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    // sz is the character count stored beside the text. A text longer than that is refused, as 8
    // characters with sz 4; a larger sz is accepted. A negative sz always fails, since length is
    // at least 0.
    if (sz < length)
    {
        trace("ahem?");
        return false;
    }
    if (length == 0 || node.kind != rd::kAnonBlob || !node.payload.p)
        return false;
    const int32_t decoded = base64DecodedLength(text.data(), length);
    // A result smaller than the node's size is accepted and leaves the remaining bytes as they
    // were; a larger one would overrun the block.
    if (decoded <= 0 || decoded > node.size)
        return false;
    // Decoded aside first: a text that proves invalid half-way leaves the blob zero.
    std::vector<uint8_t> bytes(static_cast<size_t>(decoded));
    if (base64Decode(text.data(), length, bytes.data(), decoded) != decoded)
        return false;
    memcpy(node.payload.p, bytes.data(), bytes.size());
    return true;
}

void serializeVars(JReflect& visitor, rd::Vars& vars, const char* name)
{
    vars.serialize(visitor, name);
}

// A null pointer is skipped in both directions, so no member is written for it.
void serializeVars(JReflect& visitor, rd::Vars* vars, const char* name)
{
    if (vars)
        vars->serialize(visitor, name);
}

// Without a name the four fields go straight into the object already open, which lets a caller
// embed them beside its own members.
void serializeColorFloats(JReflect& visitor, float& r, float& g, float& b, float& a, const char* name)
{
    if (name)
        visitor.beginObject(name);
    visitor.visitFloat(r, "r");
    visitor.visitFloat(g, "g");
    visitor.visitFloat(b, "b");
    visitor.visitFloat(a, "a");
    if (name)
        visitor.endObject(name, true);
}

// Calls beginObject whatever the name is, unlike the color, Vector3s and Vector4 functions, which
// skip it for a null name. Making them alike would change the JSON layout for unnamed calls.
void serializeVector3(JReflect& visitor, float& x, float& y, float& z, const char* name)
{
    visitor.beginObject(name);
    visitor.visitFloat(x, "x");
    visitor.visitFloat(y, "y");
    visitor.visitFloat(z, "z");
    visitor.endObject(name, true);
}

// Passes the components by reference, so reading writes straight into v and both overloads share
// one layout.
void serializeVector3(JReflect& visitor, Vantu::Vector3& v, const char* name)
{
    serializeVector3(visitor, v.x, v.y, v.z, name);
}

void serializeVector3i(JReflect& visitor, int32_t& x, int32_t& y, int32_t& z, const char* name)
{
    visitor.beginObject(name);
    visitor.visitI32(x, "x");
    visitor.visitI32(y, "y");
    visitor.visitI32(z, "z");
    visitor.endObject(name, true);
}

void serializeVector3i(JReflect& visitor, Vantu::Vector3i& v, const char* name)
{
    serializeVector3i(visitor, v.x, v.y, v.z, name);
}

void serializeVector3s(JReflect& visitor, int16_t& x, int16_t& y, int16_t& z, const char* name)
{
    if (name)
        visitor.beginObject(name);
    visitor.visitI16(x, "x");
    visitor.visitI16(y, "y");
    visitor.visitI16(z, "z");
    if (name)
        visitor.endObject(name, true);
}

void serializeVector4(JReflect& visitor, float& x, float& y, float& z, float& w, const char* name)
{
    if (name)
        visitor.beginObject(name);
    visitor.visitFloat(x, "x");
    visitor.visitFloat(y, "y");
    visitor.visitFloat(z, "z");
    visitor.visitFloat(w, "w");
    if (name)
        visitor.endObject(name, true);
}

void serializeVector4(JReflect& visitor, Vantu::Vector4& v, const char* name)
{
    serializeVector4(visitor, v.x, v.y, v.z, v.w, name);
}

// values must point to 16 floats. With null the array step does nothing, but the enclosing object
// is still opened and closed.
void serializeMatrix(JReflect& visitor, float* values, const char* name)
{
    visitor.beginObject(name);
    serializeFloatArray(visitor, values, kMatrixFloats, "values");
    visitor.endObject(name, true);
}

void serializeQuad(JReflect& visitor, float* values, const char* name)
{
    if (!values)
        return;
    if (name)
        visitor.beginObject(name);
    serializeFloatArray(visitor, values, kQuadHalf, "coo");
    serializeFloatArray(visitor, values + kQuadHalf, kQuadHalf, "col");
    if (name)
        visitor.endObject(name, true);
}

// Works on at least 10 floats: 0 to 2 are "pos", 4 to 7 "col" and 8 to 9 "uv". Index 3 is not
// stored, so reading leaves it unchanged.
void serializeVertex(JReflect& visitor, float* values, const char* name)
{
    if (!values)
        return;
    if (name)
        visitor.beginObject(name);
    serializeFloatArray(visitor, values, 3, "pos");
    serializeFloatArray(visitor, values + 8, 2, "uv");
    serializeFloatArray(visitor, values + 4, 4, "col");
    if (name)
        visitor.endObject(name, true);
}

void serializeIntArray(JReflect& visitor, int32_t* values, int32_t count, const char* name)
{
    // The null name makes the visitor work on the current array element instead of a named member.
    serializeArray(visitor, values, count, name, [&](int32_t& v) { visitor.visitI32(v, nullptr); });
}

void serializeFloatArray(JReflect& visitor, float* values, int32_t count, const char* name)
{
    // Uses visitFloatValue so that an element written as 2 reads as 2.0; an element that is no
    // number or is out of range keeps the value already in its slot.
    serializeArray(visitor, values, count, name, [&](float& v) { visitFloatValue(visitor, v, nullptr); });
}

void serializeStr(JReflect& visitor, Vantu::Str& text, const char* name)
{
    if (visitor.isReading())
    {
        // Goes through a std::string because the visitor works on that type. The text is set
        // afterwards in any case, so if read is still empty the old text is replaced by an empty
        // one.
        std::string read;
        visitor.visitString(read, name);
        text.set(read.c_str());
        return;
    }
    std::string written = text.c_str();
    visitor.visitString(written, name);
}

void serializeTile(JReflect& visitor, r2::Tile* tile, const char* name)
{
    if (!tile)
        return;
    if (name)
        visitor.beginObject(name);
    // The texture's name is only written. Reading does not look at "rscName" and leaves
    // tile->texture alone.
    if (tile->texture && !visitor.isReading())
    {
        std::string resourceName = tile->texture->getResourceName();
        visitor.visitString(resourceName, "rscName");
    }
    // These two bits belong to the tile in memory, not to the saved record. They are written with
    // the rest, but on reading the file's copies are masked off and the tile's own kept: a tile
    // without OwnsTexture does not gain it from a file that has it set.
    constexpr uint32_t kKeptFlags = r2::Tile::OwnsTexture | r2::Tile::FromPool;
    // The word is written as signed, so flags 0x80000001 appear in the file as -2147483647; the
    // cast back below restores the same bits.
    int32_t signedFlags = static_cast<int32_t>(tile->flags);
    visitor.visitI32(signedFlags, "flags");
    if (visitor.isReading())
    {
        // Older files hold the word unsigned, so values with the top bit set are above the
        // signed range; a value the signed read already took reads the same here.
        uint32_t flags = static_cast<uint32_t>(signedFlags);
        visitor.visitU32(flags, "flags");
        tile->flags = (flags & ~kKeptFlags) | (tile->flags & kKeptFlags);
    }
    visitor.visitDouble(tile->dx, "dx");
    visitor.visitDouble(tile->dy, "dy");
    visitor.visitDouble(tile->x, "x");
    visitor.visitDouble(tile->y, "y");
    visitor.visitDouble(tile->width, "width");
    visitor.visitDouble(tile->height, "height");
    visitor.visitDouble(tile->u1, "u1");
    visitor.visitDouble(tile->v1, "v1");
    visitor.visitDouble(tile->u2, "u2");
    visitor.visitDouble(tile->v2, "v2");
    if (name)
        visitor.endObject(name, true);
}

} // namespace rs

namespace rd {

void Vars::serialize(Vantu::JReflect& visitor, const char* name)
{
    const bool reading = visitor.isReading();
    // Cleared before anything is looked up, so a record without data leaves the variables empty
    // instead of keeping old ones.
    if (reading)
        clear();
    bool entered = false;
    // When reading, a name that is missing or is not an object is not entered, and "hasData" and
    // "head" are then looked up in the current object. entered records the choice so that
    // endObject is called only after a matching beginObject.
    if (name && (!reading || visitor.getMemberKind(name) == Vantu::JsonKind::Object))
    {
        visitor.beginObject(name);
        entered = true;
    }
    bool hasData = head != nullptr;
    visitor.visitBool(hasData, "hasData");
    if (hasData)
    {
        // serializeAnon does nothing for a null node, so a first node is created for it to fill;
        // its empty name is replaced when readNode reads the stored one.
        if (reading)
            getOrCreate("");
        rs::serializeAnon(visitor, head, "head");
    }
    if (entered)
        visitor.endObject(name, true);
}

} // namespace rd
