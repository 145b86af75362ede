/*
 * Reports the calling thread's stack as lines of text, with the host and the loaded modules before
 * it. showCallstack runs the steps in order: reportHeader, reportModules when the options ask for
 * it, then backtrace and reportFrames, which fills a CallstackEntry for each address through
 * describeFrame. The results go to the on... methods, which format a line with SafeText and pass
 * it to onOutput. With m_signalSafe set, the calls to prepare and to the demangler are left out,
 * so prepare must have been called earlier.
 */
#include "platform/StackWalker.h"

#include "platform/SafeFormat.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void copyName(char* out, const char* text)
{
    size_t n = strlen(text);
    if (n >= StackWalker::kMaxNameLength)
        n = StackWalker::kMaxNameLength - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// "6.1.0-18-amd64" gives 6, 1 and 0.
void parseRelease(const char* release, uint64_t parts[3])
{
    const char* p = release;
    for (int i = 0; i < 3; ++i)
    {
        parts[i] = 0;
        while (*p >= '0' && *p <= '9')
        {
            parts[i] = parts[i] * 10 + static_cast<uint64_t>(*p - '0');
            ++p;
        }
        if (*p != '.')
            break;
        ++p;
    }
}

// Carried through the untyped data pointer of dl_iterate_phdr, whose callback cannot capture
// anything.
struct ModuleWalk
{
    StackWalker* walker;
    void (*report)(StackWalker*, const char* image, uint64_t base, uint32_t size);
    // Position in the loader's list, where the program itself comes first.
    int index = 0;
};

} // namespace

StackWalker::StackWalker(int32_t options, const char*, int32_t, void*) : m_options(options) {}

StackWalker::~StackWalker() = default;

void StackWalker::prepare()
{
    // The first backtrace call can load the unwinder library and allocate, which must not happen
    // inside a signal handler; calling it here gets that over with.
    void* frames[2];
    backtrace(frames, 2);
}

bool StackWalker::showCallstack()
{
    if (!m_signalSafe)
        prepare();
    reportHeader();
    if (m_options & kRetrieveModuleInfo)
        reportModules();
    void* frames[kMaxFrames];
    // The line of the backtrace call just below; the two lines must stay next to each other for it
    // to be right.
    const int ownLine = __LINE__ + 1;
    const int count = backtrace(frames, kMaxFrames);
    if (count <= 0)
    {
        onDbgHelpErr("backtrace", errno, 0);
        return false;
    }
    reportFrames(frames, count, ownLine);
    return true;
}

void StackWalker::reportHeader()
{
    const char* user = getenv("USER");
    if (!user)
        user = getenv("LOGNAME");
    onSymInit("", 0, user ? user : "");
    struct utsname uts;
    char line[kMaxLineLength];
    SafeText text(line, sizeof(line));
    if (uname(&uts) != 0)
    {
        onDbgHelpErr("uname", errno, 0);
        return;
    }
    uint64_t version[3];
    parseRelease(uts.release, version);
    text.add("OS-Version: ").addUnsigned(version[0]).addChar('.').addUnsigned(version[1]).addChar('.');
    text.addUnsigned(version[2]).add(" (").add(uts.version).add(") 0x0-0x0").endLine();
    onOutput(text.c_str());
}

void StackWalker::reportModules()
{
    ModuleWalk walk{this, [](StackWalker* self, const char* image, uint64_t base, uint32_t size) {
                        // Dynamic symbols only: there is no debug-information reader here.
                        self->onLoadModule(image, baseName(image), base, size, 0, "-exported-", "", 0);
                    }};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* w = static_cast<ModuleWalk*>(data);
            const int index = w->index++;
            const char* image = info->dlpi_name;
            char exe[kMaxNameLength];
            if (!image || !*image)
            {
                // Later entries without a name are skipped; returning 0 continues the listing, any
                // other value would stop it.
                if (index != 0)
                    return 0;
                // The program itself has no name in the list.
                const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
                // readlink adds no terminator, so one byte was kept back for it; a failure gives
                // an empty name.
                exe[n > 0 ? n : 0] = 0;
                image = exe;
            }
            // The span from the lowest to the highest loaded byte: segments at 0 with 0x1000 bytes
            // and at 0x3000 with 0x500 give a size of 0x3500. UINT64_MAX left in low means that no
            // segment was found.
            uint64_t low = UINT64_MAX;
            uint64_t high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                low = ph.p_vaddr < low ? ph.p_vaddr : low;
                high = ph.p_vaddr + ph.p_memsz > high ? ph.p_vaddr + ph.p_memsz : high;
            }
            const uint32_t size = high > low ? static_cast<uint32_t>(high - low) : 0;
            // dlpi_addr is the shift from the linked addresses: a program linked at 0x400000 and
            // loaded there has a shift of 0, so low has to be added.
            w->report(w->walker, image, info->dlpi_addr + (low == UINT64_MAX ? 0 : low), size);
            return 0;
        },
        &walk);
}

void StackWalker::describeFrame(const void* address, bool isReturnAddress, CallstackEntry& entry)
{
    // Set before any early return, as onCallstackEntry drops an entry without it.
    entry.offset = address;
    // A return address points after the call: look up the call itself.
    const char* lookup = static_cast<const char*>(address) - (isReturnAddress ? 1 : 0);
    Dl_info info;
    if (!(m_options & kRetrieveSymbol) || dladdr(lookup, &info) == 0)
        return;
    if (info.dli_fname)
    {
        copyName(entry.loadedImageName, info.dli_fname);
        copyName(entry.moduleName, baseName(info.dli_fname));
    }
    entry.baseOfImage = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (!info.dli_sname)
        return;
    copyName(entry.name, info.dli_sname);
    // Measured from the unshifted address: a function at 0x1000 and a return address of 0x1020
    // give 0x20, though 0x101F was looked up.
    entry.offsetFromSmybol = static_cast<uint64_t>(static_cast<const char*>(address) -
                                                   static_cast<const char*>(info.dli_saddr));
    // The demangler allocates its result, so in signal-safe mode only the mangled name remains.
    if (m_signalSafe)
        return;
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    if (status == 0 && demangled)
    {
        copyName(entry.undName, demangled);
        copyName(entry.undFullName, demangled);
    }
    free(demangled);
}

