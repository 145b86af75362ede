#pragma once
// A GL shader stage: loading reads the description's source below the data folder, runs the
// preprocessor with VANTU_GLSL, the stage define and the description's defines, compiles, and
// keeps a readable report when the compilation fails.

#include "engine_cpp/1-graphics/Shader.h"
#include "extern/EASTL/VantuConfig.h"

#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace Vantu {

class OGLShader : public Shader
{
public:
    OGLShader(uint8_t stage, const ShaderDescription& desc);
    // Deletes what unload would, should the shader still hold a GL object.
    ~OGLShader() override;

    void load() override;
    void unload() override;
    bool isLoaded() const override { return m_glId != 0; }
    uint32_t getNativeId() const override { return m_glId; }

    // Preprocessed (includes, line directives) or taken as they are; lengths may be null.
    void compile(const char* const* texts, uint32_t count, const int32_t* lengths, bool preprocess);
    void compileSource(const char* source, size_t length);
    // Writes the report; true when GL reports success.
    bool checkCompileStatus(bool onlyOnFailure);

    // The include names the preprocessor resolved, in inclusion order (file index 1, 2, ...).
    const vector<std::string>& getIncludes() const { return m_includes; }
    void waitFence();

    // Compilations done by every OGLShader since the start, for tests and benchmarks.
    static uint64_t getCompileCount();
    // The last load failed on a source file whose failure was already reported: the programs
    // that lack this stage need not say it again.
    bool isFailureAlreadyReported() const { return m_failureAlreadyReported; }

private:
    // A failure before GL sees the source (missing file, preprocessing): status failed, the log
    // kept, and printed unless the same failure of the file was already printed.
    void failWithoutCompiling(const char* reason, bool print = true);
    void appendDependencies();
    void appendDefines();

    GLuint m_glId = 0;
    vector<std::string> m_includes;
    GLsync m_fence = nullptr;
    bool m_failureAlreadyReported = false;
};

} // namespace Vantu
