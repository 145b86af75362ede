/*
 * Moves values between C++ fields and a RapidJSON tree through one set of visit calls, so the same
 * calling code can read or write. The base class keeps a cursor, m_jvalue, and a stack of earlier
 * cursors; begin calls move it down and the matching end calls bring it back, even when a begin
 * returned false. The reader leaves a field as it was when the JSON lacks a fitting value. The
 * writer moves a second cursor through an optional tree of defaults and leaves out what equals
 * them. Helper functions parse text and print a tree.
 */
#include "highlevel_cpp/4-ecs/JReflect.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <rapidjson/error/en.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

namespace Vantu {

namespace {

// Bounds a double before it is narrowed to float, because converting a value outside the float
// range is undefined behaviour.
constexpr double kFloatLimit = 3.4028234e38;
constexpr size_t kInitialTextCapacity = 256;

// PrettyWriter hides Writer's methods rather than overriding virtual ones, so each type needs its
// own Accept call. The result is false when the writer refuses a value, such as a NaN, and the
// stream then holds only the text up to it.
template <class Stream>
bool writeValue(Stream& stream, const JsonValue& value, bool pretty)
{
    if (pretty)
    {
        rapidjson::PrettyWriter<Stream> writer(stream);
        return value.Accept(writer);
    }
    rapidjson::Writer<Stream> writer(stream);
    return value.Accept(writer);
}

// Null when the object is null, is not a JSON object or has no such member, so callers can chain
// lookups without testing each step. The pointer goes straight into the tree and can go stale once
// members are added to or erased from that object.
JsonValue* findMember(JsonValue* object, const char* name)
{
    if (!object || !object->IsObject() || !name)
        return nullptr;
    // Const iterators on both sides: C++20 finds the mixed comparison ambiguous.
    const JsonValue& constObject = *object;
    const JsonValue::ConstMemberIterator it = constObject.FindMember(name);
    const JsonValue::ConstMemberIterator end = constObject.MemberEnd();
    return it == end ? nullptr : const_cast<JsonValue*>(&it->value);
}

} // namespace

// The iterative flag parses without recursion, so deeply nested input does not use up the call
// stack. A null text is parsed with length 0, which RapidJSON reports as an error, so the result
// is false.
bool parseJson(JsonDocument& doc, const char* text, size_t length, std::string* error)
{
    doc.Parse<rapidjson::kParseIterativeFlag>(text ? text : "", text ? length : 0);
    if (!doc.HasParseError())
        return true;
    if (error)
    {
        *error = rapidjson::GetParseError_En(doc.GetParseError());
        *error += " (offset " + std::to_string(doc.GetErrorOffset()) + ")";
    }
    return false;
}

bool jsonValueToString(std::string& out, const JsonValue& value, bool pretty)
{
    rapidjson::StringBuffer buffer(nullptr, kInitialTextCapacity);
    const bool ok = writeValue(buffer, value, pretty);
    // The text is handed over even when writing failed, so out may hold a cut-off document; only
    // the returned flag tells.
    out.assign(buffer.GetString(), buffer.GetSize());
    return ok;
}

// Keeps an absent value (Missing) apart from a JSON null that is present (Null). RapidJSON has
// separate types for true and false; both become Bool.
JsonKind jsonKindOf(const JsonValue* value)
{
    if (!value)
        return JsonKind::Missing;
    switch (value->GetType())
    {
    case rapidjson::kNullType: return JsonKind::Null;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType: return JsonKind::Bool;
    case rapidjson::kObjectType: return JsonKind::Object;
    case rapidjson::kArrayType: return JsonKind::Array;
    case rapidjson::kStringType: return JsonKind::String;
    case rapidjson::kNumberType: return JsonKind::Number;
    }
    return JsonKind::Missing;
}

// Base ----------------------------------------------------------------------------------------

JReflect::JReflect(bool reading, JsonDocument* document)
    : m_isReading(reading), m_jvalue(document), m_document(document)
{
}

// A null name means the current value itself, which is how an array element is read once
// beginArrayElement has moved the cursor onto it.
JsonValue* JReflect::lookup(const char* name) const
{
    if (!name)
        return m_jvalue;
    return findMember(m_jvalue, name);
}

// Saves only the cursor; the caller then moves m_jvalue itself. Null cursors are saved too, so
// nesting below a missing member still unwinds correctly.
void JReflect::push()
{
    m_stack.push_back(m_jvalue);
}

void JReflect::pop()
{
    // An end call without its begin leaves the cursor where it is instead of reading from an empty
    // stack.
    if (!VANTU_VERIFY(!m_stack.empty()))
        return;
    m_jvalue = m_stack.back();
    m_stack.pop_back();
}

// Unlike lookup, a null name gives Missing here and not the kind of the current value.
JsonKind JReflect::getMemberKind(const char* name) const
{
    return jsonKindOf(findMember(m_jvalue, name));
}

// False when nothing was erased. Later members shift down into the gap, so pointers to them must
// not be used afterwards.
bool JReflect::removeMember(const char* name)
{
    if (!m_jvalue || !m_jvalue->IsObject() || !name)
        return false;
    // Erasing keeps the order of the other members.
    return m_jvalue->EraseMember(name);
}

void JReflect::visitCharBuffer(char* buffer, int32_t capacity, const char* name)
{
    if (!buffer || capacity <= 0)
        return;
    const size_t size = static_cast<size_t>(capacity);
    if (m_isReading)
    {
        std::string text;
        visitString(text, name);
        // The text starts empty, so a missing or non-string member clears the buffer rather than
        // keeping its old content. Text that is too long is cut: with capacity 4, "abcdef" copies
        // "abcd" and the last byte is then zeroed, leaving "abc".
        memset(buffer, 0, size);
        memcpy(buffer, text.data(), std::min(size, text.size()));
        buffer[size - 1] = 0;
        return;
    }
    // The buffer need not be terminated.
    std::string text(buffer, strnlen(buffer, size));
    visitString(text, name);
}

// With a name, x and y live in a member object of their own, and passing true to endObject drops
// that member when both equalled their defaults. Without a name they go directly into the current
// value, which must already be an object when writing.
void JReflect::visitVector2(float& x, float& y, const char* name)
{
    if (name)
        beginObject(name);
    visitFloat(x, "x");
    visitFloat(y, "y");
    if (name)
        endObject(name, true);
}

void JReflect::visitVector2(Vector2& value, const char* name)
{
    visitVector2(value.x, value.y, name);
}

void JReflect::visitVector2i(int32_t& x, int32_t& y, const char* name)
{
    if (name)
        beginObject(name);
    visitI32(x, "x");
    visitI32(y, "y");
    if (name)
        endObject(name, true);
}

void JReflect::visitVector2i(Vector2i& value, const char* name)
{
    visitVector2i(value.x, value.y, name);
}

// Reader --------------------------------------------------------------------------------------

JReader::JReader(JsonDocument& document) : JReflect(true, &document) {}

// IsInt holds for whole numbers that fit 32 bits; they are then narrowed to the field, so 300 is
// read as 44 (300 - 256). JWriter::isDefault compares by the same low bits and has to stay in step
// with this.
void JReader::visitI8(int8_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsInt())
        value = static_cast<int8_t>(v->GetInt());
}

