/*
 * Keeps a process-wide registry of named counters with optional limits and presents them in Dear
 * ImGui windows and in text or CSV reports. Callers change a counter through atomics at any
 * moment; updateAll later turns the running counts into snapshots according to each budget's kind.
 * Limit checks, the viewer, the warnings and the graphs work from those snapshots, while report
 * lines print the running count and peak. Budgets are created on first use and stay in the
 * registry, so a pointer from Budget::get can be kept after the lock is released.
 */
#include "engine_cpp/1-debug/Budget.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <boost/container/flat_map.hpp>
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace Vantu {

namespace {

constexpr const char* kTimeCategory = "Time Budget";
constexpr float kSecondPeriod = 1.0f;
constexpr float kMinutePeriod = 60.0f;
// Number of completed periods averaged into one graph sample, indexed by the chosen scale. The
// label tables below use the same index and grow by the same factor of ten, so they must change
// together.
constexpr uint32_t kPeriodsPerSample[] = {1, 10, 100};
constexpr int32_t kScaleCount = 3;
static_assert(sizeof(kPeriodsPerSample) / sizeof(kPeriodsPerSample[0]) == kScaleCount);

// Indexed by budget kind, so the entries must stand in the order of the enum; the assertion below
// checks only how many there are.
constexpr const char* kUnitSuffixes[] = {" / frame ", " / second", " / minute", "         ", " seconds "};
static_assert(sizeof(kUnitSuffixes) / sizeof(kUnitSuffixes[0]) == Budget::kKindCount);
// The count is written out beside the enum: it must follow its last kind.
static_assert(Budget::kKindCount == Budget::Time + 1);

constexpr const char* kSecondScales[] = {"100 seconds", "1000 seconds", "10000 seconds"};
constexpr const char* kMinuteScales[] = {"100 minutes", "1000 minutes", "10000 minutes"};
constexpr const char* kFrameScales[] = {"100 frames", "1000 frames", "10000 frames"};
static_assert(sizeof(kSecondScales) / sizeof(kSecondScales[0]) == kScaleCount);
static_assert(sizeof(kMinuteScales) / sizeof(kMinuteScales[0]) == kScaleCount);
static_assert(sizeof(kFrameScales) / sizeof(kFrameScales[0]) == kScaleCount);

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kGreen(0.0f, 0.7f, 0.2f, 1.0f);
const ImVec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kOrange(1.0f, 0.5f, 0.0f, 1.0f);
// Share of the limit at which the colour turns orange: with a limit of 100, 80 is orange and 100
// is red.
constexpr float kWarningRatio = 0.8f;
constexpr float kViewerLimitColumn = 80.0f;
constexpr float kPanelWidth = 300.0f;
constexpr float kPanelHeight = 200.0f;

// The lock covers the budget map and the category set. Graphs, metadata and the two flags are used
// without it, so the code that updates, draws and sets metadata must not run concurrently.
struct Registry
{
    std::shared_mutex lock;
    // Budgets whose hashes collide share a key and stay apart in its list.
    boost::container::flat_map<Budget::Key, std::vector<Budget*>> budgets;
    // Category texts, copied once: a budget may be made from a text that does not live on.
    std::set<std::string> categories;
    // The map is sorted by key, which gives the metadata lines of a report a stable order.
    boost::container::flat_map<std::string, std::string> metadata;
    std::vector<Budget::Graph*> graphs;
    bool anyWarning = false;
    bool overLimitOnly = false;
};

// Created on first use, so budgets can already be requested from static constructors. The language
// runs this initialisation once even when several threads arrive together.
Registry& registry()
{
    // Never destroyed: scopes may close during static destruction.
    static Registry* const s_registry = new Registry();
    return *s_registry;
}

// Compares the full texts because the key holds only hashes; without this, two budgets with
// colliding hashes would share one counter.
Budget* findIn(const std::vector<Budget*>& list, const char* category, const char* name)
{
    for (Budget* b : list)
        if (b->getName() == name && strcmp(b->getCategory(), category) == 0)
            return b;
    return nullptr;
}

// Lock-free maximum. A failed exchange reloads seen, so the loop ends either when value is stored
// or when another thread has stored something at least as high. With a peak of 5 and a value of 9,
// a rival writing 12 makes the exchange fail, seen becomes 12 and nothing is written.
void raisePeak(std::atomic<uint32_t>& peak, uint32_t value)
{
    uint32_t seen = peak.load(std::memory_order_relaxed);
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}

// Fixed-point text of a value, the same in every locale.
std::string fixed(double value, int precision)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
    // to_chars writes no terminating 0, so the end of the text comes from the returned pointer.
    // The values formatted here stay below 4295 (a 32-bit count divided by a million), far inside
    // the buffer.
    return std::string(buffer, result.ptr);
}

// A comma-separated field: between quotes, with quotes inside doubled.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string padRight(const std::string& text, size_t width)
{
    // A text longer than the width is returned whole: the column shifts, but no name is cut.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string unsignedText(uint32_t value)
{
    return std::to_string(value);
}

// The registry's budgets grouped by category, groups and budgets sorted by their texts.
std::vector<std::vector<Budget*>> groupSorted(const std::vector<Budget*>& budgets)
{
    // A new group starts whenever the category hash changes, so budgets of one category must
    // arrive side by side: hashes 7, 7, 9 give two groups. The order comes from the registry map's
    // keys, and filtering a copy of it keeps that order.
    std::vector<std::vector<Budget*>> groups;
    uint32_t previous = 0;
    for (Budget* b : budgets)
    {
        if (groups.empty() || b->getKey().categoryHash != previous)
            groups.emplace_back();
        groups.back().push_back(b);
        previous = b->getKey().categoryHash;
    }
    for (std::vector<Budget*>& g : groups)
        std::stable_sort(g.begin(), g.end(), [](Budget* a, Budget* b) { return a->getName() < b->getName(); });
    // Each group received a budget right after it was created, so front() is valid in this
    // comparison.
    std::stable_sort(groups.begin(), groups.end(), [](const std::vector<Budget*>& a, const std::vector<Budget*>& b) {
        return strcmp(a.front()->getCategory(), b.front()->getCategory()) < 0;
    });
    return groups;
}

float toFloat(uint32_t v)
{
    return static_cast<float>(v);
}

} // namespace

// The peak starts at the initial value as well, so it is never below the first count.
Budget::Budget(const char* category, const char* name, Key key, uint32_t initial)
    : m_current(initial), m_peak(initial), m_name(name), m_category(category), m_key(key)
{
}

// Finds or creates the budget for a category and name; a null text counts as an empty one. The
// usual case needs only the shared lock. The initial value matters only on creation, and the
// registry keeps the new object for the rest of the process.
Budget* Budget::get(const char* category, const char* name, uint32_t initial)
{
    const char* c = category ? category : "";
    const char* n = name ? name : "";
    const Key key{StringHash(n).getValue(), StringHash(c).getValue()};
    Registry& r = registry();
    {
        std::shared_lock<std::shared_mutex> lock(r.lock);
        auto it = r.budgets.find(key);
        if (it != r.budgets.end())
            if (Budget* b = findIn(it->second, c, n))
                return b;
    }
    // A shared_mutex cannot be upgraded, so the shared lock is released at the end of the block
    // above before this one is taken. Asking for it while still holding the shared lock would
    // deadlock.
    std::unique_lock<std::shared_mutex> lock(r.lock);
    // Another thread may have made it meanwhile.
    std::vector<Budget*>& list = r.budgets[key];
    if (Budget* b = findIn(list, c, n))
        return b;
    // Nodes of a std::set do not move, so this pointer stays valid as more categories are
    // inserted, and budgets of one category share the same text.
    const char* interned = r.categories.insert(c).first->c_str();
    Budget* b = new Budget(interned, n, key, initial);
    list.push_back(b);
    return b;
}

// Works on a new or an existing budget: kind and limit are replaced, while the count and peak
// gathered so far remain.
void Budget::define(const char* category, const char* name, int32_t kind, uint32_t limit)
{
    Budget* b = get(category, name, 0);
    b->setKind(kind);
    b->setLimit(limit);
}

void Budget::add(const char* category, const char* name, uint32_t delta)
{
    get(category, name, 0)->addValue(delta);
}

void Budget::set(const char* category, const char* name, uint32_t value)
{
    get(category, name, value)->setValue(value);
}

void Budget::setKind(int32_t kind)
{
    if (kind < 0 || kind >= kKindCount)
    {
        // An unknown kind is reported and the previous one stays in force, which keeps the value
        // usable as a table index.
        VANTU_ASSERT(kind >= 0 && kind < kKindCount, "Unknown budget kind %d.", kind);
        return;
    }
    m_kind.store(kind, std::memory_order_relaxed);
}

void Budget::addValue(uint32_t delta)
{
    // fetch_add returns the value before the addition, so delta is added again to get this
    // caller's own total: 10 plus 5 returns 10 and gives 15. The sum is unsigned and wraps past 32
    // bits.
    const uint32_t now = m_current.fetch_add(delta, std::memory_order_relaxed) + delta;
    raisePeak(m_peak, now);
}

void Budget::setValue(uint32_t value)
{
    m_current.store(value, std::memory_order_relaxed);
    raisePeak(m_peak, value);
}

void Budget::resetPeak()
{
    // The peak restarts from the running count rather than from 0, so it does not fall below what
    // is already in use.
    m_peak.store(getCurrent(), std::memory_order_relaxed);
}

// Tests the last snapshot, so a count that passes the limit shows up only after the next update
// that takes one. A limit of 0 means no limit, and reaching the limit exactly already counts as
// over.
bool Budget::isOverLimit() const
{
    const uint32_t limit = getLimit();
    return limit != 0 && m_snapshot >= limit;
}

void Budget::update(float elapsed)
{
    // The snapshot and the reset are one exchange: an addition in between is never lost.
    switch (getKind())
    {
    case Absolute:
    // These kinds hold a level or a running total, so the count is copied and not cleared.
    case Time: m_snapshot = getCurrent(); break;
    case PerSecond:
    case PerMinute:
        m_periodTime += elapsed;
        // The comparison is strict and the timer restarts at 0. With updates of 0.4 s, a
        // per-second budget takes its snapshot at 1.2 s, and the count covers that whole stretch
        // without being rescaled.
        if (m_periodTime > (getKind() == PerSecond ? kSecondPeriod : kMinutePeriod))
        {
            m_snapshot = m_current.exchange(0, std::memory_order_relaxed);
            m_periodTime = 0.0f;
        }
        break;
    case PerFrame:
        m_snapshot = m_current.exchange(0, std::memory_order_relaxed);
        m_periodTime = 0.0f;
        break;
    default: break;
    }
}

// While the budget is over its limit the timer is set again on each update; afterwards it runs
// down and on below 0. It has to follow update in the same pass, since isOverLimit reads the fresh
// snapshot.
void Budget::updateWarning(float elapsed)
{
    if (isOverLimit())
        m_warningTime = kWarningSeconds;
    m_warningTime -= elapsed;
}

std::string Budget::getReportLine(int32_t format) const
{
    const uint32_t current = getCurrent();
    const uint32_t peak = getPeak();
    // Time budgets count microseconds: 2500000 becomes 2.50 seconds in the text format.
    const double seconds = static_cast<double>(static_cast<float>(current) / 1000000.0f);
    const bool time = getKind() == Time;
    if (format == kReportText)
    {
        const std::string name = padRight(m_name, 30);
        if (time)
            return name + " : " + fixed(seconds, 2) + " seconds";
        return name + " : " + unsignedText(current) + " / " + unsignedText(peak);
    }
    if (format == kReportCsv)
    {
        const std::string head = quoted(m_category) + ", " + quoted(m_name) + ", ";
        if (time)
            return head + fixed(seconds, 6) + ",";
        return head + unsignedText(current) + ", " + unsignedText(peak);
    }
    // An unknown format gives an empty line here; buildReport does the reporting.
    return std::string();
}

// Copies the pointers under the shared lock so that callers can sort, draw and write files without
// holding it. Budgets added later are missing from the copy.
std::vector<Budget*> Budget::copyRegistry()
{
    Registry& r = registry();
    std::vector<Budget*> out;
    std::shared_lock<std::shared_mutex> lock(r.lock);
    for (const auto& [key, list] : r.budgets)
        out.insert(out.end(), list.begin(), list.end());
    return out;
}

void Budget::updateAll(float elapsed)
{
    Registry& r = registry();
    // Graphs run before the budgets, so each one samples the snapshot left by the previous update.
    for (Graph* g : r.graphs)
        g->update(elapsed);
    bool any = false;
    {
        // The shared lock is enough because the walk changes budgets but not the map. It still
        // keeps get from inserting meanwhile, which could move the flat map's storage.
        std::shared_lock<std::shared_mutex> lock(r.lock);
        for (const auto& [key, list] : r.budgets)
        {
            for (Budget* b : list)
            {
                b->update(elapsed);
                b->updateWarning(elapsed);
                any |= b->isOverLimit();
            }
        }
    }
    // Written once after the walk, so readers never see a half-finished result.
    r.anyWarning = any;
}

bool Budget::isAnyWarning()
{
    return registry().anyWarning;
}

// Returns a reference so that a caller can switch the same flag the viewer's checkbox edits.
bool& Budget::overLimitOnly()
{
    return registry().overLimitOnly;
}

void Budget::setMetadata(const char* key, const char* value)
{
    registry().metadata[key ? key : ""] = value ? value : "";
}

// Writes the metadata first, then the budgets by category. An empty category list selects all
// categories; otherwise a category is included only when its text matches an entry exactly.
std::string Budget::buildReport(int32_t format, const std::vector<std::string>& categories)
{
    std::string text;
    const std::vector<Budget*> budgets = copyRegistry();
    const auto& metadata = registry().metadata;
    if (format == kReportText)
    {
        text += "Metadata :\n";
        for (const auto& [key, value] : metadata)
            text += "\t" + padRight(key, 30) + " : " + value + "\n";
    }
    else if (format == kReportCsv)
    {
        for (const auto& [key, value] : metadata)
            text += "\"Metadata\", " + quoted(key) + ", " + quoted(value) + ",\n";
    }
    else
    {
        VANTU_ASSERT(false, "Unknown budget report format %d.", format);
    }
    for (const std::vector<Budget*>& group : groupSorted(budgets))
    {
        const char* category = group.front()->getCategory();
        if (!categories.empty() && std::find(categories.begin(), categories.end(), category) == categories.end())
            continue;
        if (format != kReportText && format != kReportCsv)
        {
            VANTU_ASSERT(false, "Unknown budget report format %d.", format);
            continue;
        }
        if (format == kReportText)
            text += std::string(category) + " :\n";
        for (Budget* b : group)
            text += (format == kReportText ? "\t" : "") + b->getReportLine(format) + "\n";
    }
    return text;
}

// Returns true only when the file was opened, written and closed without error. The unique_ptr
// releases the file object on each way out.
bool Budget::writeReport(const char* path, int32_t format, const std::vector<std::string>& categories)
{
    FileMgr* mgr = FileMgr::getSingleton();
    if (!mgr || !path)
        return false;
    std::unique_ptr<File> file(mgr->createFile(path, mgr->getBasePath().c_str()));
    // Opening for writing creates the missing folders ("reports/").
    if (!file || !file->openForWrite(FA_WRITE))
        return false;
    const std::string text = buildReport(format, categories);
    const int32_t written = text.empty() ? 0
                                         : file->write(reinterpret_cast<const uint8_t*>(text.data()),
                                                       static_cast<uint32_t>(text.size()));
    // The file is closed even after a failed write. A write result of 0 is taken as success, which
    // is why an empty text also yields 0 above.
    const bool closed = file->close();
    return written == 0 && closed;
}

Budget::TimeScope::TimeScope(const char* name)
    : m_start(PerfCounter::now()), m_budget(Budget::get(kTimeCategory, name, 0))
{
    // Only when they differ: a limit set in the viewer stays.
    if (m_budget->getKind() != Time)
    {
        m_budget->setKind(Time);
        m_budget->setLimit(0);
    }
}

Budget::TimeScope::~TimeScope()
{
    // Nanoseconds are cut to whole microseconds: 2999 ns adds 2, and a scope shorter than 1000 ns
    // adds nothing. Scopes of the same name add up, including nested ones and those on other
    // threads.
    m_budget->addValue(static_cast<uint32_t>(PerfCounter::elapsedNanoseconds(m_start, PerfCounter::now()) / 1000));
}

// ---------------------------------------------------------------------------------------------
// The windows

void Budget::getLimitColour(const ImVec4& base, float value, float limit, ImVec4& out)
{
    // Red is tested first because a value at or over the limit would also pass the orange test. A
    // limit of 0 skips both and leaves the base colour.
    if (limit != 0.0f && value >= limit)
        out = kRed;
    else if (limit != 0.0f && value >= kWarningRatio * limit)
        out = kOrange;
    else
        out = base;
}

std::string Budget::formatGraphText(uint32_t latest, uint32_t limit, uint32_t peak)
{
    // 64-bit percentages: a value times 100 overflows 32 bits past 42,949,672.
    const uint64_t latestPercent = limit ? static_cast<uint64_t>(latest) * 100 / limit : 0;
    // With a peak of 150 and a limit of 200 this gives 75. A limit of 0 yields 0 instead of a
    // division by zero.
    const uint64_t peakPercent = limit ? static_cast<uint64_t>(peak) * 100 / limit : 0;
    char buffer[160];
    snprintf(buffer, sizeof(buffer), "%u (max %u, %llu%%) peak %u (%llu%%)", latest, limit,
             static_cast<unsigned long long>(latestPercent), peak, static_cast<unsigned long long>(peakPercent));
    return buffer;
}

std::string Budget::reportPath(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
{
    char buffer[256];
    // The zero-padded fields make the names sort in time order. Two reports saved within the same
    // second get the same path.
    snprintf(buffer, sizeof(buffer), "reports/budgetReport_%d%02d%02d_%02d%02d%02d.txt", year, month, day, hour, minute,
             second);
    return buffer;
}

std::string Budget::Graph::getTitle() const
{
    char id[32];
    // Dear ImGui builds the window identity only from what follows ###. Using the budget's address
    // there keeps graphs of equally named budgets in separate windows.
    snprintf(id, sizeof(id), "###BudgetGraph%p", static_cast<const void*>(m_budget));
    return m_budget->getName() + id;
}

// Adds one snapshot per update and averages them into a sample once enough periods have passed.
// Kinds without a timed period complete one on each update. A paused graph gathers nothing, and
// its highlight does not fade either.
void Budget::Graph::update(float elapsed)
{
    if (m_paused)
        return;
    ++m_frames;
    m_sum += toFloat(m_budget->getSnapshot());
    bool completed = false;
    switch (m_budget->getKind())
    {
    case PerFrame:
    case Absolute:
    case Time: completed = true; break;
    case PerSecond:
        m_periodTime += elapsed;
        completed = m_periodTime > kSecondPeriod;
        break;
    case PerMinute:
        m_periodTime += elapsed;
        completed = m_periodTime > kMinutePeriod;
        break;
    default: break;
    }
    if (completed)
    {
        ++m_periods;
        m_periodTime = 0.0f;
        const int32_t scale = std::clamp(m_scale, 0, kScaleCount - 1);
        if (m_periods >= kPeriodsPerSample[scale])
        {
            // The ring is filled backwards: from 0 the head goes to the last slot, then to the one
            // before it. Reading forward from m_head therefore goes from newest to oldest. Adding
            // kSampleCount - 1 steps back by one without passing below 0.
            m_head = (m_head + kSampleCount - 1) % kSampleCount;
            // Three updates with snapshots of 10, 20 and 30 store a sample of 20.
            m_samples[m_head] = m_sum / static_cast<float>(m_frames);
            m_periods = 0;
            m_sum = 0.0f;
            m_frames = 0;
        }
    }
    m_highlight = std::max(0.0f, m_highlight - elapsed);
}

void Budget::Graph::draw()
{
    // Runs from 1 down to 0 as the highlight fades and blends each channel towards white: a
    // channel of 0.2 at t = 0.5 becomes 0.6.
    const float t = m_highlight / kHighlightSeconds;
    ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    background.x += (1.0f - background.x) * t;
    background.y += (1.0f - background.y) * t;
    background.z += (1.0f - background.z) * t;
    background.w += (1.0f - background.w) * t;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    if (m_focusRequest)
    {
        ImGui::SetNextWindowFocus();
        m_focusRequest = false;
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(100.0f, 70.0f), ImVec2(1000.0f, 315.0f));
    ImGui::SetNextWindowBgAlpha(0.45f + (0.7f - 0.45f) * t);
    ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f), ImGuiCond_Always);
    bool open = true;
    const std::string title = getTitle();
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar))
    {
        if (ImGui::BeginMenuBar())
        {
            ImGui::Checkbox("Pause", &m_paused);
            ImGui::SameLine();
            ImGui::PushItemWidth(110.0f);
            const int32_t kind = m_budget->getKind();
            // Kinds other than per second and per minute are sampled on each update, so their
            // scale is labelled in frames.
            const char* const* items = kind == PerSecond   ? kSecondScales
                                       : kind == PerMinute ? kMinuteScales
                                                           : kFrameScales;
            if (ImGui::Combo("Scale", &m_scale, items, kScaleCount))
            {
                m_periods = 0;
                m_sum = 0.0f;
            }
            ImGui::PopItemWidth();
            ImGui::SameLine();
            if (ImGui::Button("Reset Peak"))
                m_budget->resetPeak();
            ImGui::EndMenuBar();
        }
        const uint32_t limit = m_budget->getLimit();
        // The plot reaches at least up to the limit and grows when a sample exceeds it, so no line
        // is cut off at the top.
        float top = toFloat(limit);
        for (float s : m_samples)
            top = std::max(top, s);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImVec2 size = ImGui::GetWindowContentRegionMax();
        // Leaves room below the plot for the text line; the next two lines keep the size positive
        // in a very small window.
        size.y -= 53.0f;
        size.x = std::max(size.x, 1.0f);
        size.y = std::max(size.y, 1.0f);
        // Starting at m_head puts the newest sample at the left edge.
        ImGui::PlotLines(m_budget->getName().c_str(), m_samples, static_cast<int>(kSampleCount),
                         static_cast<int>(m_head), nullptr, 0.0f, top, size);
        if (top > toFloat(limit) && top > 0.0f)
        {
            // Screen y grows downwards. With a limit of 50 and a top of 200, the line lies three
            // quarters of the way down. When no sample exceeds the limit, the limit is the top
            // edge and needs no line.
            const float y = p.y + (1.0f - toFloat(limit) / top) * size.y;
            ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + size.x, y), IM_COL32(255, 0, 0, 255),
                                                1.0f);
        }
        const float latest = m_samples[m_head];
        ImVec4 colour;
        getLimitColour(kWhite, latest, toFloat(limit), colour);
        const std::string text = formatGraphText(static_cast<uint32_t>(latest), limit, m_budget->getPeak());
        ImGui::TextColored(colour, "%s", text.c_str());
    }
    // Dear ImGui requires End for each Begin, even when Begin returned false for a collapsed
    // window, and the pushed colour must be popped on both paths too.
    ImGui::End();
    ImGui::PopStyleColor();
    // Last: closing destroys this graph.
    if (!open)
        closeGraph(this);
}

