#include "ri18n/ProcGen.h"

#include "rd/Rand.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ri18n {

namespace {

constexpr const char* kBreakTag = "<br/>";
constexpr size_t kNone = static_cast<size_t>(-1);

bool isDefinitionBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

size_t skipBlanks(const char* t, size_t pos, size_t n)
{
    while (pos < n && isDefinitionBlank(t[pos]))
        ++pos;
    return pos;
}

// One "key: content" definition, as byte ranges of the text.
struct Definition
{
    size_t keyStart;
    size_t keyEnd;
    size_t contentStart;
    size_t contentEnd;
};

// Finds the definitions; at the end, pos holds where the next key starts, kNone after the last.
std::vector<Definition> scanDefinitions(const char* t, size_t n)
{
    std::vector<Definition> defs;
    // Leading blanks would otherwise end the walk before the first key.
    size_t pos = skipBlanks(t, 0, n);
    while (pos < n)
    {
        size_t colon = pos;
        while (colon < n && rs::isIdentChar(static_cast<unsigned char>(t[colon])))
            ++colon;
        if (colon == pos || colon >= n || t[colon] != ':' || t[colon + 1] == ':')
            break;
        // One character after the colon separates the key from its content.
        Definition d{pos, colon, std::min(colon + 2, n), n};
        size_t lastBlank = kNone;
        size_t next = kNone;
        for (size_t j = colon + 1; j < n;)
        {
            const char c = t[j];
            if (c == ':' && t[j + 1] == ':')
            {
                // A reference: its colons start nothing; unclosed, the content runs to the end.
                const char* close = strstr(t + j + 2, "::");
                j = close ? static_cast<size_t>(close - t) + 2 : n;
                continue;
            }
            if (c == ':')
            {
                // The word before this colon is the next key. Without a blank inside the
                // content, the content is empty and the next key starts where it would have.
                if (lastBlank == kNone || lastBlank < d.contentStart)
                {
                    d.contentEnd = d.contentStart;
                    next = d.contentStart;
                }
                else
                {
                    d.contentEnd = lastBlank;
                    next = lastBlank + 1;
                }
                break;
            }
            if (c == ' ' || c == '\n')
                lastBlank = j;
            ++j;
        }
        defs.push_back(d);
        if (next == kNone)
            break;
        pos = skipBlanks(t, next, n);
    }
    return defs;
}

std::string trimAlternative(const std::string& piece)
{
    size_t b = 0;
    while (b < piece.size() && (piece[b] == '\n' || piece[b] == '\r' || piece[b] == ' '))
        ++b;
    size_t e = piece.size();
    while (e - b > 1 && (piece[e - 1] == '\r' || piece[e - 1] == '\n' || piece[e - 1] == ' '))
        --e;
    return piece.substr(b, e - b);
}

std::unique_ptr<ProcGenEntry> makeEntry(const char* t, const Definition& d, int index)
{
    auto e = std::make_unique<ProcGenEntry>();
    e->index = index;
    e->key.set(std::string(t + d.keyStart, d.keyEnd - d.keyStart));
    std::string raw(t + d.contentStart, d.contentEnd - d.contentStart);
    if (!raw.empty() && raw[0] == '\r')
        raw.erase(0, 1);
    if (!raw.empty() && raw[0] == '\n')
        raw.erase(0, 1);
    e->content.set(rs::strTrim(raw));
    const bool tagged = raw.find(kBreakTag) != std::string::npos;
    for (const std::string& piece : rs::strSplit(raw, tagged ? kBreakTag : "\n"))
    {
        std::string alt = trimAlternative(piece);
        if (!alt.empty())
            e->alternatives.push_back(std::move(alt));
    }
    return e;
}

// Where pattern next occurs in text from pos, or npos. A plain walk: grammar texts are short and
// full of the colons every pattern starts with, so a library search would stop at each of them.
// Each position is tried on the pattern's first four bytes at once.
size_t findPattern(std::string_view text, std::string_view pattern, size_t pos)
{
    constexpr size_t kHead = sizeof(uint32_t);
    const size_t m = pattern.size();
    if (m < kHead)
    {
        for (size_t i = pos; i + m <= text.size(); ++i)
        {
            if (text.compare(i, m, pattern) == 0)
                return i;
        }
        return std::string_view::npos;
    }
    uint32_t head;
    memcpy(&head, pattern.data(), kHead);
    for (size_t i = pos; i + m <= text.size(); ++i)
    {
        uint32_t word;
        memcpy(&word, text.data() + i, kHead);
        if (word != head)
            continue;
        size_t k = kHead;
        while (k < m && text[i + k] == pattern[k])
            ++k;
        if (k == m)
            return i;
    }
    return std::string_view::npos;
}

// A key byte: an ASCII letter, digit or '_' (rs::isIdentChar, inlined for the reference walk).
bool isKeyByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isReferenceColons(std::string_view text, size_t at)
{
    return at + 1 < text.size() && text[at] == ':' && text[at + 1] == ':';
}

// The first "::key::" with a key of letters, digits and '_' at or after from; false when there
// is none.
bool findReference(std::string_view text, size_t from, size_t& start, size_t& length)
{
    for (size_t i = from; i + 1 < text.size(); ++i)
    {
        if (!isReferenceColons(text, i))
            continue;
        size_t j = i + 2;
        while (j < text.size() && isKeyByte(text[j]))
            ++j;
        if (j > i + 2 && isReferenceColons(text, j))
        {
            start = i;
            length = j + 2 - i;
            return true;
        }
    }
    return false;
}

// text with every occurrence of pattern, left to right, replaced, appended to out; false, with
// the walk stopped there, as soon as out grows past limit.
bool appendReplaced(std::string_view text, std::string_view pattern, std::string_view replacement, size_t limit,
                    std::string& out)
{
    size_t from = 0;
    for (size_t at = findPattern(text, pattern, 0); at != std::string_view::npos; at = findPattern(text, pattern, from))
    {
        out.append(text, from, at - from);
        out.append(replacement);
        if (out.size() > limit)
            return false;
        from = at + pattern.size();
    }
    out.append(text, from, std::string_view::npos);
    return out.size() <= limit;
}

// A reference that a pass writes can only pair with the two bytes before the first one it
// replaced: every earlier position started no reference before and is followed by the same
// text up to there.
constexpr size_t kReferenceLookBehind = 2;

// The pass buffer of an expansion, taken from the last expansion and handed back to the next,
// so an expansion allocates only the text it returns. A buffer grown past kKeptBytes is let go.
struct SpareBuffer
{
    static constexpr size_t kKeptBytes = 4096;
    SpareBuffer() : text(std::move(spare())) { spare().clear(); }
    ~SpareBuffer()
    {
        if (text.capacity() <= kKeptBytes)
            spare() = std::move(text);
    }
    SpareBuffer(const SpareBuffer&) = delete;
    SpareBuffer& operator=(const SpareBuffer&) = delete;
    static std::string& spare()
    {
        thread_local std::string s_spare;
        return s_spare;
    }
    std::string text;
};

std::string& generatedText()
{
    static std::string* const s_text = new std::string();
    return *s_text;
}

} // namespace

