/*
 * Checks a file held in memory in its two forms: over a block it allocates itself, which grows on
 * demand, and over a block lent by the caller, which keeps its address and size. Writes, seeks and
 * reads share one position, and reopening for reading starts again at zero. Misuse is observed
 * through captured asserts, whose counts add up over a test.
 */
#include "highlevel_cpp/1-files/MemFile.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Vantu::MemFile;

TEST(MemFile, OwnedBlockGrowsByDoubling)
{
    MemFile file(4);
    EXPECT_TRUE(file.ownsBuffer());
    ASSERT_TRUE(file.openForWrite(Vantu::FA_WRITE));
    EXPECT_EQ(file.writeData("abcdef", 6), 0);
    // Six bytes do not fit into four, so the capacity doubles once to 8.
    EXPECT_EQ(file.getCapacity(), 8);
    EXPECT_EQ(file.getSize(), 6u);
    EXPECT_EQ(file.getPosition(), 6u);
    file.seek(2);
    EXPECT_EQ(file.writeData("XY", 2), 0);
    EXPECT_EQ(file.getSize(), 6u);
    file.writeStdString("hello world");
    // The string goes in at position 4, after "abXY": a four-byte length, then 11 characters, 19
    // bytes in all.
    EXPECT_EQ(file.getSize(), 4u + 4u + 11u);

    vtest::AssertCapture capture;
    EXPECT_FALSE(file.isReadMode());
    // Opening a file that is still open raises the assert, so it has to be closed before it
    // changes direction.
    file.openForWrite(Vantu::FA_READ);
    EXPECT_EQ(capture.countExpression("!m_isOpen"), 1u);
    file.close();
    ASSERT_TRUE(file.openForWrite(Vantu::FA_READ));
    EXPECT_EQ(file.getPosition(), 0u);
    char text[5] = {};
    EXPECT_EQ(file.read(reinterpret_cast<uint8_t*>(text), 4), 4u);
    EXPECT_STREQ(text, "abXY");
    file.seek(4);
    std::string s;
    file.readStdString(s);
    EXPECT_EQ(s, "hello world");
    // The position is at the end by now, and a read there gives 0 bytes.
    EXPECT_EQ(file.read(reinterpret_cast<uint8_t*>(text), 4), 0u);

    file.shrinkToFit();
    EXPECT_EQ(file.getCapacity(), 19);
    MemFile copy(file);
    EXPECT_TRUE(copy.ownsBuffer());
    EXPECT_EQ(copy.getSize(), 19u);
    EXPECT_EQ(memcmp(copy.getContent(), file.getContent(), 19), 0);
    file.freeBuffer();
    EXPECT_EQ(file.getContent(), nullptr);
    EXPECT_EQ(file.getSize(), 0u);
    EXPECT_EQ(capture.count(), 1u);
}

TEST(MemFile, CallersBlockIsNeverOverrun)
{
    vtest::AssertCapture capture;
    uint8_t block[6] = {'0', '1', '2', '3', 'G', 'G'}; // the last two bytes stand guard
    MemFile file(block, 4);
    EXPECT_FALSE(file.ownsBuffer());
    EXPECT_EQ(file.getSize(), 4u);
    ASSERT_TRUE(file.openForWrite(Vantu::FA_WRITE));
    file.seek(1);
    // From position 1 only three bytes fit: "abc" is written, the call still reports -1, and the
    // position stops at the end, 4.
    EXPECT_EQ(file.writeData("abcdef", 6), -1);
    EXPECT_EQ(capture.countExpression("m_ownsBuffer"), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), "0abcGG");
    EXPECT_EQ(file.getPosition(), 4u);

    file.reserve(100);
    file.shrinkToFit();
    file.freeBuffer();
    // One assert came from the write, three more from the calls above.
    EXPECT_EQ(capture.countExpression("m_ownsBuffer"), 4u);
    EXPECT_EQ(file.getContent(), block); // never freed or moved

    // A copy of a borrowed file owns its own block.
    MemFile copy(file);
    EXPECT_TRUE(copy.ownsBuffer());
    EXPECT_NE(copy.getContent(), block);
    EXPECT_EQ(copy.getSize(), 4u);
}

TEST(MemFile, ReadsOfCallersBlock)
{
    const char text[] = "\5\0\0\0abcde";
    // Nine bytes are a four-byte length of 5 and five letters; the literal's own terminator is
    // left out.
    MemFile file(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), 9);
    ASSERT_TRUE(file.openForWrite(Vantu::FA_READ));
    std::string s;
    file.readStdString(s);
    EXPECT_EQ(s, "abcde");
    EXPECT_EQ(file.getPosition(), 9u);
}

} // namespace
