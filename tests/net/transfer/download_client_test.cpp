// The download thread from the offer to the file in place: its main path.
#include "core_lib/net/transfer/download_client.h"

#include <gtest/gtest.h>

#include "tests/net/transfer/download_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class DownloadClient : public testing::download_fixture {};

TEST_F(DownloadClient, FetchesEachFileIntoItsPartialFileAndPutsItInPlace) {
    const std::string big = patterned(100000);
    offer("down-1", "f-big", "big file.bin", big);
    offer("down-1", "f-one", "one.txt", "1");
    offer("down-1", "f-empty", "empty.txt", "");
    start();
    for (const char* id : {"f-big", "f-one", "f-empty"}) ASSERT_TRUE(ends_as(id, "complete")) << id;
    EXPECT_EQ(read_all(received + "big file.bin"), big);
    EXPECT_EQ(read_all(received + "one.txt"), "1");
    EXPECT_TRUE(exists("empty.txt")) << "an empty file is a file too";
    EXPECT_FALSE(exists(".mesk_partial")) << "no partial file, nor their emptied folder, is left";

    ASSERT_TRUE(told("download_completed", 3));
    const std::vector<Json> completed = events("download_completed", "f-big");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(
        completed[0].dump(),
        R"({"action": "download_completed", "chat_id": "down-1", "file_id": "f-big", "filepath": "big file.bin"})");
    const std::vector<Json> progress = events("update_bytes_transferred", "f-big");
    ASSERT_GE(progress.size(), 2u);
    const Json& last = progress.back();
    EXPECT_EQ(last["bytes_transferred"].string_value(), "100000");
    EXPECT_EQ(last["total_bytes"].string_value(), "100000");
    EXPECT_EQ(last["device"].string_value(), a_id);
    EXPECT_EQ(last["filepath"].string_value(), "big file.bin");
    EXPECT_EQ(last["other_files"]["number_of_files"].string_value(), "3");
    EXPECT_EQ(store.text("select bytes_transferred from files_to_receive where id = 'f-big'"), "100000");
    // The file that ends last sees the others whole, also those not yet recorded.
    const Json final = events("update_bytes_transferred").back();
    EXPECT_EQ(std::stoull(final["other_files"]["bytes_transferred"].string_value()) +
                  std::stoull(final["bytes_transferred"].string_value()),
              100001u)
        << final.dump();
    EXPECT_TRUE(events("download_error").empty());
}

}  // namespace
}  // namespace vandrel