void JReader::visitI16(int16_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsInt())
        value = static_cast<int16_t>(v->GetInt());
}

// A number beyond 32 bits, or one stored with a fraction such as 1.0, fails IsInt and leaves the
// value alone.
void JReader::visitI32(int32_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsInt())
        value = v->GetInt();
}

void JReader::visitI64(int64_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsInt64())
        value = v->GetInt64();
}

// IsUint rejects negative numbers, so -1 leaves the field unchanged, while 300 is narrowed to 44.
void JReader::visitU8(uint8_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsUint())
        value = static_cast<uint8_t>(v->GetUint());
}

void JReader::visitU16(uint16_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsUint())
        value = static_cast<uint16_t>(v->GetUint());
}

void JReader::visitU32(uint32_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsUint())
        value = v->GetUint();
}

void JReader::visitU64(uint64_t& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsUint64())
        value = v->GetUint64();
}

void JReader::visitFloat(float& value, const char* name)
{
    const JsonValue* v = lookup(name);
    // RapidJSON keeps 1 and 1.0 apart: only a number stored as a double passes, so an integer 1
    // leaves the field unchanged.
    if (!v || !v->IsDouble())
        return;
    const double d = v->GetDouble();
    if (d >= -kFloatLimit && d <= kFloatLimit)
        value = static_cast<float>(d);
}

