#pragma once
// Post-processing of translated texts, run after every reading of a sheet: texts tagged "ast"
// are parsed into script trees, texts tagged "procGen" compiled into grammars, then the fixed
// cleaning table normalises typographic characters, stray Windows-1252 bytes and line-break
// notations, and the registered post-processors run last.
//
// A UI text's tree and grammar are built from the text before cleaning; a dialogue line's
// grammar from the cleaned text. Each pass replaces the previous trees and grammars, which are
// released with their last holder.

#include "engine_cpp/1-texts/Str.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ri18n {

struct CleaningPair
{
    const char* from;
    const char* to;
    // A single Windows-1252 byte: replaced only where it is not part of a valid UTF-8
    // sequence, so valid characters that contain the byte (Œ, В, ą, U+E000...) stay intact.
    bool strayByte;
};

constexpr size_t kCleaningPairCount = 27;
// Applied in this order.
extern const CleaningPair cleaningPairs[kCleaningPairCount];

// Every row of the table in order; a row whose text does not occur copies nothing.
void applyCleaningPairs(std::string& text);
// The same on a Str; a text that none of the rows changes is not copied back. True when changed.
bool applyCleaningPairs(Vantu::Str& text);

struct TranslationEntry;
class DialogLine;

// Sees every language text of every entry once per pass, after cleaning, and may change it.
class TextPostProcessor
{
public:
    virtual ~TextPostProcessor() = default;
    virtual void process(Vantu::Str& text) = 0;
};

// In order; nothing in the system adds one.
extern std::vector<std::shared_ptr<TextPostProcessor>> textPostProcessors;

// Every entry of the translation table, timed and logged.
void postProcessUiTexts();
void postProcessEntry(TranslationEntry& entry);
// Creates an empty "fr" text when the line has none; true when the line is procedural.
bool postProcessDialogLine(DialogLine& line);

} // namespace ri18n
