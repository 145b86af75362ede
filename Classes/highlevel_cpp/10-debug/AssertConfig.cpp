#include "highlevel_cpp/10-debug/AssertConfig.h"

#include "engine_cpp/1-debug/VantuAssert.h"

namespace Vantu {

void AssertConfig::registerCategory(int32_t catID, const char* name, int32_t action)
{
    if (catID < 0)
    {
        if (assertFailed(-1, "catID >= 0", __FILE__, __LINE__, "Assert category ID cannot be negative."))
            assertBreak();
        return;
    }
    registerAssertCategory(catID, name);
    setAssertCategoryAction(catID, action);
}

} // namespace Vantu
