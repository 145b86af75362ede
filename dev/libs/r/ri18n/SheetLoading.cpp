/*
 * Fills the dialogue registry from sheets and answers lookups on it. A load reads rows into a
 * local state, moves the lines and their index into a new DialogFile, registers it, then parses
 * its scripts and post-processes its texts. A lookup chooses a file, jumps to the first line of
 * the key through firstLineByKey and walks the adjacent lines of that key. Lines of one key are
 * therefore found together only where they stand together in the sheet. The registry, the aliases
 * and the orphan keys are globals used here without a lock.
 */
#include "ri18n/SheetLoading.h"

#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "ri18n/ParseTSVHost.h"
#include "ri18n/ScriptParser.h"
#include "ri18n/ScriptPrinter.h"
#include "ri18n/TextPostProcess.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace ri18n {

namespace {

constexpr const char* kSheetDefaultThread = "0";
constexpr const char* kScriptTag = "script";
constexpr const char* kScriptLanguage = "en";
// The order of the kinds in these two lists is the order in which mismatches are printed.
constexpr AstNode::Kind kEventKinds[] = {AstNode::CondEvent, AstNode::Event, AstNode::TagFrom, AstNode::Tag};
constexpr AstNode::Kind kSysEventKinds[] = {AstNode::Script, AstNode::ImportantEvent, AstNode::CondUniqueEvent};

const char* threadOrDefault(const char* threadId)
{
    return threadId ? threadId : kSheetDefaultThread;
}

bool sameKey(const DialogLine& line, const std::string& key)
{
    return rs::strEqualsNoCase(line.key, key.c_str());
}

// The index of the key's first line in the file, or -1.
int firstLineOf(const DialogFile& file, const char* key)
{
    const auto it = file.firstLineByKey.find(Vantu::Str::view(key ? key : ""));
    return it != file.firstLineByKey.end() ? it->second : -1;
}

// The key's run from its first line: lines up to the first of another key.
template <typename Visit>
void walkRun(DialogFile& file, int first, Visit visit)
{
    const std::string key = file.lines[static_cast<size_t>(first)].key;
    for (size_t i = static_cast<size_t>(first); i < file.lines.size() && sameKey(file.lines[i], key); ++i)
    {
        if (!visit(file.lines[i]))
            return;
    }
}

SharedDialogFile fileHoldingKey(const char* key)
{
    // Takes the first match in registration order; a null file in the registry is passed over.
    for (const auto& [path, file] : dialogFiles)
    {
        if (file && firstLineOf(*file, key) >= 0)
            return file;
    }
    return nullptr;
}

SharedDialogFile fileForSheet(const char* key, const char* sheet)
{
    // A named sheet is returned whether or not it holds the key, and its name must be the
    // registered path, as aliases are not tried here.
    return sheet ? dialogFiles.find(sheet) : fileHoldingKey(key);
}

int countKind(const AstNode* node, int kind)
{
    // An absent tree counts as zero nodes, so it can be compared with a real one.
    return node ? node->count(kind) : 0;
}

template <size_t N>
bool compareCounts(const AstNode* a, const AstNode* b, const AstNode::Kind (&kinds)[N], const char* message,
                   bool withCounts)
{
    if (!a && !b)
        return true;
    bool same = true;
    // The loop goes on after a mismatch so that the other kinds are reported too. With counts 2
    // and 0, withCounts adds the line "2<>0".
    for (const AstNode::Kind kind : kinds)
    {
        const int ca = countKind(a, kind);
        const int cb = countKind(b, kind);
        if (ca == cb)
            continue;
        same = false;
        printf("%s%s !\n", message, scriptNodeKindName(kind).c_str());
        if (withCounts)
            printf("%d<>%d\n", ca, cb);
    }
    // Flushed so that the messages show at once even when standard output is buffered.
    fflush(stdout);
    return same;
}

} // namespace

DialogFileRegistry dialogFiles;
StrMap<Vantu::Str> dialogFileAliases;

SharedDialogFile DialogFileRegistry::find(const char* path) const
{
    // m_index gives the position in m_entries. Positions stay right because entries are appended
    // or replaced in place, and removed only by clear, which empties both containers.
    const auto it = m_index.find(Vantu::Str::view(path ? path : ""));
    return it != m_index.end() ? m_entries[it->second].second : nullptr;
}

void DialogFileRegistry::set(const char* path, SharedDialogFile file)
{
    const Vantu::Str key(path ? path : "");
    const auto it = m_index.find(key);
    if (it != m_index.end())
    {
        m_entries[it->second].second = std::move(file);
        return;
    }
    // The size before the append is the position of the new entry: with two entries present, the
    // third gets 2. The index must therefore be written first.
    m_index.emplace(key, m_entries.size());
    m_entries.emplace_back(key, std::move(file));
}

