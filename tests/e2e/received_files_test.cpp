// Where received files land on the receiving device, between real programs: a file
// never grows out of another file's bytes, never counts as received because a file of
// its name and size is there, never takes the place of another peer's file, keeps the
// folders it was sent in however deep they are, many small files arrive whole and a
// kill loses none told complete, a first folder too large for a new stranger's first
// share of offers arrives without a pause, an offer whose size is no number is refused, an edited
// file sent again arrives, links in the download folder are never followed, and a run
// of the self test leaves a file sent under one of its file names as it arrived.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/net/transfer/partial_files.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/test_files.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// The storage path the receiving device's store gives the file ("" when none).
std::string stored_fileurl(const TestDevice& device, const std::string& file_id) {
    try {
        SQLite::Database db(device.data_folder() + "app.db", SQLite::OPEN_READWRITE, 5000);
        SQLite::Statement select(db, "select fileurl from files_to_receive where id = ?");
        select.bind(1, file_id);
        return select.executeStep() ? select.getColumn(0).getString() : "";
    } catch (const std::exception&) {
        return "";
    }
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <std::size_t Devices>
class Receiving : public NetworkFixture<Devices> {
protected:
    void SetUp() override {
        NetworkFixture<Devices>::SetUp();
        if (this->IsSkipped()) return;
        sessions_ = start_and_meet(*this->net_, static_cast<int>(Devices));
        ASSERT_EQ(sessions_.size(), Devices) << "the devices did not start and meet";
    }

    const TestDevice& device(int i) const { return this->net_->device(i); }
    MeskSession& session(int i) { return *sessions_.at(i); }

    // Kills the device's mesk at once and starts it again.
    void kill_and_restart(int i) {
        kill(i);
        restart(i);
    }
    void kill(int i) {
        sessions_.at(i)->process().send_signal(SIGKILL);
        ASSERT_TRUE(sessions_.at(i)->process().wait_exit(10s));
    }
    void restart(int i) {
        sessions_.at(i) = start_mesk_session(*this->net_, device(i));
        ASSERT_TRUE(sessions_.at(i)) << "device " << i << " did not start again";
    }

    // The sender offers the files at those paths (its pictures folder) to the device
    // and waits until each arrived there; the ids by name as offered.
    std::map<std::string, std::string> send(int from, int to, const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& name : names) paths.push_back(pictures_folder(device(from)) + name);
        const auto made = offer_files(session(from), session(to).id(), paths);
        EXPECT_TRUE(made) << "no upload of " << names.front();
        if (!made) return {};
        for (const auto& [name, id] : made->file_ids) {
            EXPECT_FALSE(session(to).event("download_completed", 60s, file_is(id)).is_null()) << name;
            EXPECT_TRUE(wait_for_status(device(to), id, "complete_sent", 30s) ||
                        stored_status(device(to), id) == "complete")
                << name;
        }
        return made->file_ids;
    }

    std::vector<std::unique_ptr<MeskSession>> sessions_;
};

using ReceivedFiles = Receiving<2>;
using ReceivedFilesOfTwoPeers = Receiving<3>;

// A received name that looks like the name a file had while it arrived is a file like
// any other: the next file of the shorter name starts from its own first byte.
TEST_F(ReceivedFiles, AFileNamedLikeAPartialFileIsNoPartOfTheNextFile) {
    const std::string look_alike = write_random_file(pictures_folder(device(0)) + "x.bin.tmp.bin", 3000, 1);
    send(0, 1, {"x.bin.tmp.bin"});
    const std::string real = write_random_file(pictures_folder(device(0)) + "x.bin", 5000, 2);
    send(0, 1, {"x.bin"});

    const std::string received = downloads_folder(device(1));
    EXPECT_EQ(file_sha256(received + "x.bin"), real) << "the new file grew out of the old one";
    EXPECT_EQ(file_sha256(received + "x.bin.tmp.bin"), look_alike) << "the file that arrived first is gone";
    EXPECT_TRUE(temporary_files(received).empty());
}

