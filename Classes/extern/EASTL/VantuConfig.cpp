#include "extern/EASTL/VantuConfig.h"
