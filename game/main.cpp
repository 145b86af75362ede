// The program entry: the game's application from the command line to a clean close.

#include "engine_cpp/2-application/Application.h"
#include "game/GAMEApplication.h"

int main(int argc, char** argv)
{
    GAMEApplication app;
    GAMEApplication::parseCommandLine(argc, argv, app.m_options);
    Vantu::Application::setDataPath("res/");
    app.init();
    app.run();
    app.close();
    return 0;
}
