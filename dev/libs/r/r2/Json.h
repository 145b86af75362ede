#pragma once
// Small helpers of the editor code over RapidJSON values: member lookup, reading a string or a
// double, and writing a member only where it differs from a reference object (so a record keeps
// only what is not a default).

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <cstdint>
#include <string>

namespace r2::json {

using Allocator = Vantu::JsonDocument::AllocatorType;

// The member's value when value is an object holding that name; else null.
Vantu::JsonValue* findMember(Vantu::JsonValue* value, const char* name);
const Vantu::JsonValue* findMember(const Vantu::JsonValue* value, const char* name);

// When reference holds the member with the same value, the member is removed from object;
// otherwise it is set (replaced when present, added when absent). Floats are stored as doubles,
// texts are copied into the document. Nothing when object is not an object.
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, int8_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, int16_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, int32_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, int64_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, uint8_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, uint16_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, uint32_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, uint64_t value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, float value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, double value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name, bool value,
                    Allocator& allocator);
void setIfDifferent(Vantu::JsonValue& object, const Vantu::JsonValue* reference, const char* name,
                    const std::string& value, Allocator& allocator);

// Copies a string value into out; nothing for a null value or another kind.
void getString(const Vantu::JsonValue* value, std::string& out);
// Reads a value stored as a double; nothing otherwise (an integer is not read).
void getDouble(const Vantu::JsonValue* value, double& out);

} // namespace r2::json
