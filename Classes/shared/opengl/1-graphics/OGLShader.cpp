/*
 * Turns a shader description into a compiled OpenGL shader object. load() reads the source file,
 * compile() runs it through the preprocessor with the stage's define and the description's own,
 * and compileSource() hands the joined text to the driver and has the result checked. A failure
 * before or during compilation sets the RELEASED status and leaves in m_log a text with the
 * reason, the dependencies and the defines. A shader compiled off the render thread also leaves a
 * fence, which waitFence() makes the current context wait on before the shader is used.
 */
#include "shared/opengl/1-graphics/OGLShader.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/FileResMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLShaderPreprocessor.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace Vantu {

namespace {

// Atomic because compileSource() may run off the render thread; relaxed order is enough, since no
// other data is published through the count.
std::atomic<uint64_t> s_compileCount{0};

constexpr uint32_t kReportMessageMax = 1024;

// This table and kStageTypes are indexed by the stage value, so their entries must follow the
// order of the stages. The static assertions check the length, not the order.
const char* const kStageDefines[] = {"VANTU_VERTEX_SHADER", "VANTU_FRAGMENT_SHADER", "VANTU_COMPUTE_SHADER"};
static_assert(std::size(kStageDefines) == kNumShaderStages);
const GLenum kStageTypes[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER};
static_assert(std::size(kStageTypes) == kNumShaderStages);

void printReport(const char* title, const char* log)
{
    char rule[81];
    memset(rule, '-', 80);
    rule[80] = 0;
    debugPrint("%s\n", rule);
    debugPrint("%s:\n%s", title, log);
    debugPrint("%s\n\n", rule);
}

} // namespace

uint64_t OGLShader::getCompileCount()
{
    return s_compileCount.load(std::memory_order_relaxed);
}

OGLShader::OGLShader(uint8_t stage, const ShaderDescription& desc) : Shader(stage, desc) {}

OGLShader::~OGLShader()
{
    if (m_glId || m_fence)
        OGLShader::unload();
}

void OGLShader::load()
{
    // Loading twice is a caller error, but the old object is still released, or compileSource()
    // would overwrite m_glId and leak it.
    if (isLoaded())
    {
        VANTU_ASSERT(false);
        unload();
    }
    setStatus(0);
    m_failureAlreadyReported = false;
    const char* path = m_description.getPath();
    File* file = FileResMgr::openFile(path);
    uint32_t size = 0;
    const uint8_t* data = file ? file->getContent(&size) : nullptr;
    FileMgr* files = FileMgr::getSingleton();
    const std::string fullPath = files ? files->getFullPath(path) : std::string();
    if (data)
    {
        if (files)
            files->forgetLoadFailure(fullPath);
        const char* text = reinterpret_cast<const char*>(data);
        const int32_t length = static_cast<int32_t>(size);
        compile(&text, 1, &length, true);
    }
    else
    {
        // Every program that uses the file loads it again: its failure is said once, until the
        // file changes.
        const std::string why = files ? files->loadFailureReason(fullPath) : "the source file could not be read";
        // With no file manager there is nothing to claim the report from, so each failure is
        // reported.
        const bool report = !files || files->claimLoadFailureReport(fullPath);
        if (report)
            VANTU_ASSERT(data, "Failed to load '%s': %s", path, why.c_str());
        m_failureAlreadyReported = !report;
        failWithoutCompiling(why.c_str(), report);
    }
    // Closed last because compile() is given a pointer straight into the file's content, not a
    // copy.
    FileResMgr::closeFile(file);
}

// Clearing both handles makes a second call harmless. m_log is kept, so the text of a failure
// outlives the unload. OpenGL keeps a deleted shader alive while a program still has it attached.
void OGLShader::unload()
{
    if (m_fence)
        glDeleteSync(m_fence);
    m_fence = nullptr;
    if (m_glId)
        glDeleteShader(m_glId);
    m_glId = 0;
    m_includes.clear();
}

void OGLShader::waitFence()
{
    // The wait happens on the OpenGL side and does not block the calling thread. The fence is
    // kept, so several users can wait on it.
    if (m_fence)
        glWaitSync(m_fence, 0, GL_TIMEOUT_IGNORED);
}