void JReader::visitDouble(double& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsDouble())
        value = v->GetDouble();
}

void JReader::visitBool(bool& value, const char* name)
{
    const JsonValue* v = lookup(name);
    if (v && v->IsBool())
        value = v->GetBool();
}

void JReader::visitString(std::string& value, const char* name)
{
    const JsonValue* v = lookup(name);
    // Assigning with the length keeps zero characters inside the string, which a plain C string
    // copy would cut at.
    if (v && v->IsString())
        value.assign(v->GetString(), v->GetStringLength());
}

bool JReader::beginArray(const char* name, int32_t& size)
{
    // Pushed before the check, so endArray has a cursor to restore even when this returns false.
    // In that case size is left untouched.
    push();
    m_jvalue = lookup(name);
    if (!m_jvalue || !m_jvalue->IsArray())
        return false;
    size = static_cast<int32_t>(std::min<rapidjson::SizeType>(m_jvalue->Size(), INT32_MAX));
    return true;
}

void JReader::endArray(const char*)
{
    pop();
}

// True for any value that is present, even one that is not an object; member lookups inside it
// then find nothing. Without a name nothing is pushed, so endObject must be given a null name
// exactly when this was.
bool JReader::beginObject(const char* name)
{
    if (name)
    {
        push();
        m_jvalue = lookup(name);
    }
    return m_jvalue != nullptr;
}

void JReader::endObject(const char* name, bool)
{
    if (name)
        pop();
}

void JReader::beginArrayElement(int32_t index)
{
    push();
    JsonValue* array = m_jvalue;
    // An index out of range sets the cursor to null, so reads inside that element find nothing and
    // keep the fields' values.
    if (array && array->IsArray() && index >= 0 && static_cast<rapidjson::SizeType>(index) < array->Size())
        m_jvalue = &(*array)[static_cast<rapidjson::SizeType>(index)];
    else
        m_jvalue = nullptr;
}

bool JReader::endArrayElement()
{
    pop();
    return true;
}

// Writer --------------------------------------------------------------------------------------

JWriter::JWriter() : JReflect(false, nullptr)
{
    // This document belongs to the writer and is deleted in the destructor; a document passed to
    // the other constructor stays the caller's.
    m_ownDocument = new JsonDocument();
    m_document = m_ownDocument;
    m_document->SetObject();
    m_jvalue = m_document;
}

JWriter::JWriter(JsonDocument& document) : JReflect(false, &document)
{
    // Whatever the caller's document held is discarded: writing starts from an empty object.
    m_document->SetObject();
}

JWriter::~JWriter()
{
    delete m_ownDocument;
}

JsonValue* JWriter::defaultsMember(const char* name) const
{
    return findMember(m_defaults, name);
}

// Runs in parallel with push: m_defaults has to point at the counterpart of m_jvalue. A null next
// means there are no defaults below this point, so the scalars there are written whatever their
// value.
void JWriter::pushDefaults(JsonValue* next)
{
    m_defaultsStack.push_back(m_defaults);
    m_defaults = next;
}

void JWriter::popDefaults()
{
    if (!VANTU_VERIFY(!m_defaultsStack.empty()))
        return;
    m_defaults = m_defaultsStack.back();
    m_defaultsStack.pop_back();
}

namespace {

// The low bits of a value in a field of that width, as the field would hold them.
uint64_t lowBits(uint64_t value, int32_t bits)
{
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. For 8 bits the mask is
    // 255.
    return bits >= 64 ? value : value & ((uint64_t(1) << bits) - 1);
}

} // namespace

