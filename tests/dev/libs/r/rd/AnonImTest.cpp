// The record editor's entry rows driven headless: malformed payloads (shorter than their
// sub-kind, strings without terminator) are drawn without touching a byte past them (ASan), the
// kinds show their names, typed values reach the entry, and deleting relinks the chain.

#include "rd/Anon.h"
#include "rd/Vars.h"

#include "r2/Im.h"
#include "dev/libs/r/r2/InspectorSupport.h"
#include "support/AnonChain.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vtest::chainNames;
using vtest::ImGuiHeadless;

// Rows of the chain in a three-column table, as the record editor draws them.
bool drawRows(rd::Anon*& head)
{
    ImGui::Columns(3, "rows", true);
    // The head is a reference: when the first entry is deleted, the caller's pointer moves on to
    // the next one. The deletion test relies on this to read what is left.
    const bool changed = rd::Anon::imEntry(head, head);
    // Back to one column, or the column layout would go on for whatever the window draws next.
    ImGui::Columns(1);
    return changed;
}

// The chain a=1, b=2, c=3 of integers, kept in entries; returns its head.
rd::Anon* chainOfThree(rd::Anon* (&entries)[3])
{
    // The array gives the tests a handle on each node, from which they build widget ids and check
    // identity. Freeing goes through the returned head, which leads to the other two.
    entries[0] = rd::Anon::makeInt(1, "a");
    entries[1] = rd::Anon::makeInt(2, "b");
    entries[2] = rd::Anon::makeInt(3, "c");
    entries[0]->sibling = entries[1];
    entries[1]->sibling = entries[2];
    return entries[0];
}

// A float array whose heap block holds exactly n floats (ASan sees any access past them).
rd::Anon* shortFloats(const char* name, int32_t subKind, int32_t n)
{
    rd::Anon* a = rd::Anon::make(name);
    std::vector<float> values(size_t(n), 0.5f);
    a->setFloats(values.data(), n);
    // Set by hand once the floats are in, so the sub-kind can promise more than the block holds: a
    // vec4 with n = 2 has 8 bytes where 16 would be read.
    a->subKind = subKind;
    return a;
}

TEST(AnonImTest, MalformedPayloadsAreDrawnWithinTheirBytes)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, to which the captureless lambdas convert. The entry is made
        // inside the loop that also frees it, not when the table is built.
        rd::Anon* (*make)();
        const char* kindShown;
    };
    const std::vector<Case> cases = {
        {"vec4 with 2 floats", [] { return shortFloats("v", rd::kAnonSubVec4, 2); }, "vec4"},
        {"vec3 with 1 float", [] { return shortFloats("v", rd::kAnonSubVec3, 1); }, "vec3"},
        {"colour with 3 floats", [] { return shortFloats("c", rd::kAnonSubColor, 3); }, "color"},
        {"colour with 4 floats", [] { return shortFloats("c", rd::kAnonSubColor, 4); }, "color"},
        {"plain array of 3", [] { return shortFloats("a", rd::kAnonSubNone, 3); }, "float arr."},
        {"long array", [] { return shortFloats("a", rd::kAnonSubNone, 9); }, "float arr."},
        {"string without terminator",
         [] {
             rd::Anon* a = rd::Anon::make("s");
             a->setString("abcdef");
             // Fills the block over its full size, terminator included, so a reader that looks for
             // a zero byte would run past the end.
             std::memset(a->payload.p, 'x', size_t(a->size));
             return a;
         },
         "string"},
        {"blob",
         [] {
             rd::Anon* a = rd::Anon::make("b");
             a->setBlob("abc", 3);
             return a;
         },
         "unsupported"},
        {"int64",
         [] {
             rd::Anon* a = rd::Anon::make("i");
             a->setInt64(-7);
             return a;
         },
         "int64"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImGuiHeadless ui;
        rd::Anon* head = c.make();
        bool changed = false;
        // Several frames without input; the |= keeps a change reported in any one of them.
        for (int i = 0; i < 3; ++i)
            ui.windowFrame([&] { changed |= drawRows(head); });
        EXPECT_FALSE(changed) << "looking changes nothing";
        EXPECT_TRUE(ui.shows(c.kindShown)) << ui.text();
        rd::Anon::freeTree(head);
    }
}

TEST(AnonImTest, TheBlobRowShowsItsChecksum)
{
    ImGuiHeadless ui;
    rd::Anon* head = rd::Anon::make("b");
    head->setBlob("abc", 3);
    ui.windowFrame([&] { drawRows(head); });
    // The label alone is matched; the digits of the checksum are not pinned.
    EXPECT_TRUE(ui.shows("CRC32:")) << ui.text();
    rd::Anon::freeTree(head);
}

