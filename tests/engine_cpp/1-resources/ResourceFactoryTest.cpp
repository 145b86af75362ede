/*
 * Exercises a resource factory that keeps one record per name, with an owner count raised by
 * allocation and a load count raised by loading. The test factory turns each creation request into
 * a counting resource, and those resources report their creation, loads, unloads and destruction
 * to counters shared with the fixture. The tests drive the factory by name or by pointer, then
 * compare these counters, the remaining records and the captured asserts. Every allocation has to
 * be paired with a release, and every load with an unload, before a resource and its record go
 * away.
 */
#include "engine_cpp/1-resources/ResourceFactory.h"

#include "engine_cpp/1-resources/FakeResources.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vtest::CountingRes;
using vtest::ResourceCounters;

// Makes counting resources named as asked (or, to show the check, under another name).
class CountingFactory : public Vantu::AbstractResourceFactory
{
public:
    explicit CountingFactory(ResourceCounters* counters) : m_counters(counters) {}

    Vantu::Resource* createResource(const std::string& name) override
    {
        made.push_back(name);
        // An empty renameTo keeps the requested name. An empty final name leaves the resource with
        // its path-less id, since the constructor then skips setPath.
        return new CountingRes((renameTo.empty() ? name : renameTo).c_str(), m_counters);
    }

    std::vector<std::string> made;
    std::string renameTo;

private:
    ResourceCounters* m_counters;
};

class ResourceFactoryTest : public testing::Test
{
protected:
    // The factory is declared last, so it is destroyed first, while the counters its resources
    // point to still exist.
    vtest::AssertCapture m_asserts;
    ResourceCounters m_counters;
    CountingFactory m_factory{&m_counters};
};

TEST_F(ResourceFactoryTest, OneResourcePerNameCountedByOwnersAndLoads)
{
    Vantu::Resource* a = m_factory.allocByName("a");
    EXPECT_EQ(m_factory.allocByName("a"), a);
    // The second allocation only added an owner; the factory was not asked to create again.
    EXPECT_EQ(m_factory.made, std::vector<std::string>{"a"});
    EXPECT_EQ(a->getMemoryMgr(), static_cast<Vantu::ResourceMemMgr*>(&m_factory));
    EXPECT_EQ(m_factory.getResource("a"), a);

    // Loads by name and by pointer share one count: it goes 1, 2, 1, 0, so the resource itself
    // loads once and unloads once.
    m_factory.loadByName("a");
    m_factory.load(a);
    EXPECT_EQ(m_counters.loads.load(), 1);
    m_factory.unloadByName("a");
    m_factory.unload(a);
    EXPECT_EQ(m_counters.unloads.load(), 1);

    m_factory.releaseByName("a");
    EXPECT_EQ(m_counters.live(), 1);
    m_factory.release(a);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_factory.getResource("a"), nullptr);
    EXPECT_EQ(m_factory.getRecordCount(), 0u);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(ResourceFactoryTest, BatchCarriesOutUnloadsBeforeReleases)
{
    Vantu::Resource* a = m_factory.allocByName("a");
    m_factory.allocByName("b");
    m_factory.beginBatch();
    m_factory.loadByName("a"); // loads are never batched
    EXPECT_EQ(m_counters.loads.load(), 1);
    m_factory.unloadByName("a");
    m_factory.releaseByName("a");
    // The lookup still finds "b" here, and "a" is still alive too, because a batched release
    // removes nothing until endBatch.
    m_factory.release(m_factory.getResource("b"));
    EXPECT_EQ(m_counters.unloads.load(), 0);
    EXPECT_EQ(m_counters.live(), 2);
    m_factory.endBatch();
    EXPECT_EQ(m_counters.unloads.load(), 1);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_factory.getRecordCount(), 0u);
    EXPECT_EQ(m_counters.violations.load(), 0);
    EXPECT_EQ(m_asserts.count(), 0u);
    (void)a;
}

