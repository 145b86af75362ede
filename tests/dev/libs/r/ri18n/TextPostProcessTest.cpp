/*
 * Checks the clean-up of typographic characters and line break marks in loaded texts, then the
 * passes over interface entries and dialogue lines that use it. The first tests call the
 * replacement on plain strings. The later ones run whole passes, in which tags decide whether a
 * text also gets a tree or a grammar. The two passes differ in order: an interface grammar is
 * built from the text before cleaning, a dialogue grammar from the cleaned text.
 */
#include "ri18n/TextPostProcess.h"

#include "dev/libs/r/ri18n/SheetFixture.h"
#include "ri18n/DialogSheets.h"
#include "ri18n/ProcGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PostProcessCase
{
    const char* input;
    const char* expected;
};

// The replacement works in place, so it is given a copy of the literal.
std::string cleaned(const char* text)
{
    std::string s = text;
    ri18n::applyCleaningPairs(s);
    return s;
}

TEST(TextPostProcess, EveryRowReplacesItsText)
{
    // Many replacements are listed both as a single byte and as UTF-8: 92 and E2 80 99 both become
    // an apostrophe. The form "/n " must be handled before "/n", or "a/n b" would keep its space
    // after the line feed. Literals are split after a hex escape where the next letter would be
    // read as another hex digit.
    const PostProcessCase cases[] = {
        {"a\xEE"
         "b",
         "aib"},
        {"\xC3\xAE", "i"},
        {"a/n b", "a\nb"},
        {"\xC7"
         "a",
         "Ca"},
        {"\xC3\x87", "C"},
        {"\xC3\x80", "A"},
        {"\xC3\x89", "E"},
        {"\xC3\x88", "E"},
        {"\xC5\x93uf", "oeuf"},
        {"l\x92"
         "a",
         "l'a"},
        {"l\xE2\x80\x99"
         "a",
         "l'a"},
        {"l`a", "l'a"},
        {"x\x85", "x..."},
        {"x\xE2\x80\xA6", "x..."},
        {"\xC2\xAB mot \xC2\xBB", "\" mot \""},
        {"\xE2\x80\x9C"
         "a"
         "\xE2\x80\x9D",
         "\"a\""},
        {"\xE2\x80\x98"
         "a"
         "\xC2\xB4",
         "'a'"},
        {"\xE2\x80\xB9"
         "a"
         "\xE2\x80\xBA",
         "<a>"},
        {"a/nb", "a\nb"},
        {"a\\n b", "a\nb"},
        {"a\\nb", "a\nb"},
        {"a<br/>b", "a\nb"},
        {"a&nbspb", "a b"},
        // The Part's own examples.
        {"\xC3\x80 \xE2\x80\xA6", "A ..."},
        {"a/n b/nc", "a\nb\nc"},
        {"", ""},
        {"plain text", "plain text"},
        // A replacement that writes a later row's text: that row still sees it.
        {"a\xE2\x80\xB9"
         "br/>b",
         "a\nb"},
        {"a<br/\xE2\x80\xBA"
         "b",
         "a\nb"},
        {"\xE2\x80\xB9"
         "br/\xE2\x80\xBA",
         "\n"},
    };
    for (const PostProcessCase& c : cases)
        EXPECT_EQ(cleaned(c.input), c.expected) << c.input;
}

TEST(TextPostProcess, ValidUtf8HoldingTheStrayBytesIsLeftAlone)
{
    // A plain byte search would damage these characters. In C5 92, for example, it would replace
    // the second byte with an apostrophe and leave C5 alone.
    const char* valid[] = {
        "\xC5\x92uvre",     // Œuvre: 92 as a second byte
        "\xD0\x92",         // Cyrillic В
        "\xCE\x92",         // Greek Β
        "\xC4\x85",         // ą: 85 as a second byte
        "\xC3\x85",         // Å
        "\xC7\x8E",         // ǎ: C7 as a lead byte
        "\xEE\xA1\xB2",     // U+E872, an icon code point: EE as a lead byte
        "\xF0\x9F\x98\x80", // an emoji
    };
    for (const char* text : valid)
        EXPECT_EQ(cleaned(text), text);
}

TEST(TextPostProcess, StrayBytesAreReplacedBesideValidCharacters)
{
    // Validity is decided character by character. In C5 92 92 the first 92 belongs to the
    // character before it and stays, while the second stands alone and becomes an apostrophe.
    const PostProcessCase cases[] = {
        {"\xC5\x92\x92", "\xC5\x92'"},          // Œ then a stray quote
        {"\x92\xC4\x85\x85", "'\xC4\x85..."},   // stray, ą, stray
        {"\xEE\xA1", "i\xA1"},                  // a cut sequence: its lead is stray
        {"\xC7", "C"},                          // a lead byte at the end
        {"\xED\xA0\x80\x85", "\xED\xA0\x80..."} // a surrogate form is not valid: only the listed byte goes
    };
    for (const PostProcessCase& c : cases)
        EXPECT_EQ(cleaned(c.input), c.expected) << c.input;
}

} // namespace

