/*
 * Turns one list of OpenGL calls into three things that stay in step: an enumerator for each call,
 * its printable name, and an inline function in namespace ogl that stands in for the gl one. A
 * forwarder first looks for a current OGLCallRecorder, hands it the enumerator if there is one,
 * and then makes the real call. The recorder sits in one static pointer from its construction to
 * its destruction and counts its own thread's calls, which the caller reads as totals, single
 * counts or a list. Calls made directly as gl functions bypass all this.
 */
#pragma once
// Every OpenGL call of the back end goes through these inline forwarders, so that a recorder can
// count which calls a draw really makes. Without a recorder a call costs one relaxed load more.

#include <GL/glew.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// X(return type, name without the gl prefix, parameter list, argument list)
#define VANTU_OGL_CALLS(X)                                                                                             \
    X(void, Enable, (GLenum cap), (cap))                                                                               \
    X(void, Disable, (GLenum cap), (cap))                                                                              \
    X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                          \
    X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                           \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                             \
    X(void, ColorMaski, (GLuint i, GLboolean r, GLboolean g, GLboolean b, GLboolean a), (i, r, g, b, a))               \
    X(void, BlendFuncSeparatei, (GLuint i, GLenum sc, GLenum dc, GLenum sa, GLenum da), (i, sc, dc, sa, da))           \
    X(void, BlendEquationi, (GLuint i, GLenum mode), (i, mode))                                                        \
    X(void, BlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                                    \
    X(void, DepthFunc, (GLenum f), (f))                                                                                \
    X(void, DepthMask, (GLboolean m), (m))                                                                             \
    X(void, StencilFunc, (GLenum f, GLint ref, GLuint mask), (f, ref, mask))                                           \
    X(void, StencilMask, (GLuint mask), (mask))                                                                        \
    X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum pass), (fail, zfail, pass))                                  \
    X(void, FrontFace, (GLenum mode), (mode))                                                                          \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                                           \
    X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode))                                                     \
    X(void, UseProgram, (GLuint p), (p))                                                                               \
    X(void, DeleteProgram, (GLuint p), (p))                                                                            \
    X(void, Uniform1fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                             \
    X(void, Uniform2fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                             \
    X(void, Uniform3fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                             \
    X(void, Uniform4fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                             \
    X(void, Uniform1iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))                                               \
    X(void, Uniform2iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))                                               \
    X(void, Uniform3iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))                                               \
    X(void, Uniform4iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))                                               \
    X(void, Uniform1uiv, (GLint l, GLsizei n, const GLuint* v), (l, n, v))                                             \
    X(void, Uniform2uiv, (GLint l, GLsizei n, const GLuint* v), (l, n, v))                                             \
    X(void, Uniform3uiv, (GLint l, GLsizei n, const GLuint* v), (l, n, v))                                             \
    X(void, Uniform4uiv, (GLint l, GLsizei n, const GLuint* v), (l, n, v))                                             \
    X(void, UniformMatrix4fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))                       \
    X(void, UniformMatrix2fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))                       \
    X(void, EnableVertexAttribArray, (GLuint i), (i))                                                                  \
    X(void, DisableVertexAttribArray, (GLuint i), (i))                                                                 \
    X(void, VertexAttribPointer, (GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei s, const void* p),              \
      (i, n, t, norm, s, p))                                                                                           \
    X(void, VertexAttribIPointer, (GLuint i, GLint n, GLenum t, GLsizei s, const void* p), (i, n, t, s, p))            \
    X(void, GenVertexArrays, (GLsizei n, GLuint * ids), (n, ids))                                                      \
    X(void, BindVertexArray, (GLuint id), (id))                                                                        \
    X(void, GenBuffers, (GLsizei n, GLuint * ids), (n, ids))                                                           \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* ids), (n, ids))                                                   \
    X(void, BindBuffer, (GLenum target, GLuint id), (target, id))                                                      \
    X(void, BindBufferRange, (GLenum target, GLuint i, GLuint id, GLintptr o, GLsizeiptr s), (target, i, id, o, s))    \
    X(void, BufferData, (GLenum target, GLsizeiptr s, const void* d, GLenum usage), (target, s, d, usage))             \
    X(void, BufferSubData, (GLenum target, GLintptr o, GLsizeiptr s, const void* d), (target, o, s, d))                \
    X(void, BufferStorage, (GLenum target, GLsizeiptr s, const void* d, GLbitfield flags), (target, s, d, flags))      \
    X(void*, MapBufferRange, (GLenum target, GLintptr o, GLsizeiptr s, GLbitfield access), (target, o, s, access))     \
    X(GLboolean, UnmapBuffer, (GLenum target), (target))                                                               \
    X(void, ActiveTexture, (GLenum unit), (unit))                                                                      \
    X(void, BindTexture, (GLenum target, GLuint id), (target, id))                                                     \
    X(void, GenTextures, (GLsizei n, GLuint * ids), (n, ids))                                                          \
    X(void, DeleteTextures, (GLsizei n, const GLuint* ids), (n, ids))                                                  \
    X(void, TexParameteri, (GLenum target, GLenum name, GLint v), (target, name, v))                                   \
    X(void, TexParameterf, (GLenum target, GLenum name, GLfloat v), (target, name, v))                                 \
    X(void, TexParameterfv, (GLenum target, GLenum name, const GLfloat* v), (target, name, v))                         \
    X(void, PixelStorei, (GLenum name, GLint v), (name, v))                                                            \
    X(void, TexStorage2D, (GLenum t, GLsizei levels, GLenum f, GLsizei w, GLsizei h), (t, levels, f, w, h))            \
    X(void, TexStorage3D, (GLenum t, GLsizei levels, GLenum f, GLsizei w, GLsizei h, GLsizei d),                       \
      (t, levels, f, w, h, d))                                                                                         \
    X(void, TexImage2D,                                                                                                \
      (GLenum t, GLint l, GLint f, GLsizei w, GLsizei h, GLint b, GLenum cf, GLenum ct, const void* p),                \
      (t, l, f, w, h, b, cf, ct, p))                                                                                   \
    X(void, TexImage3D,                                                                                                \
      (GLenum t, GLint l, GLint f, GLsizei w, GLsizei h, GLsizei d, GLint b, GLenum cf, GLenum ct, const void* p),     \
      (t, l, f, w, h, d, b, cf, ct, p))                                                                                \
    X(void, CompressedTexImage2D,                                                                                      \
      (GLenum t, GLint l, GLenum f, GLsizei w, GLsizei h, GLint b, GLsizei n, const void* p),                          \
      (t, l, f, w, h, b, n, p))                                                                                        \
    X(void, CompressedTexImage3D,                                                                                      \
      (GLenum t, GLint l, GLenum f, GLsizei w, GLsizei h, GLsizei d, GLint b, GLsizei n, const void* p),               \
      (t, l, f, w, h, d, b, n, p))                                                                                     \
    X(void, TexSubImage2D,                                                                                             \
      (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum cf, GLenum ct, const void* p),                \
      (t, l, x, y, w, h, cf, ct, p))                                                                                   \
    X(void, TexSubImage3D,                                                                                             \
      (GLenum t, GLint l, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d, GLenum cf, GLenum ct,            \
       const void* p),                                                                                                 \
      (t, l, x, y, z, w, h, d, cf, ct, p))                                                                             \
    X(void, CompressedTexSubImage2D,                                                                                   \
      (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLsizei n, const void* p),                 \
      (t, l, x, y, w, h, f, n, p))                                                                                     \
    X(void, CompressedTexSubImage3D,                                                                                   \
      (GLenum t, GLint l, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d, GLenum f, GLsizei n,             \
       const void* p),                                                                                                 \
      (t, l, x, y, z, w, h, d, f, n, p))                                                                               \
    X(void, GenerateMipmap, (GLenum target), (target))                                                                 \
    X(void, BindImageTexture, (GLuint u, GLuint id, GLint l, GLboolean layered, GLint layer, GLenum a, GLenum f),      \
      (u, id, l, layered, layer, a, f))                                                                                \
    X(void, GenFramebuffers, (GLsizei n, GLuint * ids), (n, ids))                                                      \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* ids), (n, ids))                                              \
    X(void, BindFramebuffer, (GLenum target, GLuint id), (target, id))                                                 \
    X(void, FramebufferTexture2D, (GLenum t, GLenum a, GLenum tt, GLuint id, GLint l), (t, a, tt, id, l))              \
    X(void, FramebufferTextureLayer, (GLenum t, GLenum a, GLuint id, GLint l, GLint layer), (t, a, id, l, layer))      \
    X(void, DrawBuffers, (GLsizei n, const GLenum* bufs), (n, bufs))                                                   \
    X(GLenum, CheckFramebufferStatus, (GLenum target), (target))                                                       \
    X(void, DrawArrays, (GLenum m, GLint first, GLsizei n), (m, first, n))                                             \
    X(void, DrawArraysInstanced, (GLenum m, GLint first, GLsizei n, GLsizei k), (m, first, n, k))                      \
    X(void, DrawElements, (GLenum m, GLsizei n, GLenum t, const void* o), (m, n, t, o))                                \
    X(void, DrawElementsInstanced, (GLenum m, GLsizei n, GLenum t, const void* o, GLsizei k), (m, n, t, o, k))         \
    X(void, DrawElementsBaseVertex, (GLenum m, GLsizei n, GLenum t, const void* o, GLint b), (m, n, t, o, b))          \
    X(void, DrawElementsInstancedBaseVertex, (GLenum m, GLsizei n, GLenum t, const void* o, GLsizei k, GLint b),       \
      (m, n, t, o, k, b))                                                                                              \
    X(void, DrawArraysIndirect, (GLenum m, const void* o), (m, o))                                                     \
    X(void, DrawElementsIndirect, (GLenum m, GLenum t, const void* o), (m, t, o))                                      \
    X(void, DispatchCompute, (GLuint x, GLuint y, GLuint z), (x, y, z))                                                \
    X(void, DispatchComputeIndirect, (GLintptr o), (o))                                                                \
    X(void, MemoryBarrier, (GLbitfield bits), (bits))                                                                  \
    X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                                    \
    X(void, ClearDepth, (GLdouble d), (d))                                                                             \
    X(void, ClearStencil, (GLint s), (s))                                                                              \
    X(void, Clear, (GLbitfield bits), (bits))                                                                          \
    X(GLsync, FenceSync, (GLenum c, GLbitfield f), (c, f))                                                             \
    X(void, WaitSync, (GLsync s, GLbitfield f, GLuint64 t), (s, f, t))                                                 \
    X(GLenum, ClientWaitSync, (GLsync s, GLbitfield f, GLuint64 t), (s, f, t))                                         \
    X(void, DeleteSync, (GLsync s), (s))                                                                               \
    X(void, Flush, (), ())                                                                                             \
    X(void, Finish, (), ())                                                                                            \
    X(void, GenQueries, (GLsizei n, GLuint * ids), (n, ids))                                                           \
    X(void, BeginQuery, (GLenum target, GLuint id), (target, id))                                                      \
    X(void, EndQuery, (GLenum target), (target))                                                                       \
    X(GLboolean, IsQuery, (GLuint id), (id))                                                                           \
    X(void, GetQueryObjectui64v, (GLuint id, GLenum name, GLuint64 * v), (id, name, v))                                \
    X(void, GetQueryObjectiv, (GLuint id, GLenum name, GLint * v), (id, name, v))                                      \
    X(void, QueryCounter, (GLuint id, GLenum target), (id, target))                                                    \
    X(void, DeleteQueries, (GLsizei n, const GLuint* ids), (n, ids))                                                   \
    X(void, GetInteger64v, (GLenum name, GLint64 * v), (name, v))                                                      \
    X(void, GetIntegerv, (GLenum name, GLint * v), (name, v))                                                          \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                                \
    X(const GLubyte*, GetStringi, (GLenum name, GLuint i), (name, i))                                                  \
    X(void, GetInternalformativ, (GLenum t, GLenum f, GLenum name, GLsizei n, GLint * v), (t, f, name, n, v))

