// The program entry: the game's application from the command line to a clean close.

#include "engine_cpp/2-application/Application.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "game/GAMEApplication.h"
#include "platform/Process.h"
#include "rs/CrashHandler.h"
#include "rs/Framework.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    plat::guardStandardStreams();
    // The framework installs the crash handlers when it starts.
    rs::frameHooks().installCrashHandlers = &rs::installCrashHandlers;
    GAMEApplication app;
    GAMEApplication::parseCommandLine(argc, argv, app.m_options);
    Vantu::Application::setDataPath("res/");
    app.init();
    // The game cannot run without its window and OpenGL context: it says why and ends.
    if (!Vantu::HWNDWindowMgr::isInitComplete())
    {
        const std::string& reason = Vantu::HWNDWindowMgr::getInitFailure();
        fprintf(stderr, "%s: cannot start: %s\n", argc > 0 && argv[0] ? argv[0] : "vantu",
                reason.empty() ? "the window or its OpenGL context could not be made" : reason.c_str());
        app.close();
        return 1;
    }
    app.run();
    app.close();
    return 0;
}
