/*
 * Turns a visit of reflected fields into Lua source text, gathered in m_text and saved by
 * writeToFile. Scalars become name = value entries, while the begin calls and visitReflective open
 * a table and raise m_level until an end call closes it. A comma is not written along with its
 * item: m_needsComma remembers it, and the next item or comment puts it down first. openTable
 * settles per level, in the bits of m_inlineLevels, whether a table stays on one line. Begin and
 * end calls must pair up, as m_level drives indentation, layout and the form of names.
 */
#include "highlevel_cpp/1-reflect/WriteLua.h"

#include "highlevel_cpp/1-lua/LuaDataChunk.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Vantu {

namespace {

// One bit of m_inlineLevels per level. Shifting a 32-bit value by 32 or more is undefined, so
// deeper levels are not tracked and count as not inline.
constexpr uint32_t kMaxInlineLevels = 32;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

bool isIdentifier(const char* name)
{
    if (!name || !*name)
        return false;
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!isAlpha(name[0]))
        return false;
    const char* c = name + 1;
    for (; *c; ++c)
    {
        if (!isAlpha(*c) && !(*c >= '0' && *c <= '9'))
            return false;
    }
    // The loop has left c on the terminator, so c - name is the length. A word such as "end" has
    // the right letters but cannot stand as a bare key.
    return !isLuaReservedWord(std::string_view(name, static_cast<size_t>(c - name)));
}

// Characters a string literal writes as they are.
bool isPlainInString(char c)
{
    // Through unsigned char, bytes from 0x80 up compare as large values and pass as plain, so
    // UTF-8 text stays readable. A signed char would make them negative and force an escape.
    const unsigned char byte = static_cast<unsigned char>(c);
    return c != '\\' && c != '"' && byte >= kFirstPrintable && byte != kDelete;
}

} // namespace

std::string WriteLua::luaName(const char* name, bool topLevel)
{
    std::string out;
    appendName(out, name, topLevel);
    return out;
}

void WriteLua::appendName(std::string& out, const char* name, bool topLevel)
{
    if (isIdentifier(name))
    {
        out += name;
        return;
    }
    // Lua takes a bracketed key only inside a table. At the top level the name has to index _ENV
    // to form a statement: "my key" gives _ENV["my key"] there and ["my key"] in a table.
    out += topLevel ? "_ENV[\"" : "[\"";
    appendEscaped(out, name ? name : "");
    out += "\"]";
}

void WriteLua::appendEscaped(std::string& out, std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        // Runs of plain characters go in at once.
        size_t run = i;
        while (run < text.size() && isPlainInString(text[run]))
            ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size())
            return;
        const char c = text[run];
        i = run + 1;
        if (c == '\\' || c == '"')
        {
            out += '\\';
            out += c;
        }
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
        {
            // Three digits, so a digit after it is not read as part of it.
            char escape[8];
            // Lua reads up to three decimal digits: a tab followed by the character 1 gives \0091,
            // where \91 would be read as a single '['.
            snprintf(escape, sizeof(escape), "\\%03u", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        }
    }
}

std::string WriteLua::formatFloat(float value)
{
    std::string text;
    appendFloat(text, value);
    return text;
}

void WriteLua::appendFloat(std::string& out, float value)
{
    // Lua has no literal for NaN or infinity, so these go out as divisions that evaluate to them.
    if (std::isnan(value))
    {
        out += "0/0";
        return;
    }
    if (std::isinf(value))
    {
        out += value > 0 ? "1/0" : "-1/0";
        return;
    }
    std::array<char, 32> buffer{};
    // Without a precision, to_chars gives the shortest text that reads back as the same float,
    // 0.1f as 0.1, whatever the locale. It adds no terminator, so result.ptr marks the end.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
    // Lua reads "1e+08" and "0.5" as they are; a negative zero keeps its sign as "-0.0".
    out += text == "-0" ? std::string_view("-0.0") : text;
}

bool WriteLua::isLevelInline(int32_t level) const
{
    return level >= 0 && static_cast<uint32_t>(level) < kMaxInlineLevels && (m_inlineLevels >> level) & 1u;
}

void WriteLua::comma()
{
    if (m_needsComma)
    {
        m_text += ',';
        m_needsComma = false;
    }
}

void WriteLua::lineBreak()
{
    // Skipped while the text is empty, so the output does not start with a blank line.
    if (!m_text.empty())
        m_text += m_useCrLf ? "\r\n" : "\n";
}

