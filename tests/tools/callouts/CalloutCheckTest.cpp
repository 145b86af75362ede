// tools/callouts/check.py over a small tree of its own: a listed and tested call-out passes; a
// call-out missing from the inventory, a row whose call-out is gone, a row naming a test or
// label that does not exist, and a row still marked TODO each fail, naming the site or row.

#include "platform/Process.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Named, not anonymous: a unity batch may hold another test whose helpers share these names.
namespace callout_check_test {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

const char* const kSource = "#include \"rd/Sig.h\"\n"
                            "void Widget::press()\n"
                            "{\n"
                            "    // onPressed.trigger(); in a comment is no call\n"
                            "    onPressed.trigger();\n"
                            "}\n";
const char* const kTest = "TEST(WidgetSweep, Press) { const char* row = \"the handler ends the widget\"; }\n";
const char* const kHeader = "file\tfunction\tcall\tends\tguard\ttest\n";
const char* const kRow = "dev/libs/r/Widget.cpp\tWidget::press\tonPressed.trigger\tself\tLifeGuard(self)\t";

struct Case
{
    const char* label;
    std::string source; // of dev/libs/r/Widget.cpp
    std::string rows;   // of the inventory, after its header
    int exitCode;
    const char* named; // a text the output must hold
};

class CalloutCheckTest : public ::testing::Test
{
protected:
    static void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
};

TEST_F(CalloutCheckTest, FailsNamingEachProblem)
{
    const std::string tested = std::string(kRow) + "WidgetSweep.Press:the handler ends the widget\n";
    const Case cases[] = {
        {"listed and tested", kSource, tested, 0, "all listed and covered"},
        {"unlisted", kSource, "", 1,
         "dev/libs/r/Widget.cpp:5: call-out not in the inventory: Widget::press calls onPressed.trigger"},
        {"stale", "void Widget::press() {}\n", tested, 1, "stale row, no such call-out"},
        {"missing test", kSource, std::string(kRow) + "WidgetSweep.Release\n", 1,
         "test WidgetSweep.Release does not exist"},
        {"missing label", kSource, std::string(kRow) + "WidgetSweep.Press:no such row\n", 1,
         "label \"no such row\" is not a string literal"},
        {"todo", kSource, std::string(kRow) + "TODO\n", 1, "test TODO"},
    };
    ASSERT_TRUE(fs::exists(kPython));
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / c.label;
        fs::remove_all(root);
        write(root / "dev/libs/r/Widget.cpp", c.source);
        write(root / "tests/WidgetSweepTest.cpp", kTest);
        write(root / "tools/callouts/inventory/fixture.tsv", "# a fixture\n" + std::string(kHeader) + c.rows);
        std::string output;
        int32_t exitCode = -1;
        ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string()}, output, &exitCode));
        EXPECT_EQ(exitCode, c.exitCode) << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
    }
}

TEST_F(CalloutCheckTest, AllowTodoAndList)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / "allow-todo";
    fs::remove_all(root);
    write(root / "dev/libs/r/Widget.cpp", kSource);
    write(root / "tools/callouts/inventory/fixture.tsv", std::string(kHeader) + kRow + "TODO\n");
    std::string output;
    int32_t exitCode = -1;
    ASSERT_TRUE(
        plat::runAndCapture({kPython, script.string(), "--root", root.string(), "--allow-todo"}, output, &exitCode));
    EXPECT_EQ(exitCode, 0) << output;
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string(), "--list"}, output, &exitCode));
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("dev/libs/r/Widget.cpp\tWidget::press\tonPressed.trigger\t"), std::string::npos) << output;
}

} // namespace callout_check_test