TEST(AnonImTest, TypedValuesReachTheEntry)
{
    ImGuiHeadless ui;
    rd::Anon* head = rd::Anon::makeFloat(1.0f, "speed");
    rd::Anon* text = rd::Anon::make("who");
    text->setString("me");
    // Once linked, the text entry is freed with the head.
    head->sibling = text;
    bool changed = false;
    auto draw = [&] { changed |= drawRows(head); };

    // A drag taken as text input (as ctrl+click does), its text selected: typing replaces it.
    ui.windowFrame([&] {
        // Dear ImGui's internal request to open an item as a text field. It is set inside the
        // frame, before the row is drawn, and the id has to be built as the row builds it: the
        // entry's pointer, then "##val".
        GImGui->NavActivateInputId = vtest::idIn({head}, "##val");
        draw();
    });
    ui.type("42", draw);
    ui.windowFrame(draw);
    EXPECT_FLOAT_EQ(head->getFloat(), 42.0f);
    EXPECT_TRUE(changed);

    // Cleared between the two edits, so the second check cannot pass on the change made by the
    // first.
    changed = false;
    ui.release(draw);
    ui.windowFrame([&] {
        vtest::activateText({text}, "##val");
        draw();
    });
    // One more frame between the activation and the typing, so the field is active when the
    // characters arrive.
    ui.windowFrame(draw);
    ui.type("a much longer text than before", draw);
    ui.windowFrame(draw);
    // 30 characters replace 2, so the edit is not limited by the length of the text the entry
    // started with.
    EXPECT_EQ(text->getStdString(), "a much longer text than before");
    EXPECT_TRUE(changed);
    rd::Anon::freeTree(head);
}

TEST(AnonImTest, DeletingAnEntryRelinksTheChain)
{
    struct Case
    {
        int deleted;
        std::vector<std::string> left;
    };
    // The first, middle and last entries take different paths: deleting 0 moves the head, deleting
    // 1 joins a to c, and deleting 2 leaves b as the end of the chain.
    const std::vector<Case> cases = {{0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.deleted);
        ImGuiHeadless ui;
        rd::Anon* entries[3];
        rd::Anon* head = chainOfThree(entries);
        bool changed = false;
        auto draw = [&] { changed |= drawRows(head); };
        ui.windowFrame([&] {
            // The three rows share the same icon; the entry's pointer in the id is what singles
            // out one of them.
            vtest::activate({entries[c.deleted]}, r2::im::kIconDelete);
            draw();
        });
        // From here on the deleted entry is not read through the array; what is left is reached
        // through head.
        ui.windowFrame(draw);
        EXPECT_TRUE(changed);
        EXPECT_EQ(chainNames(head), c.left);
        rd::Anon::freeTree(head);
    }
}

TEST(AnonImTest, TheRetypeButtonChangesTheEntryInPlace)
{
    ImGuiHeadless ui;
    rd::Anon* entries[3];
    rd::Anon* head = chainOfThree(entries);
    bool changed = false;
    auto draw = [&] { changed |= drawRows(head); };
    // Positions are looked up in what was drawn, so one frame has to come before the search.
    ui.windowFrame(draw);
    // Each row draws two icons, retype then delete: the third is the middle row's retype.
    ImVec2 at;
    // The icons read as "?" in the search. Counting from 0, row a has 0 and 1, and row b has 2
    // (retype) and 3 (delete).
    ASSERT_TRUE(itest::findText("Headless", "?", at, 2));
    ImGuiIO& io = ImGui::GetIO();
    ui.moveMouse(at);
    // Moving, pressing and releasing get a frame each: Dear ImGui finds clicks by comparing the
    // mouse state of successive frames.
    ui.windowFrame(draw);
    io.MouseDown[0] = true;
    ui.windowFrame(draw);
    io.MouseDown[0] = false;
    ui.windowFrame(draw);
    ui.windowFrame(draw);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty()) << "the kinds menu opened";
    // A popup's stack entry gets its window only when the popup is first begun, hence the extra
    // frame above and the null check below.
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(itest::findText(menu->Name, "float", at));
    ui.moveMouse(at);
    ui.windowFrame(draw);
    io.MouseDown[0] = true;
    ui.windowFrame(draw);
    io.MouseDown[0] = false;
    ui.windowFrame(draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(chainNames(head), (std::vector<std::string>{"a", "b", "c"})) << "no entry added, the order kept";
    EXPECT_EQ(head->sibling, entries[1]) << "the same entry, retyped";
    // The outer two entries are checked as well, to show that the click reached one row and not
    // its neighbours.
    EXPECT_EQ(entries[1]->kind, rd::kAnonFloat);
    EXPECT_EQ(entries[0]->kind, rd::kAnonInt);
    EXPECT_EQ(entries[2]->kind, rd::kAnonInt);
    rd::Anon::freeTree(head);
}

} // namespace
