#pragma once
// A named player record: its settings and its progress, stored as one file of saved data whose
// name is the profile's name.

#include "game/LocalPref.h"
#include "rd/Vars.h"

#include <memory>
#include <string>

namespace Vantu {
class JReflect;
}

class Profile
{
public:
    explicit Profile(std::string profileName);

    // "name", "config" and "progress", inside an object of that name when one is given.
    void reflect(Vantu::JReflect& visitor, const char* objectName);
    void im();

    bool dirty = false;
    std::string name;
    rd::Vars config;
    // Allocated with the profile and freed with it.
    std::unique_ptr<LocalPref> progress;
};