// Keeps one graph per budget: a second request brings the existing window to the front and lights
// it up instead of adding another.
void Budget::openGraph(Budget* budget)
{
    Registry& r = registry();
    for (Graph* g : r.graphs)
    {
        if (g->m_budget == budget)
        {
            g->m_highlight = Graph::kHighlightSeconds;
            g->m_focusRequest = true;
            return;
        }
    }
    r.graphs.push_back(new Graph(budget));
}

void Budget::closeGraph(Graph* graph)
{
    std::vector<Graph*>& graphs = registry().graphs;
    auto it = std::find(graphs.begin(), graphs.end(), graph);
    // A graph that is no longer listed is ignored, so a repeated close does not delete it twice.
    if (it == graphs.end())
        return;
    graphs.erase(it);
    delete graph;
}

std::vector<Budget::Graph*> Budget::getGraphs()
{
    return registry().graphs;
}

void Budget::drawGraphs()
{
    // A copy: a graph closed while drawing leaves the list without disturbing the walk.
    const std::vector<Graph*> graphs = registry().graphs;
    for (Graph* g : graphs)
        g->draw();
}

// Fills one row of the four columns that drawViewer has set up. The four NextColumn calls must
// stay balanced, or the next budget would start in the wrong column.
void Budget::drawRow(Budget* budget)
{
    const float w = ImGui::GetWindowWidth();
    ImGui::SetColumnOffset(1, (w - kViewerLimitColumn) * 0.3f);
    ImGui::SetColumnOffset(2, (w - kViewerLimitColumn) * 0.6f);
    ImGui::SetColumnOffset(3, w - kViewerLimitColumn);
    ImGui::SetColumnOffset(4, w);
    const uint32_t snapshot = budget->getSnapshot();
    const uint32_t limit = budget->getLimit();
    ImVec4 textColour, barColour;
    getLimitColour(kWhite, toFloat(snapshot), toFloat(limit), textColour);
    getLimitColour(kGreen, toFloat(snapshot), toFloat(limit), barColour);
    // Clamped because it indexes the suffix table below.
    const int32_t kind = std::clamp(budget->getKind(), 0, kKindCount - 1);

    // The button label is the same in each row, so the budget's address is what tells the buttons
    // apart.
    ImGui::PushID(budget);
    ImGui::PushStyleColor(ImGuiCol_Text, textColour);
    ImGui::TextUnformatted(budget->getName().c_str());
    ImGui::NextColumn();
    if (kind == Time)
        ImGui::Text("%2.2f%s", toFloat(snapshot) / 1000000.0f, kUnitSuffixes[kind]);
    else
        ImGui::Text("%5u%s (max %5u)", snapshot, kUnitSuffixes[kind], limit);
    ImGui::NextColumn();
    if (limit != 0)
    {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float c = ImGui::GetColumnWidth();
        const float h = ImGui::GetTextLineHeight();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(p, ImVec2(p.x + c, p.y + h + 2.0f), IM_COL32(102, 102, 102, 102));
        draw->AddRectFilled(p, ImVec2(p.x + c * toFloat(snapshot) / toFloat(limit), p.y + h + 2.0f),
                            ImGui::ColorConvertFloat4ToU32(barColour));
        ImGui::TextColored(kWhite, " %3.0f%% (peak %3.0f%%, %5u)", toFloat(snapshot) / toFloat(limit) * 100.0f,
                           toFloat(budget->getPeak()) / toFloat(limit) * 100.0f, budget->getPeak());
    }
    else
    {
        ImGui::TextUnformatted("No limits");
    }
    // Popped before the button so that its label keeps the normal text colour.
    ImGui::PopStyleColor();
    ImGui::NextColumn();
    if (ImGui::Button("open graph"))
        openGraph(budget);
    ImGui::NextColumn();
    ImGui::PopID();
}

