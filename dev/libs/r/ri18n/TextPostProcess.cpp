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

void replaceStrayByte(std::string& text, char byte, const char* replacement)
{
    if (text.find(byte) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = validSequenceLength(text, i);
        if (length == 0)
        {
            if (text[i] == byte)
                out += replacement;
            else
                out += text[i];
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    text.swap(out);
}

} // namespace

void applyCleaningPairs(std::string& text)
{
    for (const CleaningPair& pair : cleaningPairs)
    {
        if (pair.strayByte)
            replaceStrayByte(text, pair.from[0], pair.to);
        else if (text.find(pair.from) != std::string::npos)
            text = rs::strReplaceAll(text, pair.from, pair.to);
    }
}

bool applyCleaningPairs(Vantu::Str& text)
{
    bool found = false;
    for (const CleaningPair& pair : cleaningPairs)
    {
        if (strstr(text.c_str(), pair.from))
        {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    std::string s = text.cpp_str();
    applyCleaningPairs(s);
    if (s == text.c_str())
        return false;
    text.set(s);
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
