// The receiver's download folder fills up part-way through a file: the file ends with a
// "download_error" that names the full disk (never "download_completed"), the core goes
// on answering, and once space is freed the sender's resend completes the file from
// where it stopped, byte for byte. The folder is a tmpfs of the test's own with room
// for the file beside the 1 GiB a download leaves free, nearly all of it taken by a
// filler once the file has begun.
// The long form is bench/broken_links.sh. The receiver's data folder full instead: a
// peer's chats are refused for now, never answered "success" unstored, and once there
// is room the sender's own retries deliver each one, once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/test_mounts.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// The file (MESK_DISK_FILE_MIB, 6 MiB unless set: bench/broken_links.sh sets more) and
// a disk with room for all of it and the reserve once the filler goes.
std::uint64_t file_mib() {
    const char* text = std::getenv("MESK_DISK_FILE_MIB");
    return text != nullptr && *text != '\0' ? std::max<std::uint64_t>(std::stoull(text), 2) : 6;
}
const std::uint64_t file_size_bytes = file_mib() << 20;
const std::uint64_t disk_size = (1ull << 30) + file_size_bytes + (2ull << 20);

// Takes all but `left` bytes of the free space of the folder's file system. A file
// being received takes space meanwhile: the space is looked at again until it fits.
void fill_leaving(const std::string& path, std::uint64_t left) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    int result = ENOSPC;
    for (int attempt = 0; attempt < 20 && result == ENOSPC; ++attempt) {
        const auto space = std::filesystem::space(std::filesystem::path(path).parent_path());
        struct stat held {};
        ::fstat(fd, &held);
        const std::uint64_t target = static_cast<std::uint64_t>(held.st_size) + space.available;
        result = ::posix_fallocate(fd, 0, static_cast<off_t>(target - std::min(target, left)));
    }
    EXPECT_EQ(result, 0);
    ::close(fd);
}

// One of B's folders on a small tmpfs of its own.
class OnATmpfs : public NetworkFixture<2> {
protected:
    void mount(const std::string& folder, std::uint64_t bytes) {
        std::filesystem::create_directories(folder);
        disk_ = std::make_unique<test_mount>(test_mount::tmpfs(folder, bytes));
        if (!disk_->mount_error().empty()) GTEST_SKIP() << "skipped: no tmpfs: " << disk_->mount_error();
    }
    void TearDown() override {
        // The programs end before their folders go away.
        sessions_.clear();
        disk_.reset();
        net_.reset();
    }

    std::unique_ptr<test_mount> disk_;
    std::vector<std::unique_ptr<MeskSession>> sessions_;
};

// B's download folder.
class FullDisk : public OnATmpfs {
protected:
    void SetUp() override {
        NetworkFixture::SetUp();
        if (!IsSkipped()) mount(downloads_folder(net_->device(1)), disk_size);
    }
};

TEST_F(FullDisk, AFileThatDoesNotFitFailsClearlyAndCompletesOnceThereIsRoom) {
    const TestDevice& sender = net_->device(0);
    const TestDevice& receiver = net_->device(1);
    const std::string received = downloads_folder(receiver);
    const std::string filler = received + "filler";
    const std::string name = "does not fit.bin";
    const std::string sha = write_random_file(pictures_folder(sender) + name, file_size_bytes, 16);
    sessions_ = start_and_meet(*net_, 2);
    ASSERT_EQ(sessions_.size(), 2u) << "the devices did not meet";
    MeskSession& a = *sessions_[0];
    MeskSession& b = *sessions_[1];

    limit_rate(*net_, sender, "8mbit");
    const auto offered = offer_files(a, b.id(), {pictures_folder(sender) + name});
    ASSERT_TRUE(offered);
    const std::string id = offered->file_ids.at(name);
    // Begun with room to spare, the disk then fills under it.
    ASSERT_FALSE(a.event("update_bytes_transferred", 60s, file_is(id)).is_null()) << "the file never began";
    fill_leaving(filler, file_size_bytes / 4);
    const Json failed = b.event("download_error", 60s, file_is(id));
    ASSERT_FALSE(failed.is_null()) << "the receiver did not report the full disk";
    EXPECT_EQ(failed["error"].string_value(), "No space left on device");
    EXPECT_EQ(failed["chat_id"].string_value(), offered->chat_id);
    EXPECT_EQ(stored_status(receiver, id), "error");
    EXPECT_TRUE(b.events_within("download_completed", 0ms).empty());
    EXPECT_FALSE(std::filesystem::exists(received + name));
    const std::string temporary = partial_file(received, id);
    const std::uint64_t held = file_size(temporary).value_or(0);
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, file_size_bytes);

    // The core goes on: its interface and its peer are answered.
    EXPECT_EQ(b.request("/who_am_i", "{}")["status"].string_value(), "success");
    EXPECT_EQ(a.peers()[b.id()], receiver.address);
    EXPECT_EQ(b.peers()[a.id()], sender.address);

    std::filesystem::remove(filler);
    limit_rate(*net_, sender, "");
    const auto freed_at = std::chrono::steady_clock::now();
    a.events_within("update_bytes_transferred", 1s);
    const Json resent = a.request("/resend", Json(Json::object{{"id", offered->chat_id}}).dump());
    ASSERT_EQ(resent["status"].string_value(), "success") << resent.dump();
    const Json first = a.event("update_bytes_transferred", 60s, file_is(id));
    ASSERT_FALSE(first.is_null()) << "the resend sent nothing";
    const std::uint64_t resumed_at = std::stoull(first["bytes_transferred"].string_value());
    EXPECT_GT(resumed_at, held) << "the resend started before what the receiver held";
    EXPECT_LE(resumed_at, held + 16384) << "the resend skipped bytes";
    const bool completed =
        !b.event("download_completed", 120s + std::chrono::seconds(file_mib()), file_is(id)).is_null();
    std::cout << "disk: " << file_mib() << " MiB file, " << (file_size_bytes / 4 >> 10) << " KiB left: \""
              << failed["error"].string_value() << "\" at " << held << " bytes; "
              << (completed ? "complete " : "incomplete ")
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - freed_at).count()
              << " s after space was freed and the sender resent" << std::endl;
    ASSERT_TRUE(completed);
    EXPECT_EQ(file_sha256(received + name), sha);
    EXPECT_TRUE(temporary_files(received).empty());
    EXPECT_TRUE(wait_for_status(receiver, id, "complete_sent", 30s)) << "the sender was not told";
}

