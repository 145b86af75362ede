/*
 * Keeps a record of named, typed values as a tree of Anon nodes that the record owns through head.
 * Getters look an entry up by key and convert or reject it by its kind; setters find or create the
 * entry and let the node store the value. Bulk operations clone what they take from another
 * record, remove the entries it replaces and merge the clones in, in that order, because a source
 * node may belong to this very record. Tags are one comma-separated text entry, and the editor at
 * the end draws the record with ImGui.
 */
#include "rd/Vars.h"

#include "rs/StringUtils.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rd {

namespace {

constexpr const char* kTagsKey = "_tags";
constexpr const char* kLegacyTagsKey = "tags";
constexpr int32_t kFloatBytes = 4;
// Four floats of four bytes each.
constexpr int32_t kColorBytes = 16;

// The shared empty entry of getOrEmpty; never pooled, never freed.
Anon* sharedEmpty()
{
    static Anon* const empty = new Anon();
    return empty;
}

// NaN gives 0. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int32_t roundToInt(double x)
{
    if (std::isnan(x))
        return 0;
    // Ties to even, as the current rounding mode; clamped, where the conversion would be undefined.
    const double r = std::nearbyint(x);
    if (r >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (r <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Skips blanks before the element only, so the second part of "red, blue" still matches "blue".
// The cast to unsigned char keeps bytes above 0x7F from turning negative.
bool sameListElement(const std::string& element, const char* tag)
{
    size_t at = 0;
    while (at < element.size() && rs::isBlank(static_cast<unsigned char>(element[at])))
        ++at;
    return rs::strEqualsNoCase(element.c_str() + at, tag);
}

} // namespace

// --- Life and copies ------------------------------------------------------------------------------

Vars::Vars(const Vars& other)
{
    if (other.head)
        head = other.head->clone(true);
}

// Assigning a record to itself is harmless: copyFrom returns before anything is freed.
Vars& Vars::operator=(const Vars& other)
{
    copyFrom(other);
    return *this;
}

// Frees this record's own tree, then takes over the other's. Emptying other.head leaves the tree
// with one owner; without the self check, clear would free the tree about to be kept.
Vars& Vars::operator=(Vars&& other) noexcept
{
    if (&other != this)
    {
        clear();
        head = other.head;
        other.head = nullptr;
    }
    return *this;
}

// Replaces the whole content and returns the new head, null when other is empty. Node pointers
// taken from this record earlier are no longer valid afterwards.
Anon* Vars::copyFrom(const Vars& other)
{
    if (&other == this)
        return head;
    assignTree(other.head);
    return head;
}

// A null node leaves the record empty.
void Vars::assignTree(const Anon* node)
{
    // Copied before the old tree goes: the node may belong to it.
    Anon* copy = node ? node->clone(true) : nullptr;
    clear();
    head = copy;
}

// The head is dropped before the tree is freed, so the record already reads as empty while that
// runs.
void Vars::clear()
{
    Anon* tree = head;
    head = nullptr;
    Anon::freeTree(tree);
}

// --- Lookup -----------------------------------------------------------------------------------------

Anon* Vars::getOrEmpty(const char* key) const
{
    // A miss returns one node shared by all records, so callers must only read the result: a value
    // written to it would show up in every later miss. Only a null key gives null.
    if (!key)
        return nullptr;
    Anon* found = get(key);
    return found ? found : sharedEmpty();
}

// The path the setters take to their entry: an existing node is reused in place, otherwise an
// empty one is made under the key. addAnon returns the head and not the node it added, which is
// why the node is returned from here.
Anon* Vars::getOrCreate(const char* key)
{
    if (!key)
        return nullptr;
    if (Anon* found = get(key))
        return found;
    Anon* node = Anon::make(key);
    addAnon(node);
    return node;
}

// Collects the entries whose name starts with text, ignoring case. The pointers lead into this
// record's tree, so they last only until those entries are removed or the record is cleared.
Vantu::vector<Anon*> Vars::findAll(const char* text) const
{
    Vantu::vector<Anon*> out;
    if (!head || !text)
        return out;
    head->visit([&](Anon* n) {
        if (rs::strStartsWithNoCase(n->name.c_str(), text))
            out.push_back(n);
    });
    return out;
}

// Tests the head, then follows two straight chains from it: child links first, sibling links
// second. Nodes hanging off other branches are not looked at, unlike in findAll, which visits the
// tree. The first match wins.
Anon* Vars::findContaining(const char* text) const
{
    if (!head || !text)
        return nullptr;
    if (rs::strContainsNoCase(head->name.c_str(), text))
        return head;
    for (Anon* n = head->child; n; n = n->child)
    {
        if (rs::strContainsNoCase(n->name.c_str(), text))
            return n;
    }
    for (Anon* n = head->sibling; n; n = n->sibling)
    {
        if (rs::strContainsNoCase(n->name.c_str(), text))
            return n;
    }
    return nullptr;
}

void Vars::visit(const Anon::Callback& callback)
{
    if (head)
        head->visit(callback);
}

// Wraps the callback so that it receives const nodes; an empty callback is skipped.
void Vars::visitConst(const std::function<void(const Anon*)>& callback) const
{
    if (head && callback)
        head->visit([&](Anon* n) { callback(n); });
}

// --- Typed getters --------------------------------------------------------------------------------

Anon* Vars::findTyped(const char* key, int32_t kind) const
{
    // An entry of another kind counts as a miss, so the callers' default covers both cases.
    Anon* found = get(key);
    return found && found->kind == kind ? found : nullptr;
}

// Converts between the three numeric kinds listed; text, 64-bit integers and the rest give def.
// Large ints lose precision: 16777217 comes back as 16777216.
float Vars::getFloat(const char* key, float def) const
{
    const Anon* a = get(key);
    if (!a)
        return def;
    switch (a->kind)
    {
    case kAnonFloat: return a->payload.f;
    case kAnonInt: return static_cast<float>(a->payload.i);
    case kAnonDouble: return static_cast<float>(a->payload.d);
    default: return def;
    }
}

double Vars::getDouble(const char* key, double def) const
{
    const Anon* a = get(key);
    if (!a)
        return def;
    switch (a->kind)
    {
    case kAnonFloat: return a->payload.f;
    case kAnonInt: return a->payload.i;
    case kAnonDouble: return a->payload.d;
    default: return def;
    }
}

// Floats are rounded, not truncated, through roundToInt. A 64-bit entry keeps its low 32 bits, so
// 0x100000001 reads as 1. An entry of the double kind is not converted and gives def.
int32_t Vars::getInt(const char* key, int32_t def) const
{
    const Anon* a = get(key);
    if (!a)
        return def;
    switch (a->kind)
    {
    case kAnonFloat: return roundToInt(a->payload.f);
    case kAnonInt: return a->payload.i;
    case kAnonInt64: return static_cast<int32_t>(static_cast<uint32_t>(a->payload.u64));
    default: return def;
    }
}

// Reads the same 32 bits as unsigned: a stored -1 comes back as 4294967295.
uint32_t Vars::getUInt(const char* key, uint32_t def) const
{
    const Anon* a = findTyped(key, kAnonInt);
    return a ? static_cast<uint32_t>(a->payload.i) : def;
}

uint64_t Vars::getUInt64(const char* key, uint64_t def) const
{
    const Anon* a = findTyped(key, kAnonUInt64);
    return a ? a->payload.u64 : def;
}

// Text counts only when it spells true or false, in either case; other text gives def. For an int
// only the low byte decides, so 1 is true and 256 is false.
bool Vars::getBool(const char* key, bool def) const
{
    const Anon* a = get(key);
    if (!a)
        return def;
    if (a->kind == kAnonString)
    {
        const char* text = a->getString();
        if (rs::strEqualsNoCase(text, "true"))
            return true;
        if (rs::strEqualsNoCase(text, "false"))
            return false;
        return def;
    }
    if (a->kind == kAnonInt)
        return (static_cast<uint32_t>(a->payload.i) & 0xFFu) != 0;
    return def;
}

// The result is never null. The default stands for a missing key only: an entry that has no text
// gives an empty string, not def.
const char* Vars::getString(const char* key, const char* def) const
{
    const Anon* a = get(key);
    if (!a)
        return def ? def : "";
    const char* text = a->getString();
    return text ? text : "";
}

Vantu::Str Vars::getStr(const char* key) const
{
    const Anon* a = get(key);
    return a ? a->getStr() : Vantu::Str::view("");
}

// A pointer entry that lacks the tagged sub-kind gives def, so the caller never receives an
// untagged pointer from here.
void* Vars::getTaggedPointer(const char* key, void* def) const
{
    const Anon* a = findTyped(key, kAnonPointer);
    return a && a->subKind == kAnonSubTaggedPointer ? a->payload.p : def;
}

// Relies on the order of the kind constants: those from kAnonString to kAnonPointer are taken to
// hold a pointer in the payload. A kind added inside that range becomes readable here as well.
void* Vars::getData(const char* key, void* def) const
{
    const Anon* a = get(key);
    return a && a->kind >= kAnonString && a->kind <= kAnonPointer ? a->payload.p : def;
}

// Needs at least 16 bytes and copies the first four floats of a longer array. On false, rgba is
// left untouched.
bool Vars::getColorFloats(const char* key, float* rgba) const
{
    const Anon* a = findTyped(key, kAnonFloatArray);
    if (!a || !a->payload.p || a->size < kColorBytes)
        return false;
    memcpy(rgba, a->payload.p, kColorBytes);
    return true;
}

// Accepts an entry by its kind or by its sub-kind, then checks that it is long enough: three
// floats need 12 bytes, and a longer block passes too. The result points into the entry, so it
// must be read before the entry is changed or removed.
const float* Vars::vectorFloats(const char* key, int32_t subKind, int32_t count) const
{
    const Anon* a = get(key);
    if (!a || !(a->kind == kAnonFloatArray || a->subKind == subKind))
        return nullptr;
    // Only a heap block is read: an inline value (an int tagged as a vector) has none.
    if (!a->hasHeapValue() || a->size < count * kFloatBytes)
        return nullptr;
    return static_cast<const float*>(a->payload.p);
}

// The integer counterpart of vectorFloats; kFloatBytes serves here too because an int32_t also
// takes four bytes.
const int32_t* Vars::vectorInts(const char* key, int32_t subKind, int32_t count) const
{
    const Anon* a = get(key);
    if (!a || !(a->kind == kAnonIntArray || a->subKind == subKind))
        return nullptr;
    if (!a->hasHeapValue() || a->size < count * kFloatBytes)
        return nullptr;
    return static_cast<const int32_t*>(a->payload.p);
}

std::optional<Vantu::Vector2> Vars::getVec2(const char* key) const
{
    const float* f = vectorFloats(key, kAnonSubVec2, 2);
    if (!f)
        return std::nullopt;
    return Vantu::Vector2{f[0], f[1]};
}

std::optional<Vantu::Vector2i> Vars::getVec2i(const char* key) const
{
    const int32_t* v = vectorInts(key, kAnonSubVec2, 2);
    if (!v)
        return std::nullopt;
    return Vantu::Vector2i{v[0], v[1]};
}

std::optional<Vantu::Vector3> Vars::getVec3(const char* key) const
{
    const float* f = vectorFloats(key, kAnonSubVec3, 3);
    if (!f)
        return std::nullopt;
    return Vantu::Vector3{f[0], f[1], f[2]};
}

Vantu::Vector3 Vars::getVec3Or(const char* key, const Vantu::Vector3& def) const
{
    return getVec3(key).value_or(def);
}

Vantu::Vector4 Vars::getVec4(const char* key, const Vantu::Vector4& def) const
{
    return getVec4Opt(key).value_or(def);
}

std::optional<Vantu::Vector4> Vars::getVec4Opt(const char* key) const
{
    const float* f = vectorFloats(key, kAnonSubVec4, 4);
    if (!f)
        return std::nullopt;
    Vantu::Vector4 v;
    v.x = f[0];
    v.y = f[1];
    v.z = f[2];
    v.w = f[3];
    return v;
}

std::optional<std::array<int32_t, 4>> Vars::getVec4i(const char* key) const
{
    const int32_t* v = vectorInts(key, kAnonSubVec4, 4);
    if (!v)
        return std::nullopt;
    return std::array<int32_t, 4>{v[0], v[1], v[2], v[3]};
}

// Appends to out without clearing it. The result says only that the key exists: an entry of
// another kind returns true and adds nothing. Bytes short of a whole float are dropped, so 10
// bytes give 2 values.
bool Vars::getFloatArray(const char* key, std::vector<float>& out) const
{
    const Anon* a = get(key);
    if (!a)
        return false;
    if (a->kind == kAnonFloatArray && a->payload.p)
    {
        const float* f = static_cast<const float*>(a->payload.p);
        out.insert(out.end(), f, f + a->size / kFloatBytes);
    }
    return true;
}

// The engine's vector is a different type, so the values pass through a standard one first; they
// are appended here too.
bool Vars::getFloatArray(const char* key, Vantu::vector<float>& out) const
{
    std::vector<float> values;
    const bool found = getFloatArray(key, values);
    out.insert(out.end(), values.begin(), values.end());
    return found;
}

// Copies at most capacity bytes but reports the full stored size, which lets a caller notice a
// short buffer: with 100 bytes stored and a capacity of 64, 64 are copied and count becomes 100. A
// negative capacity copies nothing. An entry of another kind returns true and leaves buffer and
// count alone.
bool Vars::getBlob(const char* key, void* buffer, int32_t capacity, int32_t* count) const
{
    const Anon* a = get(key);
    if (!a)
        return false;
    if (a->kind == kAnonBlob)
    {
        const int32_t n = std::min(a->size, std::max(capacity, 0));
        if (buffer && a->payload.p && n > 0)
            memcpy(buffer, a->payload.p, static_cast<size_t>(n));
        if (count)
            *count = a->size;
    }
    return true;
}

// Gives a view into the entry's own block, not a copy, so it lasts only as long as that value
// does. The count is in whole elements: 20 bytes of 8-byte elements make 2.
std::optional<Vars::ArrayView> Vars::elementArray(const char* key, int32_t subKind, int32_t elementBytes) const
{
    const Anon* a = get(key);
    if (!a || !(a->kind == kAnonBlob || a->subKind == subKind) || !a->hasHeapValue())
        return std::nullopt;
    return ArrayView{a->payload.p, a->size / elementBytes};
}

std::optional<Vars::ArrayView> Vars::getArray8(const char* key) const
{
    return elementArray(key, kAnonSubArray8, 8);
}

std::optional<Vars::ArrayView> Vars::getArray12(const char* key) const
{
    return elementArray(key, kAnonSubArray12, 12);
}

// --- Setters ----------------------------------------------------------------------------------------

Anon* Vars::setInt(const char* key, int32_t v)
{
    // As in the setters below, a null key creates nothing and gives null. An existing entry is
    // overwritten in place and keeps its node.
    Anon* a = getOrCreate(key);
    return a ? a->setInt(v) : nullptr;
}

Anon* Vars::setFloat(const char* key, float x)
{
    Anon* a = getOrCreate(key);
    return a ? a->setFloat(x) : nullptr;
}

Anon* Vars::setDouble(const char* key, double x)
{
    Anon* a = getOrCreate(key);
    return a ? a->setDouble(x) : nullptr;
}

Anon* Vars::setBool(const char* key, bool b)
{
    Anon* a = getOrCreate(key);
    return a ? a->setBool(b) : nullptr;
}

Anon* Vars::setUInt64(const char* key, uint64_t v)
{
    Anon* a = getOrCreate(key);
    return a ? a->setUInt64(v) : nullptr;
}

// Null text is refused before getOrCreate, so a rejected call leaves no empty entry behind.
Anon* Vars::setString(const char* key, const char* text)
{
    if (!text)
        return nullptr;
    Anon* a = getOrCreate(key);
    return a ? a->setString(text) : nullptr;
}

Anon* Vars::setStdString(const char* key, const std::string& text)
{
    Anon* a = getOrCreate(key);
    return a ? a->setStdString(text) : nullptr;
}

Anon* Vars::setColorFloats(const char* key, const float* rgba)
{
    Anon* a = getOrCreate(key);
    return a ? a->setColor(rgba) : nullptr;
}

Anon* Vars::setVec2(const char* key, float x, float y)
{
    Anon* a = getOrCreate(key);
    const float v[2] = {x, y};
    return a ? a->setVec2(v) : nullptr;
}

// Stored as an array holding a single vector.
Anon* Vars::setVec3(const char* key, const Vantu::Vector3& v)
{
    Anon* a = getOrCreate(key);
    const float f[3] = {v.x, v.y, v.z};
    return a ? a->replaceVec3Array(f, 1) : nullptr;
}

Anon* Vars::setVec4(const char* key, float x, float y, float z, float w)
{
    Anon* a = getOrCreate(key);
    const float v[4] = {x, y, z, w};
    return a ? a->setVec4(v) : nullptr;
}

Anon* Vars::setVec2i(const char* key, int32_t x, int32_t y)
{
    Anon* a = getOrCreate(key);
    const int32_t v[2] = {x, y};
    if (!a)
        return nullptr;
    a->setIntArray(v, 2);
    // Marks the two ints as a vector, so that they can be told from a plain int array.
    a->subKind = kAnonSubVec2;
    return a;
}

Anon* Vars::setVec4i(const char* key, int32_t x, int32_t y, int32_t z, int32_t w)
{
    Anon* a = getOrCreate(key);
    const int32_t v[4] = {x, y, z, w};
    if (!a)
        return nullptr;
    a->setIntArray(v, 4);
    a->subKind = kAnonSubVec4;
    return a;
}

Anon* Vars::setFloatArray(const char* key, const float* values, int32_t count)
{
    Anon* a = getOrCreate(key);
    return a ? a->setFloats(values, count) : nullptr;
}

Anon* Vars::setIntArray(const char* key, const int32_t* values, int32_t count)
{
    Anon* a = getOrCreate(key);
    return a ? a->setIntArray(values, count) : nullptr;
}

Anon* Vars::setBlob(const char* key, const void* bytes, int32_t count)
{
    Anon* a = getOrCreate(key);
    return a ? a->setBlob(bytes, count) : nullptr;
}

// Takes a count of elements and stores bytes: 3 elements become 24 bytes, which getArray8 divides
// back to 3.
Anon* Vars::setArray8(const char* key, const void* elements, int32_t count)
{
    Anon* a = getOrCreate(key);
    if (!a)
        return nullptr;
    // The size must fit an int32_t, so counts above 268435455, like zero and negative ones, store
    // an empty blob.
    a->setBlob(elements, count > 0 && count <= INT32_MAX / 8 ? count * 8 : 0);
    a->subKind = kAnonSubArray8;
    return a;
}

Anon* Vars::setArray12(const char* key, const void* elements, int32_t count)
{
    Anon* a = getOrCreate(key);
    if (!a)
        return nullptr;
    // The same guard for 12-byte elements, where the largest count is 178956970.
    a->setBlob(elements, count > 0 && count <= INT32_MAX / 12 ? count * 12 : 0);
    a->subKind = kAnonSubArray12;
    return a;
}

Anon* Vars::setPointer(const char* key, void* p)
{
    Anon* a = getOrCreate(key);
    return a ? a->setPointer(p) : nullptr;
}

Anon* Vars::setTaggedPointer(const char* key, void* p, int32_t tag)
{
    Anon* a = getOrCreate(key);
    return a ? a->setTaggedPointer(p, tag) : nullptr;
}

// A missing entry starts at 1. An existing one is read through getInt and stored back as an int: a
// float 2.5 rounds to 2 and becomes 3, and a kind getInt cannot read counts as 0.
Anon* Vars::increment(const char* key)
{
    if (!key)
        return nullptr;
    if (!has(key))
        return setInt(key, 1);
    return setInt(key, getInt(key, 0) + 1);
}

// The order of the tests decides the stored kind. The non-zero number test precedes the integer
// one, so text that passes both becomes a double. Text that passes no test is kept as a string,
// and null text is stored as an empty one.
Anon* Vars::setFromText(const char* key, const char* text)
{
    if (!key)
        return nullptr;
    const char* t = text ? text : "";
    if (rs::strEqualsNoCase(t, "true"))
        return setBool(key, true);
    if (rs::strEqualsNoCase(t, "false"))
        return setBool(key, false);
    if (rs::strIsNonZeroNumber(t))
        return setDouble(key, rs::strToDouble(t, 0.0));
    if (rs::strIsInteger(t))
        return setInt(key, rs::strToInt(t, 0));
    return setString(key, t);
}

// --- Removal and bulk operations ------------------------------------------------------------------

void Vars::remove(const char* key)
{
    // The removed node may be the head itself, so the head has to be taken again from the result.
    if (head && key)
        head = head->removeNamed(key);
}

// The record takes ownership of node and frees it with its tree. Names are not compared here, so a
// caller that wants one entry per name must remove the old one first. Returns the head, also for a
// null node.
Anon* Vars::addAnon(Anon* node)
{
    if (!node)
        return head;
    if (!head)
        head = node;
    else
        Anon::mergeAfter(head, node);
    return head;
}

// Keeps this record's entries even where names coincide. Appending a record to itself works
// because the clone is complete before it is merged.
void Vars::appendCopy(const Vars& other)
{
    if (other.head)
        addAnon(other.head->clone(true));
}

void Vars::addCopy(const Anon* node)
{
    if (!node)
        return;
    // Cloned before the removal, and the name is read from the clone from here on: node may be the
    // very entry that remove frees.
    Anon* copy = node->clone(true);
    if (has(copy->name.c_str()))
        remove(copy->name.c_str());
    addAnon(copy);
}

bool Vars::copyEntry(const char* key, const Vars& other)
{
    if (!key)
        return false;
    const Anon* entry = other.get(key);
    if (!entry)
        return false;
    // Clones the single entry without the nodes linked to it. This comes before the removal
    // because other may be this record, where remove would free the entry being copied.
    Anon* copy = entry->clone(false);
    if (has(key))
        remove(key);
    addAnon(copy);
    return true;
}

// Entries of other replace those of the same name here, and the rest stay: a=1, b=2 overwritten
// from b=3, c=4 ends as a=1, b=3, c=4. The old entries go before the merge, since addAnon would
// keep both.
void Vars::overwriteFrom(const Vars& other)
{
    if (&other == this || !other.head)
        return;
    std::vector<std::string> names;
    other.visitConst([&](const Anon* n) { names.push_back(n->name); });
    Anon* copy = other.head->clone(true);
    for (const std::string& n : names)
        remove(n.c_str());
    addAnon(copy);
}

void Vars::overwriteNamedFrom(const Vars& other, const std::vector<std::string>& names)
{
    if (&other == this)
        return;
    // Only the listed entries travel: copying the whole tree would leave a second entry of every
    // key that both records hold but the list leaves out.
    std::vector<Anon*> copies;
    for (const std::string& n : names)
    {
        if (const Anon* entry = other.get(n.c_str()))
            copies.push_back(entry->clone(false));
    }
    // Every listed name is removed, also one that other lacks: with a and b listed and only a in
    // other, b disappears from this record.
    for (const std::string& n : names)
        remove(n.c_str());
    for (Anon* copy : copies)
        addAnon(copy);
}

// Goes by name alone; the values need not match.
void Vars::subtract(const Vars& other)
{
    if (!other.head)
        return;
    // Handled apart because removing entries while visiting the same tree would change it under
    // the walk.
    if (&other == this)
    {
        clear();
        return;
    }
    other.visitConst([&](const Anon* n) { remove(n->name.c_str()); });
}

void Vars::removeMatching(const char* text)
{
    if (!head || !text)
        return;
    // One rule for both steps (case-sensitive, over the whole tree), so every cleared entry goes.
    head->visit([&](Anon* n) {
        if (rs::strContains(n->name.c_str(), text))
            n->clearValue();
    });
    // Removes one entry per pass and then walks again from the new head, since remove changes the
    // tree and cannot run inside the visit. The name is copied because its node goes away with the
    // removal. The separate flag is needed because a matching name could be empty, which found
    // alone could not tell from no match.
    while (head)
    {
        std::string found;
        bool any = false;
        head->visit([&](Anon* n) {
            if (!any && rs::strContains(n->name.c_str(), text))
            {
                found = n->name;
                any = true;
            }
        });
        if (!any)
            break;
        remove(found.c_str());
    }
}

// True when each entry of this record has an equal one of the same name in other, so this record
// is the smaller side: a=1 against a=1, b=2 gives true, the reverse false. An empty record gives
// true.
bool Vars::containsAll(const Vars& other) const
{
    if (!head)
        return true;
    bool all = true;
    visitConst([&](const Anon* n) {
        // The visit cannot be stopped, so the remaining nodes are passed over once a mismatch is
        // known.
        if (!all)
            return;
        const Anon* match = other.head ? other.head->find(n->name) : nullptr;
        if (!match || !n->equals(*match))
            all = false;
    });
    return all;
}

// The order of entries does not matter. The sizes are compared as well because a repeated entry
// passes both containment tests: a=1 held twice and a=1 held once contain each other.
bool Vars::equals(const Vars& other) const
{
    if (!head || !other.head)
        return !head && !other.head;
    return size() == other.size() && containsAll(other) && other.containsAll(*this);
}

// --- Tags -------------------------------------------------------------------------------------------

const Anon* Vars::tagsEntry() const
{
    // The legacy key is consulted only when the current one is missing; the two lists are never
    // combined.
    const Anon* tags = get(kTagsKey);
    return tags ? tags : get(kLegacyTagsKey);
}

Vantu::Str Vars::getTags() const
{
    const Anon* tags = tagsEntry();
    return tags ? tags->getStr() : Vantu::Str::view("");
}

bool Vars::hasTag(const char* tag) const
{
    const Anon* tags = tagsEntry();
    if (!tags || !tag)
        return false;
    const char* text = tags->getString();
    return rs::strListContains(text ? text : "", tag);
}

void Vars::setTag(const char* tag, bool on)
{
    if (!tag)
        return;
    Anon* tags = get(kTagsKey);
    if (!tags)
    {
        // Switching a tag off in a record with no list at all must not create an empty one.
        if (!on && !has(kLegacyTagsKey))
            return;
        // Start from the legacy list, or its tags would disappear behind the new entry.
        const Anon* legacy = get(kLegacyTagsKey);
        const char* legacyText = legacy ? legacy->getString() : nullptr;
        tags = getOrCreate(kTagsKey);
        tags->setString(legacyText ? legacyText : "");
    }
    const char* current = tags->getString();
    // Copied out because current belongs to the entry whose text is replaced below.
    const std::string text = current ? current : "";
    if (on)
    {
        if (rs::strListContains(text.c_str(), tag))
            return;
        // An empty list takes the tag alone, so no comma leads the text; "red" plus "blue" gives
        // "red,blue".
        tags->assignText(text.empty() ? std::string(tag) : text + "," + tag);
        return;
    }
    // The same element match as hasTag: leading blanks skipped, case ignored.
    std::vector<std::string> parts = rs::strSplitChar(text, ',');
    const size_t before = parts.size();
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const std::string& p) { return sameListElement(p, tag); }),
                parts.end());
    // Rewritten only if something was removed. The entry itself stays even when its last tag goes,
    // which keeps a legacy list from coming back into view through tagsEntry.
    if (parts.size() != before)
        tags->assignText(rs::strJoin(parts, ","));
}

