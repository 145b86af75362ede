/*
 * Exercises ShaderParam over plain memory, where a counter takes the place of sending data to a
 * shader. A test hands BufferParam one or more buffers of its own, calls a setter, then looks at
 * the bytes, the dirty flag and the element count. Calling upload() clears the flag, so the next
 * set shows by itself whether it counted as a change. Sets that must be refused run under an
 * AssertCapture, which lets the test count the asserts raised. The buffers are declared before the
 * parameters that write to them, so they outlive them.
 */
#include "engine_cpp/1-graphics/ShaderParam.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace Vantu;

// A parameter over caller buffers; uploads are counted.
struct BufferParam : ShaderParam
{
    // The stride is the distance in bytes between matrix rows in the buffer. Most tests leave it
    // at 0; the strided ones pass 16 for rows of 8 bytes.
    BufferParam(const char* name, int32_t type, uint16_t count, void* buffer, int32_t stride = 0)
        : ShaderParam(name, type, count, buffer, stride)
    {
    }
    // Counts only when there is something to send, so m_uploads rises once for each dirty period
    // however often this is called.
    void upload() override
    {
        if (!m_dirty)
            return;
        m_dirty = false;
        ++m_uploads;
    }
    int m_uploads = 0;
};

TEST(ShaderParamTest, ElementSizesAndNames)
{
    struct Case
    {
        int32_t type;
        // Bytes of one element, also for array types: SP_MAT4_ARRAY gives 64 just like SP_MAT4,
        // and the count is kept apart from it. SP_BOOL3 is 3 because each bool takes one byte.
        uint16_t size;
    } cases[] = {{SP_FLOAT, 4}, {SP_FLOAT3_ARRAY, 12}, {SP_BOOL3, 3}, {SP_INT4, 16},      {SP_UINT2_ARRAY, 8},
                 {SP_MAT4, 64}, {SP_MAT4_ARRAY, 64},   {SP_MAT2, 16}, {SP_MAT2_ARRAY, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(ShaderParam::getElementSize(c.type), c.size) << c.type;
    // Declared after the loop so that the count below belongs to the unknown type alone.
    vtest::AssertCapture capture;
    EXPECT_EQ(ShaderParam::getElementSize(36), 0u);
    EXPECT_EQ(capture.count(), 1u);

    float f = 0;
    BufferParam longName("a_name_that_is_far_longer_than_thirty_one_characters", SP_FLOAT, 1, &f);
    EXPECT_EQ(strlen(longName.getName()), 31u);
    EXPECT_EQ(longName.getLayout(), AL_COLUMN_MAJOR);
    // A new parameter is clean and holds no elements, so nothing is sent before the first set.
    EXPECT_FALSE(longName.isDirty());
    EXPECT_EQ(longName.getCurrentElementCount(), 0u);
}

TEST(ShaderParamTest, SetsWriteEveryBufferAndMarkDirty)
{
    float a[8] = {}, b[8] = {};
    BufferParam p("uV", SP_FLOAT4_ARRAY, 2, a);
    p.addDataBuffer(b);
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count is in elements, not floats: 2 elements of 4 floats take all 8 values of v.
    p.setFloats(v, 2);
    EXPECT_TRUE(p.isDirty());
    EXPECT_EQ(p.getCurrentElementCount(), 2u);
    EXPECT_EQ(memcmp(a, v, sizeof(v)), 0);
    EXPECT_EQ(memcmp(b, v, sizeof(v)), 0);

    vtest::AssertCapture capture;
    // One int is enough as a target because p is not set again after this point.
    int c = 0;
    p.addDataBuffer(&c);
    p.addDataBuffer(&c); // a fourth buffer
    EXPECT_EQ(capture.countExpression("m_size < CAPACITY"), 1u);

    uint32_t u[2] = {};
    BufferParam unsignedParam("uU", SP_UINT2, 1, u);
    // 4000000000 is above the int32_t maximum of 2147483647, so a detour through a signed
    // conversion would be at risk of changing it.
    const uint32_t uv[2] = {4000000000u, 7};
    unsignedParam.setUInts(uv, 1);
    EXPECT_EQ(unsignedParam.getCurrentElementCount(), 1u); // so the upload sends one element
    EXPECT_EQ(u[0], 4000000000u);
}

// The steps share one parameter and run in order: each expected flag depends on the value and
// count the step before it left behind.
TEST(ShaderParamTest, OnlyAChangedValueOrCountIsSentAgain)
{
    float a[8] = {}, b[8] = {};
    BufferParam p("uV", SP_FLOAT4_ARRAY, 2, a);
    p.addDataBuffer(b);
    const float zero[8] = {};
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    w[7] = -0.0f; // a bit pattern of its own
    struct Step
    {
        const char* what;
        const float* data;
        uint32_t count;
        // The flag expected right after the set. Going from v with 2 elements to v with 1 is dirty
        // although the first 16 bytes are equal, because the count changed.
        bool dirty;
    } steps[] = {
        {"the first set, even of the zeros the buffers hold", zero, 1, true},
        {"the same value again", zero, 1, false},
        {"a new value", v, 2, true},
        {"the same value again", v, 2, false},
        {"fewer elements of the same bytes", v, 1, true},
        {"one bit of the last element", w, 2, true},
        {"the same value again", w, 2, false},
    };
    int uploads = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        p.setFloats(step.data, step.count);
        EXPECT_EQ(p.isDirty(), step.dirty);
        // Clears the flag, so that the next step's flag can only come from its own set. After a
        // clean step the upload count must stay where it was.
        p.upload();
        uploads += step.dirty ? 1 : 0;
        EXPECT_EQ(p.m_uploads, uploads);
        EXPECT_EQ(p.getCurrentElementCount(), step.count);
        EXPECT_EQ(memcmp(b, step.data, step.count * 16), 0) << "every buffer holds the value";
    }

    // A buffer changed behind the parameter is written again, and that counts as a change.
    b[0] = 42;
    // The value, the count and buffer a all match the last set; only b differs. The comparison
    // therefore has to look beyond the first buffer to notice.
    p.setFloats(w, 2);
    EXPECT_TRUE(p.isDirty());
    EXPECT_EQ(b[0], 1.0f);

    // Strided rows compare row by row.
    std::vector<uint8_t> rows(64, 0xEE);
    // Two 2x2 matrices are four rows of 8 bytes placed 16 apart, 64 bytes in all. Comparing the 32
    // source bytes in one run would meet the 0xEE filler at byte 8 and report a change every time.
    BufferParam m("uM", SP_MAT2_ARRAY, 2, rows.data(), 16);
    const float mat[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m.setMatrices2x2(mat, 2, AL_COLUMN_MAJOR);
    m.upload();
    m.setMatrices2x2(mat, 2, AL_COLUMN_MAJOR);
    EXPECT_FALSE(m.isDirty());
    // Only the last float differs, stored at byte 3 * 16 + 4 = 52, so the comparison must reach
    // the end of the last row.
    const float changedRow[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    m.setMatrices2x2(changedRow, 2, AL_COLUMN_MAJOR);
    EXPECT_TRUE(m.isDirty());
    EXPECT_EQ(rows[8], 0xEE) << "the gap is left alone";
}

TEST(ShaderParamTest, StridedRowsLandAtTheirInterval)
{
    // 2x2 matrix rows of 8 bytes into a buffer laid out with 16-byte rows.
    std::vector<uint8_t> buffer(64, 0xEE);
    BufferParam p("uM", SP_MAT2_ARRAY, 2, buffer.data(), 16);
    const float m[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p.setMatrices2x2(m, 2, AL_COLUMN_MAJOR);
    // Row r of the source starts at float r * 2 and lands at byte r * 16: row 3, holding 7 and 8,
    // is found at byte 48.
    for (int row = 0; row < 4; ++row)
    {
        float got[2];
        memcpy(got, buffer.data() + row * 16, 8);
        EXPECT_EQ(got[0], m[row * 2]);
        EXPECT_EQ(got[1], m[row * 2 + 1]);
        EXPECT_EQ(buffer[row * 16 + 8], 0xEE) << "the gap is left alone";
    }
}

TEST(ShaderParamTest, RefusedSetsChangeNothing)
{
    // 80 bytes are exactly five float4 elements. Both parameters write here, so one comparison
    // against zeros covers either of them.
    std::vector<uint8_t> buffer(80, 0);
    BufferParam v4("uV", SP_FLOAT4_ARRAY, 5, buffer.data());
    BufferParam i1("uI", SP_INT, 1, buffer.data());
    // 96 floats cover the largest read asked for below, five 4x4 matrices of 16 floats. The values
    // are not zero, so a set that got through would show in the buffer.
    std::vector<float> data(16 * 6, 1.0f);
    const int32_t ints[2] = {1, 2};
    struct Case
    {
        const char* what;
        std::function<void()> set;
        // The parameter the lambda acts on, kept beside it so that the loop can inspect its state.
        ShaderParam* param;
    } cases[] = {
        {"floats on an int", [&] { i1.setFloats(data.data(), 1); }, &i1},
        {"more elements than the maximum", [&] { i1.setInts(ints, 2); }, &i1},
        {"matrices on a vector array", [&] { v4.setMatrices(data.data(), 5, AL_COLUMN_MAJOR); }, &v4},
        {"a row-major matrix", [&] { v4.setMatrix(data.data(), AL_ROW_MAJOR); }, &v4},
        {"2x2 matrices on a vector array", [&] { v4.setMatrices2x2(data.data(), 1, AL_COLUMN_MAJOR); }, &v4},
        {"uints on floats", [&] { v4.setUInts(reinterpret_cast<const uint32_t*>(ints), 1); }, &v4},
        {"raw beyond the buffer", [&] { v4.setRaw(data.data(), 6, 16, 0); }, &v4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so that exactly one assert is demanded of each refusal.
        vtest::AssertCapture capture;
        c.set();
        EXPECT_EQ(capture.count(), 1u);
        EXPECT_FALSE(c.param->isDirty());
        EXPECT_EQ(c.param->getCurrentElementCount(), 0u);
        EXPECT_EQ(buffer, std::vector<uint8_t>(80, 0));
    }
}

} // namespace
