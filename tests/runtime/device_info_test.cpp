#include "MeskRuntimeComponent/device_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/runtime/runtime_test_folder.h"

namespace vandrel {
namespace {

using testing::TestFolder;

TEST(DeviceModel, FromDmiModelAndMaker) {
    TestFolder root;
    root.write("sys/class/dmi/id/product_name", "ThinkBook 14 G2\n");
    root.write("sys/class/dmi/id/sys_vendor", "Lenvik\n");
    root.write("proc/device-tree/model", std::string("Board X\0", 8));
    EXPECT_EQ(read_device_model(root.path()), "linux/ThinkBook 14 G2 - Lenvik");
}

TEST(DeviceModel, FromTheDeviceTreeWhenThereIsNoDmi) {
    TestFolder root;
    root.write("proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    EXPECT_EQ(read_device_model(root.path()), "linux/Raspberry Pi 4 Model B Rev 1.4");
}

// Without DMI data the model comes from what else the system tells of itself, the most
// telling first; the maker stays empty.
TEST(DeviceModel, FallsBackToTheDeviceTreeTheDistributionThenTheHostName) {
    const std::string tree_model = std::string("Pine64 Board\0", 13);
    const std::string debian = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* model;
    } cases[] = {
        {"device tree over os-release",
         {{"proc/device-tree/model", tree_model}, {"etc/os-release", debian}, {"proc/sys/kernel/hostname", "box\n"}},
         "linux/Pine64 Board"},
        {"an empty DMI name counts as none",
         {{"sys/class/dmi/id/product_name", " \n"}, {"etc/os-release", debian}},
         "linux/Debian GNU/Linux 12 (bookworm)"},
        {"os-release over the host name",
         {{"etc/os-release", debian}, {"proc/sys/kernel/hostname", "box\n"}},
         "linux/Debian GNU/Linux 12 (bookworm)"},
        {"the vendor's os-release when /etc has none",
         {{"usr/lib/os-release", "PRETTY_NAME='Alpine Linux v3.20'\n"}, {"proc/sys/kernel/hostname", "box\n"}},
         "linux/Alpine Linux v3.20"},
        {"escapes and a bar in PRETTY_NAME",
         {{"etc/os-release", "PRETTY_NAME=\"My \\\"Own\\\" OS|2\"\n"}},
         "linux/My \"Own\" OS2"},
        {"a bare PRETTY_NAME", {{"etc/os-release", "PRETTY_NAME=Plain\n"}}, "linux/Plain"},
        {"os-release without PRETTY_NAME",
         {{"etc/os-release", "NAME=Thing\n"}, {"proc/sys/kernel/hostname", "box\n"}},
         "linux/box"},
        {"the host name last", {{"proc/sys/kernel/hostname", "kitchen-pi\n"}}, "linux/kitchen-pi"},
        {"a DMI maker stays beside a fallback model",
         {{"sys/class/dmi/id/sys_vendor", "Maker\n"}, {"proc/sys/kernel/hostname", "box\n"}},
         "linux/box - Maker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder root;
        for (const auto& [path, text] : c.files) root.write(path, text);
        EXPECT_EQ(read_device_model(root.path()), c.model);
    }
}

TEST(DeviceModel, NothingToReadStillGivesTheOsWordAndNoDanglingSeparator) {
    TestFolder root;
    EXPECT_EQ(read_device_model(root.path()), "linux/");
}

TEST(DeviceModel, BarsAndControlCharactersAreRemoved) {
    TestFolder root;
    root.write("sys/class/dmi/id/product_name", "Model|X\tY\x01 \n");
    root.write("sys/class/dmi/id/sys_vendor", "  Maker||Co\x7f  ");
    const std::string model = read_device_model(root.path());
    EXPECT_EQ(model, "linux/ModelXY - MakerCo");
    EXPECT_EQ(model.find('|'), std::string::npos);
}

TEST(DeviceModel, ReadOnceAndSharedByEveryThread) {
    TestFolder root;
    root.write("sys/class/dmi/id/product_name", "First");
    root.write("sys/class/dmi/id/sys_vendor", "Maker");
    DeviceModelCache cache(root.path());
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = cache.get(); });
    for (auto& thread : threads) thread.join();
    for (const auto& model : seen) EXPECT_EQ(model, "linux/First - Maker");

    root.write("sys/class/dmi/id/product_name", "Second");
    EXPECT_EQ(cache.get(), "linux/First - Maker");
}

}  // namespace
}  // namespace vandrel