// --- Editor -----------------------------------------------------------------------------------------

// imEntries and imTags are the developer tools' (r2/ImEditors.cpp).

bool Vars::im(bool asHeader, const char* label)
{
    bool changed = false;
    // Keyed by the record's address, so two records drawn under the same label keep separate
    // widget states.
    ImGui::PushID(this);
    // U+F1FC, the paint-brush icon.
    const std::string title = std::string("\xEF\x87\xBC ") + (label ? label : "Metadata");
    const bool open = asHeader ? ImGui::CollapsingHeader(title.c_str()) : ImGui::TreeNode(title.c_str());
    if (open)
    {
        if (asHeader)
            ImGui::Indent();
        if (head)
            changed = imEntries();
        else
        {
            ImGui::TextUnformatted("No data on record.");
            if (ImGui::Button("Create"))
            {
                // An entry with an empty name is enough to give the record a head, so the next
                // frame draws the entry editor instead of this button.
                getOrCreate("");
                changed = true;
            }
        }
        if (ImGui::TreeNode("Tags##vars"))
        {
            changed |= imTags();
            ImGui::TreePop();
        }
        // A collapsing header opens no tree level, so TreePop belongs to the TreeNode case only;
        // the header undoes its own Indent instead.
        if (asHeader)
            ImGui::Unindent();
        else
            ImGui::TreePop();
    }
    ImGui::PopID();
    return changed;
}

} // namespace rd
