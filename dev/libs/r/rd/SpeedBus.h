#pragma once
// A shared speed factor: players, delayed agents and tweeners linked to one bus run at its
// speed. Buses form a hierarchy: a bus's final speed is its own speed times its parent's final
// speed, clamped to the bus's limits. Delayed agents and tweeners read only `speed`; animation
// players read `finalSpeed` after update. Main thread only.

#include "engine_cpp/1-texts/Str.h"

namespace rd {

struct SpeedBus
{
    Vantu::Str name;
    double maxSpeed = 8.0;
    double minSpeed = 0.0;
    double speed = 1.0;
    SpeedBus* parent = nullptr;
    double finalSpeed = 1.0;

    // Parents first. A chain that loops back on itself is cut where it closes, so a mistaken
    // link cannot recurse for ever.
    void update();
    void im();
};

} // namespace rd
