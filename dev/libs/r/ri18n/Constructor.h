#pragma once
// Constructor calls in sheet cells: a name alone, or a name directly followed by "(" and
// parameters separated by "," up to ")". A parameter is a number, a quoted text, a bare word,
// true or false, or a key, "=" and such a value; several calls may share a cell. The typed cell
// readers of the sheet host read cells through these records. Reading never fails as a whole: a
// malformed parameter ends its call and an unreadable call ends the list.

#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"
#include "rd/Vars.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ri18n {

class ConstructorSet;

class Constructor
{
public:
    // Keys longer than this are cut to it.
    static constexpr int kMaxKeyLength = 63;

    Constructor() = default;
    // Copies id and params; the copy was checked against no set yet.
    Constructor(const Constructor& other) : id(other.id), params(other.params) {}
    Constructor& operator=(const Constructor& other);

    // One call read from the text; whatever follows it is ignored.
    static Constructor fromText(const char* text);
    // One call; the cursor (when given) moves past it: just behind its ")", behind the name and
    // the blanks after it, or to null when a malformed parameter list has no ")". It stays where
    // it was at the end of the text and when a quoted parameter does not close.
    static Constructor parse(const char* text, const char** cursor);
    // One parameter into params; where reading goes on, or null for a quote that never closes.
    static const char* parseParam(const char* text, rd::Vars& params, int position);
    // The shared call "dummy" with the int "0" = 0, which lookups give when nothing matches.
    static const Constructor& dummy();

    // Whether the id is one of the set's names (ignoring case). An id outside the set is traced
    // as a warning (unless empty) and replaced by the set's default name when it has one.
    bool validate(const ConstructorSet* set);

    // Parameters by position (its decimal text is the key) or by key; defaults when absent.
    rd::Anon* param(int position) const;
    int getInt(int position, int def) const;
    float getFloat(int position, float def) const;
    const char* getString(int position, const char* def) const;
    const char* getString(const char* key, const char* def) const;

    // The id becomes a copy of the text (empty for null) and params are emptied.
    void setId(const char* text);
    bool isEmpty() const { return id.c_str()[0] == 0; }
    // Ids compared with case, params as records.
    bool operator==(const Constructor& other) const;

    // The id, then the parameter editor.
    void im();

    Vantu::Str id;
    rd::Vars params;
    // The set of the last validation, not owned.
    const ConstructorSet* set = nullptr;
};

class ConstructorList
{
public:
    // Calls separated by blanks, by the separator, or both; a null text gives an empty list.
    static ConstructorList parse(const char* text, char separator);
    static ConstructorList parse(const std::string& text, char separator);

    // The first item whose id equals id ignoring case; the dummy when none does.
    const Constructor& find(const char* id) const;
    bool contains(const char* id) const;
    // Appends a call with that id (empty for null) and no parameters.
    ConstructorList& add(const char* id);
    bool isEmpty() const { return items.empty(); }

    // Each item's position and id, and its parameters when it has some.
    void im();

    Vantu::Str text;
    Vantu::vector<Constructor> items;
};

class ConstructorSet
{
public:
    ConstructorSet(const std::vector<std::string>& allowed, int32_t defaultName);

    // The name that replaces an id outside the set; negative (or past the names) for none.
    int32_t defaultIndex = -1;
    Vantu::vector<Vantu::Str> names;
};

} // namespace ri18n
