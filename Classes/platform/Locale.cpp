/*
 * Reads the user's locale name from the environment and maps such names to numeric language
 * identifiers through a fixed table.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

struct LocaleId
{
    const char* name; // language_TERRITORY, or the language alone for its first territory
    // Windows language identifier: the low ten bits are the language, the rest the territory, so
    // 0x0407 and 0x0807 are both German (0x07).
    uint32_t id;
};

// The identifiers of the languages the engine tells apart by locale.
const LocaleId kLocaleIds[] = {
    {"de", 0x0407},     {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},  {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"es", 0x0C0A},     {"es_MX", 0x080A}, {"es_ES", 0x0C0A}, {"es_GT", 0x100A},  {"es_CR", 0x140A}, {"es_PA", 0x180A},
    {"es_DO", 0x1C0A},  {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A},  {"es_AR", 0x2C0A}, {"es_EC", 0x300A},
    {"es_CL", 0x340A},  {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A},  {"es_SV", 0x440A}, {"es_HN", 0x480A},
    {"es_NI", 0x4C0A},  {"es_PR", 0x500A}, {"es_US", 0x540A}, {"es_419", 0x580A}, {"es_CU", 0x5C0A}, {"fr", 0x040C},
    {"fr_FR", 0x040C},  {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},  {"fr_LU", 0x140C}, {"fr_MC", 0x180C},
    {"fr_029", 0x1C0C}, {"fr_RE", 0x200C}, {"fr_CD", 0x240C}, {"fr_SN", 0x280C},  {"fr_CM", 0x2C0C}, {"fr_CI", 0x300C},
    {"fr_ML", 0x340C},  {"fr_MA", 0x380C}, {"fr_HT", 0x3C0C}, {"fr_015", 0xE40C}, {"it", 0x0410},    {"it_IT", 0x0410},
    {"it_CH", 0x0810},  {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809},  {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
};

const char* envLocale(const char* name)
{
    const char* v = getenv(name);
    // A variable set to an empty string counts as unset, so the next one is tried.
    return v && *v ? v : nullptr;
}

} // namespace

std::string getUserLocaleName()
{
    // POSIX precedence: LC_ALL overrides the category, and LANG is the default.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* n : names)
    {
        if (const char* v = envLocale(n))
            return v;
    }
    return "C";
}

uint32_t localeIdFromName(const std::string& name)
{
    // "ll_TT.codeset@modifier": only the language and territory count.
    const std::string key = name.substr(0, name.find_first_of(".@"));
    // The match is exact and case-sensitive: "de_CH.UTF-8" is cut to "de_CH" and gives 0x0807,
    // while "C" or an unlisted territory gives 0.
    for (const LocaleId& entry : kLocaleIds)
    {
        if (key == entry.name)
            return entry.id;
    }
    return 0;
}

} // namespace plat
