// Every way a user sends files tells what did not go: a pick, a folder pick and a
// pending upload that the core refuses tell the interface the code "/create_upload"
// gives, and a pending upload keeps the files it did not offer for another try and sends
// each under its own name. The refusal here: two files (sparse, on a tmpfs of the test's own) whose
// sizes add up past what a transfer can count.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_mounts.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// Each of the two files: together they pass 2^63 - 1 bytes.
constexpr std::uint64_t huge_bytes = std::uint64_t{1} << 62;

class SendRefusals : public NetworkFixture<2> {
protected:
    void SetUp() override {
        NetworkFixture<2>::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        huge_folder_ = pictures_folder(net_->device(0)) + "huge";
        std::filesystem::create_directories(huge_folder_);
        disk_ = std::make_unique<test_mount>(test_mount::tmpfs(huge_folder_, std::uint64_t{1} << 20));
        if (!disk_->mount_error().empty()) GTEST_SKIP() << "skipped: no tmpfs: " << disk_->mount_error();
        for (const char* name : {"one.bin", "two.bin"}) {
            std::ofstream(huge_folder_ + "/" + name).close();
            std::filesystem::resize_file(huge_folder_ + "/" + name, huge_bytes);
        }
        sessions_ = start_and_meet(*net_, 2);
        ASSERT_EQ(sessions_.size(), 2u) << "the devices did not meet";
    }
    void TearDown() override {
        // The programs end before their folders go away.
        sessions_.clear();
        disk_.reset();
        net_.reset();
    }

    MeskSession& a() { return *sessions_[0]; }
    MeskSession& b() { return *sessions_[1]; }

    // The uploads A keeps.
    std::int64_t uploads_on_a() {
        SQLite::Database db(net_->device(0).data_folder() + "app.db", SQLite::OPEN_READONLY, 5000);
        return db.execAndGet("select count(*) from uploads").getInt64();
    }

    // The token under which A reaches its Pictures folder, once a pick granted it.
    std::string pictures_token() {
        const std::string pictures = std::filesystem::canonical(pictures_folder(net_->device(0))).string();
        const Json list = parse_json(read_file(net_->device(0).data_folder() + "access_list.json"))["folders"];
        for (const Json& entry : list.array_items())
            if (entry["folder"].string_value() == pictures) return entry["token"].string_value();
        return "";
    }

    std::string huge_folder_;
    std::unique_ptr<test_mount> disk_;
    std::vector<std::unique_ptr<MeskSession>> sessions_;
};

