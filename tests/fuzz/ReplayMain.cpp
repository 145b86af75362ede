// Replays fuzz inputs without libFuzzer: each file named on the command line (or each file of a
// folder named there) goes once through the target's LLVMFuzzerTestOneInput, as libFuzzer runs a
// corpus it is given. The test build's sanitizers report what an input breaks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool replayFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Announced first, so that a sanitizer's report follows the name of the input it is about.
    printf("Running: %s (%zu bytes)\n", path.c_str(), bytes.size());
    fflush(stdout);
    // An empty input is passed as libFuzzer passes it: a valid pointer and a size of 0.
    static const uint8_t kEmpty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i)
    {
        std::error_code ec;
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path, ec))
        {
            for (const auto& entry : std::filesystem::directory_iterator(path, ec))
            {
                if (!entry.is_regular_file(ec))
                    continue;
                ok = replayFile(entry.path()) && ok;
                ++replayed;
            }
        }
        else
        {
            ok = replayFile(path) && ok;
            ++replayed;
        }
    }
    printf("Replayed %d inputs\n", replayed);
    return ok && replayed > 0 ? 0 : 1;
}
