#pragma once
// The base filter's flatten-and-copy under an id of its own; Blur and Bloom build on it.

#include "r2/Filter.h"

namespace r2::filter {

class Copy : public Filter
{
public:
    Copy();
    Filter* clone(Filter* target = nullptr) override;
};

} // namespace r2::filter
