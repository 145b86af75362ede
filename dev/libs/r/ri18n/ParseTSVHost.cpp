/*
 * Reads tab-separated UTF-8 text and hands it to a callback row by row, keeping a host per path
 * that parses its sheet again when the file's write time changes. A parse loads the whole file,
 * refuses UTF-16 and NUL bytes, then splits the text in one pass into a row whose buffers are
 * reused. A row callback may ask for the same sheet again or free the hosts, so code that runs
 * after a parse first checks that its host still exists. The static readers turn cells into typed
 * values, with a negative column meaning that the sheet has no such column.
 */
#include "ri18n/ParseTSVHost.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "rs/Framework.h"
#include "rs/ResourceHelpers.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16LittleBom[] = {0xFF, 0xFE};
constexpr unsigned char kUtf16BigBom[] = {0xFE, 0xFF};
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kTab = '\t';
constexpr char kPercent = '%';
constexpr double kPercentScale = 100.0;
const r::Color kWhite(1.0f, 1.0f, 1.0f, 1.0f);

bool startsWith(const char* text, size_t size, const unsigned char* prefix, size_t n)
{
    // The size is tested first, so memcmp does not read past a text shorter than the prefix.
    return size >= n && memcmp(text, prefix, n) == 0;
}

std::string fullPathOf(const std::string& path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    return files ? files->getFullPath(path) : path;
}

std::string originOf(const char* origin)
{
    return origin && origin[0] ? origin : "sheet";
}

// The hosts made by create, by path. Built on first use, after the framework's process
// registry, so the hosts leave it before it goes.
std::map<std::string, std::unique_ptr<ParseTSVHost>>& hosts()
{
    // The key is the path as the caller wrote it, so two spellings of one file get two hosts.
    static std::map<std::string, std::unique_ptr<ParseTSVHost>> registry;
    return registry;
}

// The number of the text, already divided when a '%' follows it; NaN when there is none.
double percentOf(const char* text)
{
    // NaN stands for "no number", so that 0 stays a valid value and the readers know when to use
    // their default.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!*rs::strSkipBlanks(text))
        return nan;
    const char* end = nullptr;
    const double value = rs::strParseDouble(text, nan, &end);
    if (std::isnan(value))
        return nan;
    return end && *end == kPercent ? value : value / kPercentScale;
}

// The exact test behind the block scan, which also stops at other low control bytes. A new
// separator needs its own case in RowSplitter::separator too, or it would be dropped from the cell
// as a carriage return is.
bool isSheetSeparator(char c)
{
    return c == kTab || c == kLineFeed || c == kCarriageReturn;
}

#if defined(__SSE2__)
constexpr size_t kScanLane = sizeof(__m128i);
constexpr size_t kScanLanes = 4;
// 4 lanes of 16 bytes make 64, one bit of the uint64_t mask for each byte.
constexpr size_t kScanBlock = kScanLane * kScanLanes;

// CR is the highest separator byte.
constexpr char kLastSeparator = kCarriageReturn;
static_assert(kTab < kLastSeparator && kLineFeed < kLastSeparator, "every separator is at or below the last");

// One bit per byte of the block at p that may be a TAB, LF or CR: one compare a lane finds every
// byte at or below CR, and the rare other control bytes among them are passed over by the caller.
uint64_t separatorMask(const char* p)
{
    const __m128i last = _mm_set1_epi8(kLastSeparator);
    uint64_t mask = 0;
    for (size_t lane = 0; lane < kScanLanes; ++lane)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lane * kScanLane));
        // The minimum is unsigned: a byte equals its minimum with 13 only when it is 0 to 13.
        // UTF-8 bytes from 0x80 up therefore do not match, as they would in a signed compare.
        const __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last), bytes);
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << (lane * kScanLane);
    }
    return mask;
}
#endif

// The rows of text[0, size), which holds a line feed: each line split at TAB into the row,
// whose cells keep their buffers from line to line. A carriage return is no part of any cell:
// dropping them before the split gives the same cells. The separators are found a block at a
// time, so a cell costs its copy and little more.
class RowSplitter
{
public:
    RowSplitter(const char* text, const ParseTSVHost::RowCallback& callback)
        : m_cellStart(text), m_callback(callback), m_cell(&nextCell())
    {
    }