// A file a peer sent under a name the self test gives its own files: a run of the self
// test leaves it as it arrived, its row still says it arrived there, and nothing of the
// run stays beside it.
TEST_F(ReceivedFiles, ASelfTestRunLeavesAFileSentUnderItsFileNameAsItArrived) {
    const std::string name = "vandrel1000.fakedata";
    const std::string sent = write_random_file(pictures_folder(device(0)) + name, 1000, 7);
    const auto ids = send(0, 1, {name});
    ASSERT_EQ(ids.size(), 1u);
    const std::string received = downloads_folder(device(1));
    ASSERT_EQ(file_sha256(received + name), sent);

    session(1).process().write_line("/run_tests {}");
    ASSERT_TRUE(session(1).take_prefixed("reply /run_tests", 30s));
    const Json finished = session(1).event("append_test", 300s, [](const Json& event) {
        return event["test"]["label"].string_value() == "tests finished";
    });
    ASSERT_FALSE(finished.is_null()) << "the run did not end";

    EXPECT_EQ(file_sha256(received + name), sent) << "the file the peer sent was removed or replaced";
    EXPECT_TRUE(ends_with(stored_fileurl(device(1), ids.at(name)), "|" + name));
    const std::string status = stored_status(device(1), ids.at(name));
    EXPECT_TRUE(status == "complete" || status == "complete_sent") << status;
    EXPECT_EQ(names_starting_with(received, "vandrel"), std::vector<std::string>{name});
}

// A file of the same name and size in the folder is not the offered file: the user's own
// file and a file received before (its sender edited it without changing its size) both
// stay, and the new bytes are fetched under a backup name that the store keeps.
TEST_F(ReceivedFiles, ASameNameAndSizeIsNotTakenAsReceived) {
    const std::string received = downloads_folder(device(1));
    const std::string users_own = write_random_file(received + "mine.bin", 2000, 3);
    const std::string first = write_random_file(pictures_folder(device(0)) + "doc.txt", 1000, 4);
    send(0, 1, {"doc.txt"});
    ASSERT_EQ(file_sha256(received + "doc.txt"), first);

    const std::string edited = write_random_file(pictures_folder(device(0)) + "doc.txt", 1000, 5);
    const std::string mine_sent = write_random_file(pictures_folder(device(0)) + "mine.bin", 2000, 6);
    const auto ids = send(0, 1, {"doc.txt", "mine.bin"});
    ASSERT_EQ(ids.size(), 2u);

    EXPECT_EQ(file_sha256(received + "doc.txt"), first) << "the earlier download's file was replaced";
    EXPECT_EQ(file_sha256(received + "doc.txt.mesk_backup_1000.txt"), edited) << "the edited file never arrived";
    EXPECT_EQ(file_sha256(received + "mine.bin"), users_own);
    EXPECT_EQ(file_sha256(received + "mine.bin.mesk_backup_2000.bin"), mine_sent);
    EXPECT_TRUE(ends_with(stored_fileurl(device(1), ids.at("doc.txt")), "|doc.txt.mesk_backup_1000.txt"));
    EXPECT_TRUE(ends_with(stored_fileurl(device(1), ids.at("mine.bin")), "|mine.bin.mesk_backup_2000.bin"));
}

// The same single file, edited to the same size and sent again within the hour, is a
// new file: it arrives with its new content, beside the first (whose name a completed
// download holds), and the interface is told where it landed.
TEST_F(ReceivedFiles, AFileEditedAndSentAgainAloneArrivesWithItsNewContent) {
    const std::string received = downloads_folder(device(1));
    const std::string path = pictures_folder(device(0)) + "notes.txt";
    const std::string first = write_random_file(path, 1000, 11);
    const auto first_ids = send(0, 1, {"notes.txt"});
    ASSERT_EQ(file_sha256(received + "notes.txt"), first);

    const std::string edited = write_random_file(path, 1000, 12);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    const auto made = offer_files(session(0), session(1).id(), {path});
    ASSERT_TRUE(made);
    const std::string id = made->file_ids.at("notes.txt");
    EXPECT_NE(id, first_ids.at("notes.txt")) << "the edited file has the id of the one received";
    const Json done = session(1).event("download_completed", 60s, file_is(id));
    ASSERT_FALSE(done.is_null()) << "the edited file never arrived";
    EXPECT_EQ(done["filepath"].string_value(), "notes.txt.mesk_backup_1000.txt");
    EXPECT_EQ(file_sha256(received + "notes.txt.mesk_backup_1000.txt"), edited);
    EXPECT_EQ(file_sha256(received + "notes.txt"), first);
}

