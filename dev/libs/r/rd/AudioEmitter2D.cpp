/*
 * Plays one FMOD Studio event from the place of a scene node. An event path picks the description
 * and its parameters, play() builds an instance from that path, and update() sends the node's
 * position and orientation to it each tick while it sounds. The instance pointer is the shared
 * state: isPlaying() is more than a query, since it releases and clears a finished instance, so
 * code must test the pointer again after calling it. The rest saves the fields and offers an
 * inspector whose edits reach the running instance at once.
 */
#include "rd/AudioEmitter2D.h"

#include "r2/Graphics.h"
#include "r2/Im.h"
#include "rd/AudioMan.h"
#include "rs/Serialization.h"
#include "rs/Timer.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace rd {

namespace {

constexpr float kRadToDeg = 57.29577951308232f;
constexpr float kVolumeSpeed = 0.01f;
constexpr float kPitchMax = 10.0f;
constexpr float kVectorSpeed = 0.125f;
constexpr float kVectorRange = 100.0f;
constexpr float kYawRangeDegrees = 360.0f;
// Pixels of mouse drag that carry a parameter from its minimum to its maximum.
constexpr float kParameterSteps = 100.0f;
constexpr float kPickerWidth = 500.0f;
constexpr float kPickerHeight = 440.0f;
constexpr const char* kPickerTitle = "Pick audio event";
constexpr const char* kEmitterIconPlay = "\xEE\x80\xB7"; // U+E037
constexpr const char* kEmitterIconStop = "\xEE\x81\x87"; // U+E047
const r::Color kUpColor(0.0f, 1.0f, 0.0f, 1.0f);
constexpr float kMarkerThickness = 3.0f;
constexpr int32_t kMarkerSegments = 5;

FMOD_VECTOR toFmod(const Vantu::Vector3& v)
{
    return {v.x, v.y, v.z};
}

// Normalised in place unless of length 0 (a zero vector would become NaN).
void normalizeNonZero(Vantu::Vector3& v)
{
    if (v.lengthSquared() > 0.0f)
        v.normalize();
}

} // namespace

AudioEmitter2D::AudioEmitter2D(r2::Node* parent) : r2::Node(parent)
{
    name.set(("audio emitter#" + std::to_string(uid)).c_str());
    const AudioMan* am = AudioMan::getInstance();
    // The emitter starts out facing the listener: a listener forward of (0, 0, 1) gives (0, 0,
    // -1). This is taken once, at construction, and does not follow the listener later.
    direction = {-am->listenerFwd.x, -am->listenerFwd.y, -am->listenerFwd.z};
    up = am->listenerUp;
}

AudioEmitter2D::~AudioEmitter2D()
{
    if (!instance || !instance->isValid())
        return;
    // A looping event would play on unreachable; a one-shot ends on its own.
    FMOD::Studio::EventDescription* playing = nullptr;
    // The looping test needs the description, so when that lookup fails the event is left to end
    // by itself.
    if (instance->getDescription(&playing) == FMOD_OK && AudioMan::isLooping(playing))
        instance->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT);
    // FMOD frees a released instance only once it has stopped, so a one-shot or a fading tail is
    // still heard after the node is gone.
    instance->release();
    instance = nullptr;
}

void AudioEmitter2D::update(double dt)
{
    if (showMarker)
        spawnSlave();
    // The instance follows the node; done before the base update, which may end the node.
    if (instance && isPlaying())
        update3DAttributes();
    r2::Node::update(dt);
}

void AudioEmitter2D::getLocalContentBounds(r2::Bounds& out)
{
    // The matrix has to be brought up to date first, or the box would be placed by an older
    // transform.
    syncMatrix();
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    out = r2::Bounds(-kBoundsHalfSize, -kBoundsHalfSize, kBoundsHalfSize, kBoundsHalfSize).getTransformed(local);
}

