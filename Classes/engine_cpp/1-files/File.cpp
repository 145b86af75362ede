#include "engine_cpp/1-files/File.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-math/Random.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_win32/1-threads/WinThread.h"

#include <algorithm>

namespace Vantu {

File::File(const std::string& path, bool resolve)
    : m_fullPath(), m_content(nullptr), m_size(0), m_position(0), m_access(0)
{
    // A file without a path (a memory file) keeps the id of a path-less resource.
    if (!path.empty())
        setPath(path.c_str());
    FileMgr* mgr = FileMgr::getSingleton();
    m_fullPath = (resolve && mgr) ? mgr->getFullPath(path) : path;
}

File::~File()
{
    if (isLoaded())
        File::unload();
}

void File::load()
{
    FileMgr* mgr = FileMgr::getSingleton();
    m_content = mgr ? mgr->loadFile(m_fullPath, &m_size) : nullptr;
    m_position = 0;
    if (!m_content)
        setStatus(RELEASED);
}

void File::unload()
{
    if (!m_content)
        return;
    if (FileMgr* mgr = FileMgr::getSingleton())
        mgr->freeFileData(m_content);
    else
        MemoryMgr::getGlobalHeap()->free(m_content, __FILE__, __LINE__); // loads come from the engine heap
    m_content = nullptr;
}

uint32_t File::read(uint8_t* out, uint32_t count)
{
    VANTU_ASSERT(m_content);
    if (!m_content)
        return 0;
    const uint32_t n = m_position >= m_size ? 0 : std::min(count, m_size - m_position);
    memcpy(out, m_content + m_position, n);
    m_position += n;
    return n;
}

void File::seek(uint32_t offset)
{
    const int64_t fileOffset = offset;
    const int64_t fileSize = m_size;
    VANTU_ASSERT(fileOffset >= 0 && fileOffset <= fileSize);
    // Stopping at the end keeps every later read inside the content.
    m_position = std::min(offset, m_size);
}

bool File::exists()
{
    if (isLoaded())
        return true;
    FileMgr* mgr = FileMgr::getSingleton();
    return mgr && mgr->exists(m_fullPath);
}

bool File::readBytesChecked(uint8_t* out, uint32_t count)
{
    const uint32_t left = remaining();
    if (left < count)
    {
        if (m_content)
            m_position = m_size;
        else
            seek(getSize());
        return false;
    }
    if (m_content)
    {
        // Loaded: no virtual call per value.
        memcpy(out, m_content + m_position, count);
        m_position += count;
        return true;
    }
    return read(out, count) == count;
}

void File::readStdString(std::string& out)
{
    uint32_t length = 0;
    if (remaining() < sizeof(length))
    {
        readValue(length);
        out.clear();
        return;
    }
    readValue(length);
    const uint32_t bytesLeft = remaining();
    VANTU_ASSERT(length <= bytesLeft, "A text of %u bytes is longer than the %u bytes left in %s", length, bytesLeft,
                 m_fullPath.c_str());
    if (length > bytesLeft)
    {
        readBytesChecked(nullptr, length);
        out.clear();
        return;
    }
    out.resize(length);
    if (length > 0 && !readBytesChecked(reinterpret_cast<uint8_t*>(out.data()), length))
        out.clear();
}

void File::writeStdString(const std::string& text)
{
    writeU32(static_cast<uint32_t>(text.size()));
    write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

void File::serializeBool(bool& value)
{
    if (isReadMode())
    {
        uint8_t condVal = value ? 1 : 0;
        readValue(condVal);
        VANTU_ASSERT(condVal == 0 || condVal == 1);
        value = condVal != 0;
    }
    else
    {
        const uint8_t condVal = value ? 1 : 0;
        writeValue(condVal);
    }
}

std::string File::readCString(uint32_t maxLength)
{
    std::string text;
    while (getPosition() < getSize())
    {
        const char c = readChar();
        if (c == 0)
            break;
        text += c;
        if (maxLength != 0 && text.size() >= maxLength)
            break;
    }
    return text;
}

uint8_t File::readByteUnchecked()
{
    VANTU_ASSERT(m_content && m_position < m_size);
    if (!m_content || m_position >= m_size)
    {
        m_position = m_size;
        return 0;
    }
    return m_content[m_position++];
}

uint32_t File::readU32BigEndian()
{
    VANTU_ASSERT(m_content && m_position + 4 <= m_size);
    if (!m_content || m_position >= m_size || m_size - m_position < 4)
    {
        m_position = m_size;
        return 0;
    }
    const uint8_t* p = m_content + m_position;
    m_position += 4;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

FileReader::FileReader(File* file) : m_file(file), m_offset(0), m_size(0)
{
    VANTU_ASSERT(file != 0);
    if (file && file->getContent())
        m_size = file->getSize();
}

uint32_t FileReader::readBytes(void* out, uint32_t count)
{
    const uint32_t n = m_offset >= m_size ? 0 : std::min(count, m_size - m_offset);
    if (n > 0)
        memcpy(out, m_file->getContent() + m_offset, n);
    m_offset += n;
    return n;
}

void FileReader::readStdString(std::string& out)
{
    out.clear();
    uint32_t length = 0;
    if (read(length) != sizeof(length) || length == 0)
        return;
    const uint32_t bytesLeft = m_size - m_offset;
    VANTU_ASSERT(length <= bytesLeft, "A text of %u bytes is longer than the %u bytes left", length, bytesLeft);
    if (length > bytesLeft)
    {
        m_offset = m_size;
        return;
    }
    out.resize(length);
    readBytes(out.data(), length);
}

uint32_t FileReader::skip(uint32_t sizeToSkip)
{
    VANTU_ASSERT(m_offset + sizeToSkip <= m_size);
    const uint32_t n = m_offset >= m_size ? 0 : std::min(sizeToSkip, m_size - m_offset);
    m_offset += n;
    return n;
}

void onThreadStart(const char* threadName)
{
    if (Profiler* profiler = Profiler::getSingleton())
        profiler->registerThread(threadName);
    Random::getThreadRandom().setSeed(static_cast<int32_t>(getCurrentThreadId()));
}

void onThreadExit()
{
    if (Profiler* profiler = Profiler::getSingleton())
        profiler->unregisterThread();
}

} // namespace Vantu
