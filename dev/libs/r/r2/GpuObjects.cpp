#include "r2/GpuObjects.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicStates.h"

namespace r2 {
namespace {

Vantu::DepthStateIdx depthState(bool write, uint8_t compare)
{
    Vantu::DepthStateDesc desc;
    desc.m_flags = write ? Vantu::DepthStateDesc::kDepthWrite : 0;
    desc.m_compare = compare;
    return Vantu::GraphicContext::CreateDepthState(desc);
}

} // namespace

void GpuObjects::init()
{
    if (initialised)
        return;
    initialised = true;
    depthNone = Vantu::DepthStateIdx();
    depthTestLEqual = depthState(false, Vantu::kCompareLessEqual);
    depthWriteLEqual = depthState(true, Vantu::kCompareLessEqual);
    depthWriteAlways = depthState(true, Vantu::kCompareAlways);
    depthTestEqual = depthState(false, Vantu::kCompareEqual);
    depthTestGreater = depthState(false, Vantu::kCompareGreater);
    Vantu::BlendStateDesc noColor;
    noColor.m_targets[0].m_writeMask = 0;
    blendNoColorWrite = Vantu::GraphicContext::CreateBlendState(noColor);
}

void GpuObjects::release()
{
    // The registries keep their states; only the ids are forgotten until the next init.
    initialised = false;
}

} // namespace r2
