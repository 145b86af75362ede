#include "ri18n/Languages.h"

#include "engine_cpp/1-texts/TextMgr.h"
#include "engine_win32/1-texts/WinTextMgr.h"
#include "platform/Locale.h"
#include "rd/Rand.h"
#include "ri18n/ProcGen.h"
#include "ri18n/SheetLoading.h"
#include "ri18n/TextTransforms.h"
#include "rs/InputEvent.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace ri18n {

namespace {

constexpr const char* kLocaleNames[] = {"en_US.UTF-8", "C.UTF-8"};

const Vantu::Str& emptyText()
{
    static const Vantu::Str empty;
    return empty;
}

// The engine text manager's code of player 0; without one, the user's locale read the way the
// text manager reads it.
std::string systemLanguageCode()
{
    Vantu::TextMgr* manager = Vantu::TextMgr::getSingleton();
    const char* code = manager ? manager->getLanguageCode(0) : nullptr;
    if (!code)
        code = Vantu::WinTextMgr::languageCodeFromLocaleId(plat::getUserDefaultLocaleId());
    return code ? code : "";
}

bool isListed(const char* code)
{
    for (const std::string& l : languages)
    {
        if (l == code)
            return true;
    }
    return false;
}

constexpr unsigned char kAsciiEnd = 0x80;
constexpr char kAsciiCaseOffset = 'a' - 'A';
// The key hash of every ri18n map (rs::strHash31), taken here in the walk that lower-cases.
constexpr uint64_t kKeyHashSeed = 7;
constexpr uint64_t kKeyHashFactor = 31;
constexpr uint64_t kKeyHashFactor2 = kKeyHashFactor * kKeyHashFactor;
constexpr uint64_t kKeyHashFactor3 = kKeyHashFactor2 * kKeyHashFactor;
constexpr uint64_t kKeyHashFactor4 = kKeyHashFactor3 * kKeyHashFactor;
constexpr size_t kKeyHashGroup = 4;
// A low load factor leaves the bucket of most missing keys empty, so a miss ends at the bucket.
constexpr float kTableLoadFactor = 0.25f;

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + kAsciiCaseOffset) : c;
}

uint64_t keyTerm(char c)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
}

// What lower-casing an ASCII text in place changed, and the hash of the result.
struct LoweredText
{
    uint64_t hash = kKeyHashSeed;
    bool capital = false;
    bool ascii = true;
};

// Lowers and hashes four bytes per step: the terms of a group are taken side by side.
LoweredText lowerAsciiInPlace(std::string& text)
{
    LoweredText out;
    char* p = text.data();
    const size_t n = text.size();
    unsigned char high = 0;
    size_t i = 0;
    for (; i + kKeyHashGroup <= n; i += kKeyHashGroup)
    {
        const char a = p[i], b = p[i + 1], c = p[i + 2], d = p[i + 3];
        high |= static_cast<unsigned char>(a | b | c | d);
        p[i] = asciiLower(a);
        p[i + 1] = asciiLower(b);
        p[i + 2] = asciiLower(c);
        p[i + 3] = asciiLower(d);
        out.capital |= (a != p[i]) | (b != p[i + 1]) | (c != p[i + 2]) | (d != p[i + 3]);
        out.hash = out.hash * kKeyHashFactor4 + keyTerm(p[i]) * kKeyHashFactor3 + keyTerm(p[i + 1]) * kKeyHashFactor2 +
                   keyTerm(p[i + 2]) * kKeyHashFactor + keyTerm(p[i + 3]);
    }
    for (; i < n; ++i)
    {
        const char c = p[i];
        high |= static_cast<unsigned char>(c);
        p[i] = asciiLower(c);
        out.capital |= c != p[i];
        out.hash = out.hash * kKeyHashFactor + keyTerm(p[i]);
    }
    out.ascii = high < kAsciiEnd;
    return out;
}

// The key, else the key lower-cased (left in loweredKey, as the lookups promise).
const TranslationEntry* findEntry(const char* key)
{
    const size_t length = strlen(key);
    auto it = texts.find(HashedKey{key, static_cast<size_t>(rs::strHash31(key, length))});
    if (it != texts.end())
        return &it->second;
    // An ASCII key is lower-cased byte by byte, as the code-point walk would, and hashed in the
    // same walk.
    loweredKey.assign(key, length);
    LoweredText lowered = lowerAsciiInPlace(loweredKey);
    if (!lowered.ascii)
    {
        toLowerUtf8(key, loweredKey);
        lowered.capital = loweredKey != key;
        lowered.hash = rs::strHash31(loweredKey.c_str(), loweredKey.size());
    }
    // Without a capital the lower-cased key is the key: a second probe would find nothing more.
    if (!lowered.capital)
        return nullptr;
    it = texts.find(HashedKey{loweredKey.c_str(), static_cast<size_t>(lowered.hash)});
    return it != texts.end() ? &it->second : nullptr;
}

