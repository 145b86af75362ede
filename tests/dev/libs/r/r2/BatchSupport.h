#pragma once
// What the batch tests share: a graphic context over the recording back end with a fake program
// for every Basic flag word and the shared depth and blend states, and a draw interface that
// records each indexed draw (texture of slot 0, blend mode and state, depth state, vertices).

#include "r2/BatchElem.h"
#include "r2/GpuObjects.h"
#include "r2/Node.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "rd/Garbage.h"
#include "support/RecordingGraphicBackend.h"
#include "dev/libs/r/r2/TileSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace btest {

class ValueParam : public Vantu::ShaderParam
{
public:
    ValueParam(const char* name, int32_t type) : ShaderParam(name, type, 1, m_value) {}
    void upload() override {}
    float m_value[16] = {};
};

class FakeProgram : public Vantu::ShaderProgram
{
public:
    FakeProgram()
    {
        for (const char* name : {"uModelView", "uProjection", "uModelViewProjection", "uModelViewIT", "uTextureMatrix"})
            addParam(new ValueParam(name, Vantu::SP_MAT4));
        addParam(m_color = new ValueParam("uColor", Vantu::SP_FLOAT4));
    }
    ValueParam* m_color = nullptr;
};

struct Draw
{
    Vantu::Texture* texture = nullptr;
    // Fragment slot 1, where a second texture goes.
    Vantu::Texture* secondTexture = nullptr;
    Vantu::TransparencyType blendMode = Vantu::TT_ALPHA;
    Vantu::BlendStateIdx blendState;
    Vantu::DepthStateIdx depthState;
    // The graphic's vertex format, which picks the basic program.
    Vantu::VertexDeclIdx vertexFormat;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    uint32_t vertexCount = 0;
    float uColor[4] = {};
    // Drawn from buffers the caller bound (their ranges' bytes read back above), with nothing
    // handed over; else the vertices were handed over to be copied.
    bool fromBuffers = false;
    Vantu::VertexRange vertexRange;
    Vantu::IndexRange indexRange;
};

class RecordingGraphic : public Vantu::Graphic
{
public:
    void drawIndexed32(uint8_t, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                       uint32_t indexCount) override
    {
        Draw d = state();
        d.vertexCount = vertexCount;
        const float* v = static_cast<const float*>(vertices);
        d.indices.assign(indices, indices + indexCount);
        uint32_t stride = 0;
        if (vertexCount)
            stride = m_stride;
        d.vertices.assign(v, v + size_t(vertexCount) * stride);
        draws.push_back(std::move(d));
    }
    // The bound ranges of the recording context, read back from its buffers.
    void drawBound(uint8_t kind) override
    {
        auto* context = static_cast<vtest::RecordingContext*>(Vantu::GraphicContext::GetCurrent()->GetImpl());
        Draw d = state();
        d.fromBuffers = true;
        d.vertexRange = context->m_vertexRange;
        d.indexRange = context->m_indexRange;
        if (auto* vb = dynamic_cast<vtest::FakeVertexBuffer*>(d.vertexRange.m_buffer))
        {
            const auto* at = reinterpret_cast<const float*>(vb->m_bytes.data() + d.vertexRange.m_offset);
            d.vertices.assign(at, at + d.vertexRange.m_size / sizeof(float));
            d.vertexCount = uint32_t(d.vertices.size() / m_stride);
        }
        if (auto* ib = dynamic_cast<vtest::FakeIndexBuffer*>(d.indexRange.m_buffer))
        {
            const auto* at = reinterpret_cast<const uint32_t*>(ib->m_bytes.data() + d.indexRange.m_offset);
            d.indices.assign(at, at + d.indexRange.getIndexCount());
        }
        draws.push_back(std::move(d));
        Vantu::Graphic::drawBound(kind);
    }
    // Draws whose vertices were handed over to be copied.
    size_t copiedDraws() const
    {
        return size_t(std::count_if(draws.begin(), draws.end(), [](const Draw& d) { return !d.fromBuffers; }));
    }
    std::vector<Draw> draws;
    uint32_t m_stride = 9;

private:
    Draw state()
    {
        Draw d;
        d.texture = Vantu::Graphic::getTexture(1, 0);
        d.secondTexture = Vantu::Graphic::getTexture(1, 1);
        d.blendMode = getBlendMode();
        d.blendState = Vantu::Graphic::getBlendState();
        d.depthState = Vantu::Graphic::getDepthState();
        d.vertexFormat = Vantu::Graphic::getVertexFormat();
        if (auto* p = dynamic_cast<FakeProgram*>(Vantu::Graphic::getShaderProgram()))
            std::copy(p->m_color->m_value, p->m_color->m_value + 4, d.uColor);
        return d;
    }
};

class BatchFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_devices.setResolution(256, 256);
        m_devices.setCurrentSize(256, 256);
        Vantu::GraphicContext::SetCurrent(&m_context);
        m_context.BeginFrame();
        for (uint32_t flags = 0; flags < 64; ++flags)
        {
            m_programs.push_back(std::make_unique<FakeProgram>());
            Vantu::Graphic::setBasicShader(flags, m_programs.back().get());
        }
        r2::GpuObjects::init();
        // The real destroyers, whatever a previous test left: constructions install them.
        rd::Garbage::setDestroyers(nullptr, nullptr);
        {
            r2::Node node;
            r2::BatchElem elem;
        }
    }
    void TearDown() override
    {
        Vantu::Graphic::setShaderProgram(nullptr);
        Vantu::Graphic::releaseBasicShaders();
        Vantu::Graphic::resetStates();
        r2::GpuObjects::release();
        Vantu::GraphicContext::SetCurrent(nullptr);
    }

    vtest::TextureRecordingBackend m_backend;
    Vantu::DeviceMgr m_devices;
    Vantu::GraphicContext m_context;
    std::vector<std::unique_ptr<FakeProgram>> m_programs;
    vtest::BareTexture m_texA{64, 64};
    vtest::BareTexture m_texB{64, 64};
};

} // namespace btest
