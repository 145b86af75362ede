/*
 * Runs small GLSL sources with includes, versions and defines through the preprocessor and
 * compares the exact text the compiler would get. The fixture's run() feeds one main file, records
 * the failure flag and the list of included files, and gives back the joined text. The tests cover
 * line numbering, dropped includes, capacity limits and cycles, very long lines, and the dump to
 * disk. A bad include is reported and dropped while the rest goes on; a cycle or an exceeded
 * capacity fails the whole text.
 */
#include "shared/opengl/1-graphics/OGLShaderPreprocessor.h"

#include "engine_cpp/1-files/FilesFixture.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Vantu::OGLShaderPreprocessor;

class OGLShaderPreprocessorTest : public vtest::FilesFixture
{
protected:
    // The whole text the compiler would receive.
    static std::string text(const OGLShaderPreprocessor& p)
    {
        std::string out;
        // The pieces are joined by their stated sizes and not by terminators, so a wrong size
        // shows up as missing or extra text.
        for (uint32_t i = 0; i < p.getSourceStringCount(); ++i)
            out.append(p.getSourceStrings()[i], size_t(p.getSourceStringSizes()[i]));
        return out;
    }
    std::string run(const std::string& source, const char* version = "330")
    {
        auto p = std::make_unique<OGLShaderPreprocessor>();
        p->setShaderVersion(version);
        // The cycle test relies on this name: back.glsl includes main.glsl and so returns to the
        // source being processed.
        p->setSourceName("main.glsl");
        p->addSourceFile(source.c_str());
        m_failed = p->hasFailed();
        m_files.clear();
        for (uint32_t i = 0; i < p->getFileCount(); ++i)
            m_files.push_back(p->getFileName(i));
        // A failed run yields an empty string, so no test can compare partial text by mistake.
        return m_failed ? std::string() : text(*p);
    }
    bool m_failed = false;
    std::vector<std::string> m_files;
};

TEST_F(OGLShaderPreprocessorTest, IncludesAndLineDirectives)
{
    writeFile("inc/a.glsl", "float a;\n");
    writeFile("inc/b.glsl", "#include \"inc/a.glsl\"\nfloat b;"); // nested, no final newline
    writeFile("inc/Mixed.glsl", "float m;\n");

    // In "#line N F" the next line is line N of file F. The main source is 0 and includes count
    // from 1 in the order they are met. In the nested case b.glsl is met first and is 1, while
    // a.glsl is 2 although its text comes out first. A repeated include adds no text, but its line
    // still counts, so the main file resumes at 3.
    struct Case
    {
        const char* what;
        std::string source;
        std::string expected;
        std::vector<std::string> files;
    } cases[] = {
        {"no include", "void main() {}", "#version 330\n\n#line 1 0\nvoid main() {}\n\n", {}},
        {"one include in the middle",
         "x\ny\n#include <inc/a.glsl>\nz\n",
         "#version 330\n\n#line 1 0\nx\ny\n\n#line 1 1\nfloat a;\n\n#line 4 0\nz\n\n",
         {"inc/a.glsl"}},
        {"nested, each file once",
         "#include \"inc/b.glsl\"\n#include \"inc/a.glsl\"\nw\n",
         "#version 330\n\n#line 1 2\nfloat a;\n\n#line 2 1\nfloat b;\n\n#line 3 0\nw\n\n",
         {"inc/b.glsl", "inc/a.glsl"}},
        {"repeated with another case and backslashes",
         "#include <inc/a.glsl>\n#include <INC\\A.GLSL>\nq\n",
         "#version 330\n\n#line 1 1\nfloat a;\n\n#line 3 0\nq\n\n",
         {"inc/a.glsl"}},
        {"comment before the keyword",
         "// #include <inc/a.glsl>\nk\n",
         "#version 330\n\n#line 1 0\n// #include <inc/a.glsl>\nk\n\n",
         {}},
        {"comment after the keyword",
         "#include <inc/a.glsl> // why\nk\n",
         "#version 330\n\n#line 1 1\nfloat a;\n\n#line 2 0\nk\n\n",
         {"inc/a.glsl"}},
        {"include as the last line",
         "k\n#include <inc/a.glsl>",
         "#version 330\n\n#line 1 0\nk\n\n#line 1 1\nfloat a;\n\n",
         {"inc/a.glsl"}},
        {"BOM and CRLF", "\xEF\xBB\xBFk\r\n", "#version 330\n\n#line 1 0\nk\r\n\n", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.source), c.expected);
        EXPECT_FALSE(m_failed);
        EXPECT_EQ(m_files, c.files);
    }
}

