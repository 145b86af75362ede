/*
 * Sets its type to FT_Copy and clones into a new Copy without a target.
 */
#include "r2/filter/Copy.h"

namespace r2::filter {

Copy::Copy()
{
    type = FT_Copy;
    nameAsLayer();
}

Filter* Copy::clone(Filter* target)
{
    return Filter::clone(target ? target : new Copy());
}

} // namespace r2::filter