float AudioEmitter2D::markerRadius()
{
    float radius = kMarkerRadius;
    if (isPlaying())
    {
        const double seconds = rs::Timer::getTimeStamp();
        // The fraction runs from 0 to 1 and drops back at each whole unit of the time stamp, which
        // makes the ring swell and snap back. The square root makes it grow quickly at first: a
        // fraction of 0.25 already adds half of kMarkerPulse, 0.81 adds nine tenths.
        const double fraction = seconds - std::floor(seconds);
        radius = kMarkerRadius + kMarkerPulse * float(std::sqrt(fraction));
    }
    return std::trunc(radius);
}

void AudioEmitter2D::spawnSlave()
{
    r2::Graphics* circle = r2::im::DrawCircle({0.0f, 0.0f}, int32_t(markerRadius()), this, kMarkerThickness,
                                              kMarkerSegments);
    // The uid in the name tells the circles of several emitters apart.
    if (circle)
        circle->setUniqueName("audio slave#" + std::to_string(uid));
}

void AudioEmitter2D::setEvent(const char* eventPath, const char* bankPath)
{
    // A null path is stored as empty text, so later c_str() calls have a string to work with.
    event.set(eventPath ? eventPath : "");
    bank.set(bankPath ? bankPath : "");
    refreshEvent();
}

void AudioEmitter2D::refreshEvent()
{
    FMOD::Studio::EventDescription* found = nullptr;
    AudioMan::getInstance()->getEventNoLog(event.c_str(), &found);
    if (!found)
        return;
    // Nothing is replaced until the lookup has succeeded. Clearing before the resize then makes
    // each parameter start fresh, without values from the previous event.
    description = found;
    parameters.clear();
    int count = 0;
    description->getParameterDescriptionCount(&count);
    // If the count call fails, count stays 0 and the list ends up empty. The clamp matters because
    // a negative int cast to size_t would ask for a huge vector.
    parameters.resize(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
    {
        Parameter& p = parameters[size_t(i)];
        description->getParameterDescriptionByIndex(i, &p.description);
        p.value = p.description.defaultvalue;
    }
}

void AudioEmitter2D::play()
{
    // Without this the old instance would lose its only pointer here and could no longer be
    // stopped.
    if (isPlaying())
        stopInstance();
    instance = AudioMan::getInstance()->createInstance(event.c_str());
    if (!instance)
    {
        status.set(kNoInstance);
        return;
    }
    instance->start();
    // A new instance knows nothing of this node, so placement, volume and pitch are sent once
    // here. The setters do nothing without an instance, which is why they come after its creation.
    update3DAttributes();
    setVolume();
    setPitch();
    status.set("");
}

void AudioEmitter2D::stop()
{
    stopInstance();
}

void AudioEmitter2D::stopInstance()
{
    if (instance && instance->isValid())
    {
        // Stop comes before release: the fade-out is allowed to finish and FMOD then frees the
        // instance. The pointer is dropped right away, so a fading tail counts as not playing and
        // no longer follows the node.
        instance->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT);
        instance->release();
    }
    instance = nullptr;
}

bool AudioEmitter2D::isPlaying()
{
    if (!instance)
        return false;
    // Starting, sustaining and stopping states all count as playing. A stopped instance, or one
    // whose state cannot be read, is released and forgotten here, so the next play() builds a new
    // one.
    FMOD_STUDIO_PLAYBACK_STATE state = FMOD_STUDIO_PLAYBACK_STOPPED;
    if (instance->isValid())
    {
        if (instance->getPlaybackState(&state) == FMOD_OK && state != FMOD_STUDIO_PLAYBACK_STOPPED)
            return true;
        instance->release();
    }
    instance = nullptr;
    return false;
}

void AudioEmitter2D::update3DAttributes()
{
    if (!instance)
        return;
    // Normalising changes the members themselves, so the inspector shows the unit vectors
    // afterwards: an up of (0, 0, 5) becomes (0, 0, 1).
    normalizeNonZero(direction);
    normalizeNonZero(up);
    const FMOD_3D_ATTRIBUTES attributes = {{float(x), float(y), float(z)},
                                           toFmod(velocity),
                                           toFmod(direction),
                                           toFmod(up)};
    instance->set3DAttributes(&attributes);
}

