#pragma once
// Turns one shader's source and defines into the ordered pieces the GL compiler receives: the
// version line, the "#define" lines, then the source split around its "#include" lines, each
// run preceded by a "#line" directive so that compile logs name the right file and line.
// Includes are resolved here, below the data folder, each file once. No source text is copied:
// pieces point into the given text and the loaded include files, which the preprocessor owns
// until releaseFiles.
//
// Capacities are fixed and sized for the worst case of 32 nested or chained includes; anything
// that still does not fit (or an include cycle, a 33rd include, a define that is no GLSL name)
// fails the whole preprocessing with a report: a cut source is never handed to the compiler.

#include "highlevel_cpp/1-texts/StringHash.h"

#include <cstddef>
#include <cstdint>

namespace Vantu {

class OGLShaderPreprocessor
{
public:
    static constexpr uint32_t kMaxFiles = 32;
    static constexpr uint32_t kMaxFileNameLength = 128; // names of 1 to 127 characters
    // 2 fixed pieces; per include line a directive and the run before it; per file a directive,
    // its last run and a newline; the closing newline.
    static constexpr uint32_t kMaxSourceStrings = 2 + kMaxFiles * 2 + (kMaxFiles + 1) * 3 + 1;
    // "\n#line %u %u\n" with two 10-digit numbers, for every directive the pieces can hold.
    static constexpr uint32_t kLineDirectiveMax = 29;
    static constexpr uint32_t kLineBufferSize = (kMaxFiles + (kMaxFiles + 1)) * kLineDirectiveMax + 1;
    static constexpr uint32_t DEFINE_BUFF_SIZE = 4096;
    static constexpr uint32_t kMaxVersionStrLen = 30;
    static constexpr uint32_t kVersionBufferSize = 64;
    static constexpr uint32_t kErrorSize = 256;

    OGLShaderPreprocessor();
    // Frees the include files still held.
    ~OGLShaderPreprocessor();
    OGLShaderPreprocessor(const OGLShaderPreprocessor&) = delete;
    OGLShaderPreprocessor& operator=(const OGLShaderPreprocessor&) = delete;

    // The version text of the description ("140", "330 core"). Unless an engine-wide version
    // line was set, it becomes the version piece. Its number decides how "#line" is written:
    // before GLSL 3.30 a "#line N" numbers the line after it N + 1, so N - 1 is written.
    void setShaderVersion(const char* version);
    // The path of the main source, so that an include leading back to it is seen as a cycle.
    void setSourceName(const char* path);

    // "#define name value\n". A name that is no GLSL identifier, or a define that does not fit,
    // fails the preprocessing.
    void addDefine(const char* name, int32_t value);
    // A source with "#include" processing, then the piece "\n".
    void addSourceFile(const char* text);
    void addSourceFile(const char* text, size_t length);
    // A source without processing; a non-zero line adds a directive first; length 0 means up to
    // the terminator.
    void addSource(const char* text, uint32_t length, uint32_t line);

    uint32_t getSourceStringCount() const { return m_sourceStringCount; }
    const char* const* getSourceStrings() const { return m_sourceStrings; }
    const int32_t* getSourceStringSizes() const { return m_sourceStringSizes; }
    // The sum of the piece lengths.
    size_t getTotalLength() const;

    uint32_t getFileCount() const { return m_fileCount; }
    // The include name as written (separators turned into "/"); "" for a bad index (reported).
    const char* getFileName(uint32_t i) const;

    bool hasFailed() const { return m_failed; }
    // Why the preprocessing failed; "" when it did not.
    const char* getError() const { return m_error; }

    // Every piece, then the include list, into a data file; a debugging aid.
    void writeToFile(const char* path) const;
    // Frees every loaded include file; the pieces that pointed into them are then invalid.
    void releaseFiles();

    // The engine-wide version line ("#version ..."), used in place of the description's.
    static void setVersionString(const char* v);
    static const char* getVersionString();
    // The leading number of a version text ("330 core" or "#version 330"); 0 when it has none.
    static uint32_t parseVersionNumber(const char* text);

private:
    struct Range
    {
        const char* begin;
        const char* end;
    };

    bool processText(const char* begin, const char* end, uint32_t fileIndex, uint32_t startLine, uint32_t depth);
    // False when the preprocessing failed; true also when the line was dropped.
    bool processInclude(const char* lineBegin, const char* lineEnd, uint32_t depth);
    bool extractIncludeName(const char* lineBegin, const char* lineEnd, char* out);
    bool addPiece(const char* text, size_t length);
    bool addLineDirective(uint32_t line, uint32_t fileIndex);
    bool addSegment(const char* begin, const char* end, uint32_t line, uint32_t fileIndex);
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static bool isIncludeLine(const char* begin, const char* end);
    static const char* skipBom(const char* begin, const char* end);

    char* m_lineCursor;
    uint32_t m_sourceStringCount;
    uint32_t m_fileCount;
    const char* m_sourceStrings[kMaxSourceStrings];
    int32_t m_sourceStringSizes[kMaxSourceStrings];
    char m_defineBuffer[DEFINE_BUFF_SIZE];
    char m_lineBuffer[kLineBufferSize];
    char* m_fileContents[kMaxFiles];
    StringHash m_fileNameHashes[kMaxFiles];
    char m_fileNames[kMaxFiles][kMaxFileNameLength];

    // The include chain being processed (the main file first), for the cycle check.
    uint32_t m_stack[kMaxFiles + 1];
    uint32_t m_stackSize = 0;
    uint32_t m_mainHash = 0;
    uint32_t m_lineBias = 1;
    bool m_failed = false;
    char m_versionBuffer[kVersionBufferSize];
    char m_error[kErrorSize];
};

} // namespace Vantu