size_t ProcGen::KeyHash::operator()(const Vantu::Str& key) const
{
    return static_cast<size_t>(rs::strHash31(key.c_str()));
}

size_t ProcGen::KeyHash::operator()(std::string_view key) const
{
    return static_cast<size_t>(rs::strHash31(key.data(), key.size()));
}

bool ProcGen::KeyEqual::operator()(const Vantu::Str& a, const Vantu::Str& b) const
{
    return strcmp(a.c_str(), b.c_str()) == 0;
}

bool ProcGen::KeyEqual::operator()(const Vantu::Str& a, std::string_view b) const
{
    // One walk over the key, which ends at its terminator.
    const char* t = a.c_str();
    for (const char c : b)
    {
        if (*t == '\0' || *t != c)
            return false;
        ++t;
    }
    return *t == '\0';
}

ProcGen* ProcGen::parse(const char* text)
{
    ProcGen* g = new ProcGen();
    if (!text)
        return g;
    const size_t n = strlen(text);
    const std::vector<Definition> defs = scanDefinitions(text, n);
    for (size_t i = 0; i < defs.size(); ++i)
        g->entries.push_back(makeEntry(text, defs[i], static_cast<int>(i)));
    for (const std::unique_ptr<ProcGenEntry>& e : g->entries)
        g->keys[e->key] = e.get();
    return g;
}

