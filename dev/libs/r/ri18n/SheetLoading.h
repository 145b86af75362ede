#pragma once
// Loading of the sheets into ri18n and the dialogue lookups. Dialogue sheets become shared
// DialogFiles kept in a registry by path; the UI text sheet is watched by a sheet host that
// feeds the translation table. Lookups find lines by key, thread and tag, in one sheet or in
// all of them, and never fail: not found is null, an empty vector or false.
//
// The registry is walked in the order the sheets were first registered (a reload keeps a
// sheet's place), so "the first sheet that has the key" is the same on every run and build.
// Lookups hand out pointers into a file's lines, valid while a holder of the file remains.

#include "engine_cpp/1-texts/Str.h"
#include "ri18n/DialogSheets.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ri18n {

struct AstNode;
class CondContext;

using SharedDialogFile = std::shared_ptr<DialogFile>;

class DialogFileRegistry
{
public:
    using Entry = std::pair<Vantu::Str, SharedDialogFile>;

    // Empty when the path is not registered (exact path, no alias).
    SharedDialogFile find(const char* path) const;
    // Replaces and releases a previous registration of the path, which keeps its place.
    void set(const char* path, SharedDialogFile file);
    void clear();
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    StrMap<size_t> m_index;
};

extern DialogFileRegistry dialogFiles;
// Base name (after the last slash or backslash, up to the first dot after it) to path.
extern StrMap<Vantu::Str> dialogFileAliases;

// Reads, registers and compiles one dialogue sheet; an unreadable sheet registers an empty file.
SharedDialogFile loadDialogFile(const char* path);
// Starts watching the UI text sheet.
void loadUiTexts(const char* path);
void loadDialogFilePerLanguage(const char* path);
// Parses the "en" text of every line tagged "script", then post-processes every line.
void compileScripts(SharedDialogFile file);
// Empties the registry.
void clearDialogFiles();
std::string dialogFileBaseName(const char* path);

// A null thread id means "0"; a null sheet means every registered sheet.
SharedDialogFile getDialogFile(const char* path);
DialogLine* findDialogLine(const char* key, const char* threadId, const char* sheet);
DialogLine* findDialogLineIn(const char* key, const char* threadId, SharedDialogFile file);
std::vector<DialogLine*> findDialogLines(const char* key, const char* sheet);
std::vector<DialogLine*> findDialogLinesIn(const char* key, SharedDialogFile file);
std::vector<DialogLine*> findThreadLines(const char* key, const char* threadId, const char* sheet);
std::vector<DialogLine*> findThreadLinesIn(const char* key, const char* threadId, SharedDialogFile file);
bool hasDialogKey(const char* key);
bool hasDialogLine(const char* key, int threadId);
// One line per run of tagged lines of a key; the sheet is found by path or by base name.
std::vector<DialogLine*> findTaggedLines(const char* tag, const char* sheet);

// The texts of the lines whose trigger holds, in order.
void collectLineTexts(const std::vector<DialogLine*>& lines, std::vector<Vantu::Str>& out, const CondContext& context);
// The condition evaluated against the default context.
bool evalCondition(const char* text);
// Compare the counts of event nodes of two trees; each mismatch is written to standard output.
bool checkEventCounts(const AstNode* a, const AstNode* b);
bool checkSysEventCounts(const AstNode* a, const AstNode* b);

} // namespace ri18n
