#pragma once
// Saved data on disk: the save root below the user's Documents folder, one folder per
// container. Saves are replaced whole (a temporary file renamed over the old one), so a failed
// write leaves the previous save as it was. Names that would reach outside the save root are
// refused.

#include "engine_cpp/1-files/PersistentMgr.h"

#include <string>

namespace Vantu {

class WinPersistentMgr : public PersistentMgr
{
public:
    WinPersistentMgr();
    ~WinPersistentMgr() override;

    void init() override;
    void deleteSave(const char* container) override;
    void openSave(const char* container, int32_t mode, uint32_t flags) override;
    void closeSave() override { m_saveOpen = false; }
    int32_t readData(const char* name, uint8_t** data, uint32_t* size, uint32_t flags) override;
    int32_t writeData(const char* name, const uint8_t* data, int32_t size, uint32_t flags) override;
    void freeBuffer(void* data) override;
    void setSaveRoot(const char16_t* subFolder) override;

    // The save root becomes the text itself.
    void setSaveRootPath(const char16_t* path);
    // Takes effect in init: each running instance gets a numbered folder of its own.
    void setUseInstanceFolders(bool use) { m_useInstanceFolders = use; }

    // UTF-8, "/" separators, ending with "/" once set; empty when it could not be found.
    const std::string& getSaveRoot() const { return m_saveRoot; }
    bool hasSaveRoot() const { return m_hasSaveRoot; }
    int32_t getInstanceIndex() const { return m_instanceIndex; }

protected:
    // init with the application's name (null when there is no application).
    void initWithApplicationName(const char* applicationName);

private:
    // The path of a file of the open container, or false when the names would leave the
    // save root (logged).
    bool buildFilePath(const char* name, std::string& out) const;
    void selectInstanceFolder();

    std::string m_saveRoot;
    std::string m_container;
    bool m_saveOpen;
    bool m_useInstanceFolders;
    int32_t m_instanceIndex;
    bool m_hasSaveRoot;
    int m_lockFd;
};

} // namespace Vantu
