#pragma once
// A path text that always uses "/" and knows where its file name starts, and the same
// splitting on plain texts.

#include "highlevel_cpp/1-reflect/Reflective.h"

#include <cstdint>
#include <string>

namespace Vantu {

class Path : public Reflective
{
public:
    class ClassDesc : public Reflective::ClassDescTemplate<Path>
    {
    public:
        ClassDesc() : ClassDescTemplate("Vantu::Path", nullptr) {}
    };
    static ClassDesc s_classDesc;

    Path() : m_fileNameOffset(0) {}
    Path(const Path& other) = default;
    Path& operator=(const Path& other) = default;
    Path(const std::string& directory, const std::string& fileName);

    // Stores the text with every "\" turned into "/" and finds the file name. The text and
    // range forms return the new offset, or -1 when the text has no "/".
    void set(const std::string& path);
    int32_t set(const char* path);
    int32_t set(const char* first, const char* last);

    const std::string& str() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    uint32_t getFileNameOffset() const { return m_fileNameOffset; }

    std::string getDirectory() const { return m_path.substr(0, m_fileNameOffset); }
    std::string getFileName() const { return m_path.substr(m_fileNameOffset); }
    const char* fileNameStart() const { return m_path.c_str() + m_fileNameOffset; }
    // The file name up to its last ".".
    std::string getBaseName() const;
    // The text after the last "." of the file name; empty when it has none.
    std::string getExtension() const;
    // The last "." of the file name, or the end of the text.
    const char* findFileExtension() const;
    void replaceExtension(const std::string& extension);
    void appendExtension(const std::string& extension);

    // Replaces the file name; a name holding a separator is reported and stored as a path.
    void setFileName(const std::string& fileName);
    void setFileName(const char* fileName);
    // Replaces the folder part, keeping the file name.
    void setDirectory(const std::string& directory);

    // The absolute form of the text; empty when it cannot be made.
    std::string getFullPath() const;

    // Stored as two texts, "file" then "directory".
    void reflect(ReflectiveFunctor& functor);

    // Operations on plain texts; "/" and "\" are both separators.
    // Just behind the last separator (the whole text when there is none).
    static const char* findFileName(const char* path);
    static char* findFileName(char* path);
    static uint32_t getFileNameOffset(const char* path);
    // The first "." of the file name, or the terminating zero.
    static const char* findExtension(const char* path);
    static char* findExtension(char* path);
    static void removeExtension(char* path);
    static void removeExtension(std::string& path);
    static void normalizeSlashesCStr(char* path);
    static void toBackslashes(char* path);
    static void normalizeSlashes(std::string& path);

private:
    size_t findLastDotInFileName() const;
    void storeFileName(const std::string& fileName);

    std::string m_path;
    uint32_t m_fileNameOffset;
};

} // namespace Vantu
