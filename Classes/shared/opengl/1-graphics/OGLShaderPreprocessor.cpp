/*
 * Assembles the list of text pieces, with their lengths, that is meant for the GL compiler. Piece
 * 0 is the version line and piece 1 the defines, both reserved by the constructor; source pieces
 * are appended behind them. addSourceFile walks the text through processText, which hands an
 * include line to processInclude, which in turn runs processText on the loaded file. The version
 * and the source name must be set before the source is added, since both are used during that
 * walk. The first failure sets m_failed, after which nothing more is added.
 */
#include "shared/opengl/1-graphics/OGLShaderPreprocessor.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/ShaderDescription.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace Vantu {

namespace {

const char kNewline[] = "\n";
constexpr char kIncludeKeyword[] = "#include";
constexpr size_t kIncludeKeywordLength = sizeof(kIncludeKeyword) - 1;
constexpr unsigned char kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
// GLSL 3.30 is the first version whose "#line N" numbers the next line N.
constexpr uint32_t kFirstVersionWithPlainLine = 330;
// Assumed for line numbering until a version is known; being below 330 it gives a bias of 1.
constexpr uint32_t kDefaultVersion = 140;

// Set, if at all, before any shader is compiled.
char s_versionString[OGLShaderPreprocessor::kMaxVersionStrLen + 2] = "\n";
// Counts the newline, so 1 means that no engine-wide version was set; setShaderVersion tests for
// exactly that.
uint32_t s_versionLength = 1;

// Bounded search, needed because the ranges are slices of a larger text with no terminator at
// their end. Returns null when the needle is absent.
const char* findIn(const char* begin, const char* end, const char* needle, size_t needleLength)
{
    if (static_cast<size_t>(end - begin) < needleLength)
        return nullptr;
    for (const char* p = begin; p + needleLength <= end; ++p)
    {
        if (*p == needle[0] && memcmp(p, needle, needleLength) == 0)
            return p;
    }
    return nullptr;
}

// How much to subtract from a line number before writing it: 140 gives 1, 330 gives 0, and so does
// 0, which stands for a text without a number.
uint32_t biasFor(uint32_t version)
{
    return version != 0 && version < kFirstVersionWithPlainLine ? 1 : 0;
}

} // namespace

OGLShaderPreprocessor::OGLShaderPreprocessor() : m_lineCursor(m_lineBuffer), m_sourceStringCount(2), m_fileCount(0)
{
    m_sourceStrings[0] = s_versionString;
    m_sourceStringSizes[0] = static_cast<int32_t>(s_versionLength);
    // The define piece is registered empty; addDefine appends to the buffer and grows this size,
    // so the defines stay ahead of the source whenever they are added.
    m_sourceStrings[1] = m_defineBuffer;
    m_sourceStringSizes[1] = 0;
    m_defineBuffer[0] = 0;
    m_lineBuffer[0] = 0;
    m_versionBuffer[0] = 0;
    m_error[0] = 0;
    const uint32_t engineVersion = parseVersionNumber(s_versionString);
    m_lineBias = biasFor(engineVersion ? engineVersion : kDefaultVersion);
}

OGLShaderPreprocessor::~OGLShaderPreprocessor()
{
    releaseFiles();
}

// Keeps the first line of the text, at most 30 characters, and closes it with one newline:
// "#version 330 core" is stored with length 18. The buffer has 2 bytes more than the limit for
// that newline and the terminator. Instances read the length in their constructor, so a later
// change does not reach them.
void OGLShaderPreprocessor::setVersionString(const char* v)
{
    if (!v || !VANTU_VERIFY(strncmp(v, "#version ", 9) == 0))
        return;
    uint32_t i = 0;
    for (; i < kMaxVersionStrLen && v[i] != 0 && v[i] != '\n'; ++i)
        s_versionString[i] = v[i];
    VANTU_ASSERT(!(i == kMaxVersionStrLen && v[i] != 0 && v[i] != '\n'));
    s_versionString[i++] = '\n';
    s_versionString[i] = 0;
    s_versionLength = i;
}

const char* OGLShaderPreprocessor::getVersionString()
{
    return s_versionString;
}

uint32_t OGLShaderPreprocessor::parseVersionNumber(const char* text)
{
    if (!text)
        return 0;
    if (strncmp(text, "#version", 8) == 0)
        text += 8;
    while (*text == ' ' || *text == '\t')
        ++text;
    uint32_t n = 0;
    // The bound on n stops after at most six digits, so a long digit run cannot overflow.
    for (; *text >= '0' && *text <= '9' && n < 100000; ++text)
        n = n * 10 + static_cast<uint32_t>(*text - '0');
    return n;
}