// Links planted in the download folder, named like the incoming file and like the
// folder of partial files, lead outside it: they are never followed, every byte
// outside stays as it was, and the file arrives under the backup-rule name.
TEST_F(ReceivedFiles, LinksInTheDownloadFolderAreNeverFollowed) {
    const std::string received = downloads_folder(device(1));
    const std::string outside = device(1).root + "/outside/";
    std::filesystem::create_directories(outside + "partial");
    const std::string target = write_random_file(outside + "target.bin", 3000, 13);
    const std::string sent = write_random_file(pictures_folder(device(0)) + "linked.bin", 3000, 14);
    std::filesystem::create_symlink(outside + "target.bin", received + "linked.bin");
    std::filesystem::create_symlink(outside + "partial", received + ".mesk_partial");

    const auto ids = send(0, 1, {"linked.bin"});
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(file_sha256(received + "linked.bin.mesk_backup_3000.bin"), sent);
    EXPECT_EQ(file_sha256(outside + "target.bin"), target) << "written through the link";
    EXPECT_TRUE(std::filesystem::is_empty(outside + "partial")) << "a partial file went through the link";
    EXPECT_EQ(std::filesystem::read_symlink(received + "linked.bin"), outside + "target.bin");
    EXPECT_EQ(std::filesystem::read_symlink(received + ".mesk_partial"), outside + "partial");
    EXPECT_TRUE(ends_with(stored_fileurl(device(1), ids.at("linked.bin")), "|linked.bin.mesk_backup_3000.bin"));
}

// A file that one peer sent keeps its name when another peer sends one of that name: each
// peer's chat opens what that peer sent.
TEST_F(ReceivedFilesOfTwoPeers, ANewFileNeverTakesThePlaceOfAnotherPeersFile) {
    const std::string from_a = write_random_file(pictures_folder(device(0)) + "report.txt", 1500, 7);
    const std::string from_c = write_random_file(pictures_folder(device(2)) + "report.txt", 2500, 8);
    const auto a_ids = send(0, 1, {"report.txt"});
    const auto c_ids = send(2, 1, {"report.txt"});
    ASSERT_TRUE(a_ids.count("report.txt") && c_ids.count("report.txt"));

    const std::string received = downloads_folder(device(1));
    EXPECT_EQ(file_sha256(received + "report.txt"), from_a) << "A's file was taken over";
    EXPECT_EQ(file_sha256(received + "report.txt.mesk_backup_2500.txt"), from_c);
    EXPECT_TRUE(ends_with(stored_fileurl(device(1), a_ids.at("report.txt")), "||report.txt"));
    EXPECT_TRUE(ends_with(stored_fileurl(device(1), c_ids.at("report.txt")), "||report.txt.mesk_backup_2500.txt"));
}

// A sent folder arrives with its folders, also those deeper than 255 bytes, and the
// files beside them.
TEST_F(ReceivedFiles, AFolderArrivesWithItsSubfoldersHoweverDeep) {
    const std::string root = device(0).root + "/home/trip/";
    std::string deep;  // eight folders of 38 characters
    for (int i = 0; i < 8; ++i) deep += std::string(37, static_cast<char>('a' + i)) + std::to_string(i) + "/";
    const std::vector<std::string> files = {"one/README.txt", "two/README.txt", deep + "deep.txt", "short.txt"};
    ASSERT_GT(("trip/" + deep + "deep.txt").size(), 255u);
    std::map<std::string, std::string> sha;
    std::uint64_t seed = 10;
    for (const std::string& file : files) {
        std::filesystem::create_directories(std::filesystem::path(root + file).parent_path());
        sha[file] = write_random_file(root + file, 700 + seed, seed);
        ++seed;
    }

    session(0).process().write_line(":pick-folder " + session(1).id() + " " + root);
    std::map<std::string, std::string> ids;  // name as offered -> file id
    for (int page = 0; page < 4 && ids.size() < files.size(); ++page) {
        const Json chat = session(0).event("new_chat", 60s,
                                           [](const Json& e) { return e["info"]["type"].string_value() == "upload"; });
        ASSERT_FALSE(chat.is_null()) << "no upload of the folder (" << ids.size() << " files offered)";
        for (const Json& file : chat["info"]["files"].array_items())
            ids[file["filename"].string_value()] = file["id"].string_value();
    }
    ASSERT_EQ(ids.size(), files.size());

    const std::string received = downloads_folder(device(1));
    for (const std::string& file : files) {
        const std::string name = "trip/" + file;
        ASSERT_TRUE(ids.count(name)) << name << " was not offered";
        EXPECT_FALSE(session(1).event("download_completed", 60s, file_is(ids.at(name))).is_null()) << name;
        EXPECT_EQ(file_sha256(received + name), sha[file]) << name;
    }
    EXPECT_TRUE(temporary_files(received).empty());
}