namespace Vantu {

// The list's order gives the values, so Enable is 0, Disable 1, Viewport 2 and Scissor 3, and
// these same values index m_counts and kCallNames. Count has to stay directly behind the
// expansion: it then equals the number of calls, sizes the counters and checks the length of the
// name table. Inserting or moving an entry shifts the values after it, so do not store them
// outside the program.
enum class OGLCall : uint16_t
{
// Uses the second of the four fields and drops the rest. An entry keeps its parameter and argument
// lists in parentheses, so that their commas do not split it into more fields than the four each
// expanding macro takes.
#define VANTU_OGL_ENUM(ret, name, params, args) name,
    VANTU_OGL_CALLS(VANTU_OGL_ENUM)
#undef VANTU_OGL_ENUM
    Count
};

// Counts (and optionally lists) the calls made on the thread that created it, while it lives.
// One recorder at a time.
class OGLCallRecorder
{
public:
    // Becomes the current recorder only if none is set. If one is already there, the assertion
    // reports it and the pointer keeps naming the first, so the second gets no calls and its
    // totals stay at 0. The constructing thread's id is taken here, so build the recorder on the
    // thread whose calls are to be counted. With keepLog false the counts still run, but the list
    // stays empty.
    explicit OGLCallRecorder(bool keepLog = true);
    ~OGLCallRecorder();
    // s_current holds the address of one object. A copy would have the same counts and thread but
    // would not be the installed recorder, so its totals would stand still. Deleting the copies
    // also leaves the class without a move, so the address holds for the whole lifetime.
    OGLCallRecorder(const OGLCallRecorder&) = delete;
    OGLCallRecorder& operator=(const OGLCallRecorder&) = delete;