TEST_F(SendRefusals, APickAndAFolderPickTheCoreRefusesTellTheCode) {
    struct pick_case {
        std::string line;
        std::string reply_to;
        std::string via;
        Json files;
    };
    const std::vector<pick_case> cases = {
        {":pick-category " + Json(Json::object{{"type", "files"}, {"to", b().id()}}).dump() + " " + huge_folder_ +
             "/one.bin " + huge_folder_ + "/two.bin",
         ":pick-category", "pick", Json::array{"one.bin", "two.bin"}},
        {":pick-folder " + b().id() + " " + huge_folder_, ":pick-folder", "folder_pick",
         Json::array{"huge/one.bin", "huge/two.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        a().process().write_line(c.line);
        const auto reply = a().take_prefixed("reply " + c.reply_to + " ", 30s);
        ASSERT_TRUE(reply) << "no reply to the pick";
        EXPECT_EQ(parse_json(reply->substr(7 + c.reply_to.size()))["status"].string_value(), "success") << *reply;
        const Json refused = a().event("upload_refused", 30s);
        ASSERT_FALSE(refused.is_null()) << "the refusal was not told";
        EXPECT_EQ(refused["error_code"].string_value(), "too_large");
        EXPECT_EQ(refused["receiver"].string_value(), b().id());
        EXPECT_EQ(refused["via"].string_value(), c.via);
        EXPECT_EQ(refused["files"], c.files);
        EXPECT_FALSE(refused["upload_id"].string_value().empty());
    }
    EXPECT_EQ(uploads_on_a(), 0);
}

TEST_F(SendRefusals, APendingUploadTellsItsRefusalKeepsItsFilesAndSendsEachUnderItsOwnName) {
    // A small picture, shared first so that Pictures has its token.
    write_random_file(pictures_folder(net_->device(0)) + "dot.png", 4096, 52);
    a().process().write_line(":pick-files " + pictures_folder(net_->device(0)) + "dot.png");
    const auto picked = a().take_prefixed("reply :pick-files ", 30s);
    ASSERT_TRUE(picked);
    ASSERT_EQ(parse_json(picked->substr(18))["status"].string_value(), "success") << *picked;
    ASSERT_FALSE(a().event("shared_files_updated", 30s).is_null());
    const std::string token = pictures_token();
    ASSERT_FALSE(token.empty()) << "Pictures has no token";

    const Json huge = Json::array{token + "|huge|one.bin", token + "|huge|two.bin"};
    ASSERT_EQ(
        a().request("/pending_files_updated", Json(Json::object{{"files", huge}}).dump())["status"].string_value(),
        "success");
    const std::string to_b = Json(Json::object{{"selected_peers", Json::array{b().id()}}}).dump();
    const Json refused_reply = a().request("/upload_pending_files", to_b);
    EXPECT_EQ(refused_reply["error_code"].string_value(), "too_large") << refused_reply.dump();
    EXPECT_EQ(refused_reply["refused"],
              Json(Json::array{Json::object{
                  {"error_code", "too_large"}, {"files", Json::array{"one.bin", "two.bin"}}, {"receiver", b().id()}}}));
    const Json refused = a().event("upload_refused", 30s);
    ASSERT_FALSE(refused.is_null()) << "the refusal was not told";
    EXPECT_EQ(refused["error_code"].string_value(), "too_large");
    EXPECT_EQ(refused["via"].string_value(), "pending_files");
    EXPECT_EQ(refused["files"], Json(Json::array{"one.bin", "two.bin"}));
    EXPECT_EQ(a().request("/get_pending_files", "{}")["files"].array_items().size(), 2u) << "the files were dropped";
    EXPECT_EQ(uploads_on_a(), 0);

    ASSERT_EQ(a().request("/clear_pending_files", "{}")["status"].string_value(), "success");
    const std::string dot = token + "||dot.png";
    a().request("/pending_files_updated", Json(Json::object{{"files", Json::array{dot}}}).dump());
    EXPECT_EQ(a().request("/upload_pending_files", to_b)["status"].string_value(), "success");
    const Json arrived = b().event("download_completed", 60s);
    ASSERT_FALSE(arrived.is_null()) << "B did not receive the file";
    EXPECT_EQ(arrived["filepath"].string_value(), "dot.png");
    EXPECT_EQ(file_sha256(pictures_folder(net_->device(1)) + "dot.png"),
              file_sha256(pictures_folder(net_->device(0)) + "dot.png"));
}

// A pending upload offers what it can: a thousand small files go, the two the core
// refuses stay pending alone, named in the reply, and a retry offers only them.
TEST_F(SendRefusals, APendingUploadKeepsPendingOnlyWhatWasRefused) {
    const std::string pictures = pictures_folder(net_->device(0));
    write_random_file(pictures + "dot.png", 4096, 53);
    a().process().write_line(":pick-files " + pictures + "dot.png");
    const auto picked = a().take_prefixed("reply :pick-files ", 30s);
    ASSERT_TRUE(picked);
    ASSERT_FALSE(a().event("shared_files_updated", 30s).is_null());
    const std::string token = pictures_token();
    ASSERT_FALSE(token.empty()) << "Pictures has no token";

    std::filesystem::create_directories(pictures + "many");
    Json::array pending;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "f" + std::to_string(1000 + i) + ".txt";
        std::ofstream(pictures + "many/" + name) << i;
        pending.push_back(token + "|many|" + name);
    }
    pending.push_back(token + "|huge|one.bin");
    pending.push_back(token + "|huge|two.bin");
    ASSERT_EQ(
        a().request("/pending_files_updated", Json(Json::object{{"files", pending}}).dump())["status"].string_value(),
        "success");
    const std::string to_b = Json(Json::object{{"selected_peers", Json::array{b().id()}}}).dump();
    const Json refused = Json::array{Json::object{
        {"error_code", "too_large"}, {"files", Json::array{"one.bin", "two.bin"}}, {"receiver", b().id()}}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Json reply = a().request("/upload_pending_files", to_b);
        EXPECT_EQ(reply["error_code"].string_value(), "too_large") << reply.dump();
        EXPECT_EQ(reply["refused"], refused);
        const Json left = a().request("/get_pending_files", "{}")["files"];
        EXPECT_EQ(left, Json(Json::array{Json::object{{"is_folder", 0}, {"path", token + "|huge|one.bin"}},
                                         Json::object{{"is_folder", 0}, {"path", token + "|huge|two.bin"}}}));
        EXPECT_EQ(uploads_on_a(), 1) << "the thousand files were not offered once";
    }
}

}  // namespace
