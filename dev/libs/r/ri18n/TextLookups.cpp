/*
 * Builds display texts from translation entries and dialogue lines. The translateArgs and
 * translateCount overloads turn their arguments into C strings and end in substitute, which
 * fetches the entry and lets toColorMarkup fill the placeholders. They overwrite the caller's
 * string and return it, so a call can be used inside an expression. TD and TU return bare pointers
 * instead, into storage that outlives the call but can change later.
 */
#include "ri18n/TextLookups.h"

#include "ri18n/Languages.h"
#include "ri18n/SheetLoading.h"
#include "ri18n/TextTransforms.h"

#include <string>

namespace ri18n {

namespace {

constexpr const char* kDefaultLine = "0";

std::string& substitute(std::string& out, const char* key, const PlaceholderPairs& pairs, const r::Color* colour)
{
    // Kept in a named local because the pointer passed on the next line must stay valid during the
    // call.
    const std::string hex = colour ? colour->toHexString() : std::string();
    out = toColorMarkup(getEntry(key).c_str(), pairs, colour ? hex.c_str() : nullptr);
    return out;
}

bool isSingular(const char* count)
{
    // The comparison is on the text, so "01" and "1.0" count as plural.
    return count && (std::string(count) == "0" || std::string(count) == "1");
}

} // namespace

// TD returns a pointer into this text, so it has to outlive the call.
const Vantu::Str noDialogText;
Vantu::Str upperBuffer;

Vantu::Str translateCapitalized(const char* key)
{
    // Works on a copy, so the shared translation entry keeps its own case.
    std::string text = getEntry(key).cpp_str();
    capitalizeFirst(text);
    return Vantu::Str(text);
}

Vantu::Str translateCapitalized(const std::string& key)
{
    return translateCapitalized(key.c_str());
}

std::string& translateArgs(std::string& out, const char* key, const char* a, const char* b, const char* c,
                           const r::Color* colour)
{
    return substitute(out, key, {{"$0", a}, {"$1", b}, {"$2", c}}, colour);
}

std::string& translateArgs(std::string& out, const char* key, const char* a, const char* b, const r::Color* colour)
{
    // No pair is given for "$2" here, so that placeholder is not replaced.
    return substitute(out, key, {{"$0", a}, {"$1", b}}, colour);
}

std::string& translateArgs(std::string& out, const char* key, const std::string& a, const std::string& b,
                           const r::Color* colour)
{
    return translateArgs(out, key, a.c_str(), b.c_str(), colour);
}

std::string& translateArgs(std::string& out, const char* key, int a, int b, int c, const r::Color* colour)
{
    // The temporary strings live until the end of the full expression, so their pointers hold
    // throughout the call.
    return translateArgs(out, key, std::to_string(a).c_str(), std::to_string(b).c_str(), std::to_string(c).c_str(),
                         colour);
}

std::string& translateArgs(std::string& out, const char* key, int a, int b, const r::Color* colour)
{
    return translateArgs(out, key, std::to_string(a).c_str(), std::to_string(b).c_str(), colour);
}

std::string& translateCount(std::string& out, const char* key, const char* count, const r::Color* colour)
{
    const char* c = count ? count : "";
    // For the text "$0 day$s", the count "1" gives "1 day", "0" gives "0 day" and "2" gives "2
    // days". A null count becomes an empty text, which takes the "s".
    return substitute(out, key, {{"$0", c}, {"$s", isSingular(c) ? "" : "s"}}, colour);
}

std::string& translateCount(std::string& out, const char* key, const std::string& count, const r::Color* colour)
{
    return translateCount(out, key, count.c_str(), colour);
}

std::string& translateCount(std::string& out, const char* key, int count, const r::Color* colour)
{
    return translateCount(out, key, std::to_string(count).c_str(), colour);
}

} // namespace ri18n

const char* TD(const char* key, const char* lineId)
{
    const char* line = lineId ? lineId : ri18n::kDefaultLine;
    for (const auto& [path, file] : ri18n::dialogFiles)
    {
        if (ri18n::DialogLine* found = ri18n::findDialogLineIn(key, line, file))
            return found->texts[Vantu::Str(ri18n::mainLanguage)].c_str();
    }
    return ri18n::noDialogText.c_str();
}

Vantu::Str TFst(const char* key)
{
    return ri18n::translateCapitalized(key);
}

const char* TU(const char* key)
{
    // The result is stored outside the function because a local string would be gone when the
    // caller reads the pointer.
    ri18n::upperBuffer.set(ri18n::toUpperUtf8(ri18n::getEntry(key).cpp_str()));
    return ri18n::upperBuffer.c_str();
}
