#pragma once
// The two kinds of sheet and their row readers. A dialogue sheet holds one dialogue line per
// row (key, speaker, thread, trigger, effect, tags, index, one text column per language) and
// becomes one DialogFile; the UI text sheet holds one interface text per row and fills the
// translation table.
//
// Trees, grammars and trigger conditions of a line are shared: copies of a line share them and
// the last holder releases them; a line that replaces one releases its old one.

#include "engine_cpp/1-texts/Str.h"
#include "rd/Vars.h"
#include "ri18n/Languages.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ri18n {

class CondContext;
class CondExpr;
using SharedCondExpr = std::shared_ptr<CondExpr>;

class DialogLine
{
public:
    DialogLine() = default;
    // Stores the strings (the speaker lower-cased, ASCII letters) and takes the texts.
    DialogLine(std::string key, std::string threadId, std::string charName, StrMap<Vantu::Str> texts);

    // The text in the main language: a fresh expansion of the line's grammar when it has one
    // for that language and the expansion is not empty, else the stored text (empty when none).
    const Vantu::Str& getText();
    bool hasTag(const char* name) const;
    // The string "story_fx" of vars; empty when absent.
    Vantu::Str getStoryFx() const;
    // True without a condition, else the condition evaluated with the context.
    bool checkTrigger(const CondContext& context) const;
    // Evaluated over a context holding a copy of the record.
    bool checkTrigger(const rd::Vars& vars) const;
    // A null or empty text changes nothing; else the text and its compiled condition.
    void setTrigger(const char* text);
    // The developer tools' inspector.
    void im();

    int index = 0;
    int linePos = 0;
    bool hasGenerators = false;
    std::string key;
    std::string threadId;
    std::string charName;
    Vantu::Str tags;
    StrMap<Vantu::Str> texts;
    StrMap<SharedAst> asts;
    StrMap<SharedProcGen> generators;
    Vantu::Str trigger;
    SharedCondExpr triggerCond;
    rd::Vars vars;
};

class DialogFile
{
public:
    std::vector<DialogLine> lines;
    // Under the key of each run's first line (a run: consecutive lines whose keys are equal
    // ignoring case), the index of that line; a key of several runs points at its last run.
    StrMap<int> firstLineByKey;
};

// One reading of one dialogue sheet: the first row delivered is its header.
struct DialogSheetState
{
    int rowCount = 0;
    int keyColumn = -1;
    int indexColumn = -1;
    int speakerColumn = -1;
    int threadColumn = -1;
    int triggerColumn = -1;
    int storyFxColumn = -1;
    int tagsColumn = -1;
    std::unordered_map<std::string, int> languageColumns;
    std::string previousKey;
    std::vector<DialogLine> lines;
    StrMap<int> firstLineByKey;
};

extern const std::string defaultCharName;
// Lets unknown dialogue header keys be traced; off at start.
extern bool warnUnknownColumns;

// State of the UI text sheet reader, for the whole run.
extern bool uiSheetActive;
extern int uiKeyColumn;
extern int uiTagsColumn;
extern std::unordered_map<std::string, int> uiLanguageColumns;
extern std::unordered_map<int, std::string> uiColumnLanguages;

void readDialogRow(DialogSheetState& state, std::vector<std::string>& row);
// Header rows anywhere (first or second cell "id" in any case), data rows inside a section, and
// the end markers "FIN", "EOF" and "END", which post-process the table. A data row without a
// key is skipped: its texts would all land under the empty key.
void readUiTextRow(std::vector<std::string>& row);
// Back to the state at start (harnesses and a fresh load).
void resetUiSheetState();

} // namespace ri18n
