#pragma once
// A scene node that plays one Studio event at its own position: it names the event by path and
// bank, keeps one instance of it and gives that instance the node's position (at every update
// while it plays), a velocity, a direction, an up vector, a volume and a pitch.
//
// The instance is the emitter's own: ending the emitter stops a looping event (with fade-out) so
// no voice plays on unreachable, while a one-shot plays to its end. An instance the runtime has
// already freed is only forgotten, never called.

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "platform/fmod/fmod_studio.hpp"
#include "r2/Node.h"

#include <vector>

namespace rd {

class AudioEmitter2D : public r2::Node
{
public:
    struct Parameter
    {
        FMOD_STUDIO_PARAMETER_DESCRIPTION description{};
        float value = 0.0f;
    };

    static constexpr const char* kNoBank = "No such _bank_, ensure it is loaded with same path";
    static constexpr const char* kNoEvent = "No such _event_, ensure it is loaded with same path";
    static constexpr const char* kNoInstance = "Cannot retrieve instance";
    static constexpr float kMarkerRadius = 15.0f;
    static constexpr float kMarkerPulse = 10.0f;
    static constexpr float kBoundsHalfSize = 20.0f;

    explicit AudioEmitter2D(r2::Node* parent = nullptr);
    ~AudioEmitter2D() override;

    void update(double dt) override;
    void getLocalContentBounds(r2::Bounds& out) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    // The factory's id, so a saved emitter comes back as one.
    int32_t getType() const override { return r2::NT_AudioEmitter2D; }
    virtual void spawnSlave();

    void setEvent(const char* eventPath, const char* bankPath);
    // The description and the parameter list of `event`; a missing event keeps the list.
    void refreshEvent();
    // Restarts from a new instance.
    void play();
    void stop();
    // False, and the instance forgotten, once it has stopped or the runtime freed it.
    bool isPlaying();
    void update3DAttributes();
    void setParameter(const Parameter& parameter);
    void setVolume();
    void setPitch();
    // The marker's radius this frame: 15 while silent, a whole number from 15 to 24 while
    // playing, pulsing within each second of the framework clock.
    float markerRadius();

    FMOD::Studio::EventDescription* description = nullptr;
    FMOD::Studio::EventInstance* instance = nullptr;
    bool pickOpen = false;
    bool showMarker = true;
    float pitch = 1.0f;
    float volume = 1.0f;
    float directionYaw = 0.0f;
    Vantu::Vector3 velocity{0.0f, 0.0f, 0.0f};
    Vantu::Vector3 direction{0.0f, 1.0f, 0.0f};
    Vantu::Vector3 up{0.0f, 0.0f, 1.0f};
    Vantu::Str event;
    Vantu::Str bank;
    Vantu::Str status;
    std::vector<Parameter> parameters;

private:
    // Stops the instance (with fade-out) and releases it; a freed one is only forgotten.
    void stopInstance();
    // The direction the yaw (radians) gives: (0, 1, 0) turned about Z.
    void directionFromYaw();
    void refreshStatus();
    void showEventInfo();
    void showPicker();
    void showParameters();
};

} // namespace rd
