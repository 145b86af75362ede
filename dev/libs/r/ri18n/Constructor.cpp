#include "ri18n/Constructor.h"

#include "r2/Im.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ri18n {

namespace {

bool isBlankChar(char c)
{
    return rs::isBlank(static_cast<unsigned char>(c));
}

// Where a parameter's key ends: the first "=", "," or ")" (or the end).
const char* keyEnd(const char* p)
{
    while (*p && *p != '=' && *p != ',' && *p != ')')
        ++p;
    return p;
}

// The key of a parameter written as key = value, and where its value starts; empty when the
// parameter is not named. A parameter that starts with a quote never is, so an "=" inside the
// quotes stays part of the text. Only the text up to the parameter's end is looked at.
std::string namedKey(const char* p, const char** value)
{
    if (*p == '"' || *p == '\'')
        return {};
    const char* equals = keyEnd(p);
    if (*equals != '=' || !*rs::strSkipToArgEnd(equals + 1))
        return {};
    std::string key(p, equals);
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    if (key.size() > static_cast<size_t>(Constructor::kMaxKeyLength))
        key.resize(Constructor::kMaxKeyLength);
    *value = equals + 1;
    return key;
}

// A bare word stops at these.
bool endsWord(char c)
{
    return !c || c == ',' || c == '\n' || c == '\r' || c == ' ' || c == ')';
}

// A value beyond the float range reads as an infinity, as the C reader gives it.
float toFloat(double d)
{
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

// The parameter list opens at the first "(" only when no blank, ",", ";" or ")" comes before it.
const char* openingParenthesis(const char* p)
{
    while (*p && *p != '(' && !isBlankChar(*p) && *p != ',' && *p != ';' && *p != ')')
        ++p;
    return *p == '(' ? p : nullptr;
}

} // namespace

Constructor& Constructor::operator=(const Constructor& other)
{
    if (this != &other)
    {
        id = other.id;
        params = other.params;
        set = other.set;
    }
    return *this;
}

Constructor Constructor::fromText(const char* text)
{
    const char* cursor = text;
    return parse(text, &cursor);
}

Constructor Constructor::parse(const char* text, const char** cursor)
{
    Constructor c;
    if (!text)
        return c;
    const char* p = rs::strSkipBlanks(text);
    if (!*p)
        return c;
    const char* open = openingParenthesis(p);
    if (!open)
    {
        const char* end = rs::strSkipToNameEnd(p);
        c.id = std::string(p, end);
        if (cursor)
            *cursor = rs::strSkipBlanks(end);
        return c;
    }
    c.id = rs::strTrim(std::string(p, open));
    const char* r = open + 1;
    for (int position = 0;; ++position)
    {
        const char* after = parseParam(r, c.params, position);
        if (!after)
            return c;
        after = rs::strSkipBlanks(after);
        if (*after == ')')
        {
            if (cursor)
                *cursor = after + 1;
            return c;
        }
        if (*after != ',')
        {
            const char* close = strchr(open + 1, ')');
            if (cursor)
                *cursor = close ? rs::strSkipBlanks(close + 1) : nullptr;
            return c;
        }
        r = rs::strSkipBlanks(after + 1);
    }
}

const char* Constructor::parseParam(const char* text, rd::Vars& params, int position)
{
    if (!text)
        return nullptr;
    const char* p = rs::strSkipBlanks(text);
    const char* value = p;
    std::string key = namedKey(p, &value);
    if (key.empty())
        key = std::to_string(position);
    value = rs::strSkipBlanks(value);

    if (!*value || *value == ')')
        return value;
    const double number = rs::strToDouble(value, NAN);
    // The range is checked first: the integer test narrows the value to a float.
    if (!std::isnan(number) && std::fabs(number) <= static_cast<double>(INT32_MAX) && rs::strIsInteger(value))
    {
        params.setInt(key.c_str(), rs::strToInt(value, 0));
        return rs::strSkipToArgEnd(value);
    }
    if (!std::isnan(number))
    {
        params.setFloat(key.c_str(), toFloat(number));
        return rs::strSkipToArgEnd(value);
    }
    if (*value == '"' || *value == '\'')
    {
        const char* close = strchr(value + 1, *value);
        if (!close)
            return nullptr;
        params.setStdString(key.c_str(), std::string(value + 1, close));
        return close + 1;
    }
    // A word that starts with true or false is that bool; the rest of the word is skipped so
    // the parameters after it are still read.
    if (rs::strStartsWithNoCase(value, "false"))
    {
        params.setBool(key.c_str(), false);
        return rs::strSkipToArgEnd(value + 5);
    }
    if (rs::strStartsWithNoCase(value, "true"))
    {
        params.setBool(key.c_str(), true);
        return rs::strSkipToArgEnd(value + 4);
    }
    const char* stop = value;
    while (!endsWord(*stop))
        ++stop;
    params.setStdString(key.c_str(), rs::strTrim(std::string(value, stop)));
    return rs::strSkipBlanks(stop);
}

const Constructor& Constructor::dummy()
{
    // Kept for the whole run, so lookups can hand it out by reference.
    static const Constructor* s_dummy = [] {
        Constructor* c = new Constructor;
        c->id = "dummy";
        c->params.setInt("0", 0);
        return c;
    }();
    return *s_dummy;
}

bool Constructor::validate(const ConstructorSet* s)
{
    if (!s)
        return false;
    set = s;
    for (const Vantu::Str& name : s->names)
    {
        if (rs::strEqualsNoCase(id, name))
            return true;
    }
    if (!isEmpty())
    {
        const Vantu::Str names = rs::strJoin(s->names, Vantu::Str::view(","));
        traceWarning((std::string(id.c_str()) + " is not a member of constructors " + names.c_str()).c_str());
    }
    // An index past the names replaces nothing.
    if (s->defaultIndex >= 0 && static_cast<size_t>(s->defaultIndex) < s->names.size())
        id = s->names[static_cast<size_t>(s->defaultIndex)];
    return false;
}

rd::Anon* Constructor::param(int position) const
{
    return params.get(std::to_string(position));
}

int Constructor::getInt(int position, int def) const
{
    return params.getInt(std::to_string(position).c_str(), def);
}

float Constructor::getFloat(int position, float def) const
{
    return params.getFloat(std::to_string(position).c_str(), def);
}

const char* Constructor::getString(int position, const char* def) const
{
    return params.getString(std::to_string(position).c_str(), def);
}

const char* Constructor::getString(const char* key, const char* def) const
{
    return params.getString(key, def);
}

void Constructor::setId(const char* text)
{
    id = text ? text : "";
    params.clear();
}

bool Constructor::operator==(const Constructor& other) const
{
    return strcmp(id.c_str(), other.id.c_str()) == 0 && params.equals(other.params);
}

void Constructor::im()
{
    r2::im::Text(id);
    params.im();
}

ConstructorList ConstructorList::parse(const char* text, char separator)
{
    ConstructorList list;
    if (!text)
        return list;
    list.text = text;
    const char* p = text;
    for (;;)
    {
        const char* cursor = p;
        const Constructor c = Constructor::parse(p, &cursor);
        if (c.isEmpty() || cursor == p)
            break;
        list.items.push_back(c);
        // A parameter list without ")": the call was the last one.
        if (!cursor)
            break;
        p = rs::strSkipBlanks(cursor);
        if (!*p)
            break;
        if (*p == separator)
            ++p;
        p = rs::strSkipBlanks(p);
    }
    return list;
}

ConstructorList ConstructorList::parse(const std::string& text, char separator)
{
    return parse(text.c_str(), separator);
}

const Constructor& ConstructorList::find(const char* id) const
{
    for (const Constructor& c : items)
    {
        if (rs::strEqualsNoCase(c.id, id))
            return c;
    }
    return Constructor::dummy();
}

bool ConstructorList::contains(const char* id) const
{
    for (const Constructor& c : items)
    {
        if (rs::strEqualsNoCase(c.id, id))
            return true;
    }
    return false;
}

ConstructorList& ConstructorList::add(const char* id)
{
    Constructor c;
    c.setId(id);
    items.push_back(c);
    return *this;
}

void ConstructorList::im()
{
    for (size_t i = 0; i < items.size(); ++i)
    {
        Constructor& c = items[i];
        ImGui::PushID(static_cast<int>(i));
        ImGui::Text("%d", static_cast<int>(i));
        ImGui::SameLine();
        r2::im::Value("id", c.id);
        if (!c.params.isEmpty())
        {
            ImGui::Indent();
            c.params.im(false, "params");
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
}

ConstructorSet::ConstructorSet(const std::vector<std::string>& allowed, int32_t defaultName) : defaultIndex(defaultName)
{
    for (const std::string& name : allowed)
        names.push_back(Vantu::Str(name));
}

} // namespace ri18n
