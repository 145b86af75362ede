#pragma once
// The big-file databases: packed data files looked up by path before the disk is read.

#include <cstdint>

namespace Vantu {

class BigFileMgr
{
public:
    static BigFileMgr* getSingleton();

    // Whether a mounted database holds the path; false at once when nothing is mounted.
    bool hasFile(const char* path) const;
    // The whole content of a held path (size + 1 bytes, the last one 0) from the engine heap,
    // freed through the file manager's freeFileData; null when no mounted database holds it.
    uint8_t* loadFile(const char* path, uint32_t* size);

private:
    BigFileMgr() = default;
};

} // namespace Vantu