// A default of another JSON kind than the one the field reads counts as the field's default.
bool JWriter::isDefault(const JsonValue* d, const Scalar& scalar) const
{
    // Without a default there is nothing to leave the value out against, so it gets written.
    if (!d)
        return false;
    switch (scalar.kind)
    {
    case Kind::Signed:
        if (scalar.bits == 64)
            return !d->IsInt64() || d->GetInt64() == scalar.i;
        if (!d->IsInt())
            return true;
        // Compares what the field would hold after reading the default, not the raw numbers. For
        // an 8-bit field a default of 300 has low bits 44 and so equals a value of 44; a default
        // of 255 equals -1, as both have low bits 255.
        return lowBits(static_cast<uint64_t>(static_cast<int64_t>(d->GetInt())), scalar.bits) ==
               lowBits(static_cast<uint64_t>(scalar.i), scalar.bits);
    case Kind::Unsigned:
        if (scalar.bits == 64)
            return !d->IsUint64() || d->GetUint64() == scalar.u;
        if (!d->IsUint())
            return true;
        return lowBits(d->GetUint(), scalar.bits) == lowBits(scalar.u, scalar.bits);
    case Kind::Float:
        if (!d->IsDouble())
            return true;
        // Both sides are compared as floats: a default of 0.1 is a different double from 0.1f
        // widened, yet the two are equal once narrowed. The range test comes first so that the
        // cast is defined.
        return std::fabs(d->GetDouble()) <= kFloatLimit &&
               static_cast<float>(d->GetDouble()) == static_cast<float>(scalar.d);
    case Kind::Double:
        if (!d->IsDouble())
            return true;
        return d->GetDouble() == scalar.d;
    case Kind::Bool:
        if (!d->IsBool())
            return true;
        return d->GetBool() == scalar.b;
    case Kind::String:
        if (!d->IsString())
            return true;
        return scalar.s->size() == d->GetStringLength() &&
               memcmp(scalar.s->data(), d->GetString(), scalar.s->size()) == 0;
    }
    return false;
}

JsonValue JWriter::makeValue(const Scalar& scalar)
{
    // Starts as JSON null, which is what a non-finite number stays; the reader's visits then
    // ignore it.
    JsonValue value;
    switch (scalar.kind)
    {
    case Kind::Signed:
        if (scalar.bits == 64)
            value.SetInt64(scalar.i);
        else
            value.SetInt(static_cast<int32_t>(scalar.i));
        break;
    case Kind::Unsigned:
        if (scalar.bits == 64)
            value.SetUint64(scalar.u);
        else
            value.SetUint(static_cast<uint32_t>(scalar.u));
        break;
    case Kind::Float:
    case Kind::Double:
        // JSON has no NaN or infinity: such a value would end the text where it stands.
        if (std::isfinite(scalar.d))
            value.SetDouble(scalar.d);
        break;
    case Kind::Bool: value.SetBool(scalar.b); break;
    case Kind::String:
        // Given the allocator, RapidJSON copies the characters, so the tree does not depend on the
        // caller's string, which in visitCharBuffer is a local.
        value.SetString(scalar.s->data(), static_cast<rapidjson::SizeType>(scalar.s->size()),
                        m_document->GetAllocator());
        break;
    }
    return value;
}

void JWriter::writeScalar(const char* name, const Scalar& scalar)
{
    if (!m_jvalue)
        return;
    if (!name)
    {
        // An element equal to its default stays the null that beginArrayElement put there;
        // endArrayElement recognises it by that.
        if (!isDefault(m_defaults, scalar))
            *m_jvalue = makeValue(scalar);
        return;
    }
    if (!m_jvalue->IsObject())
    {
        VANTU_ASSERT(m_jvalue->IsObject(), "A member \"%s\" written outside an object", name);
        return;
    }
    const bool isDefaultValue = isDefault(defaultsMember(name), scalar);
    if (JsonValue* existing = findMember(m_jvalue, name))
    {
        // A member left from an earlier write is erased once its value equals the default;
        // otherwise the old value would be read back in place of the default.
        if (isDefaultValue)
            m_jvalue->EraseMember(name);
        else
            *existing = makeValue(scalar);
        return;
    }
    if (isDefaultValue)
        return;
    auto& allocator = m_document->GetAllocator();
    // The key is copied into the document's allocator, so name need not outlive the call.
    JsonValue key(name, allocator);
    m_jvalue->AddMember(key, makeValue(scalar), allocator);
}

