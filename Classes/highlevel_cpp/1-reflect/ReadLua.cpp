/*
 * Runs Lua source and copies values from its tables into an object's fields. A load must succeed
 * before the visit, since the visit reads from the tables that the script left. Two stacks follow
 * the walk: one holds the current one-based element index of each open vector, the other records
 * for each open object or vector whether a table was really entered. Begin calls push and the
 * matching end calls pop even when the table is missing, which keeps the script's current table in
 * step with the visitor.
 */
#include "highlevel_cpp/1-reflect/ReadLua.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/FileResMgr.h"

#include <algorithm>
#include <cfloat>

namespace Vantu {

namespace {

const char* const kMissingTypeMessage = "The \"__type__\" attribute is missing.";

} // namespace

bool ReadLua::loadString(const char* text, size_t length, bool reportErrors)
{
    m_error.clear();
    m_script.close();
    // The text runs only if the state could be created; either failure leaves its message in the
    // script.
    const bool ok = m_script.CreateState(text, length) && m_script.run();
    if (!ok)
    {
        m_error = m_script.getError();
        if (reportErrors)
            VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Lua Error(string): %s", m_error.c_str());
    }
    return ok;
}

bool ReadLua::loadFile(const char* path, const char* root, bool reportErrors)
{
    m_error.clear();
    m_script.close();
    std::string folder;
    // A given root wins over the base path; without a root or a file manager the folder stays
    // empty.
    if (root)
        folder = root;
    else if (FileMgr* mgr = FileMgr::getSingleton())
        folder = mgr->getBasePath();
    File* file = FileResMgr::openFileUnder(path, folder.c_str());
    bool ok = m_script.LoadFromFile(file, folder.c_str());
    if (ok)
        ok = m_script.run();
    // The path is copied before the file is closed because the error report below still needs it.
    const std::string filePath = file ? file->getPath() : (path ? path : "");
    FileResMgr::closeFile(file);
    if (!ok)
    {
        m_error = m_script.getError();
        if (reportErrors)
            VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Lua Error(path: %s): %s", filePath.c_str(),
                             m_error.c_str());
    }
    return ok;
}

bool ReadLua::currentIndex(int64_t& index)
{
    const size_t m_size = m_indexStack.size();
    if (m_size == 0)
    {
        // An unnamed field outside a vector: read as missing.
        VANTU_ASSERT(m_size > 0);
        return false;
    }
    // The innermost open vector decides the index. beginElement has already made it one-based.
    index = m_indexStack.back();
    return true;
}

template <typename T>
bool ReadLua::fetch(const char* name, T& out)
{
    // A name selects a field of the current table; a null name means a vector element, found by
    // its index.
    if (name)
        return m_script.readField(name, out);
    int64_t index = 0;
    if (!currentIndex(index))
        return false;
    return m_script.readField(index, out);
}

bool ReadLua::readSigned(const char* name, const AttributeList* attributes, int32_t& out)
{
    int64_t wide = 0;
    if (!fetch(name, wide))
        return false;
    int32_t value = static_cast<int32_t>(wide);
    // The inner std::max keeps the bounds valid for std::clamp, which needs low <= high. With a
    // range of 0 to 255, 300 becomes 255; with a reversed range of 10 to 5 the result is 10.
    if (const Reflective::Attribute* range = AttributeList::find(attributes, Reflective::kAttributeIntRange))
        value = std::clamp(value, range->getIntMin(), std::max(range->getIntMin(), range->getIntMax()));
    out = value;
    return true;
}

bool ReadLua::readUnsigned(const char* name, const AttributeList* attributes, uint32_t& out)
{
    int64_t wide = 0;
    if (!fetch(name, wide))
        return false;
    uint32_t value = static_cast<uint32_t>(wide);
    if (const Reflective::Attribute* range = AttributeList::find(attributes, Reflective::kAttributeIntRange))
    {
        // The bounds are stored as signed but compared as unsigned, so a maximum of -1 acts as
        // 4294967295.
        const uint32_t minimum = static_cast<uint32_t>(range->getIntMin());
        const uint32_t maximum = static_cast<uint32_t>(range->getIntMax());
        value = std::clamp(value, minimum, std::max(minimum, maximum));
    }
    out = value;
    return true;
}

void ReadLua::visitBool(bool& value, const char* name, const AttributeList*)
{
    // Read into a local first, so a missing field leaves value untouched. The other visits do the
    // same.
    bool read = false;
    if (fetch(name, read))
        value = read;
}

void ReadLua::visitU64(uint64_t& value, const char* name, const AttributeList*)
{
    // 64-bit values above the Lua integer range do not survive the text form.
    VANTU_ASSERT(0);
    uint64_t read = 0;
    if (fetch(name, read))
        value = read;
}

void ReadLua::visitI64(int64_t& value, const char* name, const AttributeList*)
{
    VANTU_ASSERT(0);
    int64_t read = 0;
    if (fetch(name, read))
        value = read;
}

void ReadLua::visitU32(uint32_t& value, const char* name, const AttributeList* attributes)
{
    uint32_t read = 0;
    if (readUnsigned(name, attributes, read))
        value = read;
}

void ReadLua::visitI32(int32_t& value, const char* name, const AttributeList* attributes)
{
    int32_t read = 0;
    if (readSigned(name, attributes, read))
        value = read;
}

void ReadLua::visitU16(uint16_t& value, const char* name, const AttributeList* attributes)
{
    uint32_t read = 0;
    // Narrowed after the clamp. Without a range only the low 16 bits stay: 70000 becomes 4464.
    if (readUnsigned(name, attributes, read))
        value = static_cast<uint16_t>(read);
}

