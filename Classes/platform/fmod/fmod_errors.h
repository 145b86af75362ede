#pragma once
// The text of a result code.

#include "platform/fmod/fmod_common.h"

const char* FMOD_ErrorString(FMOD_RESULT result);
