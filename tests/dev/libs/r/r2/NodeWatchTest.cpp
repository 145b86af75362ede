// The node watch: null once its node ended, however the watch was taken.

#include "r2/NodeWatch.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "r2/Node.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using r2::Node;
using r2::NodeWatch;

class NodeWatchTest : public rtest::FrameHarness
{
};

// Taken by a handler that runs while the node is deleted (its end handlers have run by then):
// the watch sees the node gone, and never reads it once it is freed.
TEST_F(NodeWatchTest, AWatchTakenDuringTheNodesDeletionSeesItEnded)
{
    struct Case
    {
        const char* name;
        bool fromChild;
    };
    const Case cases[] = {{"its own dispose handler", false}, {"a child's destroy handler", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* node = new Node();
        auto* child = new Node(node);
        std::unique_ptr<NodeWatch> late;
        auto take = [&late, node] { late = std::make_unique<NodeWatch>(node); };
        if (c.fromChild)
            child->onDestroy.add(take);
        else
            node->onDispose.add(take);
        delete node;
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(late->get(), nullptr);
    }
}

} // namespace
