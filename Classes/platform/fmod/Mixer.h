#pragma once
// The voices and the sum that fills the output. The mixer owns a fixed array of voices set up
// before output starts: mixing allocates nothing and locks nothing. Who may touch a voice is the
// caller's business (the output's device lock, or the one thread in the non-real-time modes).
//
// A caller on another thread than the output's hands the mixer whole buffers instead: the wanted
// state of every voice goes in and the status of every voice comes out, each by a swap of
// vectors under the output's lock, so the lock is held for no longer than the swaps. The mixer
// applies the wanted state at the start of its next block and writes the status at its end.
//
// Nothing changes as a step, which would click: a new gain glides to its value over one block, a
// voice stopped or started again fades out what it played over a few milliseconds (within the
// block, so the sound it reads is still alive), and the sum passes a limiter that keeps it within
// full scale while leaving a signal below the limiter's ceiling as it is.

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
    float gainLeft = 1.0f; // wanted
    float gainRight = 1.0f;
    float levelLeft = 1.0f; // where the last block ended: the next glides from here to the gains
    float levelRight = 1.0f;
    uint32_t fadeTotal = 0; // frames of the fade-out, 0 while none runs
    uint32_t fadeLeft = 0;  // frames of it still to play
};

// What the caller wants of one voice. A new startSerial starts the voice again on its sound (as
// startVoice does); fading asks once per start for a fade-out of fadeFrames; an inactive voice
// is stopped.
struct VoiceControl
{
    const float* samples = nullptr;
    uint32_t frames = 0;
    int channels = 1;
    uint32_t startSerial = 0;
    uint32_t fadeFrames = 0;
    float step = 1.0f;
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    bool active = false;
    bool loop = false;
    bool paused = false;
    bool fading = false;
};

// What the mixer saw of an active voice at the end of its last block, for the start of startSerial.
struct VoiceStatus
{
    double position = 0.0;
    uint32_t startSerial = 0;
    bool finished = false;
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

    // Adds every active voice into out (interleaved stereo, frames long), after clearing it, and
    // limits the sum. Controls posted since the last block are applied first; the status is
    // written after.
    void mix(float* out, int frames);

    // Under the output's lock. The controls (one per voice) wait for the next block in place of
    // any still waiting, which come back in controls; generation is reported back by takeStatus
    // once they are applied.
    void postControls(std::vector<VoiceControl>& controls, uint64_t generation);
    // Under the output's lock. When a block was mixed since the last take, its status (one per
    // voice; only active voices are current) is swapped into status, with the generation of the
    // last controls applied before it, and true is returned; otherwise nothing changes.
    bool takeStatus(std::vector<VoiceStatus>& status, uint64_t& appliedGeneration);

private:
    // The voice from the first frame of samples; what it played before fades out. True when
    // there was something to fade, and the new start then glides in from silence.
    bool restartVoice(int index, const float* samples, uint32_t frames, int channels, bool loop);
    void mixVoice(Voice& v, float* out, int frames);
    // What the voice plays goes on as a short fade-out in the next block; false when nothing of
    // it is heard.
    bool beginTail(int index);
    void mixTails(float* out, int frames);
    void limit(float* out, int frames);
    void applyControls();
    void applyControl(int index, const VoiceControl& c);
    void writeStatus();

    std::vector<Voice> m_voices;
    std::vector<int> m_active; // indices of active voices, capacity reserved up front
    // Per voice: the fade-out of what it played before its stop or restart; the list holds the
    // indices of those to mix in the next block, capacity reserved up front.
    std::vector<Voice> m_tails;
    std::vector<int> m_tailing;
    float m_limiterGain = 1.0f;

    // The mailbox: the controls waiting for a block, the status of the last block.
    std::vector<VoiceControl> m_controls;
    bool m_controlsWaiting = false;
    uint64_t m_waitingGeneration = 0;
    uint64_t m_appliedGeneration = 0;
    std::vector<VoiceStatus> m_status;
    bool m_statusWritten = false;
    // Per voice: the start the voice plays, and whether its fade was applied.
    std::vector<uint32_t> m_startSerials;
    std::vector<uint8_t> m_fadeApplied;
};

} // namespace plat::audio
