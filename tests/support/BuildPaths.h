#pragma once

// Where this build's checkout, outputs and programs are. One source that the build writes
// (support/BuildPaths.cpp in the build folder) defines them, so that no other test object names a
// folder and a clone in another folder compiles those from the compiler cache.
namespace vtest::build {
extern const char* const kSourceRoot;     // the checkout
extern const char* const kTestOutputRoot; // <build>/test-output
extern const char* const kTestLibrary;    // the library the dynamic-library tests load
extern const char* const kFakeRenderdoc;  // the stand-in frame-capture library
extern const char* const kGameExecutable; // the game program; empty in a build without it
} // namespace vtest::build
