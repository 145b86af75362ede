#include "ri18n/TextPostProcess.h"

#include "ri18n/DialogSheets.h"
#include "ri18n/Languages.h"
#include "ri18n/ProcGen.h"
#include "ri18n/ScriptParser.h"
#include "rs/StringUtils.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ri18n {

const CleaningPair cleaningPairs[kCleaningPairCount] = {
    {"\xEE", "i", true},
    {"\xC3\xAE", "i", false}, // î
    {"/n ", "\n", false},
    {"\xC7", "C", true},
    {"\xC3\x87", "C", false},  // Ç
    {"\xC3\x80", "A", false},  // À
    {"\xC3\x89", "E", false},  // É
    {"\xC3\x88", "E", false},  // È
    {"\xC5\x93", "oe", false}, // œ
    {"\x92", "'", true},
    {"\xE2\x80\x99", "'", false}, // ’
    {"`", "'", false},
    {"\x85", "...", true},
    {"\xE2\x80\xA6", "...", false}, // …
    {"\xC2\xAB", "\"", false},      // «
    {"\xC2\xBB", "\"", false},      // »
    {"\xE2\x80\x9C", "\"", false},  // “
    {"\xE2\x80\x9D", "\"", false},  // ”
    {"\xE2\x80\x98", "'", false},   // ‘
    {"\xC2\xB4", "'", false},       // ´
    {"\xE2\x80\xB9", "<", false},   // ‹
    {"\xE2\x80\xBA", ">", false},   // ›
    {"/n", "\n", false},
    {"\\n ", "\n", false},
    {"\\n", "\n", false},
    {"<br/>", "\n", false},
    {"&nbsp", " ", false},
};