StrMap<TranslationEntry> makeTable()
{
    StrMap<TranslationEntry> table;
    table.max_load_factor(kTableLoadFactor);
    return table;
}

} // namespace

size_t StrKeyHash::operator()(const Vantu::Str& key) const
{
    return static_cast<size_t>(rs::strHash31(key.c_str()));
}

size_t StrKeyHash::operator()(const char* key) const
{
    return static_cast<size_t>(rs::strHash31(key));
}

std::vector<std::string> languages = {"en", "fr"};
std::string defaultLanguage = "en";
std::string mainLanguage;
bool languageInitialised = false;
bool systemLanguageApplied = false;
rd::Sig onLanguageChanged;
StrMap<TranslationEntry> texts = makeTable();
StrSet uiOrphans;
StrSet dialogOrphans;
const char* const missingTextPrefix = "~";
bool runProcGen = true;
Vantu::Str missingTextBuffer;
Vantu::Str generatedTextBuffer;
std::string loweredKey;

void setProcessLocale()
{
    for (const char* name : kLocaleNames)
    {
        if (std::setlocale(LC_ALL, name))
            return;
    }
}

void initLanguage()
{
    if (languageInitialised)
        return;
    initLanguage(std::string("en"));
}

void initLanguage(const std::string& lang)
{
    // The keyboard's layout remap reads the language at every call.
    rs::setMainLanguageSource([] { return mainLanguage.c_str(); });
    mainLanguage = lang;
    setProcessLocale();
    // Marked done before the listeners run: one that asks for the set-up again finds it made.
    languageInitialised = true;
    if (!systemLanguageApplied)
    {
        systemLanguageApplied = true;
        const std::string code = systemLanguageCode();
        mainLanguage = isListed(code.c_str()) ? code : defaultLanguage;
        printf("Main language set to %s\n", mainLanguage.c_str());
        fflush(stdout);
        onLanguageChanged.trigger();
    }
}

bool setMainLanguage(const char* name)
{
    const char* code = name ? name : "";
    if (!isListed(code))
    {
        traceError((std::string("Language ") + code + " not found").c_str());
        return false;
    }
    mainLanguage = code;
    traceString(std::string("- Main language set to ") + code);
    onLanguageChanged.trigger();
    return true;
}

void setLanguages(const std::vector<std::string>& list)
{
    languages = list;
}

std::vector<std::string> getLanguages()
{
    return languages;
}

void reset()
{
    mainLanguage.clear();
    clearTexts();
    clearDialogFiles();
    languageInitialised = false;
}

void clearTexts()
{
    texts.clear();
}

const Vantu::Str& getEntry(const char* key)
{
    const char* k = key ? key : "";
    const TranslationEntry* entry = findEntry(k);
    if (!entry)
    {
        missingTextBuffer.set(k);
        return missingTextBuffer;
    }
    const auto it = entry->texts.find(mainLanguage);
    if (it == entry->texts.end())
    {
        missingTextBuffer.set((std::string(missingTextPrefix) + k).c_str());
        uiOrphans.insert(Vantu::Str(k));
        return missingTextBuffer;
    }
    const LocalizedText& text = it->second;
    if (runProcGen && text.generator)
    {
        generatedTextBuffer.set(expandVariables(*text.generator, "run", rd::Rand::get()));
        return generatedTextBuffer;
    }
    return text.text;
}

const char* getEntry(const std::string& key)
{
    return getEntry(key.c_str()).c_str();
}

const Vantu::Str& getEntry(const char* const* key)
{
    return getEntry(key ? *key : nullptr);
}

bool hasText(const char* key)
{
    const TranslationEntry* entry = findEntry(key ? key : "");
    return entry && entry->texts.count(Vantu::Str::view(mainLanguage.c_str())) != 0;
}

const Vantu::Str& getForMainLanguage(const StrMap<Vantu::Str>& map)
{
    const auto it = map.find(Vantu::Str::view(mainLanguage.c_str()));
    return it != map.end() ? it->second : emptyText();
}

std::string translate(const char* key)
{
    return getEntry(key).cpp_str();
}

std::string translate(const std::string& key)
{
    return translate(key.c_str());
}

std::string translateUpper(const char* key)
{
    return toUpperUtf8(getEntry(key).cpp_str());
}

Vantu::Str translateUpper(const Vantu::Str& key)
{
    return Vantu::Str(translateUpper(key.c_str()));
}

} // namespace ri18n

const char* TT(const char* key)
{
    return ri18n::getEntry(key).c_str();
}
