#pragma once
// Paths of the test run.

#include <string>

namespace vtest {

// The private folder HOME and the XDG folders point at for this test process.
const std::string& tempRoot();
// The repository's root (for reading res/ and fixtures).
std::string sourceDir();
// Where screenshots and other artefacts of failed tests go.
std::string outputDir();

} // namespace vtest
