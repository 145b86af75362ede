#pragma once
// Developer views of the text data: the window "I18n / Texts" (dialogue sheets and UI texts with
// their queries, the trigger and story effect collections, the translation checker), and the
// export of every character the texts use, for building font glyph sets. Nothing in the game
// opens the window; the developer tools do. Main thread, inside a Dear ImGui frame.
//
// The views only read: a missing translation is looked up without being created, so the checker
// lists it again on every frame and lookups still report it. Texts from sheets are drawn as data
// and every widget id is scoped by its sheet, line or key.

#include "engine_cpp/1-texts/Str.h"

#include <string>
#include <vector>

namespace ri18n {

// The window's open flag, true at start.
extern bool showTextsWindow;
extern std::string threadTestQuery;
extern std::string uiTestQuery;
// The language "Check UI" looks for, "en" at start.
extern Vantu::Str checkedLanguage;

void imWindow();
void imDialogFiles();
void imCheckTranslations();

// Every code point the UI texts and dialogue lines use in the languages (each one made the main
// language in turn, the last one stays), from 1 upwards in increasing order as UTF-8, written to
// path (folders created). Bytes that are no character are left out. False when the write fails.
bool writeUsedCharacters(std::vector<std::string> languages, const char* path);

} // namespace ri18n
