#pragma once
// The stack-walking kit: walks the calling thread's stack with glibc's backtrace, names frames
// and modules through the dynamic linker (dladdr, dl_iterate_phdr) and hands each line of its
// report to onOutput. Subclasses collect the lines.
//
// Lines, in order: "SymInit: ..." once, "OS-Version: ..." once, one line per loaded module,
// one per frame, and "ERROR: ..." when a step fails. Only exported symbols have names (link
// programs with -rdynamic). The kit's own frame comes first and carries its source file, which
// is how kSourceMarker finds the start of the frames in the text.
//
// In the signal-safe form the walk allocates nothing and names stay as the linker has them
// (demangling allocates); call prepare() once beforehand, since backtrace's first call loads
// the unwinder.

#include <cstddef>
#include <cstdint>

namespace plat {

class StackWalker
{
public:
    enum Options : int32_t
    {
        kRetrieveNone = 0,
        kRetrieveSymbol = 1,
        kRetrieveLine = 2,
        kRetrieveModuleInfo = 4,
        kRetrieveFileVersion = 8,
        kRetrieveVerbose = 0xF,
        kSymBuildPath = 0x10,
        kSymUseSymSrv = 0x20,
        kSymAll = 0x30,
        kOptionsAll = 0x3F,
    };

    enum CallstackEntryType
    {
        kFirstEntry,
        kNextEntry,
        kLastEntry,
    };

    static constexpr size_t kMaxNameLength = 1024;
    // A line holds at most 1023 characters and its terminator.
    static constexpr size_t kMaxLineLength = 1024;
    static constexpr int kMaxFrames = 128;
    // How this kit's source file is written in its own frame line.
    static constexpr const char* kSourceMarker = "platform/StackWalker.cpp";

    struct CallstackEntry
    {
        const void* offset = nullptr;
        char name[kMaxNameLength] = {};
        char undName[kMaxNameLength] = {};
        char undFullName[kMaxNameLength] = {};
        uint64_t offsetFromSmybol = 0;
        char lineFileName[kMaxNameLength] = {};
        int32_t lineNumber = 0;
        char moduleName[kMaxNameLength] = {};
        uint64_t baseOfImage = 0;
        char loadedImageName[kMaxNameLength] = {};
    };

    explicit StackWalker(int32_t options = kOptionsAll, const char* symbolPath = nullptr, int32_t processId = 0,
                         void* process = nullptr);
    virtual ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Loads the unwinder (backtrace's first call allocates); idempotent.
    static void prepare();

    // Walks the calling thread from here. False when no frame could be read.
    bool showCallstack();

    void setSignalSafe(bool signalSafe) { m_signalSafe = signalSafe; }
    bool isSignalSafe() const { return m_signalSafe; }

protected:
    virtual void onSymInit(const char* searchPath, int32_t symOptions, const char* userName);
    virtual void onLoadModule(const char* image, const char* module, uint64_t baseAddress, uint32_t size,
                              uint32_t result, const char* symType, const char* pdbName, uint64_t fileVersion);
    virtual void onCallstackEntry(CallstackEntryType type, CallstackEntry& entry);
    virtual void onDbgHelpErr(const char* function, int32_t error, uint64_t address);
    // There is no debugger output channel on Linux: the kit's own output drops the line.
    virtual void onOutput(const char* text);

private:
    void reportHeader();
    void reportModules();
    void reportFrames(void* const* frames, int count, int ownLine);
    void describeFrame(const void* address, bool isReturnAddress, CallstackEntry& entry);

    int32_t m_options;
    bool m_signalSafe = false;
};

} // namespace plat
