#include "core_lib/foundation/log.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core_lib/foundation/named_thread.h"

namespace vandrel {
namespace {

// Swaps std::cerr for a buffer for the test's lifetime.
class CerrCapture {
public:
    CerrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(previous_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

TEST(Log, ALineCarriesTimeLevelThreadAreaAndText) {
    // 2026-03-04T05:06:07.089Z
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(1772600767089)};
    struct row {
        log_level level;
        std::string text;
        std::string line;
    };
    const std::vector<row> rows = {
        {log_level::error, "cannot open x", "2026-03-04T05:06:07.089Z error [mesk-rest-io-2] web share: cannot open x"},
        {log_level::warning, "w", "2026-03-04T05:06:07.089Z warning [mesk-rest-io-2] web share: w"},
        {log_level::info, "", "2026-03-04T05:06:07.089Z info [mesk-rest-io-2] web share: "},
        {log_level::debug, "d", "2026-03-04T05:06:07.089Z debug [mesk-rest-io-2] web share: d"},
        // A text from elsewhere (an exception, a file name) cannot start a line of its own.
        {log_level::error, "two\nlines\r", "2026-03-04T05:06:07.089Z error [mesk-rest-io-2] web share: two lines "},
    };
    for (const row& r : rows)
        EXPECT_EQ(log_line_text(when, r.level, "mesk-rest-io-2", "web share", r.text), r.line) << r.text;
}

TEST(Log, ALineEscapesWhatATerminalWouldActOnAndCutsALongText) {
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(1772600767089)};
    const std::string prefix = "2026-03-04T05:06:07.089Z info [t] area: ";
    struct row {
        std::string text;
        std::string shown;
    };
    const std::vector<row> rows = {
        // Sets a terminal's title, clears its screen.
        {"\x1b]0;owned\x07 \x1b[2J", "\\x1b]0;owned\\x07 \\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        // C1: U+009B is a terminal's CSI on its own.
        {"\xc2\x9b"
         "2J \xc2\x80",
         "\\u009b2J \\u0080"},
        // Bytes that are not UTF-8: stray, cut short, overlong, a surrogate.
        {"\xff\xfe \xe2\x82 \xc0\xaf \xed\xa0\x80", "\\xff\\xfe \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        // Ordinary text, letters of any script and backslashes included, is left alone.
        {"caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x8e\x89 C:\\x", "caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x8e\x89 C:\\x"},
        // Cut within the bound, its whole length told.
        {std::string(5000, 'a'), std::string(4096, 'a') + "\u2026 (5000 bytes)"},
        {std::string(65536, '\0'),
         [] {
             std::string shown;
             for (int i = 0; i < 1024; ++i) shown += "\\x00";
             return shown + "\u2026 (65536 bytes)";
         }()},
    };
    for (const row& r : rows)
        EXPECT_EQ(log_line_text(when, log_level::info, "t", "area", r.text), prefix + r.shown) << r.shown;
}

TEST(Log, APeersTextIsCutShortOnACharactersBoundaryWithItsLengthTold) {
    struct row {
        std::string text;
        std::string shown;
    };
    const std::string x199(199, 'x');
    const std::vector<row> rows = {
        {"Ana", "Ana"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(201, 'x'), std::string(200, 'x') + "\u2026 (201 bytes)"},
        // A character or an escape that would pass the bound is left out whole.
        {x199 + "\xc3\xa9", x199 + "\u2026 (201 bytes)"},
        {x199.substr(1) + "\x1b", x199.substr(1) + "\u2026 (199 bytes)"},
        {std::string(65536, '\0'),
         [] {
             std::string shown;
             for (int i = 0; i < 50; ++i) shown += "\\x00";
             return shown + "\u2026 (65536 bytes)";
         }()},
        {"\x1b]0;pwned\x07"
         "Ana",
         "\\x1b]0;pwned\\x07Ana"},
    };
    for (const row& r : rows) EXPECT_EQ(log_peer_text(r.text), r.shown) << r.shown;
}

TEST(Log, EachCallWritesOneWholeLineUnderTheCallersThreadName) {
    CerrCapture captured;
    log_warning("area", "peer ", 7, " answered ", 2.5, " s late");
    log_debug("area", "not written while debug lines are off");
    const std::string text = captured.text();
    const std::regex form(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z warning \[[^\]]+\] area: peer 7 answered 2.5 s late\n)");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(Log, ThreadsLoggingAtOnceLeaveWholeLines) {
    CerrCapture captured;
    constexpr int threads = 8;
    constexpr int lines = 200;
    const std::string long_text(300, 'x');
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.push_back(start_thread(numbered_thread_name("mesk-log", t), [t, &long_text] {
            for (int i = 0; i < lines; ++i) log_info("test", t, " ", long_text, " ", i);
        }));
    }
    for (std::thread& t : running) t.join();

    const std::regex form(R"(\S+ info \[mesk-log-(\d+)\] test: (\d+) x{300} (\d+))");
    std::map<int, int> next_of_thread;
    std::istringstream in(captured.text());
    int seen = 0;
    for (std::string line; std::getline(in, line); ++seen) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(m[1], m[2]) << "the line names the thread that wrote it";
        // Each thread's lines come whole and in its order.
        EXPECT_EQ(std::stoi(m[3]), next_of_thread[std::stoi(m[1])]++);
    }
    EXPECT_EQ(seen, threads * lines);
}

}  // namespace
}  // namespace vandrel
