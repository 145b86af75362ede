/*
 * Checks resources on their own and through the free functions that alloc, load, unload and
 * release them, with and without a memory manager. Those functions work on the manager the
 * resource points to; allocResource and loadResourceManaged give the default manager to a resource
 * that has none. That manager is made on the first request and shared by the whole program, and a
 * ResourceMemMgrExecuter steps it, whichever of the two came first. One test therefore requires
 * that no executer exists when it starts.
 */
#include "engine_cpp/1-resources/Resource.h"

#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/ResourceMemMgr.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMemMgr.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Vantu::Resource;
using Vantu::ResourceMemMgr;
using Vantu::ResourceMemMgrExecuter;
using Vantu::StringHash;
using vtest::CountingRes;
using vtest::ResourceCounters;

// Adds nothing but empty load and unload, so the tests see the name, id and initial values that
// the base class itself supplies.
class PlainRes : public Resource
{
public:
    void load() override {}
    void unload() override {}
};

class NamedRes : public Vantu::NamedResource
{
public:
    void load() override {}
    void unload() override {}
};

TEST(ResourceTest, NamesAndIds)
{
    PlainRes plain;
    char expected[64];
    // Builds the name the resource is expected to give itself, the word "Resource" and its own
    // address; the id must be the hash of that same text.
    snprintf(expected, sizeof(expected), "Resource %p", static_cast<void*>(&plain));
    EXPECT_EQ(plain.getResourceName(), expected);
    EXPECT_EQ(plain.getResourceId(), StringHash::hash(expected));
    // The address text is not kept in the string table.
    EXPECT_STREQ(StringHash::getText(plain.getResourceId()), "");
    EXPECT_EQ(plain.getStatus(), 0u);
    EXPECT_EQ(plain.getResourceMgr(), nullptr);
    EXPECT_EQ(plain.getMemoryMgr(), nullptr);
    EXPECT_EQ(plain.m_magicSignature, Vantu::MagicSignature::VALID);

    NamedRes named;
    // The id is 0 until a name is set. Unlike the address text above, a name given by setName can
    // be read back from its id.
    EXPECT_EQ(named.getResourceId(), 0u);
    named.setName("Player/Idle");
    EXPECT_EQ(named.getResourceName(), "Player/Idle");
    EXPECT_EQ(named.getResourceId(), StringHash::hash("Player/Idle"));
    EXPECT_STREQ(StringHash::getText(named.getResourceId()), "Player/Idle");

    ResourceCounters counters;
    // The two paths differ in letter case and in the kind of slash but get the same id, while
    // getPath returns the text as it was given.
    CountingRes upper("Tex\\A.PNG", &counters);
    CountingRes lower("tex/a.png", &counters);
    EXPECT_EQ(upper.getResourceId(), lower.getResourceId());
    EXPECT_STREQ(upper.getPath(), "Tex\\A.PNG");

    // Path-less resources never share an id.
    std::vector<std::unique_ptr<Vantu::PathBasedResource>> pathless;
    for (int i = 0; i < 16; ++i)
        pathless.push_back(std::make_unique<CountingRes>("", &counters));
    // Starting j after i compares each pair once, 120 pairs for 16 resources, and never a resource
    // with itself. All of them are alive together in the vector.
    for (size_t i = 0; i < pathless.size(); ++i)
        for (size_t j = i + 1; j < pathless.size(); ++j)
            EXPECT_NE(pathless[i]->getResourceId(), pathless[j]->getResourceId());
}

