/*
 * Reads and writes one disk file through a C stream that open or openForWrite creates and close
 * ends. Reading, writing and seeking keep m_position in step with the stream. Once isLoaded()
 * holds, the size comes straight from m_size, and read and seek go to the base class instead of
 * the stream.
 */
#include "engine_win32/1-files/WinFile.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-memory/Memory.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>

namespace Vantu {

namespace {

constexpr size_t kLargeStreamBuffer = 0x100000;

} // namespace

WinFile::WinFile(const std::string& path, bool resolve)
    : File(path, resolve), m_stream(nullptr), m_streamBuffer(nullptr)
{
}

WinFile::~WinFile()
{
    // The result of this close is lost, so a writer that must know whether its data got out has to
    // call close itself.
    if (m_stream)
        close();
}

bool WinFile::measureStream()
{
    struct stat st;
    if (fstat(fileno(m_stream), &st) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Positions are 32-bit: a larger file is read up to 4 GiB.
    VANTU_ASSERT(size <= UINT32_MAX, "%s is larger than 4 GiB", m_fullPath.c_str());
    // A 5 GiB file, for example, gets the size 4294967295 instead of the wrapped value 1 GiB that
    // a plain cast would give.
    m_size = size <= UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
    return true;
}

int32_t WinFile::open(bool largeBuffer)
{
    const uint8_t* content = m_content;
    FILE* fileDescriptor = m_stream;
    VANTU_ASSERT(content == 0);
    VANTU_ASSERT(fileDescriptor == 0);
    if (m_stream)
        return -1;
    m_access = FA_READ;
    m_stream = plat::openStream(m_fullPath, "rb");
    // errno is read straight after the attempt, and -1 stands in when it is zero, so that a failed
    // open cannot be returned as 0, which means success.
    const int ret = m_stream ? 0 : (errno != 0 ? errno : -1);
    VANTU_ASSERT(ret == 0);
    if (!m_stream)
    {
        m_size = 0;
        m_position = 0;
        return ret;
    }
    printf("WinFile::open : ... %s  \n", m_fullPath.c_str());
    if (largeBuffer)
    {
        // setvbuf has to come before the first operation on the stream, hence before the size is
        // measured. If the allocation fails, the stream simply keeps its default buffer. The
        // memory must outlive the stream, so close frees it.
        m_streamBuffer = static_cast<uint8_t*>(sysMalloc(kLargeStreamBuffer, __FILE__, __LINE__));
        if (m_streamBuffer)
            setvbuf(m_stream, reinterpret_cast<char*>(m_streamBuffer), _IOFBF, kLargeStreamBuffer);
    }
    measureStream();
    m_position = 0;
    // The result of the rewind is the result of the open: 0, or -1 if the stream cannot be
    // positioned.
    return fseeko(m_stream, 0, SEEK_SET);
}

bool WinFile::openForWrite(int32_t access)
{
    FileMgr* mgr = FileMgr::getSingleton();
    if (mgr)
        VANTU_ASSERT(FileMgr::getSingleton()->isCurrentThreadAllowed());
    const uint8_t* content = m_content;
    FILE* fileDescriptor = m_stream;
    VANTU_ASSERT(content == 0);
    VANTU_ASSERT(fileDescriptor == 0);
    if (m_stream)
        return false;
    m_access = access;
    const char* mode = "rb";
    if (access == FA_WRITE || access == FA_APPEND)
    {
        if (mgr)
            mgr->createDirectories(m_fullPath.c_str());
        // Writing empties an existing file, appending keeps its content. Any other access value
        // stays with "rb" and opens for reading, and only then is the size measured below.
        mode = access == FA_WRITE ? "wb" : "ab";
    }
    m_stream = plat::openStream(m_fullPath, mode);
    if (!m_stream)
        return false;
    if (access == FA_WRITE || access == FA_APPEND)
        m_size = 0;
    else
        measureStream();
    // Reading starts at the beginning.
    fseeko(m_stream, 0, SEEK_SET);
    m_position = 0;
    return true;
}

uint32_t WinFile::getSize()
{
    if (isLoaded())
        return m_size;
    // A size not yet known is taken by opening the file briefly. It goes through m_stream because
    // measureStream looks there, and the member is cleared again so that the file still counts as
    // closed. A later call returns the stored size, but an empty file is opened again each time,
    // as its 0 looks like unknown.
    if (!m_stream && m_size == 0)
    {
        FILE* fileDescriptor = plat::openStream(m_fullPath, "rb");
        const int ret = fileDescriptor ? 0 : -1;
        VANTU_ASSERT(ret == 0);
        VANTU_ASSERT(fileDescriptor);
        if (!fileDescriptor)
            return 0;
        m_stream = fileDescriptor;
        measureStream();
        fclose(m_stream);
        m_stream = nullptr;
    }
    return m_size;
}

uint32_t WinFile::read(uint8_t* out, uint32_t count)
{
    if (isLoaded())
        return File::read(out, count);
    FILE* fileDescriptor = m_stream;
    VANTU_ASSERT(fileDescriptor != 0);
    if (!m_stream)
        return 0;
    // Near the end fewer bytes come back than asked for: with 30 left, a request for 100 returns
    // 30 and moves m_position by 30.
    const size_t n = fread(out, 1, count, m_stream);
    VANTU_ASSERT(ferror(fileDescriptor) == 0);
    m_position += static_cast<uint32_t>(n);
    return static_cast<uint32_t>(n);
}

int32_t WinFile::write(const uint8_t* data, uint32_t count)
{
    FILE* fileDescriptor = m_stream;
    const size_t n = m_stream ? fwrite(data, 1, count, m_stream) : 0;
    // A partial write counts as a failure, although the bytes that were accepted still move the
    // position below.
    const bool ok = m_stream && ferror(m_stream) == 0 && n == count;
    if (!m_stream || ferror(m_stream) != 0)
        VANTU_ASSERT(fileDescriptor && ferror(fileDescriptor) == 0);
    // The position follows what really went out.
    m_position += static_cast<uint32_t>(n);
    return ok ? 0 : -1;
}

void WinFile::seek(uint32_t offset)
{
    if (isLoaded())
    {
        File::seek(offset);
        return;
    }
    FILE* fileDescriptor = m_stream;
    VANTU_ASSERT(fileDescriptor != 0);
    if (!m_stream)
        return;
    const int64_t fileOffset = offset;
    const int64_t fileSize = m_size;
    // An offset equal to the size is allowed: it is the end of the file, where the next read gives
    // 0 bytes.
    VANTU_ASSERT(fileOffset >= 0 && fileOffset <= fileSize);
    fseeko(m_stream, static_cast<off_t>(offset), SEEK_SET);
    // The position is taken back from the stream rather than from the request, so a failed seek
    // does not leave the two apart. If even that query fails, the old value stays.
    const off_t position = ftello(m_stream);
    m_position = position >= 0 ? static_cast<uint32_t>(position) : m_position;
}

bool WinFile::flush()
{
    // Without a stream there is nothing to write out, which counts as success.
    return !m_stream || fflush(m_stream) == 0;
}

bool WinFile::close()
{
    bool ok = true;
    if (m_stream)
    {
        // Buffered data reaches the disk here; a full disk shows up as a failed close.
        ok = ferror(m_stream) == 0;
        // fclose stands before the && so that the stream is closed even when an earlier error has
        // already made the result false.
        ok = fclose(m_stream) == 0 && ok;
        m_stream = nullptr;
    }
    // The buffer goes after the stream, because fclose may still write out data held in it.
    if (m_streamBuffer)
    {
        sysFree(m_streamBuffer, __FILE__, __LINE__);
        m_streamBuffer = nullptr;
    }
    return ok;
}

} // namespace Vantu
