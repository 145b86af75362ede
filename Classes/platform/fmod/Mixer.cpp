#include "platform/fmod/Mixer.h"

#include "platform/fmod/SoundDecoder.h"

#include <algorithm>
#include <cstring>

namespace plat::audio {

Mixer::Mixer(int voiceCount) : m_voices(size_t(std::max(voiceCount, 0)))
{
    m_active.reserve(m_voices.size());
}

void Mixer::startVoice(int index, const SoundData& sound, bool loop)
{
    Voice& v = m_voices[size_t(index)];
    const bool wasActive = v.active;
    v = Voice{};
    v.samples = sound.samples.data();
    v.frames = sound.frames;
    v.channels = sound.channels;
    v.loop = loop;
    v.active = true;
    if (!wasActive)
        m_active.push_back(index);
}

void Mixer::fadeVoice(int index, uint32_t frames)
{
    Voice& v = m_voices[size_t(index)];
    v.fadeTotal = frames;
    v.fadeLeft = frames;
}

void Mixer::stopVoice(int index)
{
    Voice& v = m_voices[size_t(index)];
    if (!v.active)
        return;
    v.active = false;
    v.finished = false;
    m_active.erase(std::find(m_active.begin(), m_active.end(), index));
}

void Mixer::mixVoice(Voice& v, float* out, int frames)
{
    if (v.frames == 0)
    {
        v.finished = true;
        return;
    }
    const double length = double(v.frames);
    const float* s = v.samples;
    for (int i = 0; i < frames; ++i)
    {
        float fade = 1.0f;
        if (v.fadeTotal > 0)
        {
            if (v.fadeLeft == 0)
            {
                v.finished = true;
                return;
            }
            fade = float(v.fadeLeft) / float(v.fadeTotal);
            --v.fadeLeft;
        }
        const uint32_t at = uint32_t(v.position);
        const float t = float(v.position - double(at));
        uint32_t next = at + 1;
        if (next >= v.frames)
            next = v.loop ? 0 : at;
        float left;
        float right;
        if (v.channels == 2)
        {
            left = s[2 * at] + (s[2 * next] - s[2 * at]) * t;
            right = s[2 * at + 1] + (s[2 * next + 1] - s[2 * at + 1]) * t;
        }
        else
        {
            left = right = s[at] + (s[next] - s[at]) * t;
        }
        out[2 * i] += left * v.gainLeft * fade;
        out[2 * i + 1] += right * v.gainRight * fade;
        v.position += double(v.step);
        if (v.fadeTotal > 0 && v.fadeLeft == 0)
        {
            v.finished = true;
            return;
        }
        if (v.position >= length)
        {
            if (!v.loop)
            {
                v.finished = true;
                return;
            }
            v.position -= length * double(uint64_t(v.position / length));
        }
    }
}

void Mixer::mix(float* out, int frames)
{
    std::memset(out, 0, sizeof(float) * size_t(frames) * 2);
    for (int index : m_active)
    {
        Voice& v = m_voices[size_t(index)];
        if (!v.paused && !v.finished)
            mixVoice(v, out, frames);
    }
}

} // namespace plat::audio