    // The forwarder calls this before the GL function, so a call is counted even when OpenGL then
    // rejects it, and the log keeps the order in which the thread issued them.
    void record(OGLCall call)
    {
        // Buffers can be built on other threads with a shared context, and their forwarders find
        // the same recorder. Turning those threads away keeps a loader's BufferData out of a
        // draw's figures, and leaves the plain counters and the vector with a single writer,
        // without a lock.
        if (std::this_thread::get_id() != m_thread)
            return;
        ++m_counts[static_cast<size_t>(call)];
        // Kept beside the array so that total() needs no loop; it equals the sum of m_counts,
        // since both are raised here and cleared together in reset.
        ++m_total;
        // The log gains one entry per call until reset, so a long recording that needs only the
        // figures should pass keepLog false.
        if (m_keepLog)
            m_log.push_back(call);
    }

    // Starts a new measurement with the same recorder: it stays installed, on the same thread and
    // with the same keepLog. Reset, draw, then read total() and count() to get that draw's calls
    // alone. Call it on the recording thread, as the counters have no lock.
    void reset();
    uint64_t total() const { return m_total; }
    // The argument must be a real call, as Count would index one past the array. For example, a
    // valid, non-empty OGLBufferObject::update into a buffer mapped for good copies with memmove
    // and returns, so count(OGLCall::BufferSubData) stays as it was, while the same update on an
    // unmapped buffer adds 1.
    uint64_t count(OGLCall call) const { return m_counts[static_cast<size_t>(call)]; }
    // Refers to the live list, not a copy: the next recorded call can move its elements and reset
    // empties it, so copy it to compare two draws. Its size equals total() when keepLog is true
    // and is 0 otherwise.
    const std::vector<OGLCall>& calls() const { return m_log; }
    // The listed calls as "Enable, Viewport, DrawArrays".
    std::string describe() const;

