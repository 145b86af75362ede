#pragma once
// A filter that treats its node as one layer: the node's opacity is left out of the flattened
// image and applied once when the result is drawn, so overlapping children do not show through
// each other.

#include "r2/Filter.h"

namespace r2::filter {

class Layer : public Filter
{
public:
    Layer();
    bool isLayer() const override { return true; }
    Filter* clone(Filter* target = nullptr) override;
};

} // namespace r2::filter
