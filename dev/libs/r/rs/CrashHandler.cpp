#include "rs/CrashHandler.h"

#include "platform/MessageBox.h"
#include "platform/SafeFormat.h"
#include "platform/StackWalker.h"
#include "rs/Framework.h"
#include "rs/FrameworkGlobals.h"
#include "rs/SystemHelpers.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rs {

R_FRAMEWORK_BASE_GLOBAL Vantu::Str crashUserContext;
R_FRAMEWORK_BASE_GLOBAL Vantu::Str gameVersion;

namespace {

constexpr size_t kPathCapacity = 1024;
constexpr size_t kMessageCapacity = 2048;
constexpr size_t kDumpCapacity = 512 * 1024;
constexpr size_t kStackCapacity = 256 * 1024;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxNameSuffix = 99;
constexpr int kSecondsPerMinute = 60;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kDumpMode = 0600;

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr const char* kProgressLine = "Abortion handler in progress\n";
constexpr const char* kCaption = "The game has encountered a fatal error";

// The signals handled, in the order they are installed.
struct CrashSignal
{
    int number;
    const char* name;
};
constexpr CrashSignal kCrashSignals[] = {
    {SIGABRT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGBUS, "SIGBUS"},
};

// Every buffer the handler uses exists before it runs.
char g_dumpText[kDumpCapacity];
size_t g_dumpSize = 0;
char g_stackText[kStackCapacity];
char g_tempFolder[kPathCapacity];
char g_fullPath[kPathCapacity];
char g_message[kMessageCapacity];

CrashLogSource g_logSource = nullptr;
CrashClock g_clock = nullptr;
// Seconds east of UTC, read at installation (localtime_r is not safe in a handler).
long g_utcOffset = 0;
bool g_interactive = false;
// The folder and clock offset were read by installCrashHandlers.
bool g_prepared = false;
// The thread writing a dump; 0 while none is.
std::atomic<long> g_crashingThread{0};

void appendDump(std::string_view text)
{
    plat::SafeText out(g_dumpText + g_dumpSize, kDumpCapacity - g_dumpSize);
    out.add(text);
    g_dumpSize += out.size();
}

// & < > as entities, and backslashes as slashes when asked.
void appendEscaped(std::string_view value, bool slashes)
{
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i)
    {
        const char* entity = nullptr;
        switch (value[i])
        {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '\\': entity = slashes ? "/" : nullptr; break;
        default: break;
        }
        if (!entity)
            continue;
        appendDump(value.substr(start, i - start));
        appendDump(entity);
        start = i + 1;
    }
    appendDump(value.substr(start));
}

void writeElement(const char* name, std::string_view value, bool slashes)
{
    appendDump("<");
    appendDump(name);
    appendDump(">\n");
    appendEscaped(value, slashes);
    appendDump("\n</");
    appendDump(name);
    appendDump(">\n");
}

void writeFixedElement(const char* name, double value)
{
    char buffer[64];
    plat::SafeText text(buffer, sizeof(buffer));
    text.addFixed(value);
    writeElement(name, text.view(), false);
}

// The walk of the handler: names as the linker has them, lines into the reserved buffer.
class CrashStackWalker : public plat::StackWalker
{
public:
    CrashStackWalker() : plat::StackWalker(kOptionsAll), m_text(g_stackText, kStackCapacity) { setSignalSafe(true); }
    std::string_view text() const { return m_text.view(); }

protected:
    void onOutput(const char* line) override { m_text.add(line); }

private:
    plat::SafeText m_text;
};

// TMPDIR when absolute, else /tmp; no trailing slash.
void resolveTempFolder(char* out)
{
    plat::SafeText folder(out, kPathCapacity);
    const char* env = getenv("TMPDIR");
    folder.add(env && env[0] == '/' ? env : "/tmp");
    size_t n = folder.size();
    while (n > 1 && out[n - 1] == '/')
        out[--n] = 0;
}