TEST_F(ResourceFactoryTest, UnknownNamesAreReportedAndLeaveNoRecord)
{
    m_factory.loadByName("x");
    m_factory.unloadByName("x");
    m_factory.releaseByName("x");
    EXPECT_EQ(m_asserts.countExpression("allocation.resource != 0"), 3u);
    EXPECT_EQ(m_factory.getResource("x"), nullptr);
    EXPECT_EQ(m_factory.getRecordCount(), 0u);

    // In a batch the work piles up on the name and is reported when it is carried out.
    m_factory.beginBatch();
    m_factory.unloadByName("y");
    m_factory.endBatch();
    EXPECT_EQ(m_factory.getRecordCount(), 0u);
    // The count is cumulative: three reports from the calls above plus one from endBatch.
    EXPECT_EQ(m_asserts.count(), 4u);
}

TEST_F(ResourceFactoryTest, NamesOfOneHashAreTwoResources)
{
    // These texts collide in a hash that multiplies by 33 and adds each character: 97 * 33 + 126
    // and 98 * 33 + 93 are both 3327.
    Vantu::Resource* first = m_factory.allocByName("a~");
    Vantu::Resource* second = m_factory.allocByName("b]");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->getResourceName(), "b]");
    m_factory.releaseByName("a~");
    m_factory.releaseByName("b]");
    EXPECT_EQ(m_counters.live(), 0);
    // Only the string table notes that two texts share a hash.
    EXPECT_EQ(m_asserts.countMessage("STRING HASH COLLISON!"), 1u);
    EXPECT_EQ(m_asserts.count(), 1u);
}

TEST_F(ResourceFactoryTest, ResourceNamedOtherwiseThanAskedIsReported)
{
    m_factory.renameTo = "other";
    Vantu::Resource* res = m_factory.allocByName("asked");
    EXPECT_EQ(m_asserts.countExpression("allocation.resource->getResourceName() == name"), 1u);
    m_factory.renameTo.clear();
    // The record is filed under the requested name, so that name still releases the resource.
    m_factory.releaseByName("asked");
    EXPECT_EQ(m_counters.live(), 0);
    (void)res;
}

TEST_F(ResourceFactoryTest, LastOwnerLeavingWithLoadsDefersTheDeletion)
{
    Vantu::Resource* res = m_factory.allocByName("a");
    m_factory.loadByName("a");
    // The owner count reaches zero while one load is outstanding, so the resource stays alive
    // until the unload below deletes it.
    m_factory.releaseByName("a");
    EXPECT_EQ(m_asserts.countExpression("allocation.nbLoad == 0"), 1u);
    EXPECT_EQ(m_counters.live(), 1);
    m_factory.unload(res);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_factory.getRecordCount(), 0u);
    EXPECT_EQ(m_asserts.count(), 1u);
}

TEST_F(ResourceFactoryTest, RenamedResourceMovesItsRecord)
{
    auto* res = static_cast<CountingRes*>(m_factory.allocByName("old"));
    // setPath changes only the resource's own name; the record moves, with its owner count, when
    // onResourceIdChanged is called.
    res->setPath("new");
    res->onResourceIdChanged();
    EXPECT_EQ(m_factory.getResource("new"), res);
    EXPECT_EQ(m_factory.getResource("old"), nullptr);
    EXPECT_EQ(m_factory.getAllocCount("new"), 1);

    // Onto a name that another live resource holds: refused, both stay reachable.
    Vantu::Resource* other = m_factory.allocByName("taken");
    res->setPath("taken");
    res->onResourceIdChanged();
    EXPECT_EQ(m_asserts.count(), 1u);
    EXPECT_EQ(m_factory.getResource("new"), res);
    EXPECT_EQ(m_factory.getResource("taken"), other);
    // The refused move left the record under "new", so restoring the path makes name and record
    // agree again before the release, with no further notification.
    res->setPath("new");
    m_factory.release(res);
    m_factory.release(other);
    EXPECT_EQ(m_counters.live(), 0);
}

} // namespace
