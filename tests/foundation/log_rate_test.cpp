#include "core_lib/foundation/log_rate.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core_lib/foundation/peer_limits.h"

namespace vandrel {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(LogRate, ABurstThenLinesAtTheRateAndTheCountOfThoseLeftOut) {
    log_rate_bound bound{3, 0.1};
    const steady_clock::time_point start{seconds(1000)};
    struct step {
        seconds at;
        bool written;
        std::uint64_t left_out_before;
    };
    const std::vector<step> steps = {
        {seconds(0), true, 0},
        {seconds(0), true, 0},
        {seconds(0), true, 0},
        {seconds(0), false, 0},
        {seconds(5), false, 0},
        {seconds(10), true, 2},
        {seconds(10), false, 0},
        {seconds(19), false, 0},
        {seconds(20), true, 2},
        // A long quiet fills the bucket to its burst, no more.
        {seconds(3600), true, 0},
        {seconds(3600), true, 0},
        {seconds(3600), true, 0},
        {seconds(3600), false, 0},
        // A clock read earlier by another thread adds nothing.
        {seconds(3590), false, 0},
        {seconds(3610), true, 2},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const log_rate_verdict verdict = take_log_line(bound, start + steps[i].at);
        EXPECT_EQ(verdict.written, steps[i].written) << "step " << i;
        EXPECT_EQ(verdict.left_out_before, steps[i].left_out_before) << "step " << i;
    }
}

TEST(LogRate, StrangersLinesPastTheBurstAreLeftOutAndCountedInTheNextLine) {
    std::ostringstream buffer;
    std::streambuf* previous = std::cerr.rdbuf(buffer.rdbuf());
    const int calls = 3 * static_cast<int>(limits::stranger_log_line_burst);
    for (int i = 0; i < calls; ++i) log_stranger_warning("peers", "refused ", i);
    std::cerr.rdbuf(previous);

    std::istringstream in(buffer.str());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // The burst, and at most one more line that the refill let through in the meantime
    // with the count of those left out before it.
    EXPECT_GE(lines, static_cast<int>(limits::stranger_log_line_burst));
    EXPECT_LE(lines, static_cast<int>(limits::stranger_log_line_burst) + 2);
}

}  // namespace
}  // namespace vandrel