void OGLShaderPreprocessor::setShaderVersion(const char* version)
{
    if (!version)
        return;
    if (s_versionLength > 1)
        return; // the engine-wide line wins: a source has one version line only
    const int written = snprintf(m_versionBuffer, sizeof(m_versionBuffer), "#version %s\n", version);
    // A cut text would lose its closing newline, and a newline inside the version would smuggle a
    // second line into the version piece; both are refused.
    if (written <= 0 || static_cast<size_t>(written) >= sizeof(m_versionBuffer) || strchr(version, '\n'))
    {
        fail("the shader version '%.32s' is not a version text", version);
        return;
    }
    m_sourceStrings[0] = m_versionBuffer;
    m_sourceStringSizes[0] = written;
    // Directives are written with the bias in force at that moment, so this has to run before any
    // source is added.
    m_lineBias = biasFor(parseVersionNumber(version));
}

void OGLShaderPreprocessor::setSourceName(const char* path)
{
    m_mainHash = path ? StringHash::hashPath(path) : 0;
}

void OGLShaderPreprocessor::fail(const char* format, ...)
{
    // The first failure is kept because it is the cause; later ones would overwrite its message.
    if (m_failed)
        return;
    m_failed = true;
    va_list args;
    va_start(args, format);
    vsnprintf(m_error, sizeof(m_error), format, args);
    va_end(args);
    VANTU_ASSERT(false, "%s", m_error);
}

void OGLShaderPreprocessor::addDefine(const char* name, int32_t value)
{
    if (m_failed)
        return;
    if (!ShaderDescription::isIdentifier(name))
    {
        fail("the define '%.64s' is not a GLSL name", name ? name : "");
        return;
    }
    const uint32_t used = static_cast<uint32_t>(m_sourceStringSizes[1]);
    const int written = snprintf(m_defineBuffer + used, DEFINE_BUFF_SIZE - used, "#define %s %d\n", name, value);
    // The terminator needs a byte too, so the defines may take 4095 characters in all. A define
    // that was cut is removed again by putting the terminator back at its old place.
    if (written < 0 || used + static_cast<uint32_t>(written) >= DEFINE_BUFF_SIZE)
    {
        m_defineBuffer[used] = 0;
        VANTU_ASSERT(m_sourceStringSizes[1] + written <= static_cast<int32_t>(DEFINE_BUFF_SIZE));
        fail("the defines do not fit in %u bytes", DEFINE_BUFF_SIZE);
        return;
    }
    m_sourceStringSizes[1] += written;
}

// Stores the pointer, not a copy, so the text must stay alive and unchanged until the pieces have
// been used.
bool OGLShaderPreprocessor::addPiece(const char* text, size_t length)
{
    if (m_failed)
        return false;
    if (m_sourceStringCount >= kMaxSourceStrings || length > INT32_MAX)
    {
        fail("the source has more than %u pieces", kMaxSourceStrings);
        return false;
    }
    m_sourceStrings[m_sourceStringCount] = text;
    m_sourceStringSizes[m_sourceStringCount] = static_cast<int32_t>(length);
    ++m_sourceStringCount;
    return true;
}

bool OGLShaderPreprocessor::addLineDirective(uint32_t line, uint32_t fileIndex)
{
    if (m_failed)
        return false;
    const size_t room = static_cast<size_t>(m_lineBuffer + kLineBufferSize - m_lineCursor);
    const uint32_t writtenLine = line >= m_lineBias ? line - m_lineBias : 0;
    const int written = snprintf(m_lineCursor, room, "\n#line %u %u\n", writtenLine, fileIndex);
    if (written < 0 || static_cast<size_t>(written) >= room)
    {
        *m_lineCursor = 0;
        fail("the line directives do not fit in %u bytes", kLineBufferSize);
        return false;
    }
    const char* directive = m_lineCursor;
    // The cursor stops on the terminator and the next directive overwrites it. That is harmless
    // because a piece is delimited by its length.
    m_lineCursor += written;
    return addPiece(directive, static_cast<size_t>(written));
}

bool OGLShaderPreprocessor::addSegment(const char* begin, const char* end, uint32_t line, uint32_t fileIndex)
{
    // An empty run, as between two adjacent include lines, gets neither a directive nor a piece.
    if (begin >= end)
        return !m_failed;
    return addLineDirective(line, fileIndex) && addPiece(begin, static_cast<size_t>(end - begin));
}

