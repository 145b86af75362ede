/*
 * Checks the dynamic-library manager against a real shared library, through the objects that
 * loadLibrary hands out. Test libraries are owned by unique_ptr and die before the manager that
 * made them. AssertCapture collects the engine's reports, so a test can demand silence or one
 * given report. The sample library counts its calls in a static, which shows whether two handles
 * share one loaded image.
 */
#include "engine_win32/1-dynamiclibrary/WinDynamicLibraryMgr.h"

#include "platform/DynamicLibrary.h"

#include "support/AssertCapture.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>

namespace {

using Vantu::DynamicLibrary;
using Vantu::DynamicLibraryMgr;
using Vantu::WinDynamicLibraryMgr;

using IntFunction = int (*)();

const char* const kLibrary = vtest::build::kTestLibrary;

TEST(WinDynamicLibraryMgrTest, LoadsResolvesAndUnloads)
{
    WinDynamicLibraryMgr mgr;
    ASSERT_EQ(DynamicLibraryMgr::getSingleton(), &mgr);
    vtest::AssertCapture capture;

    std::unique_ptr<DynamicLibrary> library(mgr.loadLibrary(kLibrary));
    ASSERT_TRUE(library->isLoaded()) << library->getLastError();
    EXPECT_TRUE(library->getLastError().empty());
    auto answer = reinterpret_cast<IntFunction>(library->getSymbol("vantuSampleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library->getSymbol("vantuNoSuchSymbol"), nullptr);

    // The name must be gone from the process, not just from the object, so the platform layer is
    // asked as well. A lookup after the unload gives null instead of a stale address.
    library->unload();
    EXPECT_FALSE(library->isLoaded());
    EXPECT_FALSE(plat::isLibraryLoaded(kLibrary));
    EXPECT_EQ(library->getSymbol("vantuSampleAnswer"), nullptr);
    // A second unload, and then the destructor, must add no report; the count below covers both.
    library->unload();
    library.reset();
    EXPECT_EQ(capture.count(), 0u);
}

TEST(WinDynamicLibraryMgrTest, UnloadGivesBackOnlyItsOwnReference)
{
    WinDynamicLibraryMgr mgr;
    // A second holder outside the manager keeps the library mapped, so the manager's unload cannot
    // be the last one.
    void* other = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr);
    auto count = reinterpret_cast<IntFunction>(dlsym(other, "vantuSampleCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);

    vtest::AssertCapture capture;
    {
        std::unique_ptr<DynamicLibrary> library(mgr.loadLibrary(kLibrary));
        ASSERT_TRUE(library->isLoaded());
        // The answer is 2 because both handles reach the same static counter: the call through
        // dlsym made it 1, and the one after the unload makes it 3.
        EXPECT_EQ(reinterpret_cast<IntFunction>(library->getSymbol("vantuSampleCount"))(), 2);
        library->unload();
    }
    // The other holder's code and data are still there; the unload says it was not complete.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(capture.countExpression("lastError == 126L"), 1u);
    EXPECT_EQ(capture.countMessage("DLL was not unloaded correctly, further hot-reloadmay be compromised"), 1u);
    // With the last reference closed the library really leaves the process, so the manager's
    // unload had given its own reference back.
    EXPECT_EQ(dlclose(other), 0);
    EXPECT_FALSE(plat::isLibraryLoaded(kLibrary));
}

TEST(WinDynamicLibraryMgrTest, MissingLibraryKeepsTheLoaderMessage)
{
    WinDynamicLibraryMgr mgr;
    std::unique_ptr<DynamicLibrary> library(mgr.loadLibrary("libvantu-no-such-library.so"));
    // A failed load still returns an object; the failure is read from isLoaded and getLastError,
    // not from a null pointer.
    EXPECT_FALSE(library->isLoaded());
    EXPECT_NE(library->getLastError().find("libvantu-no-such-library.so"), std::string::npos)
        << library->getLastError();
    EXPECT_EQ(library->getSymbol("anything"), nullptr);
}

TEST(WinDynamicLibraryMgrTest, OneManagerPerProcess)
{
    WinDynamicLibraryMgr first;
    vtest::AssertCapture capture;
    {
        // Building a second manager is reported but does not throw. Once it is destroyed the
        // singleton is null, although the first manager is still alive.
        WinDynamicLibraryMgr second;
        EXPECT_EQ(capture.countExpression("singleton == nullptr"), 1u);
        EXPECT_EQ(capture.countMessage("Manager already initialized."), 1u);
    }
    EXPECT_EQ(DynamicLibraryMgr::getSingleton(), nullptr);
}

} // namespace
