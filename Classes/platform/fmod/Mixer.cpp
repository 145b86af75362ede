#include "platform/fmod/Mixer.h"

#include "platform/fmod/SoundDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::audio {

namespace {

// A stop or a restart fades out what was playing over 5 ms.
constexpr uint32_t kStopFadeFrames = kMixRate / 200;
// The limiter leaves the sum alone up to -1 dBFS. Above, its gain falls within 2 ms and rises
// again by at most 4 (full gain) a second; what still passes the ceiling while it falls is bent
// smoothly towards full scale, never beyond.
constexpr float kLimiterCeiling = 0.89125f;
constexpr float kLimiterHeadroom = 1.0f - kLimiterCeiling;
constexpr int kLimiterAttackFrames = kMixRate / 500;
constexpr float kLimiterReleasePerFrame = 4.0f / float(kMixRate);
// Gains beyond +60 dB are held there, so that the sum stays finite for the limiter.
constexpr float kMaxVoiceGain = 1000.0f;

float boundedGain(float gain)
{
    return gain > 0.0f ? std::min(gain, kMaxVoiceGain) : 0.0f; // NaN too gives silence
}

// The identity up to the ceiling; above, a curve of the same slope there that tends to 1.
float softClip(float x)
{
    const float magnitude = std::fabs(x);
    if (magnitude <= kLimiterCeiling)
        return x;
    const float bent = kLimiterCeiling + kLimiterHeadroom * std::tanh((magnitude - kLimiterCeiling) / kLimiterHeadroom);
    return std::copysign(std::min(bent, 1.0f), x);
}

// The largest magnitude in samples, with four running maxima so that no one comparison waits for
// the one before.
float blockPeak(const float* samples, size_t count)
{
    float peaks[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (size_t lane = 0; lane < 4; ++lane)
            peaks[lane] = std::max(peaks[lane], std::fabs(samples[i + lane]));
    for (; i < count; ++i)
        peaks[0] = std::max(peaks[0], std::fabs(samples[i]));
    return std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
}

} // namespace

Mixer::Mixer(int voiceCount)
    : m_voices(size_t(std::max(voiceCount, 0))), m_tails(m_voices.size()), m_controls(m_voices.size()),
      m_status(m_voices.size()), m_startSerials(m_voices.size(), 0), m_fadeApplied(m_voices.size(), 0)
{
    m_active.reserve(m_voices.size());
    m_tailing.reserve(m_voices.size());
}

void Mixer::startVoice(int index, const SoundData& sound, bool loop)
{
    restartVoice(index, sound.samples.data(), sound.frames, sound.channels, loop);
}

bool Mixer::restartVoice(int index, const float* samples, uint32_t frames, int channels, bool loop)
{
    Voice& v = m_voices[size_t(index)];
    const bool wasActive = v.active;
    const bool faded = wasActive && beginTail(index);
    v = Voice{};
    v.samples = samples;
    v.frames = frames;
    v.channels = channels;
    v.loop = loop;
    v.active = true;
    if (faded)
    {
        // A cross-fade: the new start glides in while the old one fades out.
        v.levelLeft = 0.0f;
        v.levelRight = 0.0f;
    }
    if (!wasActive)
        m_active.push_back(index);
    return faded;
}

void Mixer::fadeVoice(int index, uint32_t frames)
{
    Voice& v = m_voices[size_t(index)];
    v.fadeTotal = frames;
    v.fadeLeft = frames;
}

bool Mixer::beginTail(int index)
{
    const Voice& v = m_voices[size_t(index)];
    if (!v.active || v.paused || v.finished || v.frames == 0)
        return false;
    // A voice in its release fades on from where the release stands.
    const float release = v.fadeTotal > 0 ? float(v.fadeLeft) / float(v.fadeTotal) : 1.0f;
    const float left = v.levelLeft * release;
    const float right = v.levelRight * release;
    if (left == 0.0f && right == 0.0f)
        return false;
    Voice& t = m_tails[size_t(index)];
    const bool queued = t.active;
    t = v;
    t.gainLeft = t.levelLeft = left;
    t.gainRight = t.levelRight = right;
    t.fadeTotal = t.fadeLeft = kStopFadeFrames;
    if (!queued)
        m_tailing.push_back(index);
    return true;
}

namespace {

// One voice into out, with the channel count, the fade and the glide known at compile time so
// the per-frame loop carries no branch for them. The arithmetic is the same in every variant: a
// voice that is not fading is scaled by a fade of exactly 1, and one that is not gliding by its
// level, which is then its gain.
template <int Channels, bool Fading, bool Gliding>
void mixSpan(Voice& v, float* out, int frames)
{
    const double length = double(v.frames);
    const uint32_t last = v.frames - 1;
    const float* s = v.samples;
    // The glide reaches the wanted gains at the block's last frame.
    float gainLeft = v.levelLeft;
    float gainRight = v.levelRight;
    const float glideLeft = Gliding ? (v.gainLeft - v.levelLeft) / float(frames) : 0.0f;
    const float glideRight = Gliding ? (v.gainRight - v.levelRight) / float(frames) : 0.0f;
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
        if constexpr (Gliding)
        {
            gainLeft += glideLeft;
            gainRight += glideRight;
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
    v.levelLeft = v.gainLeft;
    v.levelRight = v.gainRight;
}

template <int Channels>
void mixChannels(Voice& v, float* out, int frames)
{
    const bool gliding = v.levelLeft != v.gainLeft || v.levelRight != v.gainRight;
    if (v.fadeTotal > 0)
        gliding ? mixSpan<Channels, true, true>(v, out, frames) : mixSpan<Channels, true, false>(v, out, frames);
    else
        gliding ? mixSpan<Channels, false, true>(v, out, frames) : mixSpan<Channels, false, false>(v, out, frames);
}

} // namespace

void Mixer::mixVoice(Voice& v, float* out, int frames)
{
    if (v.frames == 0)
    {
        v.finished = true;
        return;
    }
    if (frames <= 0)
        return;
    if (v.channels == 2)
        mixChannels<2>(v, out, frames);
    else
        mixChannels<1>(v, out, frames);
}

// The tails end within this block: once its status is taken, the sounds they read may be freed.
void Mixer::mixTails(float* out, int frames)
{
    const uint32_t fade = std::min(kStopFadeFrames, uint32_t(std::max(frames, 0)));
    for (int index : m_tailing)
    {
        Voice& t = m_tails[size_t(index)];
        if (fade > 0)
        {
            t.fadeTotal = t.fadeLeft = fade;
            mixVoice(t, out, frames);
        }
        t.active = false;
    }
    m_tailing.clear();
}

// One gain for the whole sum, from the block's peak, gliding from the last block's gain.
void Mixer::limit(float* out, int frames)
{
    if (frames <= 0)
        return;
    const float peak = blockPeak(out, size_t(frames) * 2);
    const float from = m_limiterGain;
    const float wanted = peak > kLimiterCeiling ? kLimiterCeiling / peak : 1.0f;
    const float to = std::min(wanted, std::min(1.0f, from + kLimiterReleasePerFrame * float(frames)));
    m_limiterGain = to;
    if (from == 1.0f && to == 1.0f)
        return; // under the ceiling at full gain: the sum passes as it is
    const int glideFrames = to < from ? std::min(frames, kLimiterAttackFrames) : frames;
    const float glide = (to - from) / float(glideFrames);
    for (int i = 0; i < frames; ++i)
    {
        const float gain = i < glideFrames ? from + glide * float(i + 1) : to;
        out[2 * i] = softClip(out[2 * i] * gain);
        out[2 * i + 1] = softClip(out[2 * i + 1] * gain);
    }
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
    mixTails(out, frames);
    limit(out, frames);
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
            if (v.active)
                beginTail(int(i));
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
    const bool restarted = !v.active || c.startSerial != m_startSerials[i];
    bool faded = false;
    if (restarted)
    {
        faded = restartVoice(index, c.samples, c.frames, c.channels, c.loop);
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
    v.gainLeft = boundedGain(c.gainLeft);
    v.gainRight = boundedGain(c.gainRight);
    if (restarted && !faded)
    {
        // A start from silence begins at its gains: its first frame is the sound's own.
        v.levelLeft = v.gainLeft;
        v.levelRight = v.gainRight;
    }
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
