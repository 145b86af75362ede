#pragma once
// The voices and the sum that fills the output. The mixer owns a fixed array of voices set up
// before output starts: mixing allocates nothing and locks nothing. Who may touch a voice is the
// caller's business (the output's device lock, or the one thread in the non-real-time modes).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::audio {

struct SoundData;

struct Voice
{
    const float* samples = nullptr;
    uint32_t frames = 0;
    int channels = 1;
    bool loop = false;
    bool active = false;
    bool finished = false; // set by the mixer when the sound ended or the fade-out did
    bool paused = false;
    double position = 0.0; // in frames of the sound
    float step = 1.0f;     // the pitch: frames of the sound per output frame
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    uint32_t fadeTotal = 0; // frames of the fade-out, 0 while none runs
    uint32_t fadeLeft = 0;  // frames of it still to play
};

class Mixer
{
public:
    explicit Mixer(int voiceCount);

    int voiceCount() const { return int(m_voices.size()); }
    Voice& voice(int index) { return m_voices[size_t(index)]; }
    const Voice& voice(int index) const { return m_voices[size_t(index)]; }

    void startVoice(int index, const SoundData& sound, bool loop);
    // The voice fades to silence over frames output frames, then finishes.
    void fadeVoice(int index, uint32_t frames);
    void stopVoice(int index);

    // Adds every active voice into out (interleaved stereo, frames long), after clearing it.
    void mix(float* out, int frames);

private:
    void mixVoice(Voice& v, float* out, int frames);

    std::vector<Voice> m_voices;
    std::vector<int> m_active; // indices of active voices, capacity reserved up front
};

} // namespace plat::audio
