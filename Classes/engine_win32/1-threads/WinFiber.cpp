#include "engine_win32/1-threads/WinFiber.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "platform/Fiber.h"

#include <mutex>

namespace Vantu {

namespace {

// Runs on the thread's signal stack when a fiber ran into its guard page.
void reportOverflow(const void* address)
{
    const Fiber* fiber = Fiber::getCurrent();
    VANTU_FATAL("stack overflow", "Fiber stack overflow in \"%s\" (guard page hit at %p)",
                fiber ? fiber->getName() : "?", address);
}

void installOverflowReport()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { plat::setFiberOverflowHandler(reportOverflow); });
}

} // namespace

Fiber::Fiber() : m_fiber(nullptr), m_entry(nullptr), m_data(nullptr)
{
    copyString(m_name, "unnamed", kNameSize);
}

Fiber::~Fiber()
{
    clearLocals();
    if (!m_fiber)
        return;
    // Freeing a running stack would pull it from under its own frames.
    if (!VANTU_VERIFY(plat::getCurrentFiber() != m_fiber, "a fiber cannot destroy itself"))
        return;
    plat::deleteFiber(m_fiber);
    m_fiber = nullptr;
}

bool Fiber::init(FiberEntry entry, void* data, uint32_t stackSize, const char* name)
{
    if (name)
        setName(name);
    installOverflowReport();
    VANTU_ASSERT(m_fiber == nullptr);
    if (m_fiber)
        return false;
    // The entry and data are in place before the fiber can first run.
    m_entry = entry;
    m_data = data;
    int error = 0;
    m_fiber = plat::createFiber(stackSize, &Fiber::start, this, &error);
    if (m_fiber == nullptr)
    {
        VANTU_ASSERT_CAT(0, m_fiber != NULL, "WinFiber::init(): Failed to create fiber (error %u)",
                         static_cast<unsigned>(error));
        return false;
    }
    return true;
}

int32_t Fiber::Run()
{
    if (plat::getThreadFiber() != nullptr)
    {
        VANTU_REPORT(-1, "g_startupFiber == 0");
        return 0;
    }
    int error = 0;
    plat::FiberContext* startupFiber = plat::convertThreadToFiber(&error);
    if (startupFiber == nullptr)
    {
        VANTU_ASSERT_CAT(0, startupFiber != NULL,
                         "WinFiber::Run(): Failed to convert current thread to fiber (error %u)",
                         static_cast<unsigned>(error));
        return 0;
    }
    switchTo(this);
    // Back here when a fiber switched to this thread's own fiber.
    const bool ret = plat::convertFiberToThread(&error);
    if (!ret)
    {
        VANTU_ASSERT_CAT(0, ret != 0, "WinFiber::Run(): Failed to come back to a thread (error %u)",
                         static_cast<unsigned>(error));
        return 0;
    }
    return 1;
}

void Fiber::reportSwitch(const Fiber* fiber, plat::SwitchResult result)
{
    if (!fiber)
    {
        VANTU_ASSERT(fiber);
        return;
    }
    // A fiber whose init failed has nothing to jump to.
    if (!fiber->m_fiber)
    {
        VANTU_ASSERT(fiber->m_fiber);
        return;
    }
    switch (result)
    {
    case plat::SwitchResult::AlreadyRunning:
        // Jumping into the running context would overwrite the one it is to resume.
        VANTU_REPORT(-1, "fiber->m_fiber != GetCurrentFiber()");
        break;
    case plat::SwitchResult::NotHosting:
        VANTU_REPORT(-1, "g_startupFiber != 0", "switching to fiber \"%s\" from a thread that hosts no fibers",
                     fiber->m_name);
        break;
    default: break; // running on another thread: the caller's own misuse, never jumped into
    }
}

void Fiber::switchToStartupFiber()
{
    // Already on it: nothing to do.
    if (plat::switchToFiber(plat::getThreadFiber()) == plat::SwitchResult::NotHosting)
        VANTU_REPORT(-1, "g_startupFiber != 0");
}

Fiber* Fiber::getCurrent()
{
    // Null on a thread that hosts none and on the thread's own fiber.
    return static_cast<Fiber*>(plat::getFiberData(plat::getCurrentFiber()));
}

void Fiber::start(void* self)
{
    Fiber* fiber = static_cast<Fiber*>(self);
    fiber->m_entry(fiber->m_data);
    // Returning would leave the stack with no frame to go back to: end the hosting instead, so
    // that Run returns normally on whichever thread this fiber ended.
    VANTU_ASSERT(false, "fiber entry of \"%s\" returned", fiber->m_name);
    for (;;)
        switchToStartupFiber();
}

} // namespace Vantu
