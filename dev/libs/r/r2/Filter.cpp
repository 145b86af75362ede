#include "r2/Filter.h"

namespace r2 {

void Filter::process(RenderContext*, Node* target)
{
    node = target;
    if (onBeforeCapture)
        onBeforeCapture();
}

void Filter::serialize(Vantu::JReflect&, const char*)
{
}

Filter* Filter::clone(Filter* target)
{
    Filter* f = target ? target : new Filter();
    f->mode = mode;
    f->enabled = enabled;
    f->renderToBackbuffer = renderToBackbuffer;
    f->takeScaleIntoAccount = takeScaleIntoAccount;
    f->texFilter = texFilter;
    f->type = type;
    f->isSingleBuffer = isSingleBuffer;
    f->pad = pad;
    return f;
}

} // namespace r2