// Many small files of one folder arrive whole; a receiver killed while they arrive (some
// told complete, some written but not yet placed) keeps every file it told complete
// whole under its name, and after a restart has all the others, each once.
TEST_F(ReceivedFiles, ManySmallFilesArriveWholeAndAKillLosesNoneToldComplete) {
    constexpr std::size_t count = 300;
    const std::string root = device(0).root + "/home/small/";
    std::filesystem::create_directories(root);
    std::map<std::string, std::string> sha;  // name as offered -> SHA-256
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(1000 + i);
        sha["small/" + name] = write_random_file(root + name, 4096, 100 + i);
    }
    session(0).process().write_line(":pick-folder " + session(1).id() + " " + root);

    const std::string received = downloads_folder(device(1));
    std::map<std::string, std::string> told;  // file id -> name as offered
    while (told.size() < count / 4) {
        const Json done = session(1).event("download_completed", 60s);
        ASSERT_FALSE(done.is_null()) << "only " << told.size() << " files arrived";
        told[done["file_id"].string_value()] = done["filepath"].string_value();
    }
    kill_and_restart(1);
    for (const auto& [id, name] : told) {
        ASSERT_TRUE(sha.count(name)) << name;
        EXPECT_EQ(file_sha256(received + name), sha[name]) << name << " was told complete";
        const std::string status = stored_status(device(1), id);
        EXPECT_TRUE(status == "complete" || status == "complete_sent") << name << ": " << status;
    }

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (const auto& [name, digest] : sha) {
        while (file_sha256(received + name) != digest && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(file_sha256(received + name), digest) << name;
    }
    std::size_t held = 0;
    for (const auto& entry : std::filesystem::directory_iterator(received + "small")) held += entry.is_regular_file();
    EXPECT_EQ(held, count) << "a file arrived twice";
    EXPECT_TRUE(temporary_files(received).empty());
}

// What the receiving device's store holds of each file it was offered: by id, its
// name as offered, its status, where it landed (or is to land), and whether it was
// placed there.
struct received_row {
    std::string name;
    std::string status;
    std::string fileurl;
    bool placed = false;
};
std::map<std::string, received_row> received_rows(const TestDevice& device) {
    std::map<std::string, received_row> rows;
    try {
        SQLite::Database db(device.data_folder() + "app.db", SQLite::OPEN_READWRITE, 5000);
        SQLite::Statement select(db, "select id, filename, status, fileurl, placed_inode from files_to_receive");
        while (select.executeStep())
            rows[select.getColumn(0).getString()] = {select.getColumn(1).getString(), select.getColumn(2).getString(),
                                                     select.getColumn(3).getString(),
                                                     !select.getColumn(4).getString().empty()};
    } catch (const std::exception&) {}
    return rows;
}

bool is_complete(const received_row& row) { return row.status == "complete" || row.status == "complete_sent"; }

// The received file's path for its storage path "TOKEN|FOLDERS|NAME" below `folder`.
std::string landed_at(const std::string& folder, const std::string& fileurl) {
    const auto first = fileurl.find('|');
    const auto second = fileurl.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos) return "";
    const std::string folders = fileurl.substr(first + 1, second - first - 1);
    return folder + (folders.empty() ? "" : folders + "/") + fileurl.substr(second + 1);
}

// Runs SQL on the device's store beside its running program (or after it).
void store_exec(const TestDevice& device, const std::string& sql) {
    SQLite::Database db(device.data_folder() + "app.db", SQLite::OPEN_READWRITE, 5000);
    db.exec(sql);
}

