#include "tests/support/test_files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <time.h>

namespace vandrel::testing {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void save_in_place(const std::string& path, const std::string& bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // File times come from the coarse clock: once it is past the last change, the
        // next change shows.
        const auto past = [&](const struct timespec& t) {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > t.tv_nsec);
        };
        while (!past(info.st_mtim) || !past(info.st_ctim)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    write_file(path, bytes);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_starting_with(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint64_t> seeds_from_env(const char* name, const char* defaults) {
    std::vector<std::uint64_t> seeds;
    const char* text = std::getenv(name);
    std::istringstream in(text != nullptr ? text : defaults);
    for (std::uint64_t seed = 0; in >> seed;) seeds.push_back(seed);
    return seeds;
}

}  // namespace vandrel::testing
