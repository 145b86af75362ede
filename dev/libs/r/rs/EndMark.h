#pragma once
// The liveness idiom for objects that are not nodes (agents, hosts, channels, particles, managers)
// is the engine's: an operation that calls code it does not own holds an EndMark::Scope of the
// object, the object's destructor calls end(), and the operation stops once its scope says so.

#include "engine_cpp/1-memory/EndMark.h"

namespace rs {

using EndMark = Vantu::EndMark;

} // namespace rs