// Null lengths mean that the texts are null-terminated.
void OGLShader::compile(const char* const* texts, uint32_t count, const int32_t* lengths, bool preprocess)
{
    std::unique_ptr<OGLShaderPreprocessor> pre(new OGLShaderPreprocessor());
    pre->setShaderVersion(m_description.getShaderVersion());
    pre->setSourceName(m_description.getPath());
    pre->addDefine("VANTU_GLSL", 1);
    if (VANTU_VERIFY(m_stage < kNumShaderStages, "false"))
        pre->addDefine(kStageDefines[m_stage], 1);
    for (uint32_t i = 0; i < m_description.getDefineCount(); ++i)
        pre->addDefine(m_description.getDefineName(i), m_description.getDefineValue(i));

    for (uint32_t i = 0; i < count; ++i)
    {
        const size_t length = lengths ? static_cast<size_t>(lengths[i]) : strlen(texts[i]);
        if (preprocess)
            pre->addSourceFile(texts[i], length);
        else
            pre->addSource(texts[i], static_cast<uint32_t>(length), 1);
    }
    // Copied before the failure check, so that the log of a failed preprocessing lists the
    // included files too.
    for (uint32_t i = 0; i < pre->getFileCount(); ++i)
        m_includes.push_back(pre->getFileName(i));

    if (pre->hasFailed())
    {
        failWithoutCompiling(pre->getError());
        pre->releaseFiles();
        return;
    }

    // One text for the driver, concatenated once.
    std::string source;
    source.reserve(pre->getTotalLength());
    for (uint32_t i = 0; i < pre->getSourceStringCount(); ++i)
        source.append(pre->getSourceStrings()[i], static_cast<size_t>(pre->getSourceStringSizes()[i]));
    pre->releaseFiles();
    compileSource(source.data(), source.size());
}

void OGLShader::compileSource(const char* source, size_t length)
{
    GLenum type = 0;
    if (VANTU_VERIFY(m_stage < kNumShaderStages, "false"))
        type = kStageTypes[m_stage];
    // An invalid stage leaves type at 0, for which OpenGL returns no shader: nothing is compiled
    // and the assertion below reports it.
    m_glId = glCreateShader(type);
    if (m_glId)
    {
        const GLint glLength = static_cast<GLint>(length);
        glShaderSource(m_glId, 1, &source, &glLength);
        glCompileShader(m_glId);
        // Counts attempts, failed ones included; sources rejected by the preprocessor never get
        // here.
        s_compileCount.fetch_add(1, std::memory_order_relaxed);
        checkCompileStatus(true);
    }
    VANTU_ASSERT(isLoaded());
    if (!GraphicContext::IsRenderThread())
    {
        // The flush matters: a fence still sitting in this context's command queue might never be
        // signalled for another context waiting on it.
        if (m_fence)
            glDeleteSync(m_fence);
        m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
    }
}

void OGLShader::appendDependencies()
{
    m_log.appendf("Dependencies:\n");
    m_log.appendf("  (0): %s\n", m_description.getPath());
    // Number 0 is the shader's own path, so m_includes[0] is printed as (1).
    for (size_t i = 0; i < m_includes.size(); ++i)
        m_log.appendf("  (%u): %s\n", static_cast<uint32_t>(i + 1), m_includes[i].c_str());
}

void OGLShader::appendDefines()
{
    m_log.appendf("  Defines(%u):\n", m_description.getDefineCount());
    for (uint32_t i = 0; i < m_description.getDefineCount(); ++i)
        m_log.appendf("    %s = %d\n", m_description.getDefineName(i), m_description.getDefineValue(i));
}

// For failures that come before any OpenGL object exists. m_log is filled in either case; print
// decides only whether it is also output.
void OGLShader::failWithoutCompiling(const char* reason, bool print)
{
    m_log.setf("Shader Compilation FAILED: '%s'\n", m_description.getPath());
    appendDependencies();
    m_log.appendf("Log:\n%s\n", reason);
    appendDefines();
    setStatus(RELEASED);
    if (print)
        printReport("Shader ErrorLog", m_log.c_str());
}

bool OGLShader::checkCompileStatus(bool onlyOnFailure)
{
    GLint status = 0;
    glGetShaderiv(m_glId, GL_COMPILE_STATUS, &status);
    m_log.clear();
    // A success leaves m_log empty here, so no text from an earlier attempt survives.
    if (status != 0 && onlyOnFailure)
        return status == 1;

    GLint infoLength = 0;
    glGetShaderiv(m_glId, GL_INFO_LOG_LENGTH, &infoLength);
    m_log.setf("Shader Compilation %s: '%s'\n", status ? "SUCESS" : "FAILED", m_description.getPath());
    // A failed compilation is a failure whether or not the driver explains it.
    if (infoLength > 1 || status == 0)
    {
        // The length OpenGL gives counts the terminator, so 1 means an empty log. With 120, up to
        // 119 characters and a terminator are written, and the resize below cuts the string at
        // that terminator.
        std::string info(infoLength > 1 ? static_cast<size_t>(infoLength) : 1, '\0');
        if (infoLength > 1)
            glGetShaderInfoLog(m_glId, infoLength, nullptr, info.data());
        info.resize(strlen(info.c_str()));
        appendDependencies();
        m_log.appendf("Log:\n%s\n", info.empty() ? "(the driver gave no log)" : info.c_str());
        appendDefines();
        if (status == 0)
        {
            setStatus(RELEASED);
            printReport("Shader ErrorLog", m_log.c_str());
            // The full log has just been printed, so the assertion repeats it only when short:
            // 1023 characters still go in whole, 1024 give the fixed sentence.
            if (m_log.length() < kReportMessageMax)
                VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "%s", m_log.c_str());
            else
                VANTU_ASSERT_CAT(kAssertCategoryEngineData, false,
                                 "Shader compilation error. See output for full details.");
        }
    }
    return status == 1;
}

} // namespace Vantu