// Call this each frame even while the viewer is closed: the open graphs are drawn at the end
// whatever open says. A null open shows the graphs alone.
void Budget::drawViewer(bool* open)
{
    static ImGuiTextFilter* s_filter = new ImGuiTextFilter();
    static double s_messageUntil = 0.0;
    static bool s_messageSuccess = false;
    Registry& r = registry();
    if (open && *open)
    {
        ImGui::SetNextWindowBgAlpha(-1.0f);
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth, kPanelHeight), ImGuiCond_Always);
        if (ImGui::Begin("Budget viewer", open, ImGuiWindowFlags_MenuBar))
        {
            if (ImGui::BeginMenuBar())
            {
                s_filter->Draw("Filter", 250.0f);
                ImGui::SameLine();
                ImGui::Checkbox("Over limit only", &r.overLimitOnly);
                ImGui::SameLine();
                if (ImGui::Button("Reset Peaks"))
                {
                    // Applies to all registered budgets, including those the filter currently
                    // hides.
                    for (Budget* b : copyRegistry())
                        b->resetPeak();
                }
                ImGui::SameLine();
                if (ImGui::Button("Save Report"))
                {
                    TimeMgr* time = TimeMgr::getSingleton();
                    const DateTime now = time ? time->getLocalDateTime() : DateTime();
                    const std::string path = reportPath(now.year, now.month, now.day, now.hour, now.minute, now.second);
                    s_messageSuccess = writeReport(path.c_str(), kReportText, {});
                    // The result message stays for one second of Dear ImGui's clock.
                    s_messageUntil = ImGui::GetTime() + 1.0;
                }
                if (ImGui::GetTime() < s_messageUntil)
                {
                    ImGui::SameLine();
                    if (s_messageSuccess)
                        ImGui::TextColored(ImVec4(0.4f, 1.0f, 0.4f, 1.0f), "Save sucessful!");
                    else
                        ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "Save error!");
                }
                ImGui::EndMenuBar();
            }
            std::vector<Budget*> kept;
            for (Budget* b : copyRegistry())
            {
                // A match on either the name or the category is enough, so typing a category shows
                // all of its budgets.
                const bool passes = s_filter->PassFilter(b->getName().c_str()) ||
                                    s_filter->PassFilter(b->getCategory());
                if (passes && (!r.overLimitOnly || b->isOverLimit()))
                    kept.push_back(b);
            }
            for (const std::vector<Budget*>& group : groupSorted(kept))
            {
                // Text after ## is not displayed but belongs to the node's identity, so the node
                // has a usable one even when the category is empty.
                const std::string label = std::string(group.front()->getCategory()) + "##BudgetCategory";
                if (ImGui::TreeNode(label.c_str()))
                {
                    ImGui::Columns(4, nullptr, true);
                    ImGui::PushFont(ImGuiH::getSmallFont());
                    for (Budget* b : group)
                        drawRow(b);
                    ImGui::PopFont();
                    // Returns to a single column before the node closes; otherwise the following
                    // separator and categories would be laid out inside the four columns.
                    ImGui::Columns(1);
                    ImGui::TreePop();
                }
                ImGui::Separator();
            }
        }
        ImGui::End();
    }
    drawGraphs();
}

