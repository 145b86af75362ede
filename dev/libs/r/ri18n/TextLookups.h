#pragma once
// Ready-to-show texts: the text of a dialogue line (TD), a translated UI text with its first
// character or every character upper-cased (TFst, TU), and translated texts whose placeholders
// "$0", "$1", "$2" and "$s" are replaced by arguments, optionally in colour markup. Each
// placeholder of the translated text is replaced once: an argument that holds a placeholder is
// inserted as it is. TU returns a shared buffer that its next call overwrites.

#include "Color.h"
#include "engine_cpp/1-texts/Str.h"

#include <string>

namespace ri18n {

// Stays empty: TD's text when no dialogue file holds the line.
extern const Vantu::Str noDialogText;
// The last result of TU.
extern Vantu::Str upperBuffer;

Vantu::Str translateCapitalized(const char* key);
Vantu::Str translateCapitalized(const std::string& key);

std::string& translateArgs(std::string& out, const char* key, const char* a, const char* b, const char* c,
                           const r::Color* colour = nullptr);
std::string& translateArgs(std::string& out, const char* key, const char* a, const char* b,
                           const r::Color* colour = nullptr);
std::string& translateArgs(std::string& out, const char* key, const std::string& a, const std::string& b,
                           const r::Color* colour = nullptr);
std::string& translateArgs(std::string& out, const char* key, int a, int b, int c, const r::Color* colour = nullptr);
std::string& translateArgs(std::string& out, const char* key, int a, int b, const r::Color* colour = nullptr);

// "$0" becomes the count and "$s" an "s", or nothing when the count's text is "0" or "1".
std::string& translateCount(std::string& out, const char* key, const char* count, const r::Color* colour = nullptr);
std::string& translateCount(std::string& out, const char* key, const std::string& count,
                            const r::Color* colour = nullptr);
std::string& translateCount(std::string& out, const char* key, int count, const r::Color* colour = nullptr);

} // namespace ri18n

// The main-language text of a dialogue line; a null lineId is "0", the key's first line.
const char* TD(const char* key, const char* lineId);
Vantu::Str TFst(const char* key);
const char* TU(const char* key);