// The receiver is killed at random points while a folder of 100 small files and a few
// large ones arrives, and between each kill and its restart the user saves files of its
// own under received names (written in place, which keeps the inode number of whatever
// stood there, or deleted and written anew). Before some kills the store refuses to
// record arrivals for a while, so that whole files stand placed and unrecorded, and the
// user takes those names first. Whatever the kill left under a name (a file told
// complete, one placed and not yet recorded, none yet), every file the user saved stays
// as saved, every other file ends complete with its bytes (beside the user's when the
// user took its name first), no file is there twice, and the partial folder holds
// nothing that no file to come owns.
TEST_F(ReceivedFiles, AReceiverKilledAsAFolderArrivesKeepsWhatTheUserSavedAndEndsWithEveryOtherFile) {
    const std::uint64_t seed = seeds_from_env("MESK_REPLACED_SEED", "54").front();
    std::mt19937_64 random(seed);
    const std::string root = device(0).root + "/home/arrive/";
    std::filesystem::create_directories(root);
    std::map<std::string, std::string> sha;  // name as offered -> SHA-256
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "s" + std::to_string(100 + i) + ".bin";
        sha["arrive/" + name] = write_random_file(root + name, 1000 + random() % 7000, seed + i);
        names.push_back("arrive/" + name);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string name = "large" + std::to_string(i) + ".bin";
        sha["arrive/" + name] = write_random_file(root + name, std::uint64_t{3} << 20, seed + 100 + i);
        names.push_back("arrive/" + name);
    }
    // Slow enough that the kills meet the arrival, not its end.
    limit_rate(*net_, device(0), "100mbit");
    session(0).process().write_line(":pick-folder " + session(1).id() + " " + root);

    const std::string received = downloads_folder(device(1));
    std::map<std::string, std::string> users;  // path -> what the user saved there
    const auto placed_unrecorded = [&](const std::map<std::string, received_row>& rows) {
        std::vector<std::string> placed;
        for (const auto& [id, row] : rows) {
            const std::string path = landed_at(received, row.fileurl);
            if (!is_complete(row) && row.placed && file_size(path) && !users.count(path)) placed.push_back(path);
        }
        return placed;
    };
    std::set<std::string> taken_over;  // ids told complete whose file the user replaced
    std::size_t over_unrecorded = 0;
    for (int kill_at = 0; kill_at < 3; ++kill_at) {
        const bool refused = kill_at != 1;
        if (refused) {
            store_exec(device(1),
                       "create trigger refuse_record before update of status on files_to_receive when new.status = "
                       "'complete' begin select raise(abort, 'database is busy'); end");
            const std::size_t wanted = 1 + random() % 10;
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (placed_unrecorded(received_rows(device(1))).size() < wanted &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
        } else {
            for (std::uint64_t told = random() % 25; told > 0; --told)
                if (session(1).event("download_completed", 5s).is_null()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        kill(1);
        if (refused) store_exec(device(1), "drop trigger refuse_record");
        const std::map<std::string, received_row> rows = received_rows(device(1));
        std::set<std::string> owned;  // partial files of the files still to come
        for (const auto& [id, row] : rows)
            if (!is_complete(row)) owned.insert(vandrel::partial_file_name(id));
        for (const std::string& partial : temporary_files(received))
            EXPECT_TRUE(owned.count(partial)) << "a partial file no file owns at kill " << kill_at << ": " << partial;

        // Files placed and not recorded first, then any received names.
        std::vector<std::string> chosen = placed_unrecorded(rows);
        std::shuffle(chosen.begin(), chosen.end(), random);
        chosen.resize(std::min<std::size_t>(chosen.size(), 2));
        over_unrecorded += chosen.size();
        for (int more = 0; more < 2; ++more) chosen.push_back(received + names.at(random() % names.size()));
        for (const std::string& path : chosen) {
            if (users.count(path)) continue;
            // Of the size of what stands there, if anything: only its other bytes and times tell.
            std::string bytes = "the user's own " + path + " " + std::to_string(kill_at) + "\n";
            if (const std::optional<std::uint64_t> size = file_size(path)) {
                while (bytes.size() < *size) bytes += bytes;
                bytes.resize(*size);
            }
            std::filesystem::create_directories(received + "arrive");
            if (random() % 2 == 0) std::filesystem::remove(path);
            save_in_place(path, bytes);
            users[path] = bytes;
            for (const auto& [id, row] : rows)
                if (is_complete(row) && landed_at(received, row.fileurl) == path) taken_over.insert(id);
        }
        restart(1);
    }

    // Every offered file ends complete.
    std::map<std::string, received_row> rows;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        rows = received_rows(device(1));
        if (rows.size() == names.size() &&
            std::all_of(rows.begin(), rows.end(), [](const auto& entry) { return is_complete(entry.second); }))
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(rows.size(), names.size()) << "not every file was offered";
    std::set<std::string> expected_files;  // every file in the folder: those received and the user's
    for (const auto& [id, row] : rows) {
        EXPECT_TRUE(is_complete(row)) << row.name << ": " << row.status;
        const std::string path = landed_at(received, row.fileurl);
        expected_files.insert(path);
        if (taken_over.count(id)) continue;
        EXPECT_FALSE(users.count(path)) << row.name << " is recorded at the user's file " << path;
        EXPECT_EQ(file_sha256(path), sha[row.name]) << row.name << " at " << path;
    }
    for (const auto& [path, bytes] : users) {
        expected_files.insert(path);
        EXPECT_EQ(read_file(path), bytes) << "the user's file " << path;
    }
    std::set<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator(received + "arrive"))
        if (entry.is_regular_file()) held.insert(entry.path().string());
    EXPECT_EQ(held, expected_files) << "a file is there twice, or one is missing";
    EXPECT_TRUE(temporary_files(received).empty());
    std::cout << "seed " << seed << ": " << users.size() << " files saved by the user, " << taken_over.size()
              << " over files told complete, " << over_unrecorded << " over files placed and not recorded\n";
}

// A device's first folder to a device that never wrote to it comes from a stranger to
// that device: an offer that a new stranger's first quarter of its offers budget would
// not pay (700 files whose names run through three folders of 200 characters, some
// 650 KB) arrives with no pause for the budget to refill.
TEST_F(ReceivedFiles, AFirstFolderLargerThanAQuarterOfAStrangersOffersArrivesWithoutAPause) {
    constexpr std::size_t count = 700;
    const std::string top = device(0).root + "/home/first/";
    const std::string deep =
        top + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/";
    std::filesystem::create_directories(deep);
    for (std::size_t i = 0; i < count; ++i) write_random_file(deep + "f" + std::to_string(10000 + i), 4096, i);
    session(0).process().write_line(":pick-folder " + session(1).id() + " " + top);

    // Each file takes a millisecond or so; the quarter took minutes to refill.
    std::set<std::string> told;
    while (told.size() < count) {
        const Json done = session(1).event("download_completed", 30s);
        ASSERT_FALSE(done.is_null()) << "only " << told.size() << " of " << count << " files arrived";
        told.insert(done["file_id"].string_value());
    }
}

// An offered size that is no number is refused with its own code: nothing is kept, no
// empty file completes, and the sender is never told that it arrived.
TEST_F(ReceivedFiles, AnOfferWhoseSizeIsNoNumberIsRefused) {
    const std::string bad = "offer-with-a-bad-size";
    const Json request = Json::object{
        {"id", bad},
        {"sender", session(0).id()},
        {"receiver", session(1).id()},
        {"files", Json::array{Json::object{
                      {"filename", "abc.bin"}, {"filesize", "abc"}, {"fileurl", "x||abc.bin"}, {"isDirectory", "0"}}}}};
    session(0).request("/create_upload", request.dump());
    const auto of_it = [&](const Json& e) {
        return e["chat_id"].string_value() == bad || e["info"]["id"].string_value() == bad;
    };
    // Taken, it would be told to B's interface and completed at once, and A told so.
    EXPECT_TRUE(session(1).event("new_chat", 15s, of_it).is_null()) << "B kept the offer";
    EXPECT_TRUE(session(0).event("download_completed", 5s, of_it).is_null()) << "A was told it arrived";
    EXPECT_TRUE(session(1).event("download_completed", 0ms, of_it).is_null());
    EXPECT_FALSE(std::filesystem::exists(downloads_folder(device(1)) + "abc.bin")) << "an empty file completed";
    try {
        SQLite::Database db(device(1).data_folder() + "app.db", SQLite::OPEN_READWRITE, 5000);
        SQLite::Statement rows(db, "select count(*) from files_to_receive where download_id = ?");
        rows.bind(1, bad);
        ASSERT_TRUE(rows.executeStep());
        EXPECT_EQ(rows.getColumn(0).getInt(), 0) << "the refused offer was kept";
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

}  // namespace
