#pragma once
// The game's application: the platform application with the game's graphic-context settings,
// OpenGL version, frame times, save folder, window size and title, the command-line options,
// and the factory of the game's states.

#include "engine_win32/2-application/WinApplication.h"
#include "game/TestHooks.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class GAMEApplication : public Vantu::WinApplication
{
public:
    using Options = std::unordered_map<std::string, std::string>;

    GAMEApplication();
    ~GAMEApplication() override;

    void onResolutionChange(int32_t displayIndex) override;
    void init() override;
    // The frame, then the headless run's hooks (a screenshot, the end after n frames).
    void update(int64_t frameTimeMs) override;
    void close() override;
    // The game's only state, whatever the index.
    Vantu::GameState* createGameState(int32_t index) override;
    const char* getName() override { return "Kelvarrock - Editor"; }

    // From argument 1 on: "--key value" (the first value of a key wins), "-key" alone with the
    // empty value; anything else is ignored.
    static void parseCommandLine(int argc, const char* const* argv, Options& options);

    Options m_options;
    TestHooks m_hooks;
};
