#pragma once
// File utilities on host paths (not below the data folder): copy, folder creation, recursive
// listings, whole-file reads and writes, and named raw files of the saved-data container "ovk".
//
// No failure ends the program: every file-system error is logged with its path and reason and
// turns into a false result. A write goes to a temporary file in the same folder that is
// flushed to disk and renamed over the target, so a failed write (a full disk, a folder that
// is not one, a failed flush) leaves the old file as it was. Main thread only.

#include "engine_cpp/1-texts/Str.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rs {

struct DataBuffer;

// The saved-data container of the raw named files, and its open flags.
constexpr const char* kPersistentContainer = "ovk";
constexpr uint32_t kPersistentOpenFlags = 0x8000;

// Never replaces an existing target ("fs err on copy", logged once, and false).
bool copyFile(const std::string& from, const std::string& to);
// One folder; true only when it was created (false when it existed already or on an error).
bool createDirectory(const std::string& path);
// Appends every entry below the folder, at any depth, that is not a folder and whose path
// contains the filter without regard to case; links to folders are not followed. The paths
// appended by one call are sorted byte-wise, so listings are the same on every run. True when
// the walk completes.
bool listFilesFiltered(const std::string& folder, const std::string& filter, std::vector<std::string>& out);
bool listDirectoriesRecursive(const std::string& folder, std::vector<std::string>& out);
// An existing regular file, not a folder or a link.
bool isRegularFile(const std::string& path);

// The whole file into out. False, without opening anything, unless the path's folder exists (so
// a bare file name gives false); false for an empty file, with out empty.
bool readFileToString(const std::string& path, std::string& out);
bool readFileToStr(const char* path, Vantu::Str& out);

// The data as the whole file, replacing it atomically. Missing folders are created; a parent
// that is a file, a target that is not a regular file and every failed write, flush, close or
// rename give false with the old file intact.
bool writeFile(const char* path, const std::string& data);
bool writeFile(const std::string& path, const std::string& data);
bool writeFile(const char* path, const DataBuffer& data);

// Raw files (no check value) of the container "ovk". Names are checked as the saved-data layer
// checks them (no ".." part, not absolute): a refused name gives false. The read leaves out
// unchanged unless it returns true; the write returns true only when the data was written.
bool readPersistentFile(const std::string& name, std::string& out);
bool writePersistentFile(const std::string& name, const std::string& data);

// The platform's preferred separator.
std::string preferredSeparator();

} // namespace rs