void DialogFileRegistry::clear()
{
    m_index.clear();
    m_entries.clear();
}

std::string dialogFileBaseName(const char* path)
{
    const std::string p = path ? path : "";
    const size_t slash = p.find_last_of("/\\");
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    // The dot is searched after the directories are cut off, so a dot in a folder name does no
    // harm: "a.b/menu.en.tsv" gives "menu".
    const size_t dot = base.find('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return base;
}

SharedDialogFile loadDialogFile(const char* path)
{
    const char* p = path ? path : "";
    // The sheet is read into a new object, so a holder of the previous file keeps its lines and
    // the pointers into them during and after a reload.
    auto file = std::make_shared<DialogFile>();
    DialogSheetState state;
    const bool read = ParseTSVHost::parseFile(p,
                                              [&state](std::vector<std::string>& row) { readDialogRow(state, row); });
    // A sheet that cannot be read or is refused leaves the lines already loaded from it.
    if (SharedDialogFile kept = read ? nullptr : dialogFiles.find(p))
        return kept;
    // The index holds positions in lines, so the two must move together.
    file->lines = std::move(state.lines);
    file->firstLineByKey = std::move(state.firstLineByKey);
    dialogFiles.set(p, file);
    compileScripts(file);
    // Sheets with the same base name share one alias, and the one loaded last wins: after
    // "x/a.tsv" and "y/a.tsv", "a" leads to "y/a.tsv".
    dialogFileAliases[Vantu::Str(dialogFileBaseName(p))] = Vantu::Str(p);
    traceWarning((std::string(p) + " nb lines read " + std::to_string(state.rowCount)).c_str());
    if (state.rowCount == 0)
        traceError("NO LINE READ for FILE");
    return file;
}

void loadUiTexts(const char* path)
{
    uiKeyColumn = -1;
    ParseTSVHost::create(path, readUiTextRow);
}

void loadDialogFilePerLanguage(const char* path)
{
    for (size_t i = 0; i < languages.size(); ++i)
    {
        SharedDialogFile file = loadDialogFile(path);
        compileScripts(file);
    }
}

void compileScripts(SharedDialogFile file)
{
    if (!file)
        return;
    int count = 0;
    for (DialogLine& line : file->lines)
    {
        if (!rs::strListContains(line.tags, kScriptTag))
            continue;
        const Vantu::Str language(kScriptLanguage);
        // The subscript adds an empty "en" text to a tagged line that has none, and that empty
        // text is parsed like the others.
        const Vantu::Str& text = line.texts[language];
        line.asts[language] = SharedAst(Script::parse(text.cpp_str()));
        ++count;
    }
    // Runs after the parsing because post-processing rewrites the texts in place: the scripts are
    // parsed from the text as it stood before this cleaning.
    for (DialogLine& line : file->lines)
        postProcessDialogLine(line);
    traceString("compiled " + std::to_string(count) + " scripts");
}

void clearDialogFiles()
{
    dialogFiles.clear();
}

SharedDialogFile getDialogFile(const char* path)
{
    return dialogFiles.find(path);
}

DialogLine* findDialogLine(const char* key, const char* threadId, const char* sheet)
{
    if (sheet)
    {
        const SharedDialogFile file = dialogFiles.find(sheet);
        return file ? findDialogLineIn(key, threadId, file) : nullptr;
    }
    // A sheet that has the key but not the thread yields null, so the search goes on to the next
    // one.
    for (const auto& [path, file] : dialogFiles)
    {
        if (DialogLine* line = findDialogLineIn(key, threadId, file))
            return line;
    }
    return nullptr;
}

DialogLine* findDialogLineIn(const char* key, const char* threadId, SharedDialogFile file)
{
    const char* k = key ? key : "";
    const int first = file ? firstLineOf(*file, k) : -1;
    if (first < 0)
    {
        // A null file or an absent key is recorded as an orphan; a key that exists without the
        // wanted thread is not.
        dialogOrphans.insert(Vantu::Str(k));
        return nullptr;
    }
    const char* thread = threadOrDefault(threadId);
    // Thread "0" means the first line of the key, whatever thread id that line carries. Other ids
    // are compared as text along the run, and the first match ends the walk.
    if (strcmp(thread, kSheetDefaultThread) == 0)
        return &file->lines[static_cast<size_t>(first)];
    DialogLine* found = nullptr;
    walkRun(*file, first, [&](DialogLine& line) {
        if (line.threadId == thread)
        {
            found = &line;
            return false;
        }
        return true;
    });
    return found;
}

std::vector<DialogLine*> findDialogLinesIn(const char* key, SharedDialogFile file)
{
    std::vector<DialogLine*> out;
    // A null file widens the search to the first registered sheet that has the key.
    if (!file)
        file = fileHoldingKey(key);
    const int first = file ? firstLineOf(*file, key) : -1;
    if (first < 0)
        return out;
    walkRun(*file, first, [&](DialogLine& line) {
        out.push_back(&line);
        return true;
    });
    return out;
}

std::vector<DialogLine*> findDialogLines(const char* key, const char* sheet)
{
    const SharedDialogFile file = fileForSheet(key, sheet);
    // The test keeps an unknown sheet from turning into a search of the whole registry, which is
    // what findDialogLinesIn does with a null file.
    return file ? findDialogLinesIn(key, file) : std::vector<DialogLine*>();
}

std::vector<DialogLine*> findThreadLinesIn(const char* key, const char* threadId, SharedDialogFile file)
{
    std::vector<DialogLine*> out;
    const char* thread = threadOrDefault(threadId);
    for (DialogLine* line : file ? findDialogLinesIn(key, file) : std::vector<DialogLine*>())
    {
        // Here "0" is compared with the thread id of the line like any other id, unlike in
        // findDialogLineIn, where it selects the first line unseen.
        if (line->threadId == thread)
            out.push_back(line);
    }
    return out;
}

std::vector<DialogLine*> findThreadLines(const char* key, const char* threadId, const char* sheet)
{
    const SharedDialogFile file = fileForSheet(key, sheet);
    return file ? findThreadLinesIn(key, threadId, file) : std::vector<DialogLine*>();
}

bool hasDialogKey(const char* key)
{
    for (const auto& [path, file] : dialogFiles)
    {
        if (findDialogLineIn(key, kSheetDefaultThread, file))
            return true;
    }
    return false;
}

bool hasDialogLine(const char* key, int threadId)
{
    // Thread ids are matched as text, so 1 finds "1" but not "01", and 0 becomes "0", which is met
    // by the first line of the key.
    const std::string thread = std::to_string(threadId);
    for (const auto& [path, file] : dialogFiles)
    {
        if (findDialogLineIn(key, thread.c_str(), file))
            return true;
    }
    return false;
}

std::vector<DialogLine*> findTaggedLines(const char* tag, const char* sheet)
{
    std::vector<SharedDialogFile> files;
    if (!sheet)
    {
        for (const auto& [path, file] : dialogFiles)
            files.push_back(file);
    }
    else if (SharedDialogFile file = dialogFiles.find(sheet))
        files.push_back(file);
    else
    {
        // The sheet is tried as a path first and as a base name second. clearDialogFiles leaves
        // the aliases in place, so an alias can lead to a null file, which the loop below skips.
        const auto alias = dialogFileAliases.find(Vantu::Str::view(sheet));
        if (alias != dialogFileAliases.end())
            files.push_back(dialogFiles.find(alias->second.c_str()));
    }
    std::vector<DialogLine*> out;
    for (const SharedDialogFile& file : files)
    {
        if (!file)
            continue;
        for (DialogLine& line : file->lines)
        {
            // Only the last line taken is compared. Tagged keys A, A, B, A give A, B, A, while an
            // untagged B between two tagged A lines leaves a single A. The comparison also carries
            // over from one file to the next.
            if (line.hasTag(tag) && (out.empty() || out.back()->key != line.key))
                out.push_back(&line);
        }
    }
    return out;
}

void collectLineTexts(const std::vector<DialogLine*>& lines, std::vector<Vantu::Str>& out, const CondContext& context)
{
    // Earlier contents of out are dropped, even when no trigger holds.
    out.clear();
    for (DialogLine* line : lines)
    {
        if (line && line->checkTrigger(context))
            out.push_back(line->getText());
    }
}

bool evalCondition(const char* text)
{
    CondExpr expression(text ? text : "");
    // The expression must be parsed before it is tested; a null text is parsed as an empty one.
    expression.parse();
    return expression.test(CondContext::getDefault());
}

bool checkEventCounts(const AstNode* a, const AstNode* b)
{
    return compareCounts(a, b, kEventKinds, "event count mismatch for event type ", false);
}

bool checkSysEventCounts(const AstNode* a, const AstNode* b)
{
    return compareCounts(a, b, kSysEventKinds, "Sys event count mismatch for event type ", true);
}

} // namespace ri18n
