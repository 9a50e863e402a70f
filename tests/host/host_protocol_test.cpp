#include "host/host_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "core_lib/foundation/json.h"
#include "tests/support/output_lines.h"

using namespace vandrel::host;

namespace {

struct LineCase {
    std::string line;
    command_kind kind;
    std::string endpoint;
    std::string body;
    std::string peer;
    std::vector<std::string> paths;
    std::optional<dialog> answers = std::nullopt;
};

TEST(HostProtocol, ParsesEachKindOfLine) {
    const LineCase cases[] = {
        {"", command_kind::empty, "", "", "", {}},
        {"   \t", command_kind::empty, "", "", "", {}},
        {"/who_am_i {}", command_kind::api_request, "/who_am_i", "{}", "", {}},
        {"/who_am_i", command_kind::api_request, "/who_am_i", "", "", {}},
        {"/create_chat {\"id\": \"a b\", \"data\": \"x  y\"}\r",
         command_kind::api_request,
         "/create_chat",
         "{\"id\": \"a b\", \"data\": \"x  y\"}",
         "",
         {}},
        {":quit", command_kind::quit, "", "", "", {}},
        {":pick-folder peer1 /tmp/photos",
         command_kind::pick_folder,
         "",
         "",
         "peer1",
         {"/tmp/photos"},
         dialog::folder_to_send},
        {":pick-files /a /b  /c", command_kind::pick_files, "", "", "", {"/a", "/b", "/c"}, dialog::files},
        {":pick-category {\"type\": \"photos\", \"to\": \"p\"} /x.jpg /y.jpg",
         command_kind::pick_category,
         "",
         "{\"type\": \"photos\", \"to\": \"p\"}",
         "",
         {"/x.jpg", "/y.jpg"},
         dialog::files},
        {":pick-category {\"to\": \"p}\", \"type\": \"folder\"} /d",
         command_kind::pick_category,
         "",
         "{\"to\": \"p}\", \"type\": \"folder\"}",
         "",
         {"/d"},
         dialog::folder_to_send},
        {":pick-category {\"type\": \"folder\", \"to\": \"p\"} '/my dir'",
         command_kind::pick_category,
         "",
         "{\"type\": \"folder\", \"to\": \"p\"}",
         "",
         {"/my dir"},
         dialog::folder_to_send},
        // Only the exact type opens the folder dialog; anything else, unreadable JSON too, picks files.
        {":pick-category {\"type\": \"Folder\"} /f",
         command_kind::pick_category,
         "",
         "{\"type\": \"Folder\"}",
         "",
         {"/f"},
         dialog::files},
        {":pick-category {\"type\" \"folder\"} /f",
         command_kind::pick_category,
         "",
         "{\"type\" \"folder\"}",
         "",
         {"/f"},
         dialog::files},
        {":pick-image /me.png", command_kind::pick_image, "", "", "", {"/me.png"}, dialog::image},
        {":pick-accepted-folder /srv/music",
         command_kind::pick_accepted_folder,
         "/add_accepted_folder",
         "{}",
         "",
         {"/srv/music"},
         dialog::accepted_folder},
    };
    for (const auto& c : cases) {
        command got = parse_command(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.endpoint, c.endpoint) << c.line;
        EXPECT_EQ(got.body, c.body) << c.line;
        EXPECT_EQ(got.peer, c.peer) << c.line;
        EXPECT_EQ(got.paths, c.paths) << c.line;
        EXPECT_EQ(got.answers, c.answers) << c.line;
    }
}

TEST(HostProtocol, WordsAreQuotedAsInAShell) {
    struct QuotedCase {
        std::string args;  // after ":pick-files "
        std::vector<std::string> paths;
    };
    const QuotedCase cases[] = {
        {"/plain/a /plain/b", {"/plain/a", "/plain/b"}},
        {"'/my photos/a b.jpg'", {"/my photos/a b.jpg"}},
        {"'/it''s'", {"/its"}},
        {"'a \\ \"$x\"'", {"a \\ \"$x\""}},
        {"\"/my photos\"", {"/my photos"}},
        {"\"a\\\"b \\\\ \\$c \\`d\"", {"a\"b \\ $c `d"}},
        {"\"a\\nb 'c'\"", {"a\\nb 'c'"}},
        {"/my\\ photos /x\\'y \\\\z", {"/my photos", "/x'y", "\\z"}},
        {"/a\\ ", {"/a "}},
        {"/a\"b c\"'d e'f", {"/ab cd ef"}},
        {"\t/a\t\t/b  \r", {"/a", "/b"}},
    };
    for (const auto& c : cases) {
        const std::string line = ":pick-files " + c.args;
        command got = parse_command(line);
        EXPECT_EQ(got.kind, command_kind::pick_files) << line << ": " << got.error;
        EXPECT_EQ(got.paths, c.paths) << line;
    }

    command folder = parse_command(":pick-folder \"peer one\" /tmp/my\\ dir");
    EXPECT_EQ(folder.peer, "peer one");
    EXPECT_EQ(folder.paths, std::vector<std::string>{"/tmp/my dir"});
    command accepted = parse_command(":pick-accepted-folder '/srv/old  music'");
    EXPECT_EQ(accepted.paths, std::vector<std::string>{"/srv/old  music"});
    command image = parse_command(":pick-image \"/me/the face.png\"");
    EXPECT_EQ(image.paths, std::vector<std::string>{"/me/the face.png"});
}

// Each refused line is answered under its endpoint or command, with a code.
TEST(HostProtocol, MalformedLinesSayWhy) {
    struct refused_line {
        const char* line;
        const char* reply_to;
        const char* code;
    };
    const refused_line cases[] = {
        {":pick-folder onlypeer", ":pick-folder", "invalid_arguments"},
        {":pick-files", ":pick-files", "invalid_arguments"},
        {":pick-category notjson /x", ":pick-category", "invalid_arguments"},
        {":pick-category {\"type\": \"photos\", \"to\": \"p\"}", ":pick-category", "invalid_arguments"},
        {":pick-category {\"open\": 1", ":pick-category", "invalid_arguments"},
        {":pick-image", ":pick-image", "invalid_arguments"},
        {":pick-image /a /b", ":pick-image", "invalid_arguments"},
        {":pick-image '/a b' /c", ":pick-image", "invalid_arguments"},
        {":pick-accepted-folder", ":pick-accepted-folder", "invalid_arguments"},
        {":pick-accepted-folder /a /b", ":pick-accepted-folder", "invalid_arguments"},
        {":pick-files '/unterminated", ":pick-files", "invalid_arguments"},
        {":pick-files \"/unterminated", ":pick-files", "invalid_arguments"},
        {":pick-files \"/escaped end\\\"", ":pick-files", "invalid_arguments"},
        {":pick-files /a\\", ":pick-files", "invalid_arguments"},
        {":pick-folder \"peer /a", ":pick-folder", "invalid_arguments"},
        {":pick-category {\"type\": \"files\"} '/x", ":pick-category", "invalid_arguments"},
        {":pick-accepted-folder '/x", ":pick-accepted-folder", "invalid_arguments"},
        // Quoted nothing is a word, and an empty path.
        {":pick-files '' \"\"", ":pick-files", "empty_path"},
        {":pick-files /a '' /b", ":pick-files", "empty_path"},
        {":pick-folder peer \"\"", ":pick-folder", "empty_path"},
        {":frobnicate", ":frobnicate", "unknown_command"},
        {"/who_am_i {bad json", "/who_am_i", "invalid_json"},
        {"/create_chat {\"id\": \"x\", \"data\": \"unterminated", "/create_chat", "invalid_json"},
        {"/hello_world not json", "/hello_world", "invalid_json"},
        {"/who_am_i {} {}", "/who_am_i", "invalid_json"},
    };
    for (const auto& c : cases) {
        command got = parse_command(c.line);
        EXPECT_EQ(got.kind, command_kind::invalid) << c.line;
        EXPECT_FALSE(got.answers) << c.line << ": a refused pick answers no dialog";
        EXPECT_EQ(got.reply_to, c.reply_to) << c.line;
        EXPECT_EQ(got.error_code, c.code) << c.line;
        EXPECT_FALSE(got.error.empty()) << c.line;
        const std::string reply = error_reply(got);
        EXPECT_EQ(
            reply.rfind(std::string("reply ") + c.reply_to + " {\"error_code\": \"" + c.code + "\", \"message\": ", 0),
            0u)
            << reply;
        EXPECT_EQ(reply.substr(reply.size() - 20), ", \"status\": \"error\"}") << reply;
    }
    // A quote left open is named as such.
    EXPECT_NE(parse_command(":pick-files '/a").error.find("unterminated single quote"), std::string::npos);
    EXPECT_NE(parse_command(":pick-files \"/a").error.find("unterminated double quote"), std::string::npos);
}

TEST(HostProtocol, OutputLines) {
    EXPECT_EQ(reply_line("", "/who_am_i", "{\"status\": \"success\"}"), "reply /who_am_i {\"status\": \"success\"}");
    EXPECT_EQ(reply_line("t-1", "/who_am_i", "{}"), "reply #t-1 /who_am_i {}");
    EXPECT_EQ(event_line("core_started"), "event core_started");
}

// Whatever bytes a request line held, its reply, its NAME included, is one line of
// valid UTF-8: a client that reads lines strictly reads every one.
TEST(HostProtocol, EveryReplyIsOneLineOfValidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct utf8_case {
        std::string line;
        std::string reply;  // the host's reply, or for a request that goes on, a reply naming it
    };
    const utf8_case cases[] = {
        {"/who_am_i {\"a\": \"\xff\"", "reply /who_am_i {\"error_code\": \"invalid_json\""},
        {"/who\xc3(ami {}", "reply /who" + fffd + "(ami {\"endpoint\": \"/who" + fffd + "(ami\"}"},
        {"/a\rb {}", "reply /a" + fffd + "b {\"endpoint\": \"/a\\rb\"}"},
        {std::string("/a\0b {}", 7), "reply /a" + fffd + "b {\"endpoint\": \"/a\\u0000b\"}"},
        {"#t /\xed\xa0\x80 {}", "reply #t /" + fffd + fffd + fffd + " {\"endpoint\": \"/" + fffd + fffd + fffd + "\"}"},
        {":pick-\x7f", "reply :pick-" + fffd + " {\"error_code\": \"unknown_command\""},
        {"/\xe2\x82\xac {}", "reply /\xe2\x82\xac {\"endpoint\": \"/\xe2\x82\xac\"}"},
        // Characters that end a line for some readers, or command a terminal.
        {"/a\u0085b {}", "reply /a" + fffd + "b {\"endpoint\": \"/a\\u0085b\"}"},
        {"/a\u2028b {}", "reply /a" + fffd + "b {\"endpoint\": \"/a\\u2028b\"}"},
        {"/a\u2029b {}", "reply /a" + fffd + "b {\"endpoint\": \"/a\\u2029b\"}"},
        {"/a\u009bb {}", "reply /a" + fffd + "b {\"endpoint\": \"/a\\u009bb\"}"},
        {"/a\x7f\x1b {}", "reply /a" + fffd + fffd + " {\"endpoint\": \"/a\\u007f\\u001b\"}"},
    };
    // A request that goes on is answered by the core, which names the endpoint back.
    const auto reply_of = [](const command& c) {
        if (c.kind == command_kind::invalid) return error_reply(c);
        return reply_line(c.tag, c.endpoint, vandrel::Json(vandrel::Json::object{{"endpoint", c.endpoint}}).dump());
    };
    for (const auto& c : cases) {
        const std::string reply = reply_of(parse_command(c.line));
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
        EXPECT_TRUE(vandrel::testing::is_one_utf8_line(reply)) << reply;
    }
    EXPECT_EQ(event_line("{\"name\": \"a" + std::string(1, '\xff') + "b\"}"), "event {\"name\": \"a" + fffd + "b\"}");

    // Lines of random bytes, drawn mostly from those that mean something to the reader.
    std::mt19937 draw(52);
    constexpr char meaningful_bytes[] =
        "/#: "
        "{}"
        "\"\\\r\t\0\x7f\x1b\xc3\xa9\xc2\x85\xc2\x9b\xe2\x80\xa8\xe2\x80\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80"
        "\xff";
    const std::string meaningful(meaningful_bytes, sizeof meaningful_bytes - 1);
    for (int i = 0; i < 8000; ++i) {
        std::string line(draw() % 48, '\0');
        for (char& byte : line)
            byte = draw() % 4 == 0 ? static_cast<char>(draw()) : meaningful[draw() % meaningful.size()];
        if (line.find('\n') != std::string::npos) continue;  // the reader ends lines there
        const std::string reply = reply_of(parse_command(line));
        ASSERT_TRUE(vandrel::testing::is_one_utf8_line(reply)) << "line " << i << ": " << reply;
    }
}

// A text that holds characters some readers end a line at, or a terminal takes as a
// command, crosses in a reply or an event as one line and reads back as it was written.
TEST(HostProtocol, ATextReadsBackAsWrittenWhateverCharactersItHolds) {
    const std::string texts[] = {
        "a\u0085b",
        "a\u2028b",
        "a\u2029b",
        "a\u009b31mb",
        std::string("a\x7f") + "b",
        "a\x1b[31mb",
        "\u2028\u0085\x7f\u2029",
    };
    for (const std::string& text : texts) {
        const std::string chat = vandrel::Json(vandrel::Json::object{{"data", text}}).dump();
        for (const std::string& line : {reply_line("", "/chat_info", chat), event_line(chat)}) {
            EXPECT_TRUE(vandrel::testing::is_one_utf8_line(line)) << line;
            const std::string json = line.substr(line.find('{'));
            EXPECT_EQ(vandrel::testing::OutputLines::parse(json)["data"].string_value(), text) << line;
        }
    }
}

// A line's tag comes back on its reply, whatever the line is, and the rest of the line
// reads as it would without it. A tag that is none is refused, answered untagged.
TEST(HostProtocol, TagsComeBackOnTheReply) {
    struct tag_case {
        std::string line;
        command_kind kind;
        std::string tag;           // that the reply repeats
        std::string reply_prefix;  // of its reply, for a refused line ("" for one that goes on)
    };
    const std::string longest(max_tag_bytes, 'a');
    const tag_case cases[] = {
        {"/who_am_i {}", command_kind::api_request, "", ""},
        {"#a1 /who_am_i {}", command_kind::api_request, "a1", ""},
        {"  #A.b-c_9\t/who_am_i\r", command_kind::api_request, "A.b-c_9", ""},
        {"#" + longest + " /who_am_i {}", command_kind::api_request, longest, ""},
        {"#q :quit", command_kind::quit, "q", ""},
        {"#p :pick-files /a\\ ", command_kind::pick_files, "p", ""},
        {"#t /who_am_i {bad", command_kind::invalid, "t", "reply #t /who_am_i {\"error_code\": \"invalid_json\""},
        {"#t :pick-image", command_kind::invalid, "t", "reply #t :pick-image {\"error_code\": \"invalid_arguments\""},
        {"#t :nope", command_kind::invalid, "t", "reply #t :nope {\"error_code\": \"unknown_command\""},
        {"#t", command_kind::invalid, "t", "reply #t - {\"error_code\": \"empty_request\""},
        {"#t  \r", command_kind::invalid, "t", "reply #t - {\"error_code\": \"empty_request\""},
        {"#", command_kind::invalid, "", "reply - {\"error_code\": \"invalid_tag\""},
        {"# /who_am_i {}", command_kind::invalid, "", "reply /who_am_i {\"error_code\": \"invalid_tag\""},
        {"#bad!tag /who_am_i {}", command_kind::invalid, "", "reply /who_am_i {\"error_code\": \"invalid_tag\""},
        {"#t:quit", command_kind::invalid, "", "reply - {\"error_code\": \"invalid_tag\""},
        {"#" + longest + "a /who_am_i {}", command_kind::invalid, "",
         "reply /who_am_i {\"error_code\": \"invalid_tag\""},
        {"#bad/tag :pick-files /a", command_kind::invalid, "", "reply :pick-files {\"error_code\": \"invalid_tag\""},
    };
    for (const auto& c : cases) {
        const command got = parse_command(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line << ": " << got.error;
        EXPECT_EQ(got.tag, c.tag) << c.line;
        if (c.reply_prefix.empty()) continue;
        EXPECT_FALSE(got.answers) << c.line << ": a refused pick answers no dialog";
        EXPECT_EQ(error_reply(got).rfind(c.reply_prefix, 0), 0u) << c.line << " -> " << error_reply(got);
    }
    // What follows the tag reads as the line would alone.
    const command request = parse_command("#r /create_chat {\"id\": \"a b\"}");
    EXPECT_EQ(request.endpoint, "/create_chat");
    EXPECT_EQ(request.body, "{\"id\": \"a b\"}");
    EXPECT_EQ(parse_command("#p :pick-files /a\\ ").paths, std::vector<std::string>{"/a "});
    const command pick = parse_command("#p :pick-accepted-folder /srv");
    EXPECT_EQ(pick.endpoint, "/add_accepted_folder");
    EXPECT_EQ(success_reply(parse_command("#p :pick-image /me.png")), "reply #p :pick-image {\"status\": \"success\"}");
}

// A line too long is answered under the tag and name its first bytes give, if any.
TEST(HostProtocol, ALineTooLongIsRefusedUnderItsTagAndName) {
    struct head_case {
        std::string head;
        std::string reply_prefix;
    };
    const head_case cases[] = {
        {"#big /hello_world {\"x\": \"xxxx", "reply #big /hello_world {\"error_code\": \"line_too_long\""},
        {"/hello_world {\"x\": \"xxxx", "reply /hello_world {\"error_code\": \"line_too_long\""},
        {"#bad!tag /hello_world {", "reply /hello_world {\"error_code\": \"line_too_long\""},
        {" #t :pick-files /a /b", "reply #t :pick-files {\"error_code\": \"line_too_long\""},
        {"#t ", "reply #t - {\"error_code\": \"line_too_long\""},
        {"", "reply - {\"error_code\": \"line_too_long\""},
        {"xxxxxxxx", "reply xxxxxxxx {\"error_code\": \"line_too_long\""},
    };
    for (const auto& c : cases) {
        const command got = line_too_long(c.head);
        EXPECT_EQ(got.kind, command_kind::invalid);
        EXPECT_EQ(error_reply(got).rfind(c.reply_prefix, 0), 0u) << c.head << " -> " << error_reply(got);
        EXPECT_NE(got.error.find(std::to_string(max_line_bytes)), std::string::npos) << got.error;
    }
}

}  // namespace
