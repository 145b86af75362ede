#include "engine_cpp/1-time/Stopwatch.h"

namespace Vantu {

Stopwatch appStopwatch;

} // namespace Vantu
