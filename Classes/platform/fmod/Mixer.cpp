#include "platform/fmod/Mixer.h"

#include "platform/fmod/SoundDecoder.h"

#include <algorithm>
#include <cstring>

namespace plat::audio {

Mixer::Mixer(int voiceCount)
    : m_voices(size_t(std::max(voiceCount, 0))), m_controls(m_voices.size()), m_status(m_voices.size()),
      m_startSerials(m_voices.size(), 0), m_fadeApplied(m_voices.size(), 0)
{
    m_active.reserve(m_voices.size());
}

void Mixer::startVoice(int index, const SoundData& sound, bool loop)
{
    restartVoice(index, sound.samples.data(), sound.frames, sound.channels, loop);
}

void Mixer::restartVoice(int index, const float* samples, uint32_t frames, int channels, bool loop)
{
    Voice& v = m_voices[size_t(index)];
    const bool wasActive = v.active;
    v = Voice{};
    v.samples = samples;
    v.frames = frames;
    v.channels = channels;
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

namespace {

// One voice into out, with the channel count and the fade known at compile time so the per-frame
// loop carries no branch for them. The arithmetic is the same in every variant: a voice that is
// not fading is scaled by a fade of exactly 1.
template <int Channels, bool Fading>
void mixSpan(Voice& v, float* out, int frames)
{
    const double length = double(v.frames);
    const uint32_t last = v.frames - 1;
    const float* s = v.samples;
    const float gainLeft = v.gainLeft;
    const float gainRight = v.gainRight;
    const double step = double(v.step);
    const bool loop = v.loop;
    double position = v.position;
    uint32_t fadeLeft = v.fadeLeft;
    const float fadeTotal = float(v.fadeTotal);
    for (int i = 0; i < frames; ++i)
    {
        float fade = 1.0f;
        if constexpr (Fading)
        {
            if (fadeLeft == 0)
            {
                v.finished = true;
                break;
            }
            fade = float(fadeLeft) / fadeTotal;
            --fadeLeft;
        }
        const uint32_t at = uint32_t(position);
        const float t = float(position - double(at));
        const uint32_t next = at < last ? at + 1 : (loop ? 0 : at);
        float left;
        float right;
        if constexpr (Channels == 2)
        {
            left = s[2 * at] + (s[2 * next] - s[2 * at]) * t;
            right = s[2 * at + 1] + (s[2 * next + 1] - s[2 * at + 1]) * t;
        }
        else
        {
            left = right = s[at] + (s[next] - s[at]) * t;
        }
        if constexpr (Fading)
        {
            out[2 * i] += left * gainLeft * fade;
            out[2 * i + 1] += right * gainRight * fade;
        }
        else
        {
            out[2 * i] += left * gainLeft;
            out[2 * i + 1] += right * gainRight;
        }
        position += step;
        if constexpr (Fading)
        {
            if (fadeLeft == 0)
            {
                v.finished = true;
                break;
            }
        }
        if (position >= length)
        {
            if (!loop)
            {
                v.finished = true;
                break;
            }
            position -= length * double(uint64_t(position / length));
        }
    }
    v.position = position;
    v.fadeLeft = fadeLeft;
}

} // namespace

void Mixer::mixVoice(Voice& v, float* out, int frames)
{
    if (v.frames == 0)
    {
        v.finished = true;
        return;
    }
    const bool fading = v.fadeTotal > 0;
    if (v.channels == 2)
        fading ? mixSpan<2, true>(v, out, frames) : mixSpan<2, false>(v, out, frames);
    else
        fading ? mixSpan<1, true>(v, out, frames) : mixSpan<1, false>(v, out, frames);
}

void Mixer::mix(float* out, int frames)
{
    if (m_controlsWaiting)
        applyControls();
    std::memset(out, 0, sizeof(float) * size_t(frames) * 2);
    for (int index : m_active)
    {
        Voice& v = m_voices[size_t(index)];
        if (!v.paused && !v.finished)
            mixVoice(v, out, frames);
    }
    writeStatus();
}

void Mixer::postControls(std::vector<VoiceControl>& controls, uint64_t generation)
{
    m_controls.swap(controls);
    m_controlsWaiting = true;
    m_waitingGeneration = generation;
}

bool Mixer::takeStatus(std::vector<VoiceStatus>& status, uint64_t& appliedGeneration)
{
    if (!m_statusWritten)
        return false;
    // The block writes by voice index: the buffer handed over must hold every voice.
    status.resize(m_voices.size());
    m_status.swap(status);
    m_statusWritten = false;
    appliedGeneration = m_appliedGeneration;
    return true;
}

void Mixer::applyControls()
{
    const size_t count = std::min(m_controls.size(), m_voices.size());
    bool stopped = false;
    for (size_t i = 0; i < count; ++i)
    {
        const VoiceControl& c = m_controls[i];
        Voice& v = m_voices[i];
        if (!c.active)
        {
            // Taken off the active list below, in one pass.
            stopped = stopped || v.active;
            v.active = false;
            v.finished = false;
            continue;
        }
        applyControl(int(i), c);
    }
    if (stopped)
        m_active.erase(std::remove_if(m_active.begin(), m_active.end(),
                                      [this](int index) { return !m_voices[size_t(index)].active; }),
                       m_active.end());
    m_controlsWaiting = false;
    m_appliedGeneration = m_waitingGeneration;
}

void Mixer::applyControl(int index, const VoiceControl& c)
{
    Voice& v = m_voices[size_t(index)];
    const size_t i = size_t(index);
    if (!v.active || c.startSerial != m_startSerials[i])
    {
        restartVoice(index, c.samples, c.frames, c.channels, c.loop);
        m_startSerials[i] = c.startSerial;
        m_fadeApplied[i] = 0;
    }
    if (c.fading && !m_fadeApplied[i])
    {
        fadeVoice(index, c.fadeFrames);
        m_fadeApplied[i] = 1;
    }
    v.paused = c.paused;
    v.step = c.step;
    v.gainLeft = c.gainLeft;
    v.gainRight = c.gainRight;
}

void Mixer::writeStatus()
{
    for (int index : m_active)
    {
        const Voice& v = m_voices[size_t(index)];
        m_status[size_t(index)] = {v.position, m_startSerials[size_t(index)], v.finished};
    }
    m_statusWritten = true;
}

} // namespace plat::audio
