// Bytes per second through the host's line reader, fed as its input thread feeds it (64
// KiB reads): one 64 MiB line, refused at the line bound and passed over, and request
// lines of 200 bytes. Both should run at the speed of a scan for the line end, whatever
// a line's length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_protocol.h"
#include "host/line_reader.h"

namespace {

constexpr std::size_t read_bytes = std::size_t{64} * 1024;

// Feeds the input in reads of read_bytes; the lines told, so the work is not dropped.
std::size_t feed_all(const std::string& input) {
    vandrel::host::line_reader reader(vandrel::host::max_line_bytes);
    std::size_t told = 0;
    for (std::size_t at = 0; at < input.size(); at += read_bytes)
        told += reader.feed(std::string_view(input).substr(at, std::min(read_bytes, input.size() - at))).size();
    return told;
}

void BM_LineLongerThanTheBound(benchmark::State& state) {
    const std::string input =
        "#big /hello_world {\"x\": \"" + std::string(std::size_t{64} * 1024 * 1024, 'x') + "\"}\n#next /who_am_i {}\n";
    for (auto _ : state) benchmark::DoNotOptimize(feed_all(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_LineLongerThanTheBound)->Unit(benchmark::kMillisecond);

void BM_RequestLines(benchmark::State& state) {
    std::string input;
    const std::string line = "#c1 /create_chat {\"data\": \"" + std::string(160, 'x') + "\"}\n";
    while (input.size() < std::size_t{16} * 1024 * 1024) input += line;
    for (auto _ : state) benchmark::DoNotOptimize(feed_all(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_RequestLines)->Unit(benchmark::kMillisecond);

}  // namespace