// The Scalar initialisers of these visits run: kind, signed, unsigned, double, bool, string
// pointer, width in bits. Only the slot that matches the kind carries the value, and isDefault and
// makeValue read just that one.
void JWriter::visitI8(int8_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Signed, value, 0, 0.0, false, nullptr, 8});
}

void JWriter::visitI16(int16_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Signed, value, 0, 0.0, false, nullptr, 16});
}

void JWriter::visitI32(int32_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Signed, value, 0, 0.0, false, nullptr, 32});
}

void JWriter::visitI64(int64_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Signed, value, 0, 0.0, false, nullptr, 64});
}

void JWriter::visitU8(uint8_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Unsigned, 0, value, 0.0, false, nullptr, 8});
}

void JWriter::visitU16(uint16_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Unsigned, 0, value, 0.0, false, nullptr, 16});
}

void JWriter::visitU32(uint32_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Unsigned, 0, value, 0.0, false, nullptr, 32});
}

void JWriter::visitU64(uint64_t& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Unsigned, 0, value, 0.0, false, nullptr, 64});
}

void JWriter::visitFloat(float& value, const char* name)
{
    // Widening to double is exact, so the text shows the float's true value: 0.1f is written as
    // 0.10000000149011612 and reads back as the same float.
    writeScalar(name, Scalar{Kind::Float, 0, 0, static_cast<double>(value), false, nullptr, 32});
}

void JWriter::visitDouble(double& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Double, 0, 0, value, false, nullptr, 64});
}

void JWriter::visitBool(bool& value, const char* name)
{
    writeScalar(name, Scalar{Kind::Bool, 0, 0, 0.0, value, nullptr, 8});
}

void JWriter::visitString(std::string& value, const char* name)
{
    writeScalar(name, Scalar{Kind::String, 0, 0, 0.0, false, &value, 0});
}

bool JWriter::beginArray(const char* name, int32_t& size)
{
    // Both stacks are pushed ahead of the early returns because endArray pops both regardless. An
    // unnamed array is the current value itself, so its defaults stay the same.
    pushDefaults(name ? defaultsMember(name) : m_defaults);
    push();
    JsonValue* parent = m_jvalue;
    if (!parent)
        return false;
    auto& allocator = m_document->GetAllocator();
    if (!name)
        parent->SetArray();
    else if (!parent->IsObject())
    {
        VANTU_ASSERT(parent->IsObject(), "An array \"%s\" written outside an object", name);
        m_jvalue = nullptr;
        return false;
    }
    else if (JsonValue* existing = findMember(parent, name))
    {
        // Written again: the member keeps its place and is filled anew.
        existing->SetArray();
        m_jvalue = existing;
    }
    else
    {
        JsonValue key(name, allocator);
        parent->AddMember(key, JsonValue(rapidjson::kArrayType), allocator);
        // Taken only after AddMember, which appends at the end and may move the members to new
        // storage.
        m_jvalue = &(parent->MemberEnd() - 1)->value;
    }
    if (!name)
        m_jvalue = parent;
    // A negative size would become a huge unsigned count, so it is raised to 0. The size only
    // reserves room; elements are added by beginArrayElement.
    m_jvalue->Reserve(static_cast<rapidjson::SizeType>(std::max(size, 0)), allocator);
    return true;
}