    // Takes the separators in text order, since each call copies what lies between the previous
    // separator and this one. With "a\rb" the carriage return appends "a" and moves the start past
    // itself; the next call appends "b" to the same cell, giving "ab".
    void separator(const char* at)
    {
        m_cell->append(m_cellStart, at);
        m_cellStart = at + 1;
        if (*at == kLineFeed)
        {
            deliver();
            m_count = 0;
            m_cell = &nextCell();
        }
        else if (*at == kTab)
            m_cell = &nextCell();
    }

    // The rest after the last line feed is a row too, even when empty: "a\tb\n" delivers {"a",
    // "b"} and then a row with one empty cell.
    void finish(const char* end)
    {
        m_cell->append(m_cellStart, end);
        deliver();
    }

private:
    std::string& nextCell()
    {
        // Growing the row may move its cells, so the caller must replace m_cell with the returned
        // address at once.
        if (m_count == m_row.size())
            m_row.emplace_back();
        std::string& cell = m_row[m_count++];
        cell.clear();
        return cell;
    }

    void deliver()
    {
        // The row may still have the length of the line before: after five cells, a line of two
        // leaves three old ones behind, which are cut here before the callback sees them.
        m_row.resize(m_count);
        if (m_callback)
            m_callback(m_row);
    }

    // Must stay declared before m_cell, as must m_count: the constructor fills m_cell through
    // nextCell, which uses both.
    ParseTSVHost::Row m_row;
    size_t m_count = 0;
    const char* m_cellStart;
    const ParseTSVHost::RowCallback& m_callback;
    std::string* m_cell;
};

void deliverRows(const char* text, size_t size, const ParseTSVHost::RowCallback& callback)
{
    const char* const end = text + size;
    RowSplitter rows(text, callback);
    const char* p = text;
#if defined(__SSE2__)
    for (; static_cast<size_t>(end - p) >= kScanBlock; p += kScanBlock)
    {
        // Takes the set bits from the lowest up, which is text order; mask &= mask - 1 clears the
        // bit just handled.
        for (uint64_t mask = separatorMask(p); mask; mask &= mask - 1)
        {
            const char* at = p + __builtin_ctzll(mask);
            if (isSheetSeparator(*at)) [[likely]]
                rows.separator(at);
        }
    }
#endif
    // The last bytes, fewer than a block, go one at a time so that no load reads beyond the text.
    // Without SSE2 this loop does all the work.
    for (; p < end; ++p)
    {
        if (isSheetSeparator(*p))
            rows.separator(p);
    }
    rows.finish(end);
}

} // namespace

// One host serves each path: a second call replaces the callback of the first and parses again.
// Null means that the host was freed during the parse, not that the sheet could not be read.
ParseTSVHost* ParseTSVHost::create(const char* p, RowCallback callback)
{
    const std::string key = p ? p : "";
    auto& registry = hosts();
    const auto it = registry.find(key);
    if (it != registry.end())
    {
        ParseTSVHost* const existing = it->second.get();
        existing->onRow = std::move(callback);
        // Asked for by a row callback of its own parse: that parse is under way, and the new
        // callback reads from the next one.
        if (existing->m_parsing)
            return existing;
        // A row callback may free every host.
        return existing->parseSurviving() ? existing : nullptr;
    }
    // Listed before its first parse, so that a row callback asking for the sheet finds it.
    std::unique_ptr<ParseTSVHost> host(new ParseTSVHost(key.c_str(), std::move(callback), Unparsed{}));
    host->setName(("TSV Host of " + key).c_str());
    // Kept because the move into the registry empties the unique_ptr.
    ParseTSVHost* raw = host.get();
    registry.emplace(key, std::move(host));
    rs::addProcess(raw, 0);
    return raw->parseSurviving() ? raw : nullptr;
}

void ParseTSVHost::destroyAll()
{
    // Also callable from a row callback: each destructor ends its mark, which a running parse
    // checks before it touches its host again.
    hosts().clear();
}

ParseTSVHost* ParseTSVHost::find(const char* p)
{
    const auto it = hosts().find(p ? p : "");
    return it != hosts().end() ? it->second.get() : nullptr;
}

// Parses at once, but neither lists the host in the registry nor calls addProcess; create does
// both.
ParseTSVHost::ParseTSVHost(const char* p, RowCallback callback) : ParseTSVHost(p, std::move(callback), Unparsed{})
{
    parse();
}

