// A filtered node ended while its filter processes it, on a real context: by one of the filter's
// hooks, or by a hook of a node of the captured hierarchy. Each ends the node itself (destroyed or
// deleted) or its parent. Run under ASan: nothing freed is touched, the hook runs once, and the
// sibling that survives still draws on the next frame.

#include "RenderTargetSupport.h"

#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/Filter.h"
#include "r2/GpuObjects.h"
#include "r2/NodeWatch.h"
#include "r2/RenderBuffer.h"

#include <functional>
#include <memory>
#include <string>

namespace callout_sweep_draw_gl {

constexpr int kSweepTarget = 32;

class CalloutSweepDrawGL : public vtest::RenderTargetGLTest
{
protected:
    void SetUp() override
    {
        RenderTargetGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_target = std::make_unique<r2::RenderBuffer>(r2::TF_NEAREST, true);
    }
    void TearDown() override
    {
        m_target.reset();
        RenderTargetGLTest::TearDown();
    }
    static r2::Bitmap* rect(r2::Node* parent, double x, double y)
    {
        auto* b = new r2::Bitmap(parent);
        b->copyTile(r2::GpuObjects::getWhiteTile());
        b->tile->setSize(8, 8);
        b->setPos(x, y);
        return b;
    }
    void draw(r2::Node& node)
    {
        m_target->ensureSurface(kSweepTarget, kSweepTarget);
        node.drawTo(m_target->getTexture(), m_target->getFramebuffer(), m_target->scene);
    }

    std::unique_ptr<r2::RenderBuffer> m_target;
};

TEST_F(CalloutSweepDrawGL, FilterHooksThatEndTheFilteredNode)
{
    struct Site
    {
        const char* name;
        // Arms the hook that calls end on the filtered node (a sprite with a batch child).
        std::function<void(r2::Sprite* filtered, r2::Batch* child, std::function<void()> end)> arm;
    };
    const Site sites[] = {
        {"filter hook", [](r2::Sprite* filtered, r2::Batch*,
                           std::function<void()> end) { filtered->filter->addHook([end](r2::Sprite*) { end(); }); }},
        {"captured child's pre-draw hook",
         [](r2::Sprite*, r2::Batch* child, std::function<void()> end) {
             child->preDrawHook = [end](r2::Batch::Submit&) { end(); };
         }},
    };
    struct Ending
    {
        const char* name;
        bool parent;
        bool erase;
    };
    const Ending endings[] = {{"destroys the node", false, false},
                              {"deletes the node", false, true},
                              {"destroys its parent", true, false}};
    for (const Site& site : sites)
    {
        for (const Ending& ending : endings)
        {
            SCOPED_TRACE(std::string(site.name) + " " + ending.name);
            r2::Node root;
            auto* holder = new r2::Node(&root);
            auto* filtered = new r2::Sprite(holder);
            filtered->filter = new r2::Filter();
            auto* child = new r2::Batch(filtered);
            child->alloc(r2::GpuObjects::getWhiteTile());
            rect(filtered, 0, 0);
            rect(&root, 16, 16);
            const r2::NodeWatch filteredW(filtered), holderW(holder);
            int calls = 0;
            site.arm(filtered, child, [&, filtered, holder] {
                if (++calls != 1)
                    return;
                if (ending.parent)
                    holder->destroy();
                else if (ending.erase)
                    delete filtered;
                else
                    filtered->destroy();
            });
            draw(root);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(filteredW.get(), nullptr);
            EXPECT_EQ(holderW.get() == nullptr, ending.parent);
            // The next frame: the survivor draws.
            draw(root);
            EXPECT_GT(imagePixel(m_target->getFramebuffer(), 20, 20).r, 250) << "a survivor draws";
        }
    }
}

} // namespace callout_sweep_draw_gl
