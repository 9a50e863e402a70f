#include "core_lib/foundation/byte_counts.h"

#include <gtest/gtest.h>

#include <limits>

namespace vandrel {
namespace {

TEST(ByteCounts, OnlyDecimalDigitsWithinWhatTheStoreCountsAreByteCounts) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"9223372036854775807", largest_byte_count},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_byte_count(c.text), c.value) << c.text;
}

// A kept count that is damaged or missing reads as nothing, never as a part of it.
TEST(ByteCounts, AKeptCountThatIsNoWholeDecimalReadsAsZero) {
    const struct {
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {"4096", 4096},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", 0},
        {"", 0},
        {"12abc", 0},
        {"-1", 0},
        {" 1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_count_or_zero(c.text), c.value) << c.text;
}

TEST(ByteCounts, ASumStopsBeforeItPassesWhatTheStoreCounts) {
    std::uint64_t total = largest_byte_count - 10;
    EXPECT_TRUE(add_byte_count(total, 10));
    EXPECT_EQ(total, largest_byte_count);
    EXPECT_FALSE(add_byte_count(total, 1));
    EXPECT_EQ(total, largest_byte_count) << "a refused size leaves the total as it was";
    std::uint64_t small = 5;
    EXPECT_FALSE(add_byte_count(small, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(small, 5u);

    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(most - 1, 1), most);
    EXPECT_EQ(saturating_add(most, most), most);
    EXPECT_EQ(saturating_add(2, 3), 5u);
}

}  // namespace
}  // namespace vandrel
