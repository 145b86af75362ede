#pragma once
// The names along a chain of value records, first to last, for tests of the chain's edits.

#include "rd/Anon.h"

#include <string>
#include <vector>

namespace vtest {

inline std::vector<std::string> chainNames(const rd::Anon* node)
{
    std::vector<std::string> names;
    for (; node; node = node->sibling)
        names.push_back(node->name);
    return names;
}

} // namespace vtest