ParseTSVHost::ParseTSVHost(const char* p, RowCallback callback, Unparsed)
    : rd::Agent(nullptr), path(p ? p : ""), fullPath(fullPathOf(path)), onRow(std::move(callback))
{
}

ParseTSVHost::~ParseTSVHost()
{
    // Tells a parseSurviving still on the stack that its host is gone.
    m_end.end();
    rs::removeProcess(this);
}

int64_t ParseTSVHost::queryStamp() const
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    // Without a file manager every stamp is the same invalid one, so update sees no change.
    return files ? files->getLastWriteTime(fullPath.c_str()) : Vantu::INVALID_TIMESTAMP;
}

void ParseTSVHost::parse()
{
    parseSurviving();
}

// Returns whether the host outlived the parse; the result of parseFile is not passed on. After
// false, the caller must not touch a member.
bool ParseTSVHost::parseSurviving()
{
    // Taken before the read: a write during the parse then differs from this stamp and is found by
    // a later poll.
    lastWriteTime = queryStamp();
    const rs::EndMark::Scope life(m_end);
    // A parse started inside another one of the same host leaves the flag set for the outer parse
    // to clear.
    const bool outer = !m_parsing;
    m_parsing = true;
    // The parser reads its own copies of the callback and of the file.
    parseFile(path.c_str(), onRow);
    if (life.ended())
        return false;
    if (outer)
        m_parsing = false;
    return true;
}

void ParseTSVHost::update(double dt)
{
    timer -= dt;
    if (timer >= 0.0)
        return;
    // Any difference counts, an older time as well. When the parse frees the host, the return
    // skips the timer, which is gone with it.
    if (queryStamp() != lastWriteTime && !parseSurviving())
        return;
    timer = kPollInterval;
}

bool ParseTSVHost::parseFile(const char* p, RowCallback callback)
{
    uint64_t size = 0;
    uint8_t* data = rs::loadWholeFile(p, &size);
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    const std::string full = fullPathOf(p ? p : "");
    if (!data)
    {
        // Hosts and per-language loads read a sheet again and again: said once until it changes.
        if (files && files->claimLoadFailureReport(full))
            traceError(
                ("sheet " + std::string(p ? p : "") + " cannot be read: " + files->loadFailureReason(full)).c_str());
        return false;
    }
    if (files)
        files->forgetLoadFailure(full);
    // When a host parses, p points into its path, which a row callback may free with the host. So
    // p must not be read once rows are being delivered; parseText uses it only for the refusals
    // before that.
    const bool ok = parseText(reinterpret_cast<const char*>(data), static_cast<size_t>(size), callback, p);
    rs::freeWholeFile(data);
    return ok;
}

bool ParseTSVHost::parseFile(const Vantu::Str& p, RowCallback callback)
{
    return parseFile(p.c_str(), std::move(callback));
}

bool ParseTSVHost::parseText(const char* text, size_t size, const RowCallback& callback, const char* origin)
{
    if (!text)
        return true;
    // Tested before the NUL check, since UTF-16 text usually holds zero bytes and would be refused
    // with the less helpful message.
    if (startsWith(text, size, kUtf16LittleBom, sizeof kUtf16LittleBom) ||
        startsWith(text, size, kUtf16BigBom, sizeof kUtf16BigBom))
    {
        traceError((originOf(origin) + " is UTF-16 text; sheets are read as UTF-8: refused").c_str());
        return false;
    }
    if (startsWith(text, size, kBom, sizeof kBom))
    {
        text += sizeof kBom;
        size -= sizeof kBom;
    }
    if (memchr(text, 0, size))
    {
        traceError((originOf(origin) + " holds a NUL byte: refused").c_str());
        return false;
    }
    // A text without a line feed delivers no row and still counts as success, so a sheet of one
    // unended line is ignored.
    if (!memchr(text, kLineFeed, size))
        return true;
    deliverRows(text, size, callback);
    return true;
}

std::vector<std::string> ParseTSVHost::splitLines(const char* text)
{
    std::string clean;
    if (text)
    {
        clean.reserve(strlen(text));
        for (const char* c = text; *c; ++c)
        {
            if (*c != kCarriageReturn)
                clean.push_back(*c);
        }
    }
    return split(clean, kLineFeed);
}

// Gives one part more than there are separators: "a,,b" split at ',' gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> ParseTSVHost::split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos)
        {
            // After a separator at the very end, start equals the size, which this string
            // constructor accepts and turns into an empty part.
            parts.emplace_back(text, start);
            return parts;
        }
        parts.emplace_back(text, start, at - start);
        start = at + 1;
    }
}

