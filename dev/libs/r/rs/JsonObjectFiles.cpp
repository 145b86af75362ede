#include "rs/JsonObjectFiles.h"

#include "engine_cpp/1-files/BigFileMgr.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "platform/FileSystem.h"
#include "rs/FileUtils.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace rs {

namespace {

bool hasControlCharacter(const char* text)
{
    for (const char* p = text; *p; ++p)
    {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return true;
    }
    return false;
}

// One path part: not empty, not "." or "..", no separator of either kind.
bool isSafePart(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." && part.find('\\') == std::string::npos &&
           part.find('/') == std::string::npos;
}

void refuse(const char* what, const char* directory, const char* fileName)
{
    ::traceError(("JSON object file refused (" + std::string(what) + "): " + std::string(directory ? directory : "") +
                  "/" + std::string(fileName ? fileName : ""))
                     .c_str());
}

bool checkNames(const char* directory, const char* fileName)
{
    if (!isSafeRelativeDirectory(directory) || !isSafeFileName(fileName))
    {
        refuse("unsafe name", directory, fileName);
        return false;
    }
    return true;
}

std::string relativePath(const char* directory, const char* fileName)
{
    return std::string(directory) + "/" + fileName;
}

// A cached copy of the old file would be served to the next load of what was just saved.
void refreshCachedCopy(const std::string& path, const std::string& text)
{
    if (!fileCache.contains(path.c_str()))
        return;
    DataBuffer fresh;
    fresh.data = static_cast<uint8_t*>(std::malloc(text.size() + 1));
    if (!fresh.data)
        return;
    std::memcpy(fresh.data, text.data(), text.size());
    fresh.data[text.size()] = 0;
    fresh.size = int64_t(text.size());
    fileCache.insert(path.c_str(), fresh);
}

// The size of the file the file manager would load for a path relative to the data folder (from
// a mounted big file when one holds it); 0 when there is nothing to measure.
uint64_t sizeOnDisk(const std::string& path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files)
        return 0;
    const std::string full = files->getFullPath(path);
    if (Vantu::BigFileMgr* big = Vantu::BigFileMgr::getSingleton())
    {
        if (const Vantu::BigFileMgr::Entry* entry = big->findFile(full.c_str()))
            return entry->m_size;
    }
    plat::FileInfo info;
    return plat::getFileInfo(full, info) && info.isRegular ? info.size : 0;
}

} // namespace

bool isSafeRelativeDirectory(const char* directory)
{
    if (!directory || !*directory || directory[0] == '/' || hasControlCharacter(directory))
        return false;
    std::string part;
    for (const char* p = directory;; ++p)
    {
        if (*p == '/' || *p == '\0')
        {
            // "a//b" and a trailing "/" are harmless; "." and ".." are not.
            if (!part.empty() && !isSafePart(part))
                return false;
            part.clear();
            if (*p == '\0')
                return true;
            continue;
        }
        part += *p;
    }
}

bool isSafeFileName(const char* fileName)
{
    return fileName && !hasControlCharacter(fileName) && isSafePart(fileName);
}

bool loadJsonObject(const JsonVisit& visit, const char* directory, const char* fileName, const char* key)
{
    if (!checkNames(directory, fileName))
        return false;
    const std::string path = relativePath(directory, fileName);
    // Measured before it is read: a file above the bound is neither read nor kept by the cache.
    // The cache serves its own copy only while it is on.
    const DataBuffer* cached = fileCache.enabled ? fileCache.find(path.c_str()) : nullptr;
    const uint64_t size = cached ? uint64_t(std::max<int64_t>(cached->size, 0)) : sizeOnDisk(path);
    if (size > kMaxJsonObjectFileBytes)
    {
        refuse("too large", directory, fileName);
        return false;
    }
    const CachedFile file = fileCache.get(path.c_str());
    if (!file || file.size() == 0)
    {
        // A missing file is an ordinary answer (nothing saved yet); what stands in a file's place
        // is named.
        Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
        if (const std::string why = files ? files->loadRefusal(files->getFullPath(path)) : std::string(); !why.empty())
            refuse(why.c_str(), directory, fileName);
        return false;
    }
    // It may have grown since it was measured.
    if (file.size() > kMaxJsonObjectFileBytes)
    {
        refuse("too large", directory, fileName);
        return false;
    }
    const char* text = reinterpret_cast<const char*>(file.data());
    Vantu::JsonDocument document;
    std::string error;
    if (!Vantu::parseJson(document, text, strnlen(text, size_t(file.size())), &error))
    {
        ::traceError(("JSON object file " + path + " does not parse: " + error).c_str());
        return false;
    }
    if (!document.IsObject())
    {
        ::traceError(("JSON object file " + path + " is not an object").c_str());
        return false;
    }
    Vantu::JReader reader(document);
    if (key && !reader.hasMember(key, Vantu::JsonKind::Object))
    {
        ::traceError(("JSON object file " + path + " has no object \"" + key + "\"").c_str());
        return false;
    }
    reader.beginObject(key);
    visit(reader);
    reader.endObject(key, false);
    return true;
}

bool saveJsonObject(const JsonVisit& visit, const char* directory, const char* fileName, const char* key)
{
    if (!checkNames(directory, fileName))
        return false;
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files)
        return false;
    Vantu::JWriter writer;
    writer.beginObject(key);
    visit(writer);
    writer.endObject(key, false);
    std::string text;
    if (!writer.toString(text, true))
    {
        ::traceError(("JSON object file " + relativePath(directory, fileName) + " could not be rendered").c_str());
        return false;
    }
    // One data folder for reading and writing: the file manager's.
    const std::string folder = files->getFullPath(directory);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = relativePath(directory, fileName);
    if (ec || !writeFile(files->getFullPath(path), text))
    {
        ::traceError(("Error cannot create file! " + std::string(fileName)).c_str());
        return false;
    }
    refreshCachedCopy(path, text);
    return true;
}

} // namespace rs