void WriteLua::indent()
{
    m_text.append(static_cast<size_t>(m_level > 0 ? m_level : 0), '\t');
}

// Prepares the place for a table but leaves the name, the brace and the raising of m_level to the
// caller. The bit for the coming level is set or cleared each time, because an earlier table at
// the same depth may have left it the other way.
void WriteLua::openTable()
{
    const int32_t next = m_level + 1;
    if (next >= 0 && static_cast<uint32_t>(next) < kMaxInlineLevels)
    {
        const uint32_t bit = 1u << next;
        if (getInlineDepth() != 0)
            m_inlineLevels |= bit;
        else
            m_inlineLevels &= ~bit;
    }
    comma();
    if (isLevelInline(m_level))
        m_text += ' ';
    else
    {
        lineBreak();
        indent();
    }
    m_needsComma = false;
}

void WriteLua::closeTable(bool withComma)
{
    m_needsComma = true;
    // The bit belongs to the table being closed, so it is read before m_level drops.
    const bool wasInline = isLevelInline(m_level);
    --m_level;
    if (wasInline)
        m_text += " }";
    else
    {
        // Lua accepts a comma after the last field of a table.
        if (withComma)
            comma();
        lineBreak();
        indent();
        m_text += '}';
    }
    m_needsComma = true;
}

// Settles the pending comma, then the position, then the name. Vector elements pass no name and
// get the value alone.
void WriteLua::beginScalar(const char* name)
{
    comma();
    if (getInlineDepth() != 0)
        m_text += ' ';
    else
    {
        lineBreak();
        indent();
    }
    if (name)
    {
        appendName(m_text, name, m_level == 0);
        m_text += " = ";
    }
}

void WriteLua::writeNumber(const char* name, const char* text)
{
    beginScalar(name);
    m_text += text;
    m_needsComma = true;
}

template <typename T>
void WriteLua::writeInteger(const char* name, T value)
{
    beginScalar(name);
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    m_text.append(text, static_cast<size_t>(result.ptr - text));
    m_needsComma = true;
}

void WriteLua::visitBool(bool& value, const char* name, const AttributeList*)
{
    writeNumber(name, value ? "true" : "false");
}

void WriteLua::visitU64(uint64_t& value, const char* name, const AttributeList*)
{
    writeInteger(name, value);
}

void WriteLua::visitI64(int64_t& value, const char* name, const AttributeList*)
{
    writeInteger(name, value);
}

void WriteLua::visitU32(uint32_t& value, const char* name, const AttributeList*)
{
    writeInteger(name, value);
}

void WriteLua::visitI32(int32_t& value, const char* name, const AttributeList*)
{
    writeInteger(name, value);
}

void WriteLua::visitU16(uint16_t& value, const char* name, const AttributeList* attributes)
{
    // visitU32 takes a uint32_t by reference, which a narrower field cannot bind to, so a widened
    // copy is passed.
    uint32_t wide = value;
    visitU32(wide, name, attributes);
}

void WriteLua::visitI16(int16_t& value, const char* name, const AttributeList* attributes)
{
    int32_t wide = value;
    visitI32(wide, name, attributes);
}

void WriteLua::visitU8(uint8_t& value, const char* name, const AttributeList* attributes)
{
    uint32_t wide = value;
    visitU32(wide, name, attributes);
}

void WriteLua::visitI8(int8_t& value, const char* name, const AttributeList* attributes)
{
    int32_t wide = value;
    visitI32(wide, name, attributes);
}

void WriteLua::visitFloat(float& value, const char* name, const AttributeList*)
{
    beginScalar(name);
    appendFloat(m_text, value);
    m_needsComma = true;
}

void WriteLua::visitStringHash(StringHash& value, const char* name, const AttributeList* attributes)
{
    // The reader hashes the text it finds: the hashed text, when known, reads back as the same
    // value, where the number would be hashed again.
    const char* text = value.getValue() != 0 ? StringHash::getText(value.getValue()) : nullptr;
    if (text && *text)
    {
        std::string known = text;
        visitString(known, name, attributes);
        return;
    }
    // Reached for the value 0 and for hashes whose text is unknown or empty.
    uint32_t raw = value.getValue();
    visitU32(raw, name, attributes);
}

void WriteLua::visitString(std::string& value, const char* name, const AttributeList*)
{
    comma();
    if (isLevelInline(m_level))
        m_text += ' ';
    else
    {
        lineBreak();
        indent();
    }
    if (name)
    {
        appendName(m_text, name, m_level == 0);
        m_text += " = \"";
    }
    else
        m_text += '"';
    appendEscaped(m_text, value);
    m_text += '"';
    m_needsComma = true;
}

