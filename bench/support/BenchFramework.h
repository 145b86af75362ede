#pragma once
// The framework set-up the GL benchmarks share, so that each keeps only what it measures: a copy
// of the repository's shaders (tools/bench runs from its root) in a folder of this process, as
// the program binary cache writes below the data folder; the OpenGL back end with one graphic
// context and a display of the benchmark's size; the framework started and a current Graphic.
// A benchmark's own world derives from it and adds its objects, which go before these.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/Lib.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace vantu_bench {

struct FrameworkWorld
{
    std::string root;
    Vantu::WinFileMgr files;
    Vantu::WinTextureLoader textures;
    std::unique_ptr<Vantu::DeviceMgr> devices;
    std::unique_ptr<Vantu::OGLGraphicBackend> backend;
    std::unique_ptr<Vantu::GraphicContext> context;
    std::unique_ptr<Vantu::Graphic> graphic;

    // name tells the benchmarks' folders apart: vantu-bench-<name>-<pid>.
    FrameworkWorld(const char* name, uint16_t width, uint16_t height)
    {
        namespace fs = std::filesystem;
        files.init();
        const char* tmp = getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-bench-" + name + "-" + std::to_string(getpid()) + "/";
        fs::remove_all(root);
        fs::create_directories(root + "shaders");
        fs::copy(fs::current_path() / "res/shaders/glsl", root + "shaders/glsl", fs::copy_options::recursive);
        files.setBasePath(root);
        devices = std::make_unique<Vantu::DeviceMgr>();
        devices->setResolution(width, height);
        devices->setViewport(0, 0, width, height);
        backend = std::make_unique<Vantu::OGLGraphicBackend>();
        Vantu::OGLGraphicContext::InitGLState();
        context = std::make_unique<Vantu::GraphicContext>();
        Vantu::GraphicContext::SetCurrent(context.get());
        context->BeginFrame();
        r2::init();
        graphic = std::make_unique<Vantu::Graphic>();
        Vantu::Graphic::setCurrent(graphic.get());
    }
};

} // namespace vantu_bench
