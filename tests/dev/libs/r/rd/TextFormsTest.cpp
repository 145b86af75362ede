/*
 * Pins the exact text of textForm for vectors, short arrays and matrices, and the index that
 * indexOfName returns when it compares without regard to case.
 */
#include "rd/TextForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextFormsTest, VectorsMatricesAndNameSearch)
{
    EXPECT_EQ(rd::textForm(Vantu::Vector2(1, 2)), "{1.000000,2.000000}");
    EXPECT_EQ(rd::textForm(Vantu::Vector4(0, -1.5f, 2, 3)), "{0.000000,-1.500000,2.000000,3.000000}");
    EXPECT_EQ(rd::textForm(Vantu::Vector3i(1, -2, 3)), "{1,-2,3}");
    const int16_t shorts[] = {7, -8};
    EXPECT_EQ(rd::textForm(shorts, 2), "{7,-8}");
    // Each number is followed by a space, the last in a row too, and each row ends in a newline.
    std::string identity;
    for (int row = 0; row < 4; ++row)
    {
        for (int col = 0; col < 4; ++col)
            identity += row == col ? "1.000000 " : "0.000000 ";
        identity += "\n";
    }
    EXPECT_EQ(rd::textForm(Vantu::Matrix44()), identity);

    const std::vector<std::string> names = {"Alpha", "beta", "GAMMA"};
    EXPECT_EQ(rd::indexOfName("gamma", names), 2);
    EXPECT_EQ(rd::indexOfName("ALPHA", names), 0);
    EXPECT_EQ(rd::indexOfName("delta", names), -1);
    // A null name counts as not found, like a missing one.
    EXPECT_EQ(rd::indexOfName(nullptr, names), -1);
}

} // namespace