// The name with "_<suffix>" before its extension.
void suffixedName(plat::SafeText& path, const char* fileName, int suffix)
{
    const std::string_view name(fileName);
    const size_t dot = name.rfind('.');
    if (suffix == 0 || dot == std::string_view::npos)
    {
        path.add(name);
        if (suffix != 0)
            path.addChar('_').addSigned(suffix);
        return;
    }
    path.add(name.substr(0, dot)).addChar('_').addSigned(suffix).add(name.substr(dot));
}

// A new file of that name in the folder, or the next free suffixed name. Never opens an
// existing file or follows a link; a path that does not fit is not shortened but refused.
int createDumpFile(const char* folder, const char* fileName)
{
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix)
    {
        plat::SafeText path(g_fullPath, kPathCapacity);
        path.add(folder).addChar('/');
        suffixedName(path, fileName, suffix);
        if (path.truncated())
            return -1;
        const int fd = open(g_fullPath, kCreateFlags, kDumpMode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != ELOOP && errno != EINTR)
            return -1;
    }
    return -1;
}

void writeLogElement(const char* text, size_t size, void*)
{
    writeElement("log", std::string_view(text ? text : "", text ? size : 0), false);
}

long currentThread()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// AddressSanitizer prepares every call of a function that does not return by reading the
// thread's stack bounds, which allocates; the handler's ends must not allocate.
#define R_CRASH_NO_ASAN __attribute__((no_sanitize_address))

// _exit itself, straight to the kernel: a sanitizer's _exit runs its own exit work, which may
// allocate.
[[noreturn]] R_CRASH_NO_ASAN void endProcess(int status)
{
    syscall(SYS_exit_group, status);
    _exit(status);
}

// A nested fault on the crashing thread ends the process at once; another thread that crashes
// meanwhile waits for the first to end it.
R_CRASH_NO_ASAN void enterHandlerOnce(int signal)
{
    long expected = 0;
    const long self = currentThread();
    if (g_crashingThread.compare_exchange_strong(expected, self))
        return;
    if (expected == self)
    {
        ::signal(signal, SIG_DFL);
        raise(signal);
        endProcess(128 + signal);
    }
    for (;;)
        pause();
}

void buildMessage(bool written, const char* fileName)
{
    plat::SafeText text(g_message, kMessageCapacity);
    text.add("ver ").add(gameVersion.c_str());
    text.add(written ? "\nCrash dump saved at \n" : "\nCrash dump could not be written at \n");
    if (written)
        text.add(g_fullPath);
    else
        text.add(g_tempFolder).addChar('/').add(fileName);
}

void installAlternateStack()
{
    void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
    {
        traceWarning("crash handler: no alternate signal stack (a stack overflow will not be reported)");
        return;
    }
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0)
    {
        munmap(stack, kAltStackSize);
        traceWarning("crash handler: no alternate signal stack (a stack overflow will not be reported)");
    }
}

// What the handler would otherwise do for the first time inside itself.
void prepareHandler()
{
    plat::StackWalker::prepare();
    tzset();
    const time_t now = time(nullptr);
    struct tm local
    {
    };
    if (localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;
    resolveTempFolder(g_tempFolder);
    g_interactive = plat::isInteractive();
    Timer::getTimeStamp();
    g_prepared = true;
}

} // namespace

void setCrashLogSource(CrashLogSource source)
{
    g_logSource = source;
}

void setCrashClock(CrashClock clock)
{
    g_clock = clock;
}

const char* crashSignalName(int signal)
{
    for (const CrashSignal& s : kCrashSignals)
    {
        if (s.number == signal)
            return s.name;
    }
    return nullptr;
}

void crashDumpFileName(time_t when, char* out, size_t size)
{
    const long local = static_cast<long>(when) + g_utcOffset;
    // Floor division: a time before 1970 still gives 0..59.
    const long seconds = ((local % kSecondsPerMinute) + kSecondsPerMinute) % kSecondsPerMinute;
    const long minutesTotal = (local - seconds) / kSecondsPerMinute;
    const long minutes = ((minutesTotal % kSecondsPerMinute) + kSecondsPerMinute) % kSecondsPerMinute;
    plat::SafeText name(out, size);
    name.add("crashdump_").addSigned(minutes).addChar('_').addSigned(seconds).add(".xml");
}

