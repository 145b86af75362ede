#pragma once
// JSON visit routines of value records and small aggregates: one routine per type serves both
// directions (a JWriter builds JSON, a JReader fills the value).
//
// Node trees are written in the array form (a level is an array of node objects, children under
// "child") and read in either that form or the nested one ("sibling" and "child" objects). What
// a file says about sizes is bounded by what the file holds before anything is allocated, so a
// corrupt or hostile file costs no more memory than its own text; child levels nest at most
// kMaxAnonDepth deep.

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/Anon.h"

#include <cstdint>
#include <string>

namespace rd {
class Vars;
}
namespace r2 {
class Tile;
}

namespace rs {

constexpr int32_t kMaxAnonDepth = 256;

// The tree that starts at node, under the member name. The node must exist; reading replaces
// its value and what hangs off it.
void serializeAnon(Vantu::JReflect& visitor, rd::Anon* node, const char* name);
// The blob reading step: decodes text into the node's block when sz covers the text and the
// decoded bytes fit; otherwise the block stays zero. Whether it decoded.
bool decodeBlobText(rd::Anon& node, int32_t sz, const std::string& text);

void serializeVars(Vantu::JReflect& visitor, rd::Vars& vars, const char* name);
void serializeVars(Vantu::JReflect& visitor, rd::Vars* vars, const char* name);

// "r", "g", "b", "a", inside an object of that name when one is given.
void serializeColorFloats(Vantu::JReflect& visitor, float& r, float& g, float& b, float& a, const char* name);
template <rd::AnonColor C>
void serializeColor(Vantu::JReflect& visitor, C& color, const char* name)
{
    serializeColorFloats(visitor, color.r, color.g, color.b, color.a, name);
}

// Always an object of that name.
void serializeVector3(Vantu::JReflect& visitor, float& x, float& y, float& z, const char* name);
void serializeVector3(Vantu::JReflect& visitor, Vantu::Vector3& v, const char* name);
void serializeVector3i(Vantu::JReflect& visitor, int32_t& x, int32_t& y, int32_t& z, const char* name);
void serializeVector3i(Vantu::JReflect& visitor, Vantu::Vector3i& v, const char* name);
// Inside an object of that name when one is given.
void serializeVector3s(Vantu::JReflect& visitor, int16_t& x, int16_t& y, int16_t& z, const char* name);
void serializeVector4(Vantu::JReflect& visitor, float& x, float& y, float& z, float& w, const char* name);
void serializeVector4(Vantu::JReflect& visitor, Vantu::Vector4& v, const char* name);
// 16 floats as "values" in an object of that name.
void serializeMatrix(Vantu::JReflect& visitor, float* values, const char* name);
// 24 floats: "coo" the first 12, "col" the next 12.
void serializeQuad(Vantu::JReflect& visitor, float* values, const char* name);
// Ten floats: "pos" 0-2, "uv" 8-9, "col" 4-7 (float 3 is not stored).
void serializeVertex(Vantu::JReflect& visitor, float* values, const char* name);
// An array member of count elements; reading stores at most count and leaves the rest.
void serializeIntArray(Vantu::JReflect& visitor, int32_t* values, int32_t count, const char* name);
void serializeFloatArray(Vantu::JReflect& visitor, float* values, int32_t count, const char* name);
// Reading a missing member leaves the Str empty.
void serializeStr(Vantu::JReflect& visitor, Vantu::Str& text, const char* name);
// A tile's rectangle: "rscName" (its texture's resource name, written only when it has a texture
// and never used on reading), "flags" (signed; files written unsigned still read), then "dx",
// "dy", "x", "y", "width", "height", "u1", "v1", "u2", "v2", inside an object of that name when
// one is given. Reading keeps the tile's own ownership and pool marks: they say who frees it,
// which no file decides.
void serializeTile(Vantu::JReflect& visitor, r2::Tile* tile, const char* name);

} // namespace rs