TEST_F(OGLShaderPreprocessorTest, OldVersionsNumberTheLineAfterTheDirective)
{
    // Before GLSL 3.30 "#line N" makes the next line N + 1: N - 1 is written.
    writeFile("a.glsl", "float a;\n");
    EXPECT_EQ(run("x\n#include <a.glsl>\ny\n", "140"),
              "#version 140\n\n#line 0 0\nx\n\n#line 0 1\nfloat a;\n\n#line 2 0\ny\n\n");
}

TEST_F(OGLShaderPreprocessorTest, BadIncludesAreDroppedWithAReport)
{
    writeFile("ok.glsl", "ok;\n");
    // The file outside really exists, so the dropped include proves that the path was refused and
    // not merely that nothing was found.
    std::filesystem::create_directories(path("../outside"));
    std::ofstream(path("../outside/x.glsl")) << "secret;\n";
    const char* lines[] = {
        "#include </etc/passwd>",
        "#include \"../outside/x.glsl\"",
        "#include \"sub/../../outside/x.glsl\"",
        "#include <abc",
        "#include \"\"",
        "#include",
        "#include <missing.glsl>",
    };
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        vtest::AssertCapture capture;
        const std::string out = run(std::string("a\n") + line + "\nb\n");
        EXPECT_FALSE(m_failed);
        EXPECT_EQ(out, "#version 330\n\n#line 1 0\na\n\n#line 3 0\nb\n\n");
        EXPECT_EQ(capture.count(), 1u);
        EXPECT_TRUE(m_files.empty());
    }
    vtest::AssertCapture capture;
    run("#include <" + std::string(200, 'n') + ">\n");
    EXPECT_EQ(capture.count(), 1u);
}

