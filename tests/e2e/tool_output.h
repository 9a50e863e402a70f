// What the stand-in hosts the end-to-end tests start share: whole lines on standard
// output, one writer at a time, and plain JSON answers to the requests they serve.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core_lib/foundation/json.h"
#include "core_lib/net/http/http_server.h"

namespace vandrel::testing {

// One line to standard output, flushed at once, never interleaved with another thread's.
inline void print(const std::string& line) {
    static std::mutex print_mutex;
    std::lock_guard<std::mutex> lock(print_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The body as one JSON answer with its length, not chunked.
inline http_answer json_answer(const Json& body) {
    http_answer answer;
    answer.body = body.dump();
    answer.chunked = false;
    return answer;
}

}  // namespace vandrel::testing
