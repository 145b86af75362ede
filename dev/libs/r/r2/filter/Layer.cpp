/*
 * Sets its type to FT_Layer and clones into a new Layer without a target.
 */
#include "r2/filter/Layer.h"

namespace r2::filter {

Layer::Layer()
{
    type = FT_Layer;
    nameAsLayer();
}

Filter* Layer::clone(Filter* target)
{
    return Filter::clone(target ? target : new Layer());
}

} // namespace r2::filter
