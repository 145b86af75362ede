#pragma once
// One value record with its dirty flag: the player's local preferences (which levels are
// completed), and also the progress record of a profile.

#include "rd/Vars.h"

namespace Vantu {
class JReflect;
}

class LocalPref
{
public:
    // The value of "complete_<level>" for a completed level.
    static constexpr int32_t kLevelCompleted = 3;

    void setLevelCompleted(const char* level);
    bool isLevelCompleted(const char* level) const;
    bool isLastLevelCompleted(const char* level) const;
    // Empties the record and marks it changed.
    void reset();

    // The record under key (or at the current level without one).
    void serialize(Vantu::JReflect& visitor, const char* key);
    // The record inside an object of that name; an empty object is dropped when writing.
    void reflect(Vantu::JReflect& visitor, const char* objectName);

    void im();
    void imTree();

    bool dirty = false;
    rd::Vars vars;
};