void AudioEmitter2D::setParameter(const Parameter& parameter)
{
    // The false keeps the parameter's seek speed in force, so a value may glide to its target
    // instead of jumping. Without an instance nothing is sent.
    if (instance)
        instance->setParameterByID(parameter.description.id, parameter.value, false);
}

void AudioEmitter2D::setVolume()
{
    if (instance)
        instance->setVolume(volume);
}

void AudioEmitter2D::setPitch()
{
    if (instance)
        instance->setPitch(pitch);
}

void AudioEmitter2D::directionFromYaw()
{
    // The yaw is kept in radians and the rotation is given degrees: 1.5708 becomes 90. A yaw of 0
    // yields the +Y axis.
    direction = Vantu::Vector3::rotateZ(Vantu::Vector3(0.0f, 1.0f, 0.0f), directionYaw * kRadToDeg);
}

// ---- serialisation ----

void AudioEmitter2D::serialize(Vantu::JReflect& visitor, const char* key)
{
    // The emitter's fields sit in the key's object with the node's own, and that object is closed.
    const bool keyed = key != nullptr;
    // Begin and end always pair: a reader enters even a missing object.
    if (keyed)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    // The null key makes the base write its fields into the object already opened above.
    r2::Node::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        // The node is gone at this point, so only the visitor and the key, which are not members,
        // may be touched.
        if (keyed)
            visitor.endObject(key, false);
        return;
    }
    rs::serializeStr(visitor, event, "event");
    rs::serializeStr(visitor, bank, "bank");
    if (std::strchr(bank.c_str(), '\\'))
    {
        // Both reading and writing pass through here, so a\b.bank is held and saved as a/b.bank
        // and one bank has one spelling.
        std::string slashed = bank.c_str();
        for (char& c : slashed)
        {
            if (c == '\\')
                c = '/';
        }
        bank.set(slashed.c_str());
    }
    // Neither direction nor velocity is stored. A yaw of exactly 0 leaves the direction as it was,
    // rather than turning it to +Y.
    visitor.visitFloat(directionYaw, "directionYaw");
    visitor.visitFloat(volume, "volume");
    visitor.visitFloat(pitch, "pitch");
    rs::serializeVector3(visitor, up, "up");
    // While reading, the playback state is not queried, which also avoids releasing an instance as
    // a side effect.
    bool playing = visitor.isReading() ? false : isPlaying();
    visitor.visitBool(playing, "isPlaying");
    if (keyed)
        visitor.endObject(key, false);
    if (visitor.isReading())
    {
        // The direction is derived from the yaw; a read yaw must not disagree with it.
        if (directionYaw != 0.0f)
            directionFromYaw();
        AudioMan::getInstance();
        update3DAttributes();
    }
}

// ---- inspector ----

void AudioEmitter2D::refreshStatus()
{
    AudioMan* am = AudioMan::getInstance();
    // The bank is checked first, so a missing bank is reported even when the event is unknown too.
    if (!am->findBank(bank.c_str()))
        status.set(kNoBank);
    else if (am->hasEventPath(event.c_str()))
        status.set("");
    else
        status.set(kNoEvent);
}

void AudioEmitter2D::showEventInfo()
{
    if (description)
    {
        ImGui::Separator();
        ImGui::TextUnformatted("Event is ready");
        float minimum = 0.0f;
        float maximum = 0.0f;
        if (description->getMinMaxDistance(&minimum, &maximum) == FMOD_OK)
        {
            ImGui::Text("Min Dist %f", minimum);
            ImGui::Text("Max Dist %f", maximum);
        }
        bool is3D = false;
        if (description->is3D(&is3D) == FMOD_OK)
            ImGui::TextUnformatted(is3D ? "3D" : "2D");
        else
            ImGui::TextUnformatted("Cannot retrieve 3d info");
    }
    if (instance)
    {
        if (isPlaying())
        {
            ImGui::Separator();
            ImGui::TextUnformatted("Playing...");
        }
    }
}