TEST(ResourceTest, ReservedQueryReportsAndAnswersTrue)
{
    vtest::AssertCapture asserts;
    PlainRes plain;
    EXPECT_TRUE(plain.reservedQuery());
    // The call reports an assert and still returns true; the calls after it must leave the total
    // at 1.
    EXPECT_EQ(asserts.countExpression("false"), 1u);
    plain.reservedHook();
    plain.notifyResourceMgr(3); // no resource manager: nothing
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(ResourceTest, FreeFunctionsAcceptNull)
{
    vtest::AssertCapture asserts;
    Vantu::allocResource(nullptr);
    Vantu::releaseResource(nullptr);
    Vantu::unloadResource(nullptr);
    Vantu::unloadAndReleaseResource(nullptr);
    Vantu::loadResourceManaged(nullptr);
    Vantu::releaseResourceLater(nullptr);
    Vantu::allocResourceIfManaged(nullptr);
    Vantu::releaseResourceIfManaged(nullptr);
    Vantu::loadResourceIfManaged(nullptr);
    Vantu::unloadResourceIfManaged(nullptr);
    Vantu::unuseResource(nullptr);
    // Goes one past the modes 1 to 4 used further down on both sides, so null is also accepted
    // along with a mode that none of the tests uses otherwise.
    for (int32_t mode = 0; mode <= 5; ++mode)
    {
        Vantu::loadResourceByMode(nullptr, mode);
        Vantu::unloadResourceByMode(nullptr, mode);
        Vantu::allocResourceByMode(nullptr, mode);
        Vantu::releaseResourceByMode(nullptr, mode);
    }
    EXPECT_EQ(asserts.count(), 0u);
}

TEST(ResourceTest, FunctionsThatNeedAMemoryManagerReportItsAbsence)
{
    vtest::AssertCapture asserts;
    ResourceCounters counters;
    // On the stack, so none of the calls below may delete it; without a manager they report or do
    // nothing.
    CountingRes res("r", &counters);
    Vantu::releaseResource(&res);
    Vantu::unloadAndReleaseResource(&res);
    // Both releasing functions report the same expression, once per call, while unloadResource
    // uses a different one.
    EXPECT_EQ(asserts.countExpression("memMgr != 0"), 2u);
    Vantu::unloadResource(&res);
    EXPECT_EQ(asserts.countExpression("memMgr"), 1u);
    // The "if managed" family does nothing.
    Vantu::allocResourceIfManaged(&res);
    Vantu::loadResourceIfManaged(&res);
    Vantu::releaseResourceLater(&res);
    EXPECT_EQ(res.getMemoryMgr(), nullptr);
    EXPECT_EQ(counters.loads.load(), 0);
    // Two reports from the releasing functions and one from unloadResource; the calls after them
    // add none.
    EXPECT_EQ(asserts.count(), 3u);
}

TEST(ResourceTest, DispatchersFollowTheManagementModes)
{
    ResourceCounters counters;
    Vantu::ThreadSafeResourceMemMgr mgr;
    CountingRes* res = new CountingRes("r", &counters);

    // Mode 1 loads and unloads the resource directly, with no manager set.
    Vantu::loadResourceByMode(res, 1);
    EXPECT_TRUE(res->isLoaded());
    Vantu::unloadResourceByMode(res, 1);
    Vantu::releaseResourceByMode(res, 1); // not managed, not owned: nothing
    Vantu::allocResourceByMode(res, 2);   // no manager yet: nothing
    EXPECT_EQ(res->getMemoryMgr(), nullptr);

    res->setMemoryMgr(&mgr);
    // Once a manager is set, modes 2 and 3 both count on it, so allocs, loads, unloads and
    // releases of the two modes can be mixed.
    Vantu::allocResourceByMode(res, 3);
    Vantu::allocResourceByMode(res, 2);
    EXPECT_EQ(mgr.getAllocCount(res), 2);
    Vantu::loadResourceByMode(res, 3);
    Vantu::loadResourceByMode(res, 2);
    EXPECT_EQ(mgr.getLoadCount(res), 2);
    Vantu::unloadResourceByMode(res, 2);
    Vantu::unloadResourceByMode(res, 3);
    // The first release takes the owners from 2 to 1 and the second deletes the resource.
    Vantu::releaseResourceByMode(res, 2);
    EXPECT_EQ(counters.live(), 1);
    Vantu::releaseResourceByMode(res, 3);
    EXPECT_EQ(counters.live(), 0);

    // Mode 4 needs no manager either, but its release destroys the resource, which the release in
    // mode 1 did not.
    CountingRes* owned = new CountingRes("owned", &counters);
    Vantu::loadResourceByMode(owned, 4);
    Vantu::unloadResourceByMode(owned, 4);
    Vantu::releaseResourceByMode(owned, 4);
    EXPECT_EQ(counters.live(), 0);
    // One real load each under modes 1, 3 and 4.
    EXPECT_EQ(counters.loads.load(), 3); // the second managed load only counts
    EXPECT_EQ(counters.violations.load(), 0);
}

TEST(ResourceTest, DefaultMemoryManagerIsMadeOnceAndWorksWithoutAnApplication)
{
    // Stops the test at once if an executer is alive, because the deferred release below would not
    // be shown to wait without a step.
    ASSERT_EQ(ResourceMemMgrExecuter::getSingleton(), nullptr);
    ResourceCounters counters;
    std::vector<ResourceMemMgr*> seen(8, nullptr);
    {
        std::vector<std::thread> threads;
        // Each thread writes its own slot, so the vector needs no lock, and the slots are read
        // after the joins. Equal pointers show that simultaneous first requests still made a
        // single manager.
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = Resource::getDefaultMemoryMgr(); });
        for (std::thread& t : threads)
            t.join();
    }
    ResourceMemMgr* defaultMgr = Resource::getDefaultMemoryMgr();
    ASSERT_NE(defaultMgr, nullptr);
    for (ResourceMemMgr* mgr : seen)
        EXPECT_EQ(mgr, defaultMgr);
    EXPECT_NE(dynamic_cast<Vantu::ThreadSafeResourceMemMgr*>(defaultMgr), nullptr);

    // Without an application: allocs and their releases work; deferred ones wait for a step.
    CountingRes* a = new CountingRes("a", &counters);
    CountingRes* b = new CountingRes("b", &counters);
    Vantu::allocResource(a);
    Vantu::allocResource(b);
    EXPECT_EQ(a->getMemoryMgr(), defaultMgr);
    EXPECT_EQ(b->getMemoryMgr(), defaultMgr);
    Vantu::loadResourceManaged(a);
    // Gives back the one load and the one owner of a, which deletes it at once and leaves b alone.
    Vantu::unloadAndReleaseResource(a);
    EXPECT_EQ(counters.live(), 1);
    b->autorelease(); // two owners now, one given back at the next step
    // Takes the owners of b from 2 to 1. The owner that is left belongs to the queued release, so
    // b stays alive until a manager step.
    Vantu::releaseResource(b);
    EXPECT_EQ(counters.live(), 1);

    // The application made later takes the default manager into its per-frame step.
    ResourceMemMgrExecuter application;
    // The default manager existed before this executer, so the executer must have picked it up
    // while it was being constructed.
    EXPECT_TRUE(application.hasMemoryMgr(defaultMgr));
    application.processMemoryMgrs(16);
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(counters.loads.load(), 1);
    EXPECT_EQ(counters.unloads.load(), 1);

    // A resource loaded without an owner gets the default manager and no owner.
    CountingRes c("c", &counters);
    Vantu::loadResourceManaged(&c);
    EXPECT_EQ(c.getMemoryMgr(), defaultMgr);
    // The last unload must not delete c, which never had an owner and lives on the stack.
    Vantu::unloadResource(&c);
    EXPECT_EQ(counters.unloads.load(), 2);
}

