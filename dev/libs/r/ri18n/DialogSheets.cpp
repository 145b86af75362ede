/*
 * Turns sheet rows, delivered one at a time, into dialogue lines and interface texts. A dialogue
 * sheet keeps its progress in the caller's DialogSheetState: the first row maps header cells to
 * column numbers, and later rows use them to build lines and the index of first lines. The UI
 * sheet keeps its progress in globals, so a section's header has to be read before its data, and
 * an end marker starts the post-processing and closes the section. A finished DialogLine picks its
 * text for the main language and tests its trigger on demand.
 */
#include "ri18n/DialogSheets.h"

#include "rd/Rand.h"
#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "ri18n/ProcGen.h"
#include "ri18n/TextPostProcess.h"
#include "ri18n/TextTransforms.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <utility>

namespace ri18n {

namespace {

enum class DialogColumn
{
    Key,
    Index,
    Speaker,
    Thread,
    Cond,
    Trigger,
    StoryFx,
    Tags,
    Ignored,
};

struct HeaderName
{
    const char* text;
    DialogColumn column;
};

// Tested in this order, exactly and over the whole cell; language codes come between Tags and
// the ignored names.
constexpr HeaderName kHeaderNames[] = {
    {"id", DialogColumn::Key},          {"key", DialogColumn::Key},           {"index", DialogColumn::Index},
    {"char", DialogColumn::Speaker},    {"character", DialogColumn::Speaker}, {"Characters", DialogColumn::Speaker},
    {"speaker", DialogColumn::Speaker}, {"thread", DialogColumn::Thread},     {"cond", DialogColumn::Cond},
    {"trigger", DialogColumn::Trigger}, {"story_fx", DialogColumn::StoryFx},  {"tags", DialogColumn::Tags},
};
// Known columns without a reader; listing them here keeps them from being traced as unrecognised.
constexpr const char* kIgnoredHeaderNames[] = {"images", "word", "count EN", "notes", "maxchars"};
constexpr const char* kEndMarkers[] = {"FIN", "EOF", "END"};
constexpr const char* kDefaultThread = "0";
constexpr const char* kStoryFxKey = "story_fx";
constexpr const char* kRunRule = "run";

// A column the header did not name (-1) and a row shorter than the header both give the same
// static empty string, so callers need no bounds check. Otherwise the reference points into the
// row and lives no longer than it.
const std::string& cellAt(const std::vector<std::string>& row, int column)
{
    static const std::string empty;
    return column >= 0 && static_cast<size_t>(column) < row.size() ? row[static_cast<size_t>(column)] : empty;
}

bool isLanguage(const std::string& text)
{
    for (const std::string& l : languages)
    {
        if (l == text)
            return true;
    }
    return false;
}

void setColumn(DialogSheetState& state, DialogColumn column, int index)
{
    switch (column)
    {
    case DialogColumn::Key: state.keyColumn = index; break;
    case DialogColumn::Index: state.indexColumn = index; break;
    case DialogColumn::Speaker: state.speakerColumn = index; break;
    case DialogColumn::Thread: state.threadColumn = index; break;
    case DialogColumn::Trigger: state.triggerColumn = index; break;
    case DialogColumn::StoryFx: state.storyFxColumn = index; break;
    case DialogColumn::Tags: state.tagsColumn = index; break;
    // A "cond" header is accepted without a trace, but its position is not kept.
    case DialogColumn::Cond:
    case DialogColumn::Ignored: break;
    }
}

void readDialogHeaderCell(DialogSheetState& state, const std::string& text, int index)
{
    for (const HeaderName& name : kHeaderNames)
    {
        if (text == name.text)
        {
            setColumn(state, name.column, index);
            return;
        }
    }
    if (isLanguage(text))
    {
        state.languageColumns[text] = index;
        return;
    }
    for (const char* ignored : kIgnoredHeaderNames)
    {
        if (text == ignored)
            return;
    }
    if (text.empty())
        return;
    if (warnUnknownColumns)
        traceString("Unrecognised column key ?s " + text);
}

void readDialogHeader(DialogSheetState& state, const std::vector<std::string>& row)
{
    for (size_t i = 0; i < row.size(); ++i)
        readDialogHeaderCell(state, row[i], static_cast<int>(i));
}

void readDialogData(DialogSheetState& state, const std::vector<std::string>& row)
{
    const std::string& key = cellAt(row, state.keyColumn);
    const bool keyChanged = !rs::strEqualsNoCase(key, state.previousKey.c_str());
    std::string speaker;
    if (state.speakerColumn < 0)
        traceWarning("unable to find character column");
    else
        speaker = cellAt(row, state.speakerColumn);
    // Leaves before previousKey changes, so a row without a key does not split a run: "a", blank,
    // "a" is still one run of two lines.
    if (key.empty())
        return;
    if (speaker.empty())
        speaker = defaultCharName;
    // Each language column gets an entry even when its cell is blank or absent; the translation
    // check relies on finding that empty text.
    StrMap<Vantu::Str> lineTexts;
    for (const auto& [code, column] : state.languageColumns)
        lineTexts[Vantu::Str(code)] = Vantu::Str(cellAt(row, column));
    const std::string thread = state.threadColumn >= 0 ? cellAt(row, state.threadColumn) : std::string();
    state.previousKey = key;

    DialogLine line(key, thread.empty() ? kDefaultThread : thread, speaker, std::move(lineTexts));
    line.index = rs::strToInt(cellAt(row, state.indexColumn).c_str(), 0);
    line.tags.set(cellAt(row, state.tagsColumn));
    const std::string& trigger = cellAt(row, state.triggerColumn);
    // The text is kept for display and its compiled form for checkTrigger. A blank cell leaves the
    // condition null, which counts as fulfilled.
    if (state.triggerColumn >= 0 && !trigger.empty())
    {
        line.trigger.set(trigger);
        line.triggerCond.reset(CondExpr::create(trigger.c_str()));
    }
    const std::string& storyFx = cellAt(row, state.storyFxColumn);
    if (state.storyFxColumn >= 0 && !storyFx.empty())
        line.vars.setString(kStoryFxKey, storyFx.c_str());
    line.linePos = 0;
    state.lines.push_back(std::move(line));
    // The key refers to the row, not to the line, so it is still valid after the line was moved
    // away.
    if (keyChanged)
        state.firstLineByKey[Vantu::Str(key)] = static_cast<int>(state.lines.size() - 1);
}

// Because of this test, a data row whose first or second cell is "id" starts a new section.
bool isUiHeader(const std::vector<std::string>& row)
{
    if (!row.empty() && rs::strEqualsNoCase(row[0], "id"))
        return true;
    return row.size() > 1 && rs::strEqualsNoCase(row[1], "id");
}

void readUiHeader(const std::vector<std::string>& row)
{
    uiLanguageColumns.clear();
    uiColumnLanguages.clear();
    uiSheetActive = true;
    for (size_t i = 0; i < row.size(); ++i)
    {
        const int column = static_cast<int>(i);
        if (isLanguage(row[i]))
        {
            uiLanguageColumns[row[i]] = column;
            uiColumnLanguages[column] = row[i];
        }
        if (row[i] == "id")
            uiKeyColumn = column;
        else if (row[i] == "tags")
            uiTagsColumn = column;
    }
    // Without a key column every key reads as empty, and readUiData then drops the row.
    if (uiKeyColumn < 0)
        traceWarning("UI text sheet header names no \"id\" column: its rows are skipped");
}

// Creates the entry and its language when absent. An existing text is replaced by a fresh object
// first, so a script or generator made from the old text cannot stay attached to the new one. Null
// tags leave the entry's tags as they are.
void setUiText(const Vantu::Str& key, const std::string& language, const std::string& text, const std::string* tags)
{
    TranslationEntry& entry = texts[key];
    LocalizedText& localized = entry.texts[Vantu::Str(language)];
    localized = LocalizedText();
    localized.text.set(text);
    if (tags)
        entry.tags.set(*tags);
}

void readUiData(const std::vector<std::string>& row)
{
    const std::string& key = cellAt(row, uiKeyColumn);
    if (key.empty())
        return;
    const Vantu::Str keyStr(key);
    // Texts go in twice when the key has capitals: "Menu_Play" also fills "menu_play", whose tags
    // this row leaves alone.
    const std::string lowered = toLowerUtf8(key);
    const Vantu::Str loweredStr(lowered);
    // Null means no tags column; with one, a blank cell overwrites the entry's tags with an empty
    // text.
    const std::string* tags = uiTagsColumn != -1 ? &cellAt(row, uiTagsColumn) : nullptr;
    // Bounded by the row, not the header: languages beyond a short row's last cell are left
    // untouched, unlike in readDialogData.
    for (size_t i = 0; i < row.size(); ++i)
    {
        const auto language = uiColumnLanguages.find(static_cast<int>(i));
        if (language == uiColumnLanguages.end())
            continue;
        setUiText(keyStr, language->second, row[i], tags);
        if (lowered != key)
            setUiText(loweredStr, language->second, row[i], nullptr);
    }
}

// The whole first cell is compared with case, so "EOF" ends a section and "eof" does not.
bool isEndMarker(const std::vector<std::string>& row)
{
    if (row.empty())
        return false;
    for (const char* marker : kEndMarkers)
    {
        if (row[0] == marker)
            return true;
    }
    return false;
}

} // namespace

// Stands in for a blank speaker; the DialogLine constructor turns it into "world".
const std::string defaultCharName = "WORLD";
bool warnUnknownColumns = false;
bool uiSheetActive = false;
int uiKeyColumn = -1;
int uiTagsColumn = -1;
// Two directions of one mapping, filled and cleared together; data rows look up the language by
// column.
std::unordered_map<std::string, int> uiLanguageColumns;
std::unordered_map<int, std::string> uiColumnLanguages;

DialogLine::DialogLine(std::string k, std::string thread, std::string speaker, StrMap<Vantu::Str> lineTexts)
    : key(std::move(k)), threadId(std::move(thread)), charName(std::move(speaker)), texts(std::move(lineTexts))
{
    rs::strToLower(charName);
}

const Vantu::Str& DialogLine::getText()
{
    const Vantu::Str language = Vantu::Str::view(mainLanguage.c_str());
    if (hasGenerators)
    {
        const auto g = generators.find(language);
        if (g != generators.end() && g->second)
        {
            // The buffer is shared by all lines, so the returned reference holds its text only
            // until the next expansion. Copy it to keep it.
            generatedTextBuffer.set(expandVariables(*g->second, kRunRule, rd::Rand::get()));
            if (generatedTextBuffer.c_str()[0])
                return generatedTextBuffer;
        }
    }
    return getForMainLanguage(texts);
}

bool DialogLine::hasTag(const char* name) const
{
    return rs::strListContains(tags, name);
}

Vantu::Str DialogLine::getStoryFx() const
{
    return Vantu::Str(vars.getString(kStoryFxKey, ""));
}

// The context's hooks may set a new trigger or free the line: the condition being tested is held
// until its test is over.
bool DialogLine::checkTrigger(const CondContext& context) const
{
    const SharedCondExpr condition = triggerCond;
    return !condition || condition->test(context);
}

bool DialogLine::checkTrigger(const rd::Vars& record) const
{
    const SharedCondExpr condition = triggerCond;
    // Tested before the context is built, so a line without a condition costs no copy of the
    // record.
    if (!condition)
        return true;
    CondContext context;
    context.setVars(record);
    return condition->test(context);
}

void DialogLine::setTrigger(const char* text)
{
    if (!text || !text[0])
        return;
    trigger.set(text);
    // Only this line's share is released; copies of the line keep the old condition.
    triggerCond.reset(CondExpr::create(text));
}

void readDialogRow(DialogSheetState& state, std::vector<std::string>& row)
{
    if (state.rowCount == 0)
        readDialogHeader(state, row);
    else
        readDialogData(state, row);
    // Counts the header and skipped rows too, so it is no count of lines.
    ++state.rowCount;
}

void readUiTextRow(std::vector<std::string>& row)
{
    if (isUiHeader(row))
    {
        readUiHeader(row);
        return;
    }
    if (!uiSheetActive)
        return;
    // The marker row is read as data before it closes the section, so texts beside the marker are
    // in the table when post-processing runs.
    readUiData(row);
    if (isEndMarker(row))
    {
        postProcessUiTexts();
        uiSheetActive = false;
        // Forgotten so that a following section without a tags column leaves existing tags alone.
        uiTagsColumn = -1;
    }
}

void resetUiSheetState()
{
    uiSheetActive = false;
    uiKeyColumn = -1;
    uiTagsColumn = -1;
    uiLanguageColumns.clear();
    uiColumnLanguages.clear();
}

} // namespace ri18n