ProcGenEntry* ProcGen::find(const char* key) const
{
    if (!key)
        return nullptr;
    const auto it = keys.find(Vantu::Str::view(key));
    return it == keys.end() ? nullptr : it->second;
}

const std::string* ProcGenEntry::draw(rd::Rand* given)
{
    if (alternatives.empty())
        return nullptr;
    if (allIndices.empty())
    {
        generator = rd::Rand::get();
        for (int i = 0; i < static_cast<int>(alternatives.size()); ++i)
            allIndices.push_back(i);
    }
    if (bag.empty())
        bag = allIndices;
    rd::Rand* r = given ? given : generator;
    const int size = static_cast<int>(bag.size());
    int at = r->next() % size;
    if (at < 0)
        at += size;
    const int chosen = bag[static_cast<size_t>(at)];
    // The rest keep their order; bags are a few indices long, shifted in place.
    for (size_t i = static_cast<size_t>(at); i + 1 < bag.size(); ++i)
        bag[i] = bag[i + 1];
    bag.pop_back();
    return &alternatives[static_cast<size_t>(chosen)];
}

std::string ProcGenEntry::pick(rd::Rand* given)
{
    const std::string* alternative = draw(given);
    return alternative ? *alternative : std::string();
}

std::string expandVariables(ProcGen& grammar, const char* key, rd::Rand* generator)
{
    ProcGenEntry* entry = grammar.find(key);
    if (!entry)
        return std::string();
    if (grammar.debug)
        traceString(std::string("entering with") + key);
    if (entry->alternatives.empty())
        return std::string();
    std::string text = entry->pick(generator);
    // Each pass writes into the other buffer and swaps, so both keep their room from pass to pass;
    // the one not returned is kept for the next expansion.
    SpareBuffer next;
    size_t start = 0, length = 0, from = 0;
    for (int pass = 0; pass < ProcGen::kMaxPasses; ++pass)
    {
        if (!findReference(text, from, start, length))
            return text;
        const auto found = grammar.keys.find(std::string_view(text).substr(start + 2, length - 4));
        ProcGenEntry* ref = found != grammar.keys.end() ? found->second : nullptr;
        if (!ref || ref->alternatives.empty())
            return text;
        const std::string_view pattern(text.data() + start, length);
        const std::string& replacement = *ref->draw(nullptr);
        // The text before the first reference stays: it is copied as it is, not searched again.
        // A pass that makes the text longer may not take it past the bound: it stops writing
        // there and the text stays as it was.
        next.text.assign(text, 0, start);
        const size_t limit = replacement.size() > pattern.size() ? ProcGen::kMaxExpansionBytes : SIZE_MAX;
        if (!appendReplaced(std::string_view(text).substr(start), pattern, replacement, limit, next.text))
        {
            traceWarning(("procGen: expansion of '" + std::string(key) + "' stopped at " +
                          std::to_string(ProcGen::kMaxExpansionBytes) + " bytes")
                             .c_str());
            return text;
        }
        text.swap(next.text);
        from = start > kReferenceLookBehind ? start - kReferenceLookBehind : 0;
    }
    if (findReference(text, 0, start, length))
        traceWarning(("procGen: expansion of '" + std::string(key) + "' stopped after " +
                      std::to_string(ProcGen::kMaxPasses) + " passes")
                         .c_str());
    return text;
}

void ProcGenEntry::im() const
{
    ImGui::Text("%s: %s", "key", key.c_str());
    ImGui::Text("%s: %s", "content", content.c_str());
    for (const std::string& alt : alternatives)
    {
        ImGui::TextUnformatted(alt.c_str());
        ImGui::Separator();
    }
}

void ProcGen::im()
{
    ImGui::Checkbox("debug", &debug);
    if (ImGui::TreeNode("Content"))
    {
        // In definition order, each key once (the entry its key finds).
        for (const std::unique_ptr<ProcGenEntry>& e : entries)
        {
            if (find(e->key.c_str()) != e.get())
                continue;
            if (ImGui::TreeNode(e->key.c_str()))
            {
                e->im();
                ImGui::TreePop();
            }
        }
        ImGui::TreePop();
    }
    if (ImGui::Button("gen"))
        generatedText() = expandVariables(*this, "run");
    if (!generatedText().empty())
        ImGui::TextUnformatted(generatedText().c_str());
}

} // namespace ri18n