TEST(ResourceTest, DefaultMemoryManagerJoinsAnExistingApplicationOnce)
{
    ResourceMemMgrExecuter application;
    ResourceMemMgr* defaultMgr = Resource::getDefaultMemoryMgr();
    EXPECT_TRUE(application.hasMemoryMgr(defaultMgr));
    // The count is 1 whether the default manager was made by an earlier test and picked up by the
    // executer, or is made here and added to it. Asking for it again must not add it twice.
    EXPECT_EQ(application.getMemoryMgrCount(), 1u);
    Resource::getDefaultMemoryMgr();
    EXPECT_EQ(application.getMemoryMgrCount(), 1u);
}

TEST(ResourceDeathTest, DestroyingADestroyedResourceIsFatal)
{
    // EXPECT_DEATH runs the block in a child process, so neither the fatal end nor the redirected
    // output reaches the test program. It matches against standard error only. The object is built
    // in a raw buffer, so its destructor runs only where it is called by hand.
    EXPECT_DEATH(
        {
            alignas(PlainRes) unsigned char storage[sizeof(PlainRes)];
            PlainRes* res = new (storage) PlainRes();
            // What its destructor leaves behind, as a second destruction would find it.
            res->m_magicSignature = Vantu::MagicSignature::DELETED;
            // The line goes to standard output; repeat it on standard error for the match.
            fflush(stdout);
            dup2(2, 1);
            res->~PlainRes();
        },
        "Invalid data! Instance has been deleted\\.");
}

} // namespace