const char* OGLShaderPreprocessor::skipBom(const char* begin, const char* end)
{
    if (end - begin >= 3 && memcmp(begin, kUtf8Bom, 3) == 0)
        return begin + 3;
    return begin;
}

void OGLShaderPreprocessor::addSourceFile(const char* text)
{
    addSourceFile(text, text ? strlen(text) : 0);
}

void OGLShaderPreprocessor::addSourceFile(const char* text, size_t length)
{
    if (!VANTU_VERIFY(text != nullptr) || m_failed)
        return;
    // The byte order mark would otherwise land in the middle of the assembled source, where GLSL
    // does not accept it.
    const char* begin = skipBom(text, text + length);
    m_stackSize = 0;
    // The main file opens the include chain, so an include of it further down is found as a cycle.
    // Its own index is the current file count, 0 when nothing was included before.
    m_stack[m_stackSize++] = m_mainHash;
    if (processText(begin, text + length, m_fileCount, 1, 0))
        addPiece(kNewline, 1);
    m_stackSize = 0;
}

void OGLShaderPreprocessor::addSource(const char* text, uint32_t length, uint32_t line)
{
    if (!VANTU_VERIFY(text != nullptr) || m_failed)
        return;
    if (line != 0 && !addLineDirective(line, m_fileCount))
        return;
    addPiece(text, length != 0 ? length : strlen(text));
}

bool OGLShaderPreprocessor::isIncludeLine(const char* begin, const char* end)
{
    const char* keyword = findIn(begin, end, kIncludeKeyword, kIncludeKeywordLength);
    if (!keyword)
        return false;
    // A "//" before the keyword makes it a comment; one after it, or a block comment, does not.
    return findIn(begin, keyword, "//", 2) == nullptr;
}

bool OGLShaderPreprocessor::processText(const char* begin, const char* end, uint32_t fileIndex, uint32_t startLine,
                                        uint32_t depth)
{
    const char* segmentStart = begin;
    uint32_t segmentLine = startLine;
    uint32_t line = startLine;
    // Lines are scanned in place: no line length limit, and line numbers stay exact.
    for (const char* p = begin; p < end;)
    {
        const char* newline = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = newline ? newline + 1 : end;
        if (isIncludeLine(p, next))
        {
            if (m_fileCount >= kMaxFiles)
            {
                fail("more than %u include files", kMaxFiles);
                return false;
            }
            // The run before the include must be added first, because processInclude appends the
            // included text straight away and the pieces are compiled in list order.
            if (!addSegment(segmentStart, p, segmentLine, fileIndex))
                return false;
            if (!processInclude(p, next, depth))
                return false;
            segmentStart = next;
            segmentLine = line + 1;
        }
        ++line;
        p = next;
    }
    if (!addSegment(segmentStart, end, segmentLine, fileIndex))
        return false;
    // A last line without a newline is closed here so that it cannot merge with whatever is
    // appended next.
    if (segmentStart < end && end[-1] != '\n')
        return addPiece(kNewline, 1);
    return !m_failed;
}

// Accepts <name> and "name", with the closing character matching the opening one on the same line.
// The caller has already found the keyword in this line, so the search here succeeds. Backslashes
// become "/" so that both spellings lead to one path.
bool OGLShaderPreprocessor::extractIncludeName(const char* lineBegin, const char* lineEnd, char* out)
{
    const char* keyword = findIn(lineBegin, lineEnd, kIncludeKeyword, kIncludeKeywordLength);
    const char* p = keyword + kIncludeKeywordLength;
    while (p < lineEnd && *p != '<' && *p != '"')
        ++p;
    if (p >= lineEnd)
    {
        VANTU_ASSERT(false, "#include without a name");
        return false;
    }
    const char closer = *p == '<' ? '>' : '"';
    const char* nameBegin = ++p;
    while (p < lineEnd && *p != closer && *p != '\n')
        ++p;
    const size_t length = static_cast<size_t>(p - nameBegin);
    if (p >= lineEnd || *p != closer || length == 0 || length >= kMaxFileNameLength)
    {
        VANTU_ASSERT(false, "#include name unterminated, empty or longer than %u characters", kMaxFileNameLength - 1);
        return false;
    }
    for (size_t i = 0; i < length; ++i)
        out[i] = nameBegin[i] == '\\' ? '/' : nameBegin[i];
    out[length] = 0;
    return true;
}

