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

    // Type 0: a new plain graphic; any other type is not available yet and gives null. The
    // caller owns the result.
    virtual Graphic* create(int32_t type);

    static GraphicFactory* createInstance();
    static GraphicFactory* getSingleton();
};

} // namespace Vantu
