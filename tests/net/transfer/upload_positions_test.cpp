// Positions of uploads noted on network threads reach the store, the last of each file,
// also when many are noted while one keeping is under way.
#include "core_lib/net/transfer/upload_positions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_lib/foundation/job_pool.h"
#include "core_lib/store/uploads.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

class UploadPositions : public testing::StoreTest {
protected:
    void SetUp() override {
        std::vector<Json> files;
        for (int i = 0; i < 50; ++i) {
            files.push_back(Json::object{{"id", "f" + std::to_string(i)},
                                         {"filename", "f.bin"},
                                         {"filesize", "1000"},
                                         {"fileurl", "t|r|f.bin"}});
        }
        db_store_upload(files, "", "up-1", "me", "peer");
    }
};

TEST_F(UploadPositions, EveryFilesLastPositionIsKept) {
    job_pool keeper(1, 16, "test-books");
    upload_positions positions;
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 50; ++i) positions.note("f" + std::to_string(i), 100 * round + i, keeper);
    }
    ASSERT_TRUE(keeper.wait_idle(10s));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(store.text("select bytes_transferred from files_to_send where id = 'f" + std::to_string(i) + "'"),
                  std::to_string(300 + i));
    }
    // A file the receiver confirmed keeps its whole size.
    db_complete_file_to_send({Json::object{{"id", "f0"}, {"chat_id", "up-1"}}});
    positions.note("f0", 5, keeper);
    ASSERT_TRUE(keeper.wait_idle(10s));
    EXPECT_EQ(store.text("select bytes_transferred from files_to_send where id = 'f0'"), "1000");
}

}  // namespace
}  // namespace vandrel
