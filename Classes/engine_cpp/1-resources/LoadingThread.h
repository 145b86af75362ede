#pragma once
// The resource loading thread. None is ever started here, so the managers work synchronously.

namespace Vantu {

class LoadingThread
{
public:
    // The loading thread, or null when none was started.
    static LoadingThread* getSingleton() { return s_singleton; }

private:
    static LoadingThread* s_singleton;
};

} // namespace Vantu
