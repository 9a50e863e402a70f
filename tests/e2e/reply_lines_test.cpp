// Whatever bytes an interface writes, every line mesk writes back is one line of valid
// UTF-8: a client that reads lines strictly reads each reply and event whole.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/mesk_session.h"
#include "tests/e2e/network_fixture.h"
#include "tests/support/output_lines.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// Whether the reader answers the line: anything but blanks.
bool answered(const std::string& line) { return line.find_first_not_of(" \t\r") != std::string::npos; }

using ReplyLines = NetworkFixture<1>;

TEST_F(ReplyLines, EveryLineWrittenBackIsValidUtf8WhateverTheRequestHeld) {
    auto mesk = start_mesk_session(*net_, net_->device(0));
    ASSERT_TRUE(mesk);
    const std::string fffd = "\xEF\xBF\xBD";
    // Lines of bytes, most of them ones that mean something to the reader, and no
    // lower-case letter: no line names a command or a pick that would act.
    std::mt19937 draw(46);
    constexpr char meaningful_bytes[] =
        "/#: {}\"\\\r\t\0\x7f\x1b\xc3\xa9\xc2\x85\xc2\x9b\xe2\x80\xa8\xe2\x82\xac\xed\xa0\x80\xff";
    const std::string meaningful(meaningful_bytes, sizeof meaningful_bytes - 1);
    // Tagged, so that their replies are known among the others.
    const std::vector<std::pair<std::string, std::string>> named = {
        {"#s1 /who\xc3(ami {}", "reply #s1 /who" + fffd + "(ami "},
        {"#s2 /a\rb {}", "reply #s2 /a" + fffd + "b "},
        {std::string("#s3 /a\0b {}", 11), "reply #s3 /a" + fffd + "b "},
        {"#s4 /who_am_i {\"a\": \"\xff\"}", "reply #s4 /who_am_i "},
        {"#s5 /a\u0085b\u2028c {}", "reply #s5 /a" + fffd + "b" + fffd + "c "},
    };
    std::string batch;
    for (const auto& [line, reply] : named) batch += line + "\n";
    std::size_t expected = named.size();
    for (int i = 0; i < 2000; ++i) {
        std::string line(1 + draw() % 40, '\0');
        for (char& byte : line) {
            byte = draw() % 4 == 0 ? static_cast<char>(draw()) : meaningful[draw() % meaningful.size()];
            if (byte == '\n' || (byte >= 'a' && byte <= 'z')) byte = '\xfe';
        }
        batch += line + "\n";
        expected += answered(line) ? 1 : 0;
    }
    mesk->process().write_line(batch);

    std::size_t replies = 0;
    std::set<std::string> named_replies;
    while (replies < expected) {
        const auto line = mesk->take_line([](const std::string&) { return true; }, 60s);
        ASSERT_TRUE(line) << replies << " of " << expected << " replies came";
        ASSERT_TRUE(is_one_utf8_line(*line)) << *line;
        if (line->rfind("reply ", 0) != 0) continue;
        ++replies;
        for (const auto& [request, reply] : named)
            if (line->rfind(reply, 0) == 0) named_replies.insert(reply);
    }
    EXPECT_EQ(named_replies.size(), named.size()) << "a NAME did not stand for its request";
    EXPECT_TRUE(mesk->quit());
}

}  // namespace
