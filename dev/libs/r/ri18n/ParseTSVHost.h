#pragma once
// Sheets of tab-separated values: one row per line, one cell per TAB-separated field, cells
// taken raw (no quoting, no escaping, no trimming). The file parser reads a sheet once and hands
// every row to a row callback; a ParseTSVHost is an agent that owns one sheet, parses it when it
// is made and again whenever the file's modification time changes (polled every 0.1 s).
//
// Sheets are outside input. A leading UTF-8 byte-order mark is skipped; a UTF-16 sheet (which
// would end at its first NUL byte) is reported and refused, and so is a sheet holding a NUL
// byte before its end (the rows after it would silently be lost). Every line of a sheet that
// is read becomes a row, whatever the callback does with it.

#include "engine_cpp/1-memory/HeldFn.h"
#include "Color.h"
#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"
#include "rd/Agent.h"
#include "rd/Vars.h"
#include "ri18n/Constructor.h"
#include "rs/EndMark.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ParseTSVHost : public rd::Agent
{
public:
    using Row = std::vector<std::string>;
    using RowCallback = Vantu::HeldFn<void(Row&)>;

    static constexpr double kPollInterval = 0.1;

    // The host of the path, registered in the prioritised processes at priority 0 and parsed
    // at once. One host per path: a second create for the same path gives the same host, which
    // takes over the new callback and parses again, so a sheet is never read twice per change.
    // Hosts live until destroyAll (or the end of the program); null when a row callback of that
    // parse freed the host. Asked for by a row callback of the host's own parse, the host under
    // way is given, with the new callback for the next parse.
    static ParseTSVHost* create(const char* path, RowCallback onRow);
    // Leaves the processes and frees every host made by create.
    static void destroyAll();
    static ParseTSVHost* find(const char* path);

    // Parses the sheet at once; not registered anywhere (create registers).
    ParseTSVHost(const char* path, RowCallback onRow);
    ~ParseTSVHost() override;

    // Reads the sheet and delivers every row. The stamp is taken before the read, so a save that
    // lands while the sheet is read is taken up by the next check.
    void parse();
    // The change check, every kPollInterval seconds.
    void update(double dt) override;

    // Reads the file below the data folder and delivers its rows. False, with nothing delivered,
    // when the file cannot be read (reported with its reason, once until the file changes) or
    // is refused.
    static bool parseFile(const char* path, RowCallback onRow);
    static bool parseFile(const Vantu::Str& path, RowCallback onRow);
    // The rows of a text of size bytes (the parser of parseFile). Fewer than two lines deliver
    // nothing. False for a refused text (reported).
    static bool parseText(const char* text, size_t size, const RowCallback& onRow, const char* origin = nullptr);
    // The text without any CR, split at LF.
    static std::vector<std::string> splitLines(const char* text);
    // n separators give n + 1 parts; an empty text gives one empty part.
    static std::vector<std::string> split(const std::string& text, char separator);
    static std::vector<std::string> splitCells(const char* line);

    // Cell readers. A negative column is one the sheet does not have; a column past the row's
    // last cell reads as an empty cell.
    static const std::string& cell(const Row& row, int column);
    static r::Color readColor(const Row& row, int column);
    static r::Color readColor(const char* text);
    static ri18n::Constructor readConstructor(const Row& row, int column);
    static ri18n::Constructor readConstructor(const Row& row, int column, const ri18n::ConstructorSet* set);
    static ri18n::ConstructorList readConstructorList(const Row& row, int column, char separator);
    static ri18n::ConstructorList readConstructorList(const char* text, char separator);
    static Vantu::vector<Vantu::Str> readTokens(const Row& row, int column);
    static Vantu::vector<Vantu::Str> readTokens(const std::vector<Vantu::Str>& row, int column);
    static Vantu::vector<int> readInts(const Row& row, int column);
    static Vantu::vector<int> readInts(const Row& row, int column, const char* separator);
    // The number, with or without a '%' after it, divided by 100; def when none can be read.
    static float readPercent(const Row& row, int column, float def);
    static double readPercent(const Row& row, int column, double def);
    // One entry "val": a bool word as a bool int, an integer as an int, a non-zero number as a
    // float, anything else as a string.
    static std::unique_ptr<rd::Vars> readValue(const char* text);

    double timer = 0.0;
    int64_t lastWriteTime = -1;
    std::string path;
    std::string fullPath;
    RowCallback onRow;

private:
    struct Unparsed
    {
    };
    // Made without its first parse (create lists it first).
    ParseTSVHost(const char* path, RowCallback onRow, Unparsed);
    int64_t queryStamp() const;
    // parse, false when a row callback deleted the host (nothing of it is touched then).
    bool parseSurviving();

    // Ended by the destructor: a row callback may delete the host.
    rs::EndMark m_end;
    // Its parse runs: a create from one of its row callbacks finds it without parsing again.
    bool m_parsing = false;
};
