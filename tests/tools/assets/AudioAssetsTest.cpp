// The committed audio data: it is what the generator makes, and the game's banks load with
// every event and sound file the game plays.
#include "rd/AudioMan.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "platform/fmod/AudioTestSupport.h"
#include "platform/fmod/BankFormat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Every sound the game plays, as an event of the master bank and as a plain sound file.
const char* const kGameSounds[] = {"shotgun", "plasma", "rocket", "hit", "explode", "wall", "die"};

std::string readAudioFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Paths are relative to root and use forward slashes, so one name fits both the output folder and
// res. They are sorted because directory iteration has no defined order.
std::vector<std::string> relativeFiles(const fs::path& root)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out.push_back(fs::relative(entry.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(AudioAssets, CommittedFilesAreWhatTheGeneratorMakes)
{
    const fs::path repo = vtest::sourceDir();
    const fs::path out = vtest::tempRoot() + "/audio-assets";
    // The folder is removed but not made again, so the script has to create it: the iterator in
    // relativeFiles throws on a missing folder. Without the removal, files of an earlier run would
    // count as made.
    fs::remove_all(out);
    // The single quotes keep a path with spaces together as one shell argument.
    const std::string command = "/usr/bin/python3 '" + (repo / "tools/assets/gen_audio.py").string() + "' '" +
                                out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::string> made = relativeFiles(out);
    ASSERT_FALSE(made.empty());
    // The walk goes from made files to committed ones, so res may hold files that this generator
    // does not make.
    for (const std::string& file : made)
    {
        ASSERT_TRUE(fs::exists(repo / "res" / file)) << file << " is not committed";
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole audio files into
        // the log.
        EXPECT_TRUE(readAudioFile(out / file) == readAudioFile(repo / "res" / file))
            << file << " differs from its generation";
    }
}

class GameAudioData : public vtest::audio::AudioTest
{
};

TEST_F(GameAudioData, BanksLoadAndEveryGameSoundExists)
{
    // Declared before am, so it is destroyed after it.
    Vantu::WinFileMgr files;
    files.init();
    files.setBasePath(vtest::sourceDir() + "/res");
    rd::AudioMan am;
    am.init();
    ASSERT_NE(am.system, nullptr);
    ASSERT_NE(am.getMasterBank(), nullptr);
    ASSERT_NE(am.banks.at(rd::AudioMan::kMasterStringsBankPath), nullptr);
    for (const char* name : kGameSounds)
    {
        // Each name is used twice: "shotgun" is looked up as the event event:/sfx/shotgun and
        // preloaded as sfx/shotgun.wav.
        const std::string path = std::string("event:/sfx/") + name;
        FMOD::Studio::EventDescription* d = nullptr;
        EXPECT_EQ(am.system->getEvent(path.c_str(), &d), FMOD_OK) << path;
        int length = 0;
        // A missing event has already failed above; skipping its length lets the loop go on to the
        // other sounds.
        if (d)
        {
            EXPECT_EQ(d->getLength(&length), FMOD_OK);
            EXPECT_GT(length, 0) << path;
        }
        EXPECT_TRUE(am.preloadSound((std::string("sfx/") + name + ".wav").c_str())) << name;
    }
    FMOD::Studio::Bus* sfx = nullptr;
    EXPECT_EQ(am.system->getBus("bus:/sfx", &sfx), FMOD_OK);
    FMOD::Studio::VCA* vca = nullptr;
    EXPECT_EQ(am.system->getVCA("vca:/sfx", &vca), FMOD_OK);
    // The strings bank names everything the master bank defines.
    plat::audio::BankData master;
    plat::audio::BankData strings;
    std::string error;
    const std::string m = readAudioFile(vtest::sourceDir() + "/res/fmod/Master.bank");
    const std::string s = readAudioFile(vtest::sourceDir() + "/res/fmod/Master.strings.bank");
    ASSERT_TRUE(plat::audio::parseBank(m.data(), m.size(), master, error)) << error;
    ASSERT_TRUE(plat::audio::parseBank(s.data(), s.size(), strings, error)) << error;
    // This compares counts, not names: 7 events, 2 buses and 1 VCA would need exactly 10 strings.
    EXPECT_EQ(strings.stringTable.size(), master.events.size() + master.buses.size() + master.vcas.size());
}
