/*
 * Draws the developer views of the loaded dialogue lines and interface texts, reports missing
 * translations and writes out the characters the texts use. The views are immediate mode: on each
 * call imWindow leads through imDialogFiles to the sheets, the UI texts, the collections and the
 * translation check, reading the shared tables afresh. Query results open the inspectors of single
 * lines and entries. The export is separate: it switches the main language for each requested
 * language, marks code points in one bit set and encodes the marked ones at the end.
 */
#include "ri18n/I18nTools.h"

#include "engine_cpp/1-texts/TextMgr.h"
#include "r2/Im.h"
#include "ri18n/CondExpr.h"
#include "ri18n/DialogSheets.h"
#include "ri18n/Languages.h"
#include "ri18n/ProcGen.h"
#include "ri18n/ScriptPrinter.h"
#include "ri18n/SheetLoading.h"
#include "rs/FileUtils.h"
#include "rs/ResourceHelpers.h"
#include "rs/StringUtils.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ri18n {

bool showTextsWindow = true;
std::string threadTestQuery;
std::string uiTestQuery;
Vantu::Str checkedLanguage("en");

namespace {

// Zero is left out because it ends a C string.
constexpr int32_t kFirstCodePoint = 1;
constexpr int32_t kLastCodePoint = 0x10FFFF;
constexpr uint64_t kBitsPerWord = 32;
// The longest UTF-8 form of a code point up to kLastCodePoint; it sizes the buffer in
// encodeMarked.
constexpr int32_t kMaxUtf8Bytes = 4;
constexpr const char* kNoTranslation = "No translation for ";

bool isEmpty(const Vantu::Str& t)
{
    return t.c_str()[0] == '\0';
}

// Drawn unformatted because sheet texts may hold "%", which a format call would take for a
// placeholder.
void text(const std::string& t)
{
    ImGui::TextUnformatted(t.c_str(), t.c_str() + t.size());
}

void text(const char* t)
{
    ImGui::TextUnformatted(t ? t : "");
}

// A tree node whose label is data, with an id of its own.
bool treeNode(const void* id, const std::string& label)
{
    // The label passes through "%s" for the same reason, and the pointer as id keeps two nodes
    // with equal labels apart.
    return ImGui::TreeNode(id, "%s", label.c_str());
}

// Refers to the item drawn last, so it has to follow that item directly.
void tooltip(const std::string& t)
{
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", t.c_str());
}

// Entries in key order, so the views read the same on every run.
std::vector<std::pair<const Vantu::Str*, TranslationEntry*>> sortedTexts()
{
    // The pointers lead into the translation table, so the result is for immediate use and must
    // not be kept across a change of the table.
    std::vector<std::pair<const Vantu::Str*, TranslationEntry*>> out;
    out.reserve(texts.size());
    for (auto& [key, entry] : texts)
        out.emplace_back(&key, &entry);
    // Byte order, so capitals come first: "Zoo" stands before "apple".
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first->c_str(), b.first->c_str()) < 0; });
    return out;
}

