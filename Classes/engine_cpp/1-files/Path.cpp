/*
 * Keeps a path as one text with forward slashes plus the offset where its file name begins, and
 * cuts the folder part and the file name out of that text on request. The getters trust the
 * offset, so whatever changes the folder or the name must leave text and offset in step. Changing
 * one part rebuilds the text from the new part and the current other one. The static functions
 * split and convert plain texts, keep no state and need a non-null pointer.
 */
#include "engine_cpp/1-files/Path.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace Vantu {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The first character of text that is in set, or null.
const char* StrChrAny(const char* text, const char* set)
{
    return strpbrk(text, set);
}

} // namespace

Path::ClassDesc Path::s_classDesc;

void Path::reflect(ReflectiveFunctor& functor)
{
    std::string file;
    std::string directory;
    if (!functor.isReading())
    {
        file = getFileName();
        directory = getDirectory();
    }
    functor.reflect(file, "file");
    functor.reflect(directory, "directory");
    if (functor.isReading())
    {
        setFileName(file);
        setDirectory(directory);
    }
}

// The offset has to be 0 before the first setter runs, because that setter cuts the old folder
// part out of the still empty text. Folder "a\b" and name "c.txt" end as "a/b/c.txt" with offset
// 4.
Path::Path(const std::string& directory, const std::string& fileName) : m_fileNameOffset(0)
{
    setFileName(fileName);
    setDirectory(directory);
}

void Path::set(const std::string& path)
{
    m_path = path;
    normalizeSlashes(m_path);
    const size_t slash = m_path.rfind('/');
    m_fileNameOffset = slash == std::string::npos ? 0 : static_cast<uint32_t>(slash + 1);
}

int32_t Path::set(const char* path)
{
    set(std::string(path ? path : ""));
    // Offset 0 can only mean that no slash was found: even "/x" has offset 1.
    return m_fileNameOffset == 0 ? -1 : static_cast<int32_t>(m_fileNameOffset);
}

int32_t Path::set(const char* first, const char* last)
{
    set(std::string(first, last));
    return m_fileNameOffset == 0 ? -1 : static_cast<int32_t>(m_fileNameOffset);
}

size_t Path::findLastDotInFileName() const
{
    const size_t dot = m_path.rfind('.');
    // A dot in front of the offset belongs to a folder: in "a.b/c" the dot is at 1 and the name
    // starts at 4, so the name has no extension.
    if (dot == std::string::npos || dot < m_fileNameOffset)
        return std::string::npos;
    return dot;
}

std::string Path::getBaseName() const
{
    const size_t dot = findLastDotInFileName();
    if (dot == std::string::npos)
        return getFileName();
    return m_path.substr(m_fileNameOffset, dot - m_fileNameOffset);
}

// "name." and "name" both give an empty text here; findFileExtension tells them apart, as it
// points at the dot itself.
std::string Path::getExtension() const
{
    const size_t dot = findLastDotInFileName();
    if (dot == std::string::npos)
        return std::string();
    return m_path.substr(dot + 1);
}

// The pointer leads into m_path and is valid only until the path is changed.
const char* Path::findFileExtension() const
{
    const size_t dot = findLastDotInFileName();
    return m_path.c_str() + (dot == std::string::npos ? m_path.size() : dot);
}

void Path::replaceExtension(const std::string& extension)
{
    // Without a file name nothing is done, otherwise "dir/" would turn into "dir/.txt".
    if (m_fileNameOffset >= m_path.size())
        return;
    const size_t dot = findLastDotInFileName();
    if (dot != std::string::npos)
        m_path.resize(dot);
    // The extension is passed without its dot. "b.tar.gz" with "zip" becomes "b.tar.zip", and an
    // empty extension only strips the old one.
    if (!extension.empty())
        appendExtension(extension);
}

void Path::appendExtension(const std::string& extension)
{
    m_path += '.';
    m_path += extension;
}

// A plain name leaves the offset alone, since the folder part in front keeps its length. Folder
// "d/" with name "x/y" goes through set instead: the text is "d/x/y" and the offset moves from 2
// to 4.
void Path::storeFileName(const std::string& fileName)
{
    if (fileName.find_first_of("/\\") != std::string::npos)
    {
        // Stored as a path, so the file-name part stays the text after the last separator.
        set(getDirectory() + fileName);
        return;
    }
    m_path = getDirectory() + fileName;
}

void Path::setFileName(const std::string& fileName)
{
    VANTU_ASSERT(fileName.find_first_of("/\\") == std::string::npos);
    storeFileName(fileName);
}

void Path::setFileName(const char* fileName)
{
    // Null counts as an empty name and must be replaced before the search below reads it.
    if (!fileName)
        fileName = "";
    VANTU_ASSERT(StrChrAny(fileName, "/\\") == 0);
    storeFileName(fileName);
}

void Path::setDirectory(const std::string& directory)
{
    // Copied out first, because both the offset and the text it is cut from are overwritten below.
    const std::string fileName = getFileName();
    std::string dir = directory;
    normalizeSlashes(dir);
    // The empty test also guards back(). An empty folder gives offset 0 and no slash, so the path
    // stays relative.
    if (dir.empty() || dir.back() == '/')
    {
        m_fileNameOffset = static_cast<uint32_t>(dir.size());
        m_path = dir + fileName;
    }
    else
    {
        m_fileNameOffset = static_cast<uint32_t>(dir.size() + 1);
        m_path = dir + "/" + fileName;
    }
}

std::string Path::getFullPath() const
{
    if (m_path.empty())
        return std::string();
    return plat::absolutePath(m_path);
}

const char* Path::findFileName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
    {
        if (isSeparator(*p))
            name = p + 1;
    }
    // A path ending in a separator gives a pointer to its terminating zero, an empty name.
    return name;
}

char* Path::findFileName(char* path)
{
    return const_cast<char*>(findFileName(static_cast<const char*>(path)));
}

uint32_t Path::getFileNameOffset(const char* path)
{
    return static_cast<uint32_t>(findFileName(path) - path);
}

// Cuts at the first dot, unlike the member functions, which use the last: "a/b.tar.gz" gives
// ".tar.gz" here, so removeExtension leaves "a/b".
const char* Path::findExtension(const char* path)
{
    const char* name = findFileName(path);
    const char* dot = strchr(name, '.');
    return dot ? dot : name + strlen(name);
}

char* Path::findExtension(char* path)
{
    return const_cast<char*>(findExtension(static_cast<const char*>(path)));
}

void Path::removeExtension(char* path)
{
    *findExtension(path) = 0;
}

void Path::removeExtension(std::string& path)
{
    path.resize(static_cast<size_t>(findExtension(path.c_str()) - path.c_str()));
}

void Path::normalizeSlashesCStr(char* path)
{
    for (; *path; ++path)
    {
        if (*path == '\\')
            *path = '/';
    }
}

void Path::toBackslashes(char* path)
{
    for (; *path; ++path)
    {
        if (*path == '/')
            *path = '\\';
    }
}

// The length does not change, so offsets into the text stay valid.
void Path::normalizeSlashes(std::string& path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
}

} // namespace Vantu