namespace {

// The first frame of this walker's own module: frames before it belong to whoever stands
// between the walker and the unwinder (a sanitizer's interceptor of backtrace).
int firstOwnFrame(void* const* frames, int count)
{
    // baseName serves only as an address inside this module; modules are compared by their load
    // base. Without a match the trace starts at frame 0.
    Dl_info own;
    if (dladdr(reinterpret_cast<const void*>(&baseName), &own) == 0)
        return 0;
    for (int i = 0; i < count; ++i)
    {
        Dl_info info;
        if (frames[i] && dladdr(frames[i], &info) != 0 && info.dli_fbase == own.dli_fbase)
            return i;
    }
    return 0;
}

} // namespace

void StackWalker::reportFrames(void* const* frames, int count, int ownLine)
{
    const int first = firstOwnFrame(frames, count);
    for (int i = first; i < count; ++i)
    {
        CallstackEntry entry;
        if (!frames[i])
            continue;
        // Frames after the first are return addresses into their callers, so only they are looked
        // up one byte back.
        describeFrame(frames[i], i > first, entry);
        if (i == first)
        {
            // This function: its source is known without debug information.
            copyName(entry.lineFileName, __FILE__);
            entry.lineNumber = ownLine;
            if (!entry.name[0])
                copyName(entry.name, "plat::StackWalker::showCallstack");
        }
        onCallstackEntry(i == first ? kFirstEntry : kNextEntry, entry);
    }
    // An empty closing entry marks the end of the trace; onCallstackEntry prints nothing for it.
    CallstackEntry last;
    onCallstackEntry(kLastEntry, last);
}

void StackWalker::onSymInit(const char* searchPath, int32_t symOptions, const char* userName)
{
    char line[kMaxLineLength];
    SafeText text(line, sizeof(line));
    text.add("SymInit: Symbol-SearchPath: '").add(searchPath).add("', symOptions: ").addSigned(symOptions);
    text.add(", UserName: '").add(userName).addChar('\'').endLine();
    onOutput(text.c_str());
}

void StackWalker::onLoadModule(const char* image, const char* module, uint64_t baseAddress, uint32_t size,
                               uint32_t result, const char* symType, const char* pdbName, uint64_t fileVersion)
{
    char line[kMaxLineLength];
    SafeText text(line, sizeof(line));
    text.add(image).addChar(':').add(module).add(" (").addPointer(reinterpret_cast<const void*>(baseAddress));
    text.add("), size: ")
        .addSigned(static_cast<int32_t>(size))
        .add(" (result: ")
        .addSigned(static_cast<int32_t>(result));
    text.add("), SymType: '").add(symType).add("', PDB: '").add(pdbName).addChar('\'');
    if (fileVersion != 0)
    {
        // Four 16-bit parts, highest first: 0x0001000200030004 prints as 1.2.3.4.
        constexpr unsigned kPartBits = 16;
        constexpr uint64_t kPartMask = 0xFFFF;
        text.add(", fileVersion: ").addUnsigned((fileVersion >> (3 * kPartBits)) & kPartMask).addChar('.');
        text.addUnsigned((fileVersion >> (2 * kPartBits)) & kPartMask).addChar('.');
        text.addUnsigned((fileVersion >> kPartBits) & kPartMask).addChar('.').addUnsigned(fileVersion & kPartMask);
    }
    text.endLine();
    onOutput(text.c_str());
}

void StackWalker::onCallstackEntry(CallstackEntryType type, CallstackEntry& entry)
{
    if (type == kLastEntry || !entry.offset)
        return;
    // Best name first: the demangled ones are not filled in signal-safe mode or when demangling
    // failed, which leaves the raw symbol.
    const char* function = entry.undFullName[0] ? entry.undFullName
                           : entry.undName[0]   ? entry.undName
                           : entry.name[0]      ? entry.name
                                                : "(function-name not available)";
    char line[kMaxLineLength];
    SafeText text(line, sizeof(line));
    // reportFrames gives a source file to the first frame only; the others print their address and
    // module.
    if (entry.lineFileName[0])
    {
        text.add(entry.lineFileName).add(" (").addSigned(entry.lineNumber).add("): ").add(function);
    }
    else
    {
        text.addPointer(entry.offset)
            .add(" (")
            .add(entry.moduleName[0] ? entry.moduleName : "(module-name not available)");
        text.add("): (filename not available): ").add(function);
    }
    text.endLine();
    onOutput(text.c_str());
}

void StackWalker::onDbgHelpErr(const char* function, int32_t error, uint64_t address)
{
    char line[kMaxLineLength];
    SafeText text(line, sizeof(line));
    // The callers here pass errno, whatever the label says; an address of 0 prints as (nil).
    text.add("ERROR: ").add(function).add(", GetLastError: ").addSigned(error).add(" (Address: ");
    text.addPointer(reinterpret_cast<const void*>(address)).addChar(')').endLine();
    onOutput(text.c_str());
}

// Every line built above ends here, and this body discards it.
void StackWalker::onOutput(const char*) {}

} // namespace plat