bool OGLShaderPreprocessor::processInclude(const char* lineBegin, const char* lineEnd, uint32_t depth)
{
    char name[kMaxFileNameLength];
    if (!extractIncludeName(lineBegin, lineEnd, name))
        return true; // the line is dropped

    // Names are data and are resolved below the data folder only.
    const bool absolute = name[0] == '/';
    bool parent = false;
    for (const char* c = name; *c;)
    {
        const char* slash = strchr(c, '/');
        const size_t partLength = slash ? static_cast<size_t>(slash - c) : strlen(c);
        // Whole path parts are compared: "a/../b" is refused while "a..b/c" passes.
        if (partLength == 2 && c[0] == '.' && c[1] == '.')
            parent = true;
        c += partLength + (slash ? 1 : 0);
    }
    if (absolute || parent)
    {
        VANTU_ASSERT(false, "#include '%s' leaves the data folder", name);
        return true;
    }

    const uint32_t hash = StringHash::hashPath(name);
    // This test must come before the one for files included already. A file still being processed
    // is in both lists, and the later test would drop the line quietly instead of failing on the
    // cycle.
    for (uint32_t i = 0; i < m_stackSize; ++i)
    {
        if (m_stack[i] == hash)
        {
            fail("include cycle through '%s'", name);
            return false;
        }
    }
    for (uint32_t i = 0; i < m_fileCount; ++i)
    {
        if (m_fileNameHashes[i].getValue() == hash)
            return true; // included once already
    }

    FileMgr* mgr = FileMgr::getSingleton();
    if (!mgr)
    {
        VANTU_ASSERT(false, "no file manager to resolve '%s'", name);
        return true;
    }
    const std::string fullPath = mgr->getFullPath(name);
    uint32_t size = 0;
    uint8_t* content = mgr->loadFile(fullPath, &size);
    if (!content)
    {
        // Each shader that includes the file reads it again: its failure is said once, until the
        // file changes.
        if (mgr->claimLoadFailureReport(fullPath))
            VANTU_ASSERT(false, "Failed to load include '%s': %s", name, mgr->loadFailureReason(fullPath).c_str());
        return true;
    }
    mgr->forgetLoadFailure(fullPath);

    const uint32_t index = m_fileCount;
    m_fileContents[index] = reinterpret_cast<char*>(content);
    m_fileNameHashes[index] = StringHash(hash);
    memcpy(m_fileNames[index], name, strlen(name) + 1);
    // Counted before the nested run, so that deeper includes take the next slots and releaseFiles
    // frees this content even when the nested run fails. The first include thus gets file index 1,
    // as 0 belongs to the main source.
    ++m_fileCount;

    m_stack[m_stackSize++] = hash;
    const char* text = reinterpret_cast<const char*>(content);
    const bool ok = processText(skipBom(text, text + size), text + size, m_fileCount, 1, depth + 1);
    // Leaving the file takes it off the chain; a sibling may then include it again and is skipped
    // as a repeat, not treated as a cycle.
    --m_stackSize;
    return ok;
}

size_t OGLShaderPreprocessor::getTotalLength() const
{
    size_t total = 0;
    for (uint32_t i = 0; i < m_sourceStringCount; ++i)
        total += static_cast<size_t>(m_sourceStringSizes[i]);
    return total;
}

const char* OGLShaderPreprocessor::getFileName(uint32_t i) const
{
    if (!VANTU_VERIFY(i < m_fileCount))
        return "";
    return m_fileNames[i];
}

void OGLShaderPreprocessor::writeToFile(const char* path) const
{
    FileMgr* mgr = FileMgr::getSingleton();
    if (!VANTU_VERIFY(mgr != nullptr) || !path)
        return;
    std::unique_ptr<File> file(mgr->createDataFile(path));
    const bool opened = file && file->openForWrite(FA_WRITE);
    VANTU_ASSERT(opened);
    if (!opened)
        return;
    // Pieces are written by length, since most are slices without a terminator of their own.
    for (uint32_t i = 0; i < m_sourceStringCount; ++i)
        file->writeData(m_sourceStrings[i], static_cast<uint32_t>(m_sourceStringSizes[i]));
    file->writeCString("\n\nDependencies:\n-------------\n");
    for (uint32_t i = 0; i < m_fileCount; ++i)
    {
        file->writeCString(m_fileNames[i]);
        file->writeCString("\n");
    }
    file->close();
}

void OGLShaderPreprocessor::releaseFiles()
{
    FileMgr* mgr = FileMgr::getSingleton();
    for (uint32_t i = 0; i < m_fileCount; ++i)
    {
        if (mgr)
            mgr->freeFileData(m_fileContents[i]);
        m_fileContents[i] = nullptr;
    }
    // With the count back at 0 a second call, such as the destructor's after an explicit release,
    // has nothing left to free.
    m_fileCount = 0;
}

} // namespace Vantu
