#pragma once
// The process-wide factory of the application's kind of graphic, by a type number.

#include <cstdint>

namespace Vantu {

class Graphic;

class GraphicFactory
{
public:
    // Constructing one makes it the process-wide factory.
    GraphicFactory();
    virtual ~GraphicFactory();
    GraphicFactory(const GraphicFactory&) = delete;
    GraphicFactory& operator=(const GraphicFactory&) = delete;

    enum Type : int32_t
    {
        kPlainGraphic = 0,
        // A sprite batcher over a plain graphic of its own, drawing through the transient buffers.
        kSpriteBatcher = 1,
    };
    static constexpr uint32_t kSpriteBatcherCapacity = 3000;

    // A new graphic of the type; any other type gives null. The caller owns the result, and the
    // sprite batcher owns the graphic it wraps.
    virtual Graphic* create(int32_t type);

    static GraphicFactory* createInstance();
    static GraphicFactory* getSingleton();
};

} // namespace Vantu
