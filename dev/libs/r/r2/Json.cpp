/*
 * Writes values into a JSON object as differences from a reference object. Each setIfDifferent
 * overload looks the name up in the reference, decides whether the value there is equal, builds
 * the new JSON value and leaves the change itself to apply. With a null reference, or one lacking
 * the name, nothing counts as equal and the member is written. findMember is the lookup behind
 * both steps.
 */
#include "r2/Json.h"

#include <cmath>
#include <cstring>

namespace r2::json {

using Vantu::JsonValue;

namespace {

// Sets or removes the member; same says whether the reference holds an equal value.
void apply(JsonValue& object, const char* name, bool same, JsonValue&& made, Allocator& allocator)
{
    if (!object.IsObject() || !name)
        return;
    // Found before the branch because both outcomes need it: an equal value must also remove a
    // member left by an earlier write.
    JsonValue* existing = findMember(&object, name);
    if (same)
    {
        if (existing)
            object.EraseMember(name);
        return;
    }
    if (existing)
    {
        *existing = std::move(made);
        return;
    }
    // The name is copied through the allocator, so the caller's buffer need not outlive the call.
    object.AddMember(JsonValue(name, allocator), std::move(made), allocator);
}

template <class T>
void setSigned(JsonValue& object, const JsonValue* reference, const char* name, T value, Allocator& allocator)
{
    const JsonValue* ref = findMember(reference, name);
    // Compared at 64 bits, so the width of T does not matter. A reference stored as 5.0 is not an
    // Int64 and differs from 5.
    const bool same = ref && ref->IsInt64() && ref->GetInt64() == int64_t(value);
    apply(object, name, same, JsonValue(int64_t(value)), allocator);
}

template <class T>
void setUnsigned(JsonValue& object, const JsonValue* reference, const char* name, T value, Allocator& allocator)
{
    const JsonValue* ref = findMember(reference, name);
    // A negative reference fails IsUint64, so -1 never passes for 18446744073709551615.
    const bool same = ref && ref->IsUint64() && ref->GetUint64() == uint64_t(value);
    apply(object, name, same, JsonValue(uint64_t(value)), allocator);
}

} // namespace

JsonValue* findMember(JsonValue* value, const char* name)
{
    // The cast to const picks the other overload; without it this one would call itself forever.
    return const_cast<JsonValue*>(findMember(static_cast<const JsonValue*>(value), name));
}

const JsonValue* findMember(const JsonValue* value, const char* name)
{
    if (!value || !name || !value->IsObject())
        return nullptr;
    const JsonValue::ConstMemberIterator it = value->FindMember(name);
    const JsonValue::ConstMemberIterator end = value->MemberEnd();
    // Points into the object itself, so adding or erasing members there may invalidate it.
    return it == end ? nullptr : &it->value;
}

void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, int8_t v, Allocator& a)
{
    setSigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, int16_t v, Allocator& a)
{
    setSigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, int32_t v, Allocator& a)
{
    setSigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, int64_t v, Allocator& a)
{
    setSigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, uint8_t v, Allocator& a)
{
    setUnsigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, uint16_t v, Allocator& a)
{
    setUnsigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, uint32_t v, Allocator& a)
{
    setUnsigned(o, r, n, v, a);
}
void setIfDifferent(JsonValue& o, const JsonValue* r, const char* n, uint64_t v, Allocator& a)
{
    setUnsigned(o, r, n, v, a);
}

void setIfDifferent(JsonValue& object, const JsonValue* reference, const char* name, float value, Allocator& allocator)
{
    // Widening is exact, yet 0.1f becomes 0.10000000149011612 and differs from a reference of 0.1,
    // while 0.5f equals 0.5.
    setIfDifferent(object, reference, name, double(value), allocator);
}

void setIfDifferent(JsonValue& object, const JsonValue* reference, const char* name, double value, Allocator& allocator)
{
    const JsonValue* ref = findMember(reference, name);
    // IsNumber also admits integers: a reference of 2 equals 2.0. NaN equals nothing, so it is
    // always written.
    const bool same = ref && ref->IsNumber() && ref->GetDouble() == value;
    // JSON has no NaN or infinity: such a value is stored as null.
    JsonValue made;
    if (std::isfinite(value))
        made.SetDouble(value);
    apply(object, name, same, std::move(made), allocator);
}

// Text must come as std::string: a plain const char* would convert to bool and land here.
void setIfDifferent(JsonValue& object, const JsonValue* reference, const char* name, bool value, Allocator& allocator)
{
    const JsonValue* ref = findMember(reference, name);
    const bool same = ref && ref->IsBool() && ref->GetBool() == value;
    apply(object, name, same, JsonValue(value), allocator);
}

void setIfDifferent(JsonValue& object, const JsonValue* reference, const char* name, const std::string& value,
                    Allocator& allocator)
{
    const JsonValue* ref = findMember(reference, name);
    // Lengths are compared first, which keeps memcmp within both texts and lets embedded zero
    // bytes count.
    const bool same = ref && ref->IsString() && ref->GetStringLength() == value.size() &&
                      memcmp(ref->GetString(), value.data(), value.size()) == 0;
    apply(object, name, same, JsonValue(value.data(), rapidjson::SizeType(value.size()), allocator), allocator);
}

void getString(const JsonValue* value, std::string& out)
{
    // Otherwise out keeps its earlier content, so a caller can preset a default.
    if (value && value->IsString())
        out.assign(value->GetString(), value->GetStringLength());
}

void getDouble(const JsonValue* value, double& out)
{
    if (value && value->IsDouble())
        out = value->GetDouble();
}

} // namespace r2::json
