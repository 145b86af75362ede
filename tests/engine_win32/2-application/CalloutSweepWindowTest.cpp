// The window manager against the application's resolution handler and the drop handler ending
// what the manager still reads: the window's record (more windows move the records, a destroyed
// window takes its record away), the dropped paths, the manager itself. The manager must go on
// and read nothing that went.

#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/2-application/Application.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace window_sweep {
namespace {

using Vantu::HWNDWindowMgr;

// An application whose resolution handler runs the test's hook once.
class ResolutionApp : public Vantu::Application
{
public:
    void onResolutionChange(int32_t displayIndex) override
    {
        ++changes;
        if (hook)
        {
            std::function<void(int32_t)> run = std::move(hook);
            hook = nullptr;
            run(displayIndex);
        }
    }
    std::function<void(int32_t)> hook;
    int changes = 0;
};

TEST(CalloutSweepWindow, ResolutionHandlersThatChangeTheWindows)
{
    struct Row
    {
        const char* label;
        int added;     // windows the handler adds (moving the records)
        bool destroys; // the handler destroys the window it was told about
        bool resizes;  // the handler sets the window's size again
    };
    const Row rows[] = {
        {"set size adds windows", 64, false, false},
        {"set size destroys its window", 0, true, false},
        {"set size sets another size", 0, false, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        Vantu::DeviceMgr device;
        ResolutionApp app;
        HWNDWindowMgr mgr;
        HWNDWindowMgr::records().emplace_back();
        HWNDWindowMgr::records().emplace_back();
        mgr.setWindowCount(2);
        device.setResolutionAt(0, 640, 480);
        app.hook = [&](int32_t index) {
            for (int i = 0; i < row.added; ++i)
                HWNDWindowMgr::records().emplace_back();
            if (row.destroys)
                mgr.destroyWindow(index);
            if (row.resizes)
                mgr.setWindowSize(index, Vantu::Vector2i(200, 150));
        };
        mgr.setWindowSize(0, Vantu::Vector2i(320, 200));
        if (row.resizes)
            EXPECT_EQ(mgr.getWindowSize(0).x, 200); // the handler's size stands
        EXPECT_GE(app.changes, 1);
        // The manager goes on: the next size reaches the window now at index 0.
        const int before = app.changes;
        mgr.setWindowSize(0, Vantu::Vector2i(300, 100));
        EXPECT_EQ(app.changes, before + 1);
        EXPECT_EQ(mgr.getWindowSize(0).x, 300);
        HWNDWindowMgr::records().clear();
        HWNDWindowMgr::pendingResizes().clear();
    }
}

// The drop handler's victims, reached through its user data.
struct DropSweep
{
    HWNDWindowMgr* mgr = nullptr;
    std::function<void(const std::vector<std::string>&)> hook;
    std::vector<std::string> seen;
};

void onDrop(void* userData, const std::vector<std::string>& paths)
{
    auto* sweep = static_cast<DropSweep*>(userData);
    std::function<void(const std::vector<std::string>&)> hook = std::move(sweep->hook);
    sweep->hook = nullptr;
    if (hook)
        hook(paths);
    // Read after the hook: the paths it was given must still be what was dropped.
    sweep->seen.insert(sweep->seen.end(), paths.begin(), paths.end());
}

plat::Event dropEvent(plat::EventType type, const char* text = "")
{
    plat::Event event;
    event.type = type;
    event.text = text;
    return event;
}

TEST(CalloutSweepWindow, DropHandlersThatEndTheDropOrTheManager)
{
    struct Row
    {
        const char* label;
        bool marked; // the platform sends begin and complete marks, else each path is a drop
        bool endsManager;
    };
    const Row rows[] = {
        {"drop handler starts another drop", true, false},
        {"unmarked drop handler starts another drop", false, false},
        {"drop handler ends the manager", true, true},
        {"unmarked drop handler ends the manager", false, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        DropSweep sweep;
        sweep.mgr = new HWNDWindowMgr();
        sweep.mgr->setDragAndDropHandler(true, onDrop, &sweep);
        bool managerGone = false;
        sweep.hook = [&](const std::vector<std::string>&) {
            if (row.endsManager)
            {
                delete sweep.mgr;
                managerGone = true;
                return;
            }
            // A new drop begins while this one is handed out.
            sweep.mgr->handleEvent(dropEvent(plat::EventType::DropBegin));
            sweep.mgr->handleEvent(dropEvent(plat::EventType::DropFile, "/tmp/later"));
        };
        if (row.marked)
            sweep.mgr->handleEvent(dropEvent(plat::EventType::DropBegin));
        sweep.mgr->handleEvent(dropEvent(plat::EventType::DropFile, "/tmp/dropped"));
        if (row.marked && !managerGone)
            sweep.mgr->handleEvent(dropEvent(plat::EventType::DropComplete));
        ASSERT_FALSE(sweep.seen.empty());
        EXPECT_EQ(sweep.seen.back(), "/tmp/dropped");
        if (managerGone)
            continue;
        // The drop begun by the handler is still whole: it completes with its own path.
        sweep.seen.clear();
        sweep.mgr->handleEvent(dropEvent(plat::EventType::DropComplete));
        EXPECT_EQ(sweep.seen, (std::vector<std::string>{"/tmp/later"}));
        sweep.mgr->setDragAndDropHandler(false, nullptr, nullptr);
        delete sweep.mgr;
    }
}

} // namespace
} // namespace window_sweep