void WriteLua::visitInlineComment(const char* text)
{
    // A line comment ends at the newline, and the rest of the text would be read as Lua code.
    VANTU_ASSERT(strchr(text, '\n') == 0);
    // The pending comma has to go in before the comment, as Lua would ignore it after the dashes.
    comma();
    // A line comment would swallow the rest of an inline table.
    if (getInlineDepth() != 0 || isLevelInline(m_level))
    {
        m_text += " --[[ ";
        m_text += text;
        m_text += " ]] ";
        return;
    }
    m_text += " -- ";
    m_text += text;
    m_text += ' ';
}

void WriteLua::visitComment(const char* text)
{
    VANTU_ASSERT(strchr(text, '\n') == 0);
    // After an item the extra break leaves a blank line above the comment; right after an opening
    // brace there is none.
    if (m_needsComma)
    {
        comma();
        lineBreak();
    }
    lineBreak();
    indent();
    m_text += "-- ";
    m_text += text;
}

// A field x of 1 in an object "pos" at the top level gives "pos =", "{", a tabbed "x = 1," and "}"
// on four lines, or "pos = { x = 1 }" when inline. m_level rises only after the brace, so name and
// brace share the outer indentation.
bool WriteLua::beginObject(const ClassDesc*, const char* name, const AttributeList*)
{
    openTable();
    if (name)
    {
        appendName(m_text, name, m_level == 0);
        if (isLevelInline(m_level + 1))
            m_text += " = ";
        else
        {
            m_text += m_useCrLf ? " =\r\n" : " =\n";
            indent();
        }
    }
    m_text += '{';
    ++m_level;
    return true;
}

void WriteLua::endObject(const char*)
{
    closeTable(true);
}

int32_t WriteLua::beginVector(int32_t count, const char* name, const AttributeList* attributes)
{
    // A vector without a name (inside a vector) gets a table of its own, so it reads back.
    beginObject(nullptr, name, attributes);
    // The count itself is not written; the elements simply follow one another in the table.
    return count;
}

void WriteLua::endVector(const char*)
{
    // No comma is forced here, so an empty vector closes as a plain pair of braces.
    closeTable(false);
}

void WriteLua::beginIndexedObject(int32_t)
{
    VANTU_ASSERT(false);
}

void WriteLua::endIndexedObject()
{
    VANTU_ASSERT(false);
}

// Opens a table whose first entry, __type__, holds the class name, and leaves it open with m_level
// raised for the fields to follow. Without a desc the table carries no type entry.
Reflective* WriteLua::visitReflective(Reflective* object, const ClassDesc* desc, const char* name, const AttributeList*)
{
    openTable();
    // openTable has just settled the layout of the level below, and m_level has not risen yet,
    // hence the + 1.
    const bool nextInline = isLevelInline(m_level + 1);
    // Reads desc without a check, so it may run only where desc is known to be set.
    auto typeLine = [&]() {
        m_text += "__type__ = \"";
        appendEscaped(m_text, desc->getName());
        m_text += '"';
        m_needsComma = true;
    };
    if (name)
    {
        appendName(m_text, name, m_level == 0);
        m_text += " = ";
        if (!desc)
        {
            m_text += " {";
            ++m_level;
            return object;
        }
        if (!nextInline)
        {
            lineBreak();
            indent();
            m_text += '{';
            ++m_level;
            lineBreak();
            indent();
            typeLine();
            return object;
        }
    }
    m_text += '{';
    ++m_level;
    if (desc)
    {
        if (nextInline)
            m_text += ' ';
        else
        {
            lineBreak();
            indent();
        }
        typeLine();
    }
    return object;
}

bool WriteLua::writeToFile(File& file)
{
    if (!file.openForWrite(FA_WRITE))
        return false;
    // write returns 0 on success, so an empty text counts as written and leaves an empty file.
    const int32_t written = m_text.empty() ? 0
                                           : file.write(reinterpret_cast<const uint8_t*>(m_text.data()),
                                                        static_cast<uint32_t>(m_text.size()));
    // Closed before either result is tested, so a failed write does not leave the file open.
    const bool closed = file.close();
    if (written != 0 || !closed)
        return false;
    // The text is dropped only after success; on failure it stays for another attempt.
    m_text.clear();
    return true;
}

} // namespace Vantu