void ReadLua::visitI16(int16_t& value, const char* name, const AttributeList* attributes)
{
    int32_t read = 0;
    if (readSigned(name, attributes, read))
        value = static_cast<int16_t>(read);
}

void ReadLua::visitU8(uint8_t& value, const char* name, const AttributeList* attributes)
{
    uint32_t read = 0;
    // Without a range only the low 8 bits stay: 300 becomes 44.
    if (readUnsigned(name, attributes, read))
        value = static_cast<uint8_t>(read);
}

void ReadLua::visitI8(int8_t& value, const char* name, const AttributeList* attributes)
{
    int32_t read = 0;
    if (readSigned(name, attributes, read))
        value = static_cast<int8_t>(read);
}

void ReadLua::visitFloat(float& value, const char* name, const AttributeList* attributes)
{
    float read = 0.0f;
    if (!fetch(name, read))
        return;
    if (const Reflective::Attribute* range = AttributeList::find(attributes, Reflective::kAttributeFloatRange))
    {
        // Two separate tests accept a reversed range, which ends at the maximum, and let a NaN
        // through unchanged.
        if (read < range->getFloatMin())
            read = range->getFloatMin();
        if (read > range->getFloatMax())
            read = range->getFloatMax();
    }
    value = read;
}

void ReadLua::visitString(std::string& value, const char* name, const AttributeList*)
{
    std::string read;
    if (fetch(name, read))
        value = std::move(read);
}

void ReadLua::visitStringHash(StringHash& value, const char* name, const AttributeList*)
{
    std::string read;
    // The Lua form holds the text itself, so it is hashed here; the base class would visit the
    // hash as a number.
    if (fetch(name, read))
        value = StringHash(read);
}

bool ReadLua::enterUnnamed()
{
    int64_t index = 0;
    if (!currentIndex(index))
        return false;
    return m_script.enterTableAt(index);
}

bool ReadLua::beginObject(const ClassDesc*, const char* name, const AttributeList* attributes)
{
    if (AttributeList::find(attributes, Reflective::kAttributeFlat))
    {
        // No table is entered for a flat object. The false entry tells endObject to pop without
        // leaving the enclosing table.
        m_enteredStack.push_back(false);
        return true;
    }
    const bool entered = name ? m_script.enterTable(name) : enterUnnamed();
    // Pushed even when the table is missing, because visitStruct calls endObject in either case.
    // Returning false skips the fields, which keep their values.
    m_enteredStack.push_back(entered);
    return entered;
}

void ReadLua::endObject(const char*)
{
    if (!VANTU_VERIFY(!m_enteredStack.empty()))
        return;
    if (m_enteredStack.back())
        m_script.leaveTable();
    m_enteredStack.pop_back();
}

int32_t ReadLua::beginVector(int32_t, const char* name, const AttributeList*)
{
    const bool hasParent = !m_indexStack.empty();
    // The parent's index must be taken before the push below hides it. For the third list inside
    // an outer list it is 3, and that entry is the table to enter.
    const int32_t parentIndex = hasParent ? m_indexStack.back() : 0;
    m_indexStack.push_back(1);
    bool entered = false;
    if (name)
        entered = m_script.enterTable(name);
    else if (hasParent)
        entered = m_script.enterTableAt(parentIndex);
    m_enteredStack.push_back(entered);
    // The entries really there, not the raw length a sparse table reports.
    return entered ? m_script.getArrayCount() : 0;
}

void ReadLua::beginElement(int32_t index)
{
    // Visitors count from 0 and Lua arrays from 1: element 0 is read at index 1.
    if (VANTU_VERIFY(!m_indexStack.empty()))
        m_indexStack.back() = index + 1;
}

void ReadLua::endVector(const char*)
{
    if (!VANTU_VERIFY(!m_enteredStack.empty() && !m_indexStack.empty()))
        return;
    // The table is left only if beginVector entered it; both stacks are popped regardless, so the
    // outer vector's index is current again.
    if (m_enteredStack.back())
        m_script.leaveTable();
    m_enteredStack.pop_back();
    m_indexStack.pop_back();
}

void ReadLua::beginIndexedObject(int32_t index)
{
    // The index comes from the caller, so the index stack is not touched. endIndexedObject pops
    // this entry through endObject.
    m_enteredStack.push_back(m_script.enterTableAt(static_cast<int64_t>(index) + 1));
}

void ReadLua::endIndexedObject()
{
    endObject(nullptr);
}

// Creates the object named by the table's type field and leaves that table entered, so that the
// caller can visit the new object's fields. The caller's endReflective closes it, which is why the
// early returns do not leave the table themselves.
Reflective* ReadLua::visitReflective(Reflective*, const ClassDesc* desc, const char* name,
                                     const AttributeList* attributes)
{
    if (!beginObject(desc, name, attributes))
        return nullptr;
    std::string type;
    if (!m_script.readField("__type__", type) || type.empty())
    {
        // The path is taken while the table is still entered, so it points at the faulty object.
        m_script.getTablePath(m_errorPath);
        m_error = kMissingTypeMessage;
        return nullptr;
    }
    // A class id is the hash of the class name, so hashing the text gives the key to look up. The
    // result is also null when the class does not descend from desc.
    const ClassDesc* found = checkedClass(m_classes, StringHash(type).getValue(), desc);
    if (!found)
    {
        m_script.getTablePath(m_errorPath);
        m_error = "Unknown class \"" + type + "\"";
        return nullptr;
    }
    return found->create();
}

} // namespace Vantu
