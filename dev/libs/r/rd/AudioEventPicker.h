#pragma once
// Pickers of an audio event for inspectors: a button opens the modal list of the banks the audio
// manager has loaded, each bank a tree of its events folded by the parts of their paths; a click
// on an event closes it. Called every frame by the inspector that shows them; the result is
// empty on every frame but the one on which an event is picked. Both share one open flag.

#include "rd/AudioEventRef.h"

#include <optional>
#include <string>
#include <utility>

namespace rd {
class AudioMan;
}

namespace r2::im {

// Bank path and event path. The button reads " Pick audio" when pick is set, " Add audio" else.
std::optional<std::pair<std::string, std::string>> pickAudioEvent(bool pick);
// A reference with bank, path and GUID set and no instance. The flag is not read.
std::optional<AudioEventRef> pickAudioRef(bool unused);
// The same over a manager of the caller's (tests); the ones above list getInstance's banks.
std::optional<std::pair<std::string, std::string>> pickAudioEvent(bool pick, rd::AudioMan& manager);
std::optional<AudioEventRef> pickAudioRef(bool unused, rd::AudioMan& manager);
// Whether a picker's modal is open.
bool isAudioPickerOpen();

} // namespace r2::im