    // Looks the value up in a table built from the same list, with the gl prefix put back, so
    // Viewport gives "glViewport", and describe() joins such names with commas. A value from Count
    // upwards gets the fallback literal, not a read past the table, and the result is never null.
    static const char* name(OGLCall call);
    // Relaxed order is enough for the counts: the thread that installed the recorder sees its own
    // store at its next call, and record() ignores the others. Null means that nobody records. The
    // forwarders ask again at each call, so recording can begin or end between two calls of a
    // frame.
    static OGLCallRecorder* current() { return s_current.load(std::memory_order_relaxed); }

private:
    // Shared by all threads. Its definition has a constant null initialiser, which is in place
    // before any code runs, so a forwarder called while other statics are being built finds no
    // recorder.
    static std::atomic<OGLCallRecorder*> s_current;

    std::thread::id m_thread;
    bool m_keepLog;
    uint64_t m_total = 0;
    uint64_t m_counts[static_cast<size_t>(OGLCall::Count)] = {};
    // Two bytes an entry, as OGLCall is a uint16_t. Arguments are not kept: two BindTexture calls
    // for different textures look alike.
    std::vector<OGLCall> m_log;
};

namespace ogl {

// Enable becomes inline void Enable(GLenum cap), whose last line is return ::glEnable(cap).
// Returning a void expression is allowed in a void function, so the same body also serves
// MapBufferRange, which hands back its pointer. The recorder variable must stay inside the if:
// ColorMask, BlendColor and others have a parameter named r too, which it hides only there, and
// the return after it passes the parameter again. A declaration at the top of the body would clash
// with that parameter and not compile.
#define VANTU_OGL_FORWARD(ret, name, params, args)                                                                     \
    inline ret name params                                                                                             \
    {                                                                                                                  \
        if (OGLCallRecorder* r = OGLCallRecorder::current()) [[unlikely]]                                              \
            r->record(OGLCall::name);                                                                                  \
        return ::gl##name args;                                                                                        \
    }
// GLEW defines the gl names of calls newer than OpenGL 1.1 as macros for function pointers that it
// loads, so those forwarders need GLEW initialised first. No forwarder tests for null; the caller
// of an optional call does so itself, as OGLBuffers.cpp does for glBufferStorage before it uses
// BufferStorage. The namespace keeps short names such as Clear, Flush and Finish apart from the
// rest of Vantu.
VANTU_OGL_CALLS(VANTU_OGL_FORWARD)
#undef VANTU_OGL_FORWARD

} // namespace ogl

} // namespace Vantu
