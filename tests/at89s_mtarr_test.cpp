// The checked array behind the AT89S8253 page buffers.
#include <gtest/gtest.h>

#include <string>

#include "devices/at89s/MtArr.h"

namespace kestro {
namespace {

TEST(MtArr, BadIndexesAnswerFromTheSpareAndReportThreeTimesAtMost) {
    MtARR<unsigned char, 32> a(32, "SomeArray");
    ASSERT_EQ(a.ok(), 1);
    ASSERT_EQ(a.count(), 32);
    a.at(31) = 0x5A;
    EXPECT_EQ(a.at(31), 0x5A);

    ::testing::internal::CaptureStdout();
    a.at(32) = 0x11; // lands in the spare, not beyond the storage
    const std::string first = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.rfind("\nMtARR MESSAGE, sizeof=1 NameArray:SomeArray\n"
                          "Type N1: INDEX OUT OF RANGE :=32, this=0x",
                          0),
              0u)
        << first;
    ::testing::internal::CaptureStdout();
    a.at(100);
    a.at(1000);
    const std::string more = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(more.find("Type N3: INDEX OUT OF RANGE :=1000"), std::string::npos);
    ::testing::internal::CaptureStdout();
    a.at(33);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(a.at(31), 0x5A);
}

TEST(MtArr, ResizeZeroGivesTenAndTheNameIsCutToTwenty) {
    MtARR<unsigned char, 32> a(32, "AVeryLongArrayNameIndeed");
    EXPECT_STREQ(a.name(), "AVeryLongArrayNameIn");
    EXPECT_EQ(a.resize(0), 1);
    EXPECT_EQ(a.count(), 10);
    EXPECT_EQ(a.resize(64), 1);
    EXPECT_EQ(a.count(), 64);
    a.at(63) = 1;
    EXPECT_EQ(a.resize(-1), 0); // no storage: every index is out of range
    EXPECT_EQ(a.count(), 0);
    ::testing::internal::CaptureStdout();
    a.at(0) = 7;
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(":=0,"), std::string::npos);
}

} // namespace
} // namespace kestro