// B's data folder (its store), filled once the devices met.
class FullDataFolder : public OnATmpfs {
protected:
    void SetUp() override {
        NetworkFixture::SetUp();
        if (!IsSkipped()) mount(net_->device(1).data_folder(), 16u << 20);
    }
};

TEST_F(FullDataFolder, ChatsToAFullStoreAreRefusedForNowAndDeliveredOnceThereIsRoom) {
    const TestDevice& receiver = net_->device(1);
    const std::string filler = receiver.data_folder() + "filler";
    sessions_ = start_and_meet(*net_, 2);
    ASSERT_EQ(sessions_.size(), 2u) << "the devices did not meet";
    MeskSession& a = *sessions_[0];
    MeskSession& b = *sessions_[1];

    fill_leaving(filler, 0);
    // Texts larger than what the store's log holds already, so that keeping them needs room.
    std::vector<std::string> typed;
    for (int i = 0; i < 10; ++i) {
        typed.push_back("while-full-" + std::to_string(i));
        const Json chat(Json::object{{"id", typed.back()},
                                     {"sender", a.id()},
                                     {"receiver", b.id()},
                                     {"type", "text"},
                                     {"data", std::string(30000, static_cast<char>('a' + i))}});
        ASSERT_EQ(a.request("/create_chat", chat.dump())["status"].string_value(), "success");
    }
    // Whatever A is told went out is in B's store, full as it is.
    const std::vector<Json> sent_while_full = a.events_within("mark_chat_as_sent", 8s);
    std::cout << "data folder full: " << sent_while_full.size() << " of " << typed.size() << " chats taken while full"
              << std::endl;
    EXPECT_LT(sent_while_full.size(), typed.size()) << "the full store took every chat";
    const auto stored = [&](const std::string& id) {
        SQLite::Database db(receiver.data_folder() + "app.db", SQLite::OPEN_READWRITE, 5000);
        SQLite::Statement select(db, "select count(*) from chats where id = ? and length(data) = 30000");
        select.bind(1, id);
        return select.executeStep() && select.getColumn(0).getInt() == 1;
    };
    for (const Json& e : sent_while_full)
        EXPECT_TRUE(stored(e["id"].string_value())) << e["id"].string_value() << " told sent while B does not have it";

    std::filesystem::remove(filler);
    std::set<std::string> sent;
    for (const Json& e : sent_while_full) sent.insert(e["id"].string_value());
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (sent.size() < typed.size() && std::chrono::steady_clock::now() < deadline) {
        const Json e = a.event("mark_chat_as_sent", 1s);
        if (!e.is_null()) sent.insert(e["id"].string_value());
    }
    EXPECT_EQ(sent.size(), typed.size()) << "chats were lost";
    // B's interface hears of each one: B's output waited unread meanwhile, so its events
    // may come some time after A was told; then a moment for a second copy of any.
    std::map<std::string, int> told;
    const auto count = [&](const Json& e) { ++told[e["info"]["id"].string_value()]; };
    const auto all_told = [&] {
        return std::all_of(typed.begin(), typed.end(), [&](const std::string& id) { return told[id] > 0; });
    };
    const auto told_by = std::chrono::steady_clock::now() + 60s;
    while (!all_told() && std::chrono::steady_clock::now() < told_by) {
        const Json e = b.event("new_chat", 1s);
        if (!e.is_null()) count(e);
    }
    for (const Json& e : b.events_within("new_chat", 1s)) count(e);
    if (!all_told()) {
        std::cout << "B's interface was told " << b.events_within("new_chats", 0ms).size()
                  << " \"new_chats\" in place of chats" << std::endl;
    }
    for (const auto& [id, times] : told) {
        if (std::find(typed.begin(), typed.end(), id) == typed.end())
            ADD_FAILURE() << "B's interface was told " << times << " chat(s) named \"" << id << "\"";
    }
    for (const std::string& id : typed) {
        EXPECT_EQ(told[id], 1) << id << " told to B's interface " << told[id] << " times";
        EXPECT_TRUE(stored(id)) << id;
    }
}

}  // namespace