void JWriter::endArray(const char* name)
{
    JsonValue* array = m_jvalue;
    if (array)
    {
        VANTU_ASSERT(m_jvalue->IsArray());
        // Only trailing empty objects go: dropping one in the middle would move the later
        // elements to other indices.
        while (array->IsArray() && !array->Empty() && (*array)[array->Size() - 1].IsObject() &&
               (*array)[array->Size() - 1].ObjectEmpty())
            array->PopBack();
    }
    popDefaults();
    pop();
    // Must follow pop, since removeMember works on the parent. An array whose elements were all
    // trimmed goes as well: [{}, {}] becomes [] and the member disappears.
    if (name && array && array->IsArray() && array->Empty())
        removeMember(name);
}

bool JWriter::beginObject(const char* name)
{
    if (!name)
    {
        // An unnamed object turns the current value, usually a fresh array element, into an empty
        // object and pushes nothing; endObject without a name accordingly pops nothing.
        if (m_jvalue)
            m_jvalue->SetObject();
        return m_jvalue != nullptr;
    }
    const bool isObject = m_jvalue && m_jvalue->IsObject();
    if (!isObject)
        VANTU_REPORT(-1, "m_jvalue->IsObject()");
    pushDefaults(defaultsMember(name));
    push();
    if (!isObject)
    {
        m_jvalue = nullptr;
        return false;
    }
    // An object that is already there keeps its members and is added to, unlike an array, which
    // beginArray empties.
    JsonValue* member = findMember(m_jvalue, name);
    if (!member)
    {
        auto& allocator = m_document->GetAllocator();
        JsonValue key(name, allocator);
        m_jvalue->AddMember(key, JsonValue(rapidjson::kObjectType), allocator);
        member = &(m_jvalue->MemberEnd() - 1)->value;
    }
    else if (!member->IsObject())
        member->SetObject();
    m_jvalue = member;
    return true;
}

void JWriter::endObject(const char* name, bool removeIfEmpty)
{
    if (!name)
        return;
    // Remembered before pop moves the cursor to the parent, from which an empty object is then
    // removed. It is null after a failed beginObject, so nothing is erased then.
    JsonValue* left = m_jvalue;
    popDefaults();
    pop();
    if (removeIfEmpty && left && left->IsObject() && left->ObjectEmpty())
        removeMember(name);
}

// The index only picks the matching default; the element itself is appended. Elements must
// therefore be written in order from 0 without gaps, or they are compared with the wrong defaults.
void JWriter::beginArrayElement(int32_t index)
{
    JsonValue* d = nullptr;
    if (m_defaults && m_defaults->IsArray() && index >= 0 &&
        static_cast<rapidjson::SizeType>(index) < m_defaults->Size())
        d = &(*m_defaults)[static_cast<rapidjson::SizeType>(index)];
    pushDefaults(d);
    push();
    if (!m_jvalue || !m_jvalue->IsArray())
    {
        VANTU_ASSERT(m_jvalue && m_jvalue->IsArray());
        m_jvalue = nullptr;
        return;
    }
    m_jvalue->PushBack(JsonValue(), m_document->GetAllocator());
    // PushBack may move the whole array, so the element's address is taken afterwards.
    m_jvalue = &(*m_jvalue)[m_jvalue->Size() - 1];
}

// Tells the caller whether the element matched its default; without a default the answer is false.
// The comparison comes before the two pops because they move both cursors away. The element stays
// in the array either way.
bool JWriter::endArrayElement()
{
    // A scalar equal to its reference is not written, which leaves the element null.
    const bool equal = m_defaults && m_jvalue &&
                       (*m_jvalue == *m_defaults || (m_jvalue->IsNull() && !m_defaults->IsNull()));
    pop();
    popDefaults();
    return equal;
}

bool JWriter::write(std::ostream& out, bool pretty) const
{
    rapidjson::OStreamWrapper stream(out);
    // The stream wrapper does not report failed output to RapidJSON, so a full disk, for instance,
    // shows only in the stream's own state.
    return writeValue(stream, *m_document, pretty) && out.good();
}

// Prints the whole document from its root, wherever the cursor stands, so open arrays and objects
// should be ended first for their empty parts to be trimmed.
bool JWriter::toString(std::string& out, bool pretty) const
{
    return jsonValueToString(out, *m_document, pretty);
}

} // namespace Vantu
