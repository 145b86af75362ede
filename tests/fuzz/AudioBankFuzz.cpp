// The audio bank parser over arbitrary bytes, from an exactly sized copy; what it accepts must
// write back to a bank it accepts again.

#include "platform/fmod/BankFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    if (size)
        memcpy(copy.get(), data, size);
    plat::audio::BankData bank;
    std::string error;
    if (!plat::audio::parseBank(copy.get(), size, bank, error))
        return 0;
    const std::string again = plat::audio::writeBank(bank);
    plat::audio::BankData reread;
    if (!plat::audio::parseBank(again.data(), again.size(), reread, error))
        abort();
    return 0;
}
