// The record editor's row of one entry: its name, a value widget by kind, its kind's name and the
// retype and delete buttons. Records come from files, so a payload may be shorter than its
// sub-kind says: widgets never cover more floats than the payload holds.

#include "rd/Anon.h"

#include "r2/Im.h"
#include "rs/Checksums.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <string>

namespace rd {

namespace {

// U+E8B8 retype, U+E5CD close.
constexpr const char* kIconRetype = "\xEE\xA2\xB8";
constexpr const char* kIconClose = "\xEE\x97\x8D";

constexpr float kSpeed = 1.0f;
constexpr float kRange = 1000.0f;
constexpr int64_t kRange64 = 1000;
constexpr uint64_t kRangeU64 = 1000;
constexpr int32_t kImColorFloats = 4;
constexpr int32_t kMaxSmallArray = 4;

// Floats of a vec2, vec3 or vec4 sub-kind; 0 for the others.
int32_t vectorFloats(int32_t subKind)
{
    switch (subKind)
    {
    case kAnonSubVec2: return 2;
    case kAnonSubVec3: return 3;
    case kAnonSubVec4: return 4;
    default: return 0;
    }
}

const char* kindName(const Anon& a)
{
    switch (a.kind)
    {
    case kAnonVoid: return "void";
    case kAnonFloat: return "float";
    case kAnonInt: return "int";
    case kAnonString: return "string";
    case kAnonFloatArray:
        switch (a.subKind)
        {
        case kAnonSubVec2: return "vec2";
        case kAnonSubVec3: return "vec3";
        case kAnonSubVec4: return "vec4";
        case kAnonSubColor: return "color";
        default: return "float arr.";
        }
    case kAnonInt64: return "int64";
    case kAnonUInt64: return "uint64";
    default: return "unsupported";
    }
}

bool colorWidget(Anon& a, float* f)
{
    if (!(a.flags & kAnonExpanded))
    {
        if (ImGui::ColorButton("##val", ImVec4(f[0], f[1], f[2], f[3])))
            a.flags |= kAnonExpanded;
        return false;
    }
    const bool changed = ImGui::ColorPicker4("##val", f);
    if (ImGui::Button(kIconClose))
        a.flags &= ~kAnonExpanded;
    return changed;
}

bool floatArrayWidget(Anon& a)
{
    float* f = static_cast<float*>(a.payload.p);
    const int32_t count = f ? a.getCount() : 0;
    if (count <= 0)
    {
        ImGui::TextUnformatted("(empty)");
        return false;
    }
    if (a.subKind == kAnonSubColor && count >= kImColorFloats)
        return colorWidget(a, f);
    const int32_t wanted = vectorFloats(a.subKind);
    if (wanted > 0 || (a.subKind == kAnonSubNone && count <= kMaxSmallArray))
    {
        const int32_t n = wanted > 0 ? std::min(wanted, count) : count;
        const float min = -kRange;
        return ImGui::DragScalarN("##val", ImGuiDataType_Float, f, n, kSpeed, &min, &kRange, "%.3f");
    }
    return ImGui::DragScalarN("##val", ImGuiDataType_Float, f, count, kSpeed, nullptr, nullptr, "%0.1f");
}

bool valueWidget(Anon& a)
{
    ImGui::SetNextItemWidth(-FLT_MIN);
    switch (a.kind)
    {
    case kAnonFloat: return ImGui::DragFloat("##val", &a.payload.f, kSpeed, -kRange, kRange, "%.3f");
    case kAnonInt: return ImGui::DragInt("##val", &a.payload.i, kSpeed, -int(kRange), int(kRange), "%d");
    case kAnonString:
    {
        // Edited as a copy: the entry's block may be borrowed or lack its terminator.
        std::string text = a.getStdString();
        if (!r2::im::InputText("##val", &text))
            return false;
        a.setStdString(text);
        return true;
    }
    case kAnonFloatArray: return floatArrayWidget(a);
    case kAnonBlob:
    {
        const uint32_t crc = a.payload.p && a.size > 0 ? rs::crc32(a.payload.p, size_t(a.size)) : 0;
        ImGui::Text("CRC32:%s", std::to_string(crc).c_str());
        return false;
    }
    case kAnonInt64:
    {
        const int64_t min = -kRange64;
        return ImGui::DragScalar("##val", ImGuiDataType_S64, &a.payload.i64, kSpeed, &min, &kRange64);
    }
    case kAnonUInt64:
    {
        const uint64_t min = 0;
        return ImGui::DragScalar("##val", ImGuiDataType_U64, &a.payload.u64, kSpeed, &min, &kRangeU64);
    }
    default: ImGui::TextUnformatted(a.toString().c_str()); return false;
    }
}

} // namespace

bool Anon::imEntry(Anon* entry, Anon*& replacement)
{
    replacement = entry;
    bool changed = false;
    // A loop over the chain, not one call per entry: long records would nest that deep.
    Anon** link = &replacement;
    while (Anon* e = *link)
    {
        ImGui::PushID(e);
        ImGui::SetNextItemWidth(-FLT_MIN);
        changed |= r2::im::InputText("##name", &e->name);
        ImGui::NextColumn();
        changed |= valueWidget(*e);
        ImGui::NextColumn();
        ImGui::TextUnformatted(kindName(*e));
        ImGui::SameLine();
        const int32_t kind = e->kind;
        const int32_t subKind = e->subKind;
        // Retypes this entry in place (its name and links stay); entries are added through the
        // editor's own add button, never after a given row.
        ImGui::SmallButton(kIconRetype);
        r2::im::createMetadataMenu(e);
        changed |= e->kind != kind || e->subKind != subKind;
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton(r2::im::kIconDelete);
        ImGui::NextColumn();
        ImGui::PopID();
        if (remove)
        {
            Anon* following = e->sibling;
            e->sibling = nullptr;
            freeTree(e);
            *link = following;
            return true;
        }
        link = &e->sibling;
    }
    ImGui::SmallButton(r2::im::kIconAdd);
    if (Anon* made = r2::im::createMetadataMenu(nullptr))
    {
        *link = made;
        changed = true;
    }
    ImGui::NextColumn();
    ImGui::NextColumn();
    ImGui::NextColumn();
    return changed;
}

} // namespace rd