void installCrashHandlers()
{
    if (crashHandlersInstalled)
        return;
    crashHandlersInstalled = true;
    prepareHandler();
    installAlternateStack();
    struct sigaction action
    {
    };
    action.sa_handler = &onCrashSignal;
    // While the handler runs the crash signals are blocked: a second fault then ends the
    // process by its default action, as does the reset after the first.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const CrashSignal& s : kCrashSignals)
        sigaddset(&action.sa_mask, s.number);
    for (const CrashSignal& s : kCrashSignals)
    {
        if (sigaction(s.number, &action, nullptr) != 0)
            traceWarning(formatStr256("crash handler: cannot handle %s", s.name).c_str());
    }
}

R_CRASH_NO_ASAN void onCrashSignal(int signal)
{
    enterHandlerOnce(signal);
    plat::writeAll(STDOUT_FILENO, kProgressLine, strlen(kProgressLine));
    char fileName[64];
    crashDumpFileName(g_clock ? g_clock() : time(nullptr), fileName, sizeof(fileName));
    const bool written = writeCrashDump(fileName, signal);
    buildMessage(written, fileName);
    // The text always reaches standard error; a box only when someone can answer it, and last,
    // since a box is not safe here: the dump is already on disk if it never shows.
    plat::writeAll(STDERR_FILENO, kCaption, strlen(kCaption));
    plat::writeAll(STDERR_FILENO, "\n", 1);
    plat::writeAll(STDERR_FILENO, g_message, strlen(g_message));
    plat::writeAll(STDERR_FILENO, "\n", 1);
    if (g_interactive)
        plat::showMessageBox(kCaption, g_message, plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Error,
                             plat::MessageBoxResult::Ok);
    endProcess(signal);
}

bool writeCrashDump(const std::string& fileName, int signal)
{
    return writeCrashDump(fileName.c_str(), signal);
}

bool writeCrashDump(const char* fileName, int signal)
{
    appendDump(kXmlDeclaration);
    if (const char* name = crashSignalName(signal))
        writeElement("signal_name", name, false);
    char number[24];
    plat::SafeText numberText(number, sizeof(number));
    numberText.addSigned(signal);
    writeElement("signal_num", numberText.view(), false);
    writeElement("user_context", crashUserContext.c_str(), false);
    writeElement("game_version", gameVersion.c_str(), false);
    if (g_logSource)
        g_logSource(&writeLogElement, nullptr);

    CrashStackWalker walker;
    walker.showCallstack();

    writeFixedElement("timestamp", Timer::getTimeStamp());
    writeFixedElement("now", Timer::now);
    writeFixedElement("kr", Timer::kr);
    writeFixedElement("dfr", Timer::dfr);
    writeCrashStackElements(walker.text());

    if (!g_prepared)
        resolveTempFolder(g_tempFolder);
    const int fd = createDumpFile(g_tempFolder, fileName ? fileName : "");
    if (fd < 0)
        return false;
    const bool ok = plat::writeAll(fd, g_dumpText, g_dumpSize);
    return close(fd) == 0 && ok;
}

void writeCrashElement(const char* name, std::string_view value)
{
    writeElement(name, value, false);
}

void writeCrashStackElements(std::string_view stack)
{
    const std::string_view marker(kCallStackMarker);
    const size_t first = stack.find(marker);
    if (first == std::string_view::npos)
    {
        writeElement("full_stack", stack, false);
        return;
    }
    const std::string_view context = stack.substr(0, first);
    std::string_view top = stack.substr(first + marker.size());
    top = top.substr(0, top.find(marker));
    writeElement("stack_top", top, true);
    writeElement("stack_context", context, true);
}

std::string_view crashDumpText()
{
    return std::string_view(g_dumpText, g_dumpSize);
}

const char* lastCrashDumpPath()
{
    return g_fullPath;
}

} // namespace rs
