#include "host/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vandrel::host;

namespace {

struct told {
    std::string text;
    bool too_long = false;
    bool operator==(const told&) const = default;
};

std::ostream& operator<<(std::ostream& out, const told& t) {
    return out << (t.too_long ? "too long: " : "line: ") << '"' << t.text << '"';
}

std::vector<told> told_of(const std::vector<input_line>& lines) {
    std::vector<told> out;
    for (const auto& l : lines) out.push_back({l.text, l.too_long});
    return out;
}

// Each read, and what the reader tells after it; the last entry is what the end of input tells.
struct reads_case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::vector<told>> after_each;
    std::vector<told> at_end;
};

TEST(LineReader, SplitsReadsIntoLinesWithinTheBound) {
    // A bound of 10 bytes.
    const reads_case cases[] = {
        {"one read, two lines", {"ab\ncd\n"}, {{{"ab"}, {"cd"}}}, {}},
        {"a line split across reads", {"ab", "cd\nef", "g\n"}, {{}, {{"abcd"}}, {{"efg"}}}, {}},
        {"CRLF ends a line", {"abc\r\n", "d\r", "\n"}, {{{"abc"}}, {}, {{"d"}}}, {}},
        {"a carriage return inside a line stays", {"a\rb\n"}, {{{"a\rb"}}}, {}},
        {"empty lines", {"\n\n", "\r\n"}, {{{""}, {""}}, {{""}}}, {}},
        {"exactly at the bound", {"0123456789\n"}, {{{"0123456789"}}}, {}},
        {"at the bound, its CRLF split", {"0123456789\r", "\n"}, {{}, {{"0123456789"}}}, {}},
        {"at the bound, in pieces", {"01234", "56789", "\n"}, {{}, {}, {{"0123456789"}}}, {}},
        {"one byte over the bound", {"0123456789a\n"}, {{{"0123456789a", true}}}, {}},
        {"over the bound by a carriage return that ends no line",
         {"0123456789\rx\nok\n"},
         {{{"0123456789\r", true}, {"ok"}}},
         {}},
        {"over the bound: told at once, its rest passed over, the next line served",
         {"0123456789ab", "cdefgh", "ijk\nok\n"},
         {{{"0123456789a", true}}, {}, {{"ok"}}},
         {}},
        {"the rest of a refused line is no line, however it is cut",
         {"0123456789ab\r", "\n", "next\n"},
         {{{"0123456789a", true}}, {}, {{"next"}}},
         {}},
        {"the last line without its end", {"ab\ncd"}, {{{"ab"}}}, {{"cd"}}},
        {"the last line ending in a carriage return", {"cd\r"}, {{}}, {{"cd"}}},
        {"a refused line at the end tells nothing more", {"0123456789abc"}, {{{"0123456789a", true}}}, {}},
        {"nothing at the end", {"ab\n"}, {{{"ab"}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line_reader reader(10);
        ASSERT_EQ(c.reads.size(), c.after_each.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(told_of(reader.feed(c.reads[i])), c.after_each[i]) << "after read " << i;
        std::vector<told> at_end;
        if (auto last = reader.finish()) at_end.push_back({last->text, last->too_long});
        EXPECT_EQ(at_end, c.at_end);
    }
}

// A refused line is told by its beginning only, and what follows it is looked at for
// its end alone: lines after it come whole, however much of it came first.
TEST(LineReader, ALongLineIsToldByItsHeadAndTheNextLineComesWhole) {
    line_reader reader(1000);
    const auto first = reader.feed("#t1 /hello_world " + std::string(5000, 'x'));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].too_long);
    EXPECT_EQ(first[0].text, ("#t1 /hello_world " + std::string(5000, 'x')).substr(0, line_reader::head_bytes));
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(reader.feed(std::string(65536, 'y')).empty());
    EXPECT_EQ(told_of(reader.feed("yy\n#t2 /who_am_i {}\n")), (std::vector<told>{{"#t2 /who_am_i {}"}}));
    // A line at the bound after it is still a line.
    EXPECT_EQ(told_of(reader.feed(std::string(1000, 'z') + "\n")), (std::vector<told>{{std::string(1000, 'z')}}));
}

}  // namespace
