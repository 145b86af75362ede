#pragma once
// The assert configuration, in its least form so far: the registration of a category with its
// default action. The configuration window and file come with the assert configuration itself.

#include <cstdint>

namespace Vantu {

class AssertConfig
{
public:
    // Hands the name and the action (0 ask, 1 break, 2 ignore) to the assertion service. A
    // negative id is reported and registers nothing.
    static void registerCategory(int32_t catID, const char* name, int32_t action);
};

} // namespace Vantu
