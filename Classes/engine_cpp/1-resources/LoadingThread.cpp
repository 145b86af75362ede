#include "engine_cpp/1-resources/LoadingThread.h"

namespace Vantu {

LoadingThread* LoadingThread::s_singleton = nullptr;

} // namespace Vantu