void AudioEmitter2D::showPicker()
{
    if (ImGui::Button("Pick Event"))
        ImGui::OpenPopup(kPickerTitle);
    ImGui::SetNextWindowSize(ImVec2(kPickerWidth, kPickerHeight), ImGuiCond_FirstUseEver);
    // ImGui matches the popup by its title within the same ID scope, so this call and OpenPopup
    // must share both. EndPopup may only follow a true result, hence the early return.
    pickOpen = ImGui::BeginPopupModal(kPickerTitle);
    if (!pickOpen)
        return;
    AudioMan* am = AudioMan::getInstance();
    if (am->banks.empty())
        ImGui::TextUnformatted("No banks loaded, open Audio Explorer ( F3 )");
    for (const auto& [bankPath, handle] : am->banks)
    {
        // A strings bank holds the table of path names rather than events to choose from.
        if (bankPath.find(".strings") != std::string::npos)
            continue;
        if (!ImGui::CollapsingHeader(bankPath.c_str()))
            continue;
        for (const Vantu::Str& path : am->getEventPaths(bankPath.c_str()))
        {
            if (ImGui::Selectable(path.c_str()))
            {
                setEvent(path.c_str(), bankPath.c_str());
                ImGui::CloseCurrentPopup();
            }
        }
    }
    ImGui::EndPopup();
}

void AudioEmitter2D::showParameters()
{
    ImGui::TextUnformatted("FMOD Parameters");
    for (Parameter& p : parameters)
    {
        const FMOD_STUDIO_PARAMETER_DESCRIPTION& d = p.description;
        // The drag speed scales with the range: 0 to 1 moves 0.01 per pixel, 0 to 200 moves 2.
        const float speed = (d.maximum - d.minimum) / kParameterSteps;
        if (ImGui::DragFloat(d.name ? d.name : "?", &p.value, speed, d.minimum, d.maximum, "%.3f"))
            setParameter(p);
    }
}

void AudioEmitter2D::im()
{
    if (ImGui::CollapsingHeader("Emitter Properties"))
    {
        ImGui::Indent();
        refreshStatus();
        if (status.length() > 0)
            ImGui::TextUnformatted(status.c_str());
        if (ImGui::DragFloat("Volume", &volume, kVolumeSpeed, 0.0f, 1.0f, "%.3f"))
            setVolume();
        if (ImGui::DragFloat("Pitch", &pitch, kVolumeSpeed, 0.0f, kPitchMax, "%.3f"))
            setPitch();
        // Edits to velocity, direction and up are gathered in one flag, so the attributes are sent
        // once per frame at most.
        bool moved = ImGui::DragFloat3("velocity", &velocity.x, kVectorSpeed, -kVectorRange, kVectorRange, "%.3f");
        // SliderAngle shows degrees but edits the value in radians, the unit directionFromYaw()
        // expects.
        if (ImGui::SliderAngle("Direction", &directionYaw, -kYawRangeDegrees, kYawRangeDegrees, "%.0f deg"))
        {
            directionFromYaw();
            moved = true;
        }
        moved |= r2::im::ColoredDragFloat(kUpColor, "up", &up.x, kVectorSpeed, -kVectorRange, kVectorRange, "%.3f");
        showEventInfo();
        if (moved)
            update3DAttributes();
        ImGui::LabelText("Audio Event", "%s", event.c_str());
        if (bank.length() > 0)
            ImGui::LabelText("Bank", "%s", bank.c_str());
        showPicker();
        if (ImGui::Button(kEmitterIconPlay))
            play();
        ImGui::SameLine();
        if (ImGui::Button(kEmitterIconStop))
            stop();
        showParameters();
        // The marker is drawn while this section is open, even when showMarker is off.
        spawnSlave();
        ImGui::Unindent();
    }
    r2::Node::im();
}

} // namespace rd