// Copies the language codes but points at the values, so the map must outlive the result and stay
// unchanged meanwhile.
template <typename V>
std::vector<std::pair<std::string, const V*>> sortedByLanguage(const StrMap<V>& map)
{
    std::vector<std::pair<std::string, const V*>> out;
    for (const auto& [lang, value] : map)
        out.emplace_back(lang.c_str(), &value);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::vector<std::string> sortedKeys(const StrSet& set)
{
    std::vector<std::string> out;
    for (const Vantu::Str& k : set)
        out.emplace_back(k.c_str());
    std::sort(out.begin(), out.end());
    return out;
}

// A null file gives a shared empty list, which lets callers loop without a check. Otherwise the
// reference belongs to the file.
const std::vector<DialogLine>& linesOf(const SharedDialogFile& file)
{
    static const std::vector<DialogLine> kNone;
    return file ? file->lines : kNone;
}

// Keys the checker leaves out: "!" comments and the end marker.
bool isCheckedKey(const char* key)
{
    return key[0] != '!' && !rs::strEqualsNoCase(key, "eof");
}

// Null means the language is absent, while an empty string means it is there without text. The
// lookup adds nothing to the map.
const char* findText(const StrMap<Vantu::Str>& map, const char* lang)
{
    const auto it = map.find(Vantu::Str::view(lang));
    return it == map.end() ? nullptr : it->second.c_str();
}

const LocalizedText* findText(const StrMap<LocalizedText>& map, const char* lang)
{
    const auto it = map.find(Vantu::Str::view(lang));
    return it == map.end() ? nullptr : &it->second;
}

// ---- Dialog Files -------------------------------------------------------------------------

void imThreadQuery()
{
    r2::im::InputText("Thread test query", &threadTestQuery);
    if (threadTestQuery.empty())
        return;
    for (const auto& [path, file] : dialogFiles)
    {
        if (!file)
            continue;
        // Lines of different files can share key and index, hence the same button label; the file
        // pointer and the line position keep their ids distinct.
        ImGui::PushID(file.get());
        for (size_t i = 0; i < file->lines.size(); ++i)
        {
            const DialogLine& line = file->lines[i];
            if (!rs::strContainsNoCase(line.key.c_str(), threadTestQuery.c_str()))
                continue;
            ImGui::PushID(int(i));
            // ImGui hides what follows "##" but still counts it in the id.
            const std::string label = line.key + "#" + std::to_string(line.index) + "##pick";
            // Takes effect at once: the remaining lines of this loop are already filtered by the
            // picked key, and the results below use it too.
            if (ImGui::Button(label.c_str()))
                threadTestQuery = line.key;
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    text("Results:");
    int row = 0;
    for (DialogLine* line : findDialogLines(threadTestQuery.c_str(), nullptr))
    {
        // The nodes below are all labelled "+", so the row number has to tell them apart.
        ImGui::PushID(row++);
        r2::im::Value("thread", line->threadId);
        ImGui::SameLine();
        r2::im::Value("idx", std::to_string(line->index));
        ImGui::SameLine();
        // Expands the line's grammar on every frame when it has one for the main language, so the
        // shown text may keep changing.
        text(line->getText().c_str());
        if (ImGui::TreeNode("+"))
        {
            line->im();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void imSheetLine(const DialogLine& line, size_t i)
{
    ImGui::PushID(int(i));
    const bool open = treeNode(&line, "id:" + line.key);
    // Placed before the node's contents are drawn; after them the tooltip would belong to the last
    // text inside.
    tooltip("index:" + std::to_string(line.index) + "\n" + "threadId:" + line.threadId + "\n" +
            "speaker:" + line.charName + "\n" + "trigger:" + line.trigger.c_str() + "\n");
    if (open)
    {
        for (const auto& [lang, t] : sortedByLanguage(line.texts))
            text(lang + " -> " + t->c_str());
        ImGui::TreePop();
    }
    ImGui::PopID();
}

void imSheets()
{
    for (const auto& [path, file] : dialogFiles)
    {
        ImGui::PushID(path.c_str());
        r2::im::Value("file", path);
        // A null file shows its path alone.
        if (file && ImGui::TreeNode("Content##T_im"))
        {
            for (size_t i = 0; i < file->lines.size(); ++i)
                imSheetLine(file->lines[i], i);
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// ---- UI Files -----------------------------------------------------------------------------

void imUiQuery()
{
    r2::im::InputText("input", &uiTestQuery);
    if (uiTestQuery.empty())
        return;
    r2::im::Value("Result for has()", hasText(uiTestQuery.c_str()) ? "true" : "false");
    text(getEntry(uiTestQuery.c_str()).c_str());
    if (!ImGui::TreeNode("List matches"))
        return;
    for (const auto& [key, entry] : sortedTexts())
    {
        if (!rs::strContainsNoCase(key->c_str(), uiTestQuery.c_str()))
            continue;
        // Entries with tags get a node that opens the inspector; the others take one line with
        // their main language text, blank when they have none.
        if (isEmpty(entry->tags))
        {
            const LocalizedText* main = findText(entry->texts, mainLanguage.c_str());
            text(std::string(key->c_str()) + " => " + (main ? main->text.c_str() : ""));
        }
        else if (treeNode(entry, key->c_str()))
        {
            entry->im();
            ImGui::TreePop();
        }
    }
    ImGui::TreePop();
}

void imUiTexts()
{
    for (const auto& [key, entry] : sortedTexts())
    {
        ImGui::PushID(entry);
        r2::im::Value("id", *key);
        ImGui::Indent();
        for (const auto& [lang, t] : sortedByLanguage(entry->texts))
        {
            text(lang + " -> " + t->text.c_str());
            std::string tip;
            if (!isEmpty(entry->tags))
                tip += std::string("Nar: ") + entry->tags.c_str() + " ";
            if (t->ast)
                tip += "Ast:" + dumpScript(t->ast.get()) + " ";
            // Without tags and script there is nothing to show, and an empty tooltip box would
            // appear otherwise.
            if (!tip.empty())
                tooltip(tip);
        }
        ImGui::Unindent();
        ImGui::PopID();
    }
}

// ---- Collections --------------------------------------------------------------------------

void imCollections()
{
    // Nothing is merged in these lists: a trigger used by three lines appears three times.
    if (ImGui::TreeNode("Triggers"))
    {
        for (const auto& [key, entry] : sortedTexts())
        {
            if (!isEmpty(entry->trigger))
                text(entry->trigger.c_str());
        }
        for (const auto& [path, file] : dialogFiles)
        {
            for (const DialogLine& line : linesOf(file))
            {
                if (!isEmpty(line.trigger))
                    text(line.trigger.c_str());
            }
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("story_fx"))
    {
        for (const auto& [key, entry] : sortedTexts())
        {
            // The null default lets entries without the value be skipped.
            if (const char* fx = entry->vars.getString("story_fx", nullptr))
                text(fx);
        }
        for (const auto& [path, file] : dialogFiles)
        {
            for (const DialogLine& line : linesOf(file))
            {
                const Vantu::Str fx = line.getStoryFx();
                if (!isEmpty(fx))
                    text(fx.c_str());
            }
        }
        ImGui::TreePop();
    }
}

// ---- Used characters ----------------------------------------------------------------------

void markCodePoints(const char* t, rs::BitSet& used)
{
    std::vector<int> codePoints;
    rs::utf8Decode(t ? t : "", codePoints);
    for (int c : codePoints)
    {
        // A stray byte decodes to a negative element: no character, and no huge bit index.
        if (c >= kFirstCodePoint && c <= kLastCodePoint)
            used.set(uint64_t(c));
    }
}

// Walks the set upwards, so each character comes out once and in code point order: marks from
// "banana" give "abn".
std::string encodeMarked(const rs::BitSet& used)
{
    std::string out;
    // Ends at the set's size or just past the last code point, whichever is lower. A set of 4
    // words stops the loop at 128; a full-range set needs 34816 words, which is exactly 1114112
    // bits.
    const uint64_t bits = std::min<uint64_t>(used.wordCount() * kBitsPerWord, uint64_t(kLastCodePoint) + 1);
    for (uint64_t c = kFirstCodePoint; c < bits; ++c)
    {
        if (!used.test(c))
            continue;
        char buffer[kMaxUtf8Bytes];
        int32_t length = 0;
        Vantu::TextMgr::encodeUTF8Char(uint32_t(c), buffer, length);
        // A four-byte character fills the buffer and leaves no room for a terminator, so the
        // length has to be passed.
        out.append(buffer, size_t(length));
    }
    return out;
}

} // namespace

// ---- Window -------------------------------------------------------------------------------

void imWindow()
{
    if (ImGui::Begin("I18n / Texts", &showTextsWindow))
        imDialogFiles();
    // ImGui requires End after Begin even when Begin returns false for a collapsed window, so it
    // stands outside the condition.
    ImGui::End();
}

void imDialogFiles()
{
    // Throughout these views TreePop sits inside the branch of its TreeNode, since only an open
    // node pushes a level; a pop for a closed one would unbalance ImGui's stack.
    if (ImGui::TreeNode("Dialog Files"))
    {
        if (ImGui::TreeNode("Query"))
        {
            imThreadQuery();
            ImGui::TreePop();
        }
        imSheets();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("UI Files"))
    {
        if (ImGui::TreeNode("Query"))
        {
            // The saved value is put back, rather than plain true, so the query does not change
            // the setting for later sheet loads.
            const bool warn = warnUnknownColumns;
            warnUnknownColumns = false;
            imUiQuery();
            warnUnknownColumns = warn;
            ImGui::TreePop();
        }
        imUiTexts();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Collections"))
    {
        imCollections();
        ImGui::TreePop();
    }
    imCheckTranslations();
}

void imCheckTranslations()
{
    r2::im::Value("current lang", mainLanguage);
    // The choice affects the "Check UI" list only and leaves the main language as it is.
    if (ImGui::BeginCombo("Checked lang", checkedLanguage.c_str()))
    {
        for (size_t i = 0; i < languages.size(); ++i)
        {
            ImGui::PushID(int(i));
            if (ImGui::Selectable(languages[i].c_str(),
                                  std::strcmp(checkedLanguage.c_str(), languages[i].c_str()) == 0))
                checkedLanguage.set(languages[i].c_str());
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (!uiOrphans.empty() && ImGui::TreeNode("UI orphans"))
    {
        for (const std::string& k : sortedKeys(uiOrphans))
            text(k);
        ImGui::TreePop();
    }
    if (!dialogOrphans.empty() && ImGui::TreeNode("Dialog orphans"))
    {
        for (const std::string& k : sortedKeys(dialogOrphans))
            text(k);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Check Dialogs"))
    {
        for (const auto& [path, file] : dialogFiles)
        {
            for (const DialogLine& line : linesOf(file))
            {
                if (!isCheckedKey(line.key.c_str()))
                    continue;
                // Goes through all languages of the line, whatever the combo says. Each empty one
                // adds a message, so a line with blank "de" and "fr" texts is listed twice.
                for (const auto& [lang, t] : sortedByLanguage(line.texts))
                {
                    if (isEmpty(*t))
                        text(kNoTranslation + line.key);
                }
            }
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Check UI"))
    {
        for (const auto& [key, entry] : sortedTexts())
        {
            if (!isCheckedKey(key->c_str()))
                continue;
            // Looked up, not created: an empty text would hide the missing one from lookups.
            const LocalizedText* t = findText(entry->texts, checkedLanguage.c_str());
            // A language the entry lacks and one with an empty text are reported alike.
            if (!t || isEmpty(t->text))
                text(std::string(kNoTranslation) + key->c_str());
        }
        ImGui::TreePop();
    }
}

// ---- Inspectors ---------------------------------------------------------------------------

void DialogLine::im()
{
    // Inspectors of several lines can be open together with the same node labels; the object's
    // address keeps their open states separate.
    ImGui::PushID(this);
    r2::im::Value("id", key);
    // Shown whatever the main language is, and left out when the line has no "en" entry.
    if (const char* en = findText(texts, "en"))
        r2::im::Value("en", en);
    r2::im::Value("threadId", threadId);
    r2::im::Value("charName", charName);
    r2::im::Value("tags", tags);
    if (!texts.empty() && ImGui::TreeNode("Content##SheetLine"))
    {
        for (const auto& [lang, t] : sortedByLanguage(texts))
            text(lang + " " + t->c_str());
        ImGui::TreePop();
    }
    if (!asts.empty() && ImGui::TreeNode("Asts"))
    {
        for (const auto& [lang, ast] : sortedByLanguage(asts))
        {
            text(lang);
            // Scripts of two languages can draw equal labels, so the language code becomes part of
            // their ids.
            ImGui::PushID(lang.c_str());
            imScript(ast->get());
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    if (triggerCond && ImGui::TreeNode("Trigger"))
    {
        triggerCond->im();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Debug"))
    {
        r2::im::Value("index", std::to_string(index));
        r2::im::Value("linePos", std::to_string(linePos));
        ImGui::TreePop();
    }
    ImGui::PopID();
}

void TranslationEntry::im()
{
    ImGui::PushID(this);
    r2::im::Value("tags", tags);
    // Walks the map directly because LocalizedText::im is not const and sortedByLanguage hands out
    // const values. The languages therefore appear in map order.
    for (auto& [lang, t] : texts)
    {
        text(lang.c_str());
        t.im();
    }
    ImGui::PopID();
}

void LocalizedText::im()
{
    ImGui::PushID(this);
    // Inside this method "text" is the member, which hides the drawing helper of that name.
    r2::im::Value("value", text);
    if (ast)
        imScript(ast.get());
    if (generator)
        generator->im();
    ImGui::PopID();
}

// ---- Export -------------------------------------------------------------------------------

bool writeUsedCharacters(std::vector<std::string> languageList, const char* path)
{
    // One set serves all languages, so a character they share is written once.
    rs::BitSet used;
    for (const std::string& lang : languageList)
    {
        // getEntry takes no language, so the main language has to be switched before the keys are
        // looked up. The last language of the list is still set on return.
        setMainLanguage(lang.c_str());
        // Keys first: a lookup may note an orphan, never a new entry, but the walk stays apart.
        std::vector<Vantu::Str> keys;
        keys.reserve(texts.size());
        for (const auto& [key, entry] : texts)
            keys.push_back(key);
        for (const Vantu::Str& key : keys)
            markCodePoints(getEntry(key.c_str()).c_str(), used);
        for (const auto& [sheet, file] : dialogFiles)
        {
            // Reads the stored text instead of calling getText, whose random expansion could make
            // the output differ between runs.
            for (const DialogLine& line : linesOf(file))
                markCodePoints(findText(line.texts, lang.c_str()), used);
        }
    }
    // A null path returns false before anything is encoded; otherwise the result is that of the
    // write.
    return path && rs::writeFile(path, encodeMarked(used));
}

} // namespace ri18n