TEST_F(OGLShaderPreprocessorTest, CapacitiesAndCycles)
{
    // 32 nested includes fit, with text around each one.
    for (int i = 0; i < 32; ++i)
    {
        // File i holds a pre line, the include of file i + 1, and a post line; the last one has no
        // include. The text after an include proves that the outer file is resumed properly at
        // every depth.
        std::string body = "pre" + std::to_string(i) + ";\n";
        if (i + 1 < 32)
            body += "#include <n" + std::to_string(i + 1) + ".glsl>\n";
        body += "post" + std::to_string(i) + ";\n";
        writeFile("n" + std::to_string(i) + ".glsl", body);
    }
    {
        vtest::AssertCapture capture;
        const std::string out = run("m;\n#include <n0.glsl>\nend;\n");
        EXPECT_FALSE(m_failed);
        EXPECT_EQ(m_files.size(), 32u);
        EXPECT_NE(out.find("pre31;\npost31;\n"), std::string::npos);
        // n0.glsl is file 1, and post0 is its third line, after pre0 and the include.
        EXPECT_NE(out.find("\n#line 3 1\npost0;\n"), std::string::npos);
        EXPECT_EQ(capture.count(), 0u);
    }
    // A 33rd file fails the whole text; nothing cut is handed on.
    writeFile("n31.glsl", "pre31;\n#include <extra.glsl>\npost31;\n");
    // This is the 33rd file, one beyond the capacity.
    writeFile("extra.glsl", "extra;\n");
    {
        vtest::AssertCapture capture;
        EXPECT_EQ(run("m;\n#include <n0.glsl>\n"), "");
        EXPECT_TRUE(m_failed);
        // One report for the whole text, even though the failure passes up through 32 open files.
        EXPECT_EQ(capture.count(), 1u);
    }
    // A cycle, back to the main file or between includes, is an error.
    writeFile("c1.glsl", "#include <c2.glsl>\n");
    writeFile("c2.glsl", "#include <c1.glsl>\n");
    writeFile("back.glsl", "#include <main.glsl>\n");
    for (const char* source : {"#include <c1.glsl>\n", "#include <back.glsl>\n"})
    {
        SCOPED_TRACE(source);
        vtest::AssertCapture capture;
        run(source);
        EXPECT_TRUE(m_failed);
        EXPECT_EQ(capture.count(), 1u);
    }
    // Defines: 34 long names fit; a name that is no identifier fails.
    {
        vtest::AssertCapture capture;
        OGLShaderPreprocessor p;
        // The smallest int has the longest decimal text, 11 characters. It is written as a
        // subtraction because 2147483648 does not fit in an int.
        for (int i = 0; i < 34; ++i)
            p.addDefine(("D" + std::to_string(i) + std::string(60, 'x')).c_str(), -2147483647 - 1);
        EXPECT_FALSE(p.hasFailed());
        // A line break in a name would end the define early and put the rest on a line of its own.
        p.addDefine("A\nB", 1);
        EXPECT_TRUE(p.hasFailed());
        EXPECT_EQ(capture.count(), 1u);
    }
    {
        vtest::AssertCapture capture;
        OGLShaderPreprocessor p;
        for (int i = 0; i < 200 && !p.hasFailed(); ++i)
            p.addDefine(("D" + std::to_string(i) + std::string(60, 'x')).c_str(), i);
        EXPECT_TRUE(p.hasFailed());
        // The second source string holds the defines. Even after the overflow its size must stay
        // within the buffer.
        EXPECT_LE(size_t(p.getSourceStringSizes()[1]), size_t(OGLShaderPreprocessor::DEFINE_BUFF_SIZE));
    }
}

TEST_F(OGLShaderPreprocessorTest, LongLinesKeepTheCount)
{
    writeFile("a.glsl", "a;\n");
    // Both long lines exceed 512 characters. A reader that counted each 512-character piece as a
    // line would number z higher than 3.
    const std::string source = std::string(600, 'x') + "\n" + std::string(1200, 'y') + " #include <a.glsl>\nz\n";
    const std::string out = run(source);
    EXPECT_EQ(m_files, std::vector<std::string>{"a.glsl"}); // found past the first 512 characters
    EXPECT_NE(out.find("\n#line 3 0\nz\n"), std::string::npos);
}

TEST_F(OGLShaderPreprocessorTest, VersionTextAndDebugDump)
{
    OGLShaderPreprocessor p;
    p.setShaderVersion("330 core");
    p.addDefine("VANTU_GLSL", 1);
    p.addSource("void main() {}", 0, 1);
    // Text given to addSource gets no closing line breaks, unlike the output of addSourceFile.
    EXPECT_EQ(text(p), "#version 330 core\n#define VANTU_GLSL 1\n\n#line 1 0\nvoid main() {}");
    p.writeToFile("dump/pre.glsl");
    EXPECT_EQ(readFile("dump/pre.glsl"),
              "#version 330 core\n#define VANTU_GLSL 1\n\n#line 1 0\nvoid main() {}\n\nDependencies:\n-------------\n");

    EXPECT_EQ(OGLShaderPreprocessor::parseVersionNumber("#version 150"), 150u);
    EXPECT_EQ(OGLShaderPreprocessor::parseVersionNumber("410 core"), 410u);
    // A text without digits gives 0.
    EXPECT_EQ(OGLShaderPreprocessor::parseVersionNumber("core"), 0u);
}

} // namespace