namespace {

class TextPostProcessPass : public rtest::SheetFixture
{
protected:
    // Gives both languages the same text, so one expectation holds for either of them.
    ri18n::TranslationEntry& entry(const char* key, const char* tags, const char* text)
    {
        ri18n::TranslationEntry& e = ri18n::texts[Vantu::Str(key)];
        e.tags.set(tags);
        e.texts[Vantu::Str("en")].text.set(text);
        e.texts[Vantu::Str("fr")].text.set(text);
        return e;
    }
};

// Notes the text as it arrives and then appends a mark. The notes show what the processor was
// given, and the mark shows that its change reached the stored text.
struct RecordingProcessor : ri18n::TextPostProcessor
{
    void process(Vantu::Str& text) override
    {
        seen.push_back(text.cpp_str());
        text.set((text.cpp_str() + "!").c_str());
    }
    std::vector<std::string> seen;
};

TEST_F(TextPostProcessPass, EntriesGetTreesAndGrammarsByTag)
{
    // Cleaning turns this into a quoted a, a line feed and b after the rule name. The quotes and
    // the break tag therefore tell whether a result was made before or after cleaning.
    const char* source = "run: \xC2\xAB"
                         "a"
                         "\xC2\xBB<br/>b";
    struct PostProcessCase
    {
        const char* tags;
        bool ast;
        bool generator;
    };
    // Tags are separated by commas and compared as whole words, without regard to case or
    // surrounding spaces: " AST" counts, "procGenX" does not.
    const PostProcessCase cases[] = {
        {"ast,procGen", true, true}, {"PROCGEN", false, true},   {"x, procGen", false, true},
        {" AST", true, false},       {"procGenX", false, false}, {"", false, false},
    };
    for (const PostProcessCase& c : cases)
    {
        // The tags also serve as the key, so each case has an entry of its own.
        ri18n::TranslationEntry& e = entry(c.tags, c.tags, source);
        ri18n::postProcessEntry(e);
        for (const auto& [language, text] : e.texts)
        {
            EXPECT_EQ(text.ast != nullptr, c.ast) << c.tags;
            EXPECT_EQ(text.generator != nullptr, c.generator) << c.tags;
            EXPECT_STREQ(text.text.c_str(), "run: \"a\"\nb") << "the stored text is cleaned";
        }
        if (c.generator)
        {
            const ri18n::ProcGenEntry* run = e.texts.at(Vantu::Str("en")).generator->find("run");
            ASSERT_NE(run, nullptr);
            // The break tag splits the rule into two alternatives, and the first still has its
            // original quotation marks, which cleaning would have replaced.
            ASSERT_EQ(run->alternatives.size(), 2u) << "compiled from the text before cleaning";
            EXPECT_EQ(run->alternatives[0], "\xC2\xAB"
                                            "a"
                                            "\xC2\xBB");
        }
    }
}

TEST_F(TextPostProcessPass, ReplacedTreesAndGrammarsAreReleased)
{
    ri18n::TranslationEntry& e = entry("k", "ast,procGen", "run: x");
    ri18n::postProcessEntry(e);
    std::weak_ptr<const ri18n::AstNode> tree = e.texts.at(Vantu::Str("en")).ast;
    std::weak_ptr<ri18n::ProcGen> grammar = e.texts.at(Vantu::Str("en")).generator;
    // The second pass builds a new tree and a new grammar. The weak pointers expire only if the
    // entry was the sole owner of the old ones.
    ri18n::postProcessEntry(e);
    EXPECT_TRUE(tree.expired());
    EXPECT_TRUE(grammar.expired());
}

TEST_F(TextPostProcessPass, PostProcessorsSeeEveryTextOnceAfterCleaning)
{
    auto processor = std::make_shared<RecordingProcessor>();
    // The list shares ownership with the test, which can still read the notes after the pass.
    ri18n::textPostProcessors.push_back(processor);
    entry("a", "", "x\xE2\x80\xA6");
    entry("b", "", "y");
    ri18n::postProcessUiTexts();
    std::vector<std::string> seen = processor->seen;
    // Two entries in two languages make four calls. Sorting keeps the test independent of the
    // order in which they are visited.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"x...", "x...", "y", "y"}));
    EXPECT_STREQ(ri18n::texts.at(Vantu::Str("a")).texts.at(Vantu::Str("fr")).text.c_str(), "x...!");
    EXPECT_TRUE(logged("time to post process all ui texts : "));
}

TEST_F(TextPostProcessPass, DialogueLines)
{
    ri18n::DialogLine plain("k", "0", "bob", {});
    // English alone is set. The pass adds the French text because the fixture lists French among
    // the languages.
    plain.texts[Vantu::Str("en")] = "a<br/>b";
    EXPECT_FALSE(ri18n::postProcessDialogLine(plain));
    EXPECT_STREQ(plain.texts.at(Vantu::Str("fr")).c_str(), "") << "fr is created empty";
    EXPECT_STREQ(plain.texts.at(Vantu::Str("en")).c_str(), "a\nb");
    EXPECT_FALSE(plain.hasGenerators);
    EXPECT_STREQ(plain.getText().c_str(), "a\nb");

    ri18n::DialogLine generated("k", "0", "bob", {});
    generated.tags = "ProcGen";
    // The curly quotes become straight ones before the grammar is built, so expanding the run rule
    // gives the text with straight quotes.
    generated.texts[Vantu::Str("en")] = "run: \xE2\x80\x9Chi\xE2\x80\x9D";
    EXPECT_TRUE(ri18n::postProcessDialogLine(generated));
    EXPECT_TRUE(generated.hasGenerators);
    EXPECT_STREQ(generated.getText().c_str(), "\"hi\"") << "the grammar of the cleaned text";

    ri18n::DialogLine empty("k", "0", "bob", {});
    empty.tags = "procgen";
    // The tag asks for a grammar, but this text has no run rule, so the expansion is empty and
    // getText() returns the stored text.
    empty.texts[Vantu::Str("en")] = "stored";
    EXPECT_TRUE(ri18n::postProcessDialogLine(empty));
    EXPECT_STREQ(empty.getText().c_str(), "stored") << "an empty expansion gives the stored text";
    // The line has no German text, and getText() gives an empty one instead of turning to another
    // language.
    ri18n::mainLanguage = "de";
    EXPECT_STREQ(empty.getText().c_str(), "") << "no text for the main language";
}

} // namespace