// Shows nothing unless the last updateAll found a budget at its limit. The list then also holds
// budgets that have dropped back but whose warning time is still running.
void Budget::drawWarnings()
{
    if (!isAnyWarning())
        return;
    // Placed in Dear ImGui's own display, whatever the game's design size.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x - kPanelWidth, display.y - kPanelHeight), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowBgAlpha(0.3f);
    ImGui::SetNextWindowSize(ImVec2(kPanelWidth, kPanelHeight), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Budget warnings", nullptr, flags))
    {
        ImGui::PushFont(ImGuiH::getSmallFont());
        ImGui::TextUnformatted("Budget warnings");
        ImGui::Separator();
        for (Budget* b : copyRegistry())
        {
            if (!b->isOverLimit() && b->getWarningTime() <= 0.0f)
                continue;
            ImVec4 colour;
            getLimitColour(kGreen, toFloat(b->getSnapshot()), toFloat(b->getLimit()), colour);
            // The remaining warning time sets the opacity, so an entry with half its time left is
            // drawn at half strength. The clamp covers a timer that has passed below 0.
            colour.w *= std::clamp(b->getWarningTime() / kWarningSeconds, 0.0f, 1.0f);
            // A limit set back to 0 while the warning fades shows 0 %.
            const float percent = b->getLimit() ? toFloat(b->getSnapshot()) / toFloat(b->getLimit()) * 100.0f : 0.0f;
            ImGui::TextColored(colour, "%s : %s %.0f %%", b->getCategory(), b->getName().c_str(), percent);
            ImGui::Separator();
        }
        ImGui::PopFont();
    }
    ImGui::End();
}

} // namespace Vantu
