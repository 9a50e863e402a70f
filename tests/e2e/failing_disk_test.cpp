// The receiver's download folder on a thin disk that ran full: it takes the files'
// bytes into its cache and then fails their write-back, telling each failure once, to
// the first call that asks. Each file ends in "error" with words that say the disk
// failed to write it, told to the receiver's interface, and never completes: nothing
// stands under its name and nothing of it is kept. Once the disk has room again the
// sender's resend fetches each again, from its first byte, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core_lib/net/transfer/transfer_errors.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/test_mounts.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// B's download folder on the thin disk: far more room than a download leaves free as
// the file system sees it, little behind it.
class FailingDisk : public NetworkFixture<2> {
protected:
    void SetUp() override {
        NetworkFixture::SetUp();
        if (IsSkipped()) return;
        disk_ = std::make_unique<thin_disk>(downloads_folder(net_->device(1)), std::uint64_t{3} << 30,
                                            std::uint64_t{96} << 20);
        if (!disk_->mount_error().empty()) GTEST_SKIP() << "skipped: no thin disk: " << disk_->mount_error();
    }
    void TearDown() override {
        // The programs end before their folders go away.
        sessions_.clear();
        disk_.reset();
        net_.reset();
    }

    std::unique_ptr<thin_disk> disk_;
    std::vector<std::unique_ptr<MeskSession>> sessions_;
};

TEST_F(FailingDisk, FilesTheDiskFailsToWriteEndInErrorAndArriveWholeOnceThereIsRoom) {
    const TestDevice& sender = net_->device(0);
    const TestDevice& receiver = net_->device(1);
    const std::string received = downloads_folder(receiver);
    struct sent_file {
        std::string name;
        std::uint64_t size;
        std::string sha;
    };
    // The large one's failure is told while it arrives (it waits for its write-back a few
    // MiB behind), the small one's at the flush before it would take its name.
    std::vector<sent_file> sent = {{"large.bin", std::uint64_t{24} << 20, ""},
                                   {"small.bin", std::uint64_t{3} << 20, ""}};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        paths.push_back(pictures_folder(sender) + sent[i].name);
        sent[i].sha = write_random_file(paths.back(), sent[i].size, 40 + i);
    }
    sessions_ = start_and_meet(*net_, 2);
    ASSERT_EQ(sessions_.size(), 2u) << "the devices did not meet";
    MeskSession& a = *sessions_[0];
    MeskSession& b = *sessions_[1];

    ASSERT_EQ(disk_->fill_backing(std::uint64_t{1} << 20), "");
    const auto offered = offer_files(a, b.id(), paths);
    ASSERT_TRUE(offered);
    for (const sent_file& f : sent) {
        SCOPED_TRACE(f.name);
        const std::string id = offered->file_ids.at(f.name);
        const Json failed = b.event("download_error", 60s, file_is(id));
        ASSERT_FALSE(failed.is_null()) << "the receiver's interface was not told";
        const std::string words = failed["error"].string_value();
        EXPECT_EQ(words.rfind(vandrel::transfer_error::disk_write_failed, 0), 0u) << words;
        EXPECT_EQ(failed["chat_id"].string_value(), offered->chat_id);
        EXPECT_EQ(stored_status(receiver, id), "error");
        EXPECT_FALSE(std::filesystem::exists(received + f.name));
        EXPECT_EQ(file_size(partial_file(received, id)).value_or(0), 0u) << "what the disk lost some of is kept";
        std::cout << "failing disk: " << f.name << " (" << (f.size >> 20) << " MiB): \"" << words << "\"" << std::endl;
    }
    EXPECT_TRUE(b.events_within("download_completed", 1s).empty());
    // The core goes on answering.
    EXPECT_EQ(b.request("/who_am_i", "{}")["status"].string_value(), "success");

    disk_->empty_backing();
    const Json resent = a.request("/resend", Json(Json::object{{"id", offered->chat_id}}).dump());
    ASSERT_EQ(resent["status"].string_value(), "success") << resent.dump();
    for (const sent_file& f : sent) {
        SCOPED_TRACE(f.name);
        const std::string id = offered->file_ids.at(f.name);
        ASSERT_FALSE(b.event("download_completed", 120s, file_is(id)).is_null()) << "not fetched again";
        EXPECT_EQ(file_sha256(received + f.name), f.sha);
        EXPECT_TRUE(wait_for_status(receiver, id, "complete_sent", 30s)) << "the sender was not told";
    }
    EXPECT_TRUE(temporary_files(received).empty());
}

}  // namespace