namespace {

constexpr uint8_t kAsciiLimit = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr uint8_t kTwoByteFirst = 0xC2;
constexpr uint8_t kThreeByteFirst = 0xE0;
constexpr uint8_t kFourByteFirst = 0xF0;
constexpr uint8_t kFourByteLast = 0xF4;
// Second-byte bounds that rule out overlong forms, surrogates and values past U+10FFFF.
constexpr uint8_t kAfterE0Min = 0xA0;
constexpr uint8_t kAfterEDMax = 0x9F;
constexpr uint8_t kAfterF0Min = 0x90;
constexpr uint8_t kAfterF4Max = 0x8F;
constexpr uint8_t kSurrogateLead = 0xED;
constexpr uint8_t kContinuationMin = 0x80;
constexpr uint8_t kContinuationMax = 0xBF;

bool isContinuation(uint8_t b)
{
    return (b & kContinuationMask) == kContinuationBits;
}

// Length of the valid UTF-8 sequence at i, or 0 when the byte there starts none.
size_t validSequenceLength(const std::string& text, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = at(i);
    if (lead < kAsciiLimit)
        return 1;
    size_t length = 0;
    uint8_t secondMin = kContinuationMin;
    uint8_t secondMax = kContinuationMax;
    if (lead >= kTwoByteFirst && lead < kThreeByteFirst)
        length = 2;
    else if (lead >= kThreeByteFirst && lead < kFourByteFirst)
    {
        length = 3;
        secondMin = lead == kThreeByteFirst ? kAfterE0Min : secondMin;
        secondMax = lead == kSurrogateLead ? kAfterEDMax : secondMax;
    }
    else if (lead >= kFourByteFirst && lead <= kFourByteLast)
    {
        length = 4;
        secondMin = lead == kFourByteFirst ? kAfterF0Min : secondMin;
        secondMax = lead == kFourByteLast ? kAfterF4Max : secondMax;
    }
    else
        return 0;
    if (i + length > text.size())
        return 0;
    if (at(i + 1) < secondMin || at(i + 1) > secondMax)
        return 0;
    for (size_t k = 2; k < length; ++k)
    {
        if (!isContinuation(at(i + k)))
            return 0;
    }
    return length;
}

using RowMask = uint32_t;
static_assert(kCleaningPairCount <= sizeof(RowMask) * 8, "one bit per row of the cleaning table");
constexpr RowMask kAllRows = (RowMask(1) << kCleaningPairCount) - 1;
constexpr size_t kByteValues = 256;

// Whether an occurrence of b can share bytes with one of a: one holds the other, or an end of one
// is the start of the other.
bool textsOverlap(std::string_view a, std::string_view b)
{
    if (a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos)
        return true;
    for (size_t k = 1; k < a.size() && k < b.size(); ++k)
    {
        if (a.substr(a.size() - k) == b.substr(0, k) || b.substr(b.size() - k) == a.substr(0, k))
            return true;
    }
    return false;
}

// Every row is found by its first byte: one walk over a text tells which rows occur in it. A
// row's replacement can only make or unmake a later row's text where that text shares bytes
// with what it removes or writes: those rows alone are looked for again after it.
struct RowIndex
{
    RowMask rowsStartingWith[kByteValues] = {};
    size_t fromLength[kCleaningPairCount] = {};
    size_t toLength[kCleaningPairCount] = {};
    RowMask touchedBy[kCleaningPairCount] = {};
    // Rows that no other row can make, unmake or overlap: a text holding only such rows is
    // cleaned in one walk, each occurrence replaced where it stands.
    RowMask independentRows = 0;
};

const RowIndex& rowIndex()
{
    static const RowIndex index = [] {
        RowIndex r;
        for (size_t row = 0; row < kCleaningPairCount; ++row)
        {
            r.rowsStartingWith[static_cast<uint8_t>(cleaningPairs[row].from[0])] |= RowMask(1) << row;
            r.fromLength[row] = strlen(cleaningPairs[row].from);
            r.toLength[row] = strlen(cleaningPairs[row].to);
        }
        for (size_t row = 0; row < kCleaningPairCount; ++row)
        {
            for (size_t later = row + 1; later < kCleaningPairCount; ++later)
            {
                const std::string_view from(cleaningPairs[later].from);
                if (textsOverlap(cleaningPairs[row].from, from) || textsOverlap(cleaningPairs[row].to, from))
                    r.touchedBy[row] |= RowMask(1) << later;
            }
        }
        for (size_t row = 0; row < kCleaningPairCount; ++row)
        {
            bool touched = r.touchedBy[row] != 0 || cleaningPairs[row].strayByte;
            for (size_t earlier = 0; earlier < row; ++earlier)
                touched |= (r.touchedBy[earlier] & (RowMask(1) << row)) != 0;
            if (!touched)
                r.independentRows |= RowMask(1) << row;
        }
        return r;
    }();
    return index;
}

// Whether the from-text of row, n bytes long, starts at text[i].
bool rowAt(std::string_view text, size_t i, int row, size_t n)
{
    if (text.size() - i < n)
        return false;
    // From-texts are a few bytes long: compared in place.
    const char* from = cleaningPairs[row].from;
    size_t k = 1;
    while (k < n && text[i + k] == from[k])
        ++k;
    return k == n;
}

// The rows among wanted whose from-text occurs in text: the plain substring test of each row.
RowMask rowsIn(std::string_view text, RowMask wanted)
{
    const RowIndex& index = rowIndex();
    RowMask found = 0;
    for (size_t i = 0; i < text.size() && found != wanted; ++i)
    {
        for (RowMask m = index.rowsStartingWith[static_cast<uint8_t>(text[i])] & wanted & ~found; m; m &= m - 1)
        {
            const int row = __builtin_ctz(m);
            if (rowAt(text, i, row, index.fromLength[row]))
                found |= RowMask(1) << row;
        }
    }
    return found;
}

// The byte replaced where it is not part of a valid UTF-8 sequence; false when none is.
bool replaceStrayByte(const std::string& text, char byte, std::string_view replacement, std::string& out)
{
    out.clear();
    bool changed = false;
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = validSequenceLength(text, i);
        if (length == 0)
        {
            if (text[i] == byte)
            {
                out += replacement;
                changed = true;
            }
            else
                out += text[i];
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return changed;
}

// Independent rows, whose occurrences neither overlap nor come from one another: replacing them
// all in one walk gives what the rows in turn give.
void replaceIndependentRows(std::string_view text, RowMask present, std::string& out)
{
    const RowIndex& index = rowIndex();
    out.clear();
    size_t copied = 0;
    for (size_t i = 0; i < text.size();)
    {
        int found = -1;
        for (RowMask m = index.rowsStartingWith[static_cast<uint8_t>(text[i])] & present; m && found < 0; m &= m - 1)
        {
            const int row = __builtin_ctz(m);
            if (rowAt(text, i, row, index.fromLength[row]))
                found = row;
        }
        if (found < 0)
        {
            ++i;
            continue;
        }
        out.append(text, copied, i - copied);
        out.append(cleaningPairs[found].to, index.toLength[found]);
        i += index.fromLength[found];
        copied = i;
    }
    out.append(text, copied, std::string_view::npos);
}

// The rows of present in table order, each writing into scratch, which is then swapped in. A
// replacement can make a later row occur (a "<" written before "br/>") or go (the "/n" of a
// "/n "), so the rows it touches are looked for again.
void applyPresentRows(std::string& text, std::string& scratch, RowMask present)
{
    const RowIndex& index = rowIndex();
    if ((present & ~index.independentRows) == 0)
    {
        replaceIndependentRows(text, present, scratch);
        text.swap(scratch);
        return;
    }
    for (size_t row = 0; row < kCleaningPairCount && present; ++row)
    {
        const RowMask bit = RowMask(1) << row;
        if (!(present & bit))
            continue;
        present &= ~bit;
        const CleaningPair& pair = cleaningPairs[row];
        const std::string_view to(pair.to, index.toLength[row]);
        if (pair.strayByte)
        {
            if (!replaceStrayByte(text, pair.from[0], to, scratch))
                continue;
        }
        else
            rs::strReplaceAll(scratch, text, std::string_view(pair.from, index.fromLength[row]), to);
        text.swap(scratch);
        const RowMask touched = index.touchedBy[row];
        present = (present & ~touched) | rowsIn(text, touched);
    }
}

// The work texts of a cleaning, kept per thread so that a pass over a table allocates none.
std::string& cleaningScratch()
{
    thread_local std::string scratch;
    return scratch;
}

} // namespace

void applyCleaningPairs(std::string& text)
{
    const RowMask present = rowsIn(text, kAllRows);
    if (present)
        applyPresentRows(text, cleaningScratch(), present);
}

bool applyCleaningPairs(Vantu::Str& text)
{
    const std::string_view source(text.c_str());
    const RowMask present = rowsIn(source, kAllRows);
    if (!present)
        return false;
    std::string& scratch = cleaningScratch();
    // Independent rows found in the text each replace an occurrence by another text: one walk
    // from the source itself, and the text has changed.
    if ((present & ~rowIndex().independentRows) == 0)
    {
        replaceIndependentRows(source, present, scratch);
        text.set(scratch);
        return true;
    }
    thread_local std::string work;
    work.assign(source);
    applyPresentRows(work, scratch, present);
    if (work == source)
        return false;
    text.set(work);
    return true;
}

std::vector<std::shared_ptr<TextPostProcessor>> textPostProcessors;

namespace {

constexpr const char* kAstTag = "ast";
constexpr const char* kProcGenTag = "procGen";
constexpr const char* kDialogProcGenTag = "procgen";
constexpr const char* kAlwaysPresentLanguage = "fr";

} // namespace

void postProcessUiTexts()
{
    const double t0 = rs::Timer::getTimeStamp();
    for (auto& [key, entry] : texts)
        postProcessEntry(entry);
    const double elapsed = rs::Timer::getTimeStamp() - t0;
    traceString(std::string("time to post process all ui texts : ") + formatStr256("%f", elapsed).c_str() + "s");
}

void postProcessEntry(TranslationEntry& entry)
{
    if (rs::strListContains(entry.tags, kAstTag))
    {
        for (auto& [language, text] : entry.texts)
            text.ast = SharedAst(Script::parse(text.text.cpp_str()));
    }
    if (rs::strListContains(entry.tags, kProcGenTag))
    {
        for (auto& [language, text] : entry.texts)
            text.generator = SharedProcGen(ProcGen::parse(text.text.c_str()));
    }
    for (auto& [language, text] : entry.texts)
        applyCleaningPairs(text.text);
    for (const std::shared_ptr<TextPostProcessor>& processor : textPostProcessors)
    {
        for (auto& [language, text] : entry.texts)
        {
            if (processor)
                processor->process(text.text);
        }
    }
}

bool postProcessDialogLine(DialogLine& line)
{
    line.texts[Vantu::Str(kAlwaysPresentLanguage)];
    const bool procedural = rs::strListContains(line.tags, kDialogProcGenTag);
    for (auto& [language, text] : line.texts)
    {
        applyCleaningPairs(text);
        if (!procedural)
            continue;
        if (ProcGen* grammar = ProcGen::parse(text.c_str()))
        {
            line.generators[language] = SharedProcGen(grammar);
            line.hasGenerators = true;
        }
    }
    return procedural;
}

} // namespace ri18n
