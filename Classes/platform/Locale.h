#pragma once
// The user's locale, in place of the system's locale identifiers.

#include <cstdint>
#include <string>

namespace plat {

// The locale the process's messages would use: LC_ALL, else LC_MESSAGES, else LANG, as set in
// the environment ("es_ES.UTF-8", "C"); "C" when none is set.
std::string getUserLocaleName();

// The numeric locale identifier of a locale name ("de_AT" is 0x0C07), read from its language
// and territory; 0 for the languages and territories without one here.
uint32_t localeIdFromName(const std::string& name);

inline uint32_t getUserDefaultLocaleId()
{
    return localeIdFromName(getUserLocaleName());
}

} // namespace plat
