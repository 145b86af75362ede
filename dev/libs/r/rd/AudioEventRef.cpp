// A reference to one Studio event; plays go through the audio manager.
#include "rd/AudioEventRef.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/AudioEventPicker.h"
#include "rd/AudioMan.h"
#include "rs/Serialization.h"

#include <imgui.h>

#include <algorithm>
#include <iterator>
#include <optional>

AudioEventRef::AudioEventRef(const char* path, const char* guidText) : path(path ? path : "")
{
    if (!guidText || FMOD_Studio_ParseID(guidText, &guid) != FMOD_OK)
        guid = FMOD_GUID{};
}

AudioEventRef::AudioEventRef(const char* path, const FMOD_GUID& guid) : path(path ? path : ""), guid(guid) {}

void AudioEventRef::clear()
{
    path = "";
    bank = "";
    guid = FMOD_GUID{};
    instance = nullptr;
}

bool AudioEventRef::isGuidNull() const
{
    // True only when all 16 bytes are zero: the three numbers and the eight bytes of Data4.
    return guid.Data1 == 0 && guid.Data2 == 0 && guid.Data3 == 0 &&
           std::all_of(std::begin(guid.Data4), std::end(guid.Data4), [](uint8_t b) { return b == 0; });
}

FMOD::Studio::EventInstance* AudioEventRef::play()
{
    return rd::AudioMan::getInstance()->play(*this);
}

void AudioEventRef::stop()
{
    if (!instance)
        return;
    instance->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT);
    // FMOD frees a released instance only once it has stopped, so the fade-out is still heard. The
    // pointer must not be used after that; setting it to null makes a second stop() do nothing.
    instance->release();
    instance = nullptr;
}

void AudioEventRef::serialize(Vantu::JReflect& visitor)
{
    rs::serializeStr(visitor, path, "path");
    rs::serializeStr(visitor, bank, "bnk");
    // One text serves both directions: writing stores the text made from guid, reading parses what
    // the visitor left in it. A text that does not parse resets the GUID to zero, so no half-read
    // value stays behind.
    Vantu::Str text = rd::AudioMan::guidToText(guid);
    rs::serializeStr(visitor, text, "guid");
    if (visitor.isReading() && FMOD_Studio_ParseID(text.c_str(), &guid) != FMOD_OK)
        guid = FMOD_GUID{};
}

void AudioEventRef::im()
{
    ImGui::LabelText("bank", "%s", bank.c_str());
    ImGui::LabelText("path", "%s", path.c_str());
    ImGui::LabelText("guid", "%s", rd::AudioMan::guidToText(guid).c_str());
    if (std::optional<AudioEventRef> picked = r2::im::pickAudioRef(true))
        *this = *picked;
}