std::vector<std::string> ParseTSVHost::splitCells(const char* line)
{
    return split(line ? line : "", kTab);
}

// A column outside the row reads as an empty cell, so short rows need no test by the caller. The
// reference points into the row: inside a row callback, copy the text to keep it, as the next line
// reuses the buffers.
const std::string& ParseTSVHost::cell(const Row& row, int column)
{
    static const std::string empty;
    if (column < 0 || static_cast<size_t>(column) >= row.size())
        return empty;
    return row[static_cast<size_t>(column)];
}

r::Color ParseTSVHost::readColor(const Row& row, int column)
{
    if (column < 0)
        return kWhite;
    return readColor(cell(row, column).c_str());
}

r::Color ParseTSVHost::readColor(const char* text)
{
    if (!text || !text[0])
        return kWhite;
    return r::Color::parse(text);
}

ri18n::Constructor ParseTSVHost::readConstructor(const Row& row, int column)
{
    if (column < 0)
        return ri18n::Constructor();
    return ri18n::Constructor::fromText(cell(row, column).c_str());
}

ri18n::Constructor ParseTSVHost::readConstructor(const Row& row, int column, const ri18n::ConstructorSet* set)
{
    ri18n::Constructor c = readConstructor(row, column);
    // Runs for a negative column too, on the default constructor.
    c.validate(set);
    return c;
}

ri18n::ConstructorList ParseTSVHost::readConstructorList(const Row& row, int column, char separator)
{
    if (column < 0)
        return ri18n::ConstructorList();
    return readConstructorList(cell(row, column).c_str(), separator);
}

ri18n::ConstructorList ParseTSVHost::readConstructorList(const char* text, char separator)
{
    return ri18n::ConstructorList::parse(text, separator);
}

Vantu::vector<Vantu::Str> ParseTSVHost::readTokens(const Row& row, int column)
{
    if (column < 0)
        return {};
    return rs::strTokenize(cell(row, column).c_str());
}

Vantu::vector<Vantu::Str> ParseTSVHost::readTokens(const std::vector<Vantu::Str>& row, int column)
{
    // These rows hold Str cells, which cell() does not take, so the bounds are tested here.
    if (column < 0 || static_cast<size_t>(column) >= row.size())
        return {};
    return rs::strTokenize(row[static_cast<size_t>(column)].c_str());
}

Vantu::vector<int> ParseTSVHost::readInts(const Row& row, int column)
{
    if (column < 0)
        return {};
    return rs::strToInts(cell(row, column).c_str());
}

Vantu::vector<int> ParseTSVHost::readInts(const Row& row, int column, const char* separator)
{
    if (column < 0)
        return {};
    return rs::strToIntList(cell(row, column).c_str(), separator);
}

// A plain "50" gives 0.5. The default comes back as given, not divided, so pass it as a fraction;
// it also serves for blank cells and text without a number.
float ParseTSVHost::readPercent(const Row& row, int column, float def)
{
    if (column < 0)
        return def;
    const double value = percentOf(cell(row, column).c_str());
    return std::isnan(value) ? def : static_cast<float>(value);
}

double ParseTSVHost::readPercent(const Row& row, int column, double def)
{
    if (column < 0)
        return def;
    const double value = percentOf(cell(row, column).c_str());
    return std::isnan(value) ? def : value;
}

// Stores the text under "val" with the type of the first test that holds: bool, integer, non-zero
// number, else string. The order matters, as a later test may accept what an earlier one should
// claim. Null is read as the empty text.
std::unique_ptr<rd::Vars> ParseTSVHost::readValue(const char* text)
{
    auto vars = std::make_unique<rd::Vars>();
    const char* t = text ? text : "";
    constexpr const char* kKey = "val";
    if (rs::strIsBool(t))
        vars->getOrCreate(kKey)->parseValue(rd::kAnonInt, rd::kAnonSubBool, t);
    else if (rs::strIsInteger(t))
        vars->setInt(kKey, rs::strToInt(t, 0));
    else if (rs::strIsNonZeroNumber(t))
        vars->setFloat(kKey, static_cast<float>(rs::strToDouble(t, 0.0)));
    else
        vars->setString(kKey, t);
    return vars;
}
