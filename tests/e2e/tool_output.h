// What the stand-in hosts the end-to-end tests start share: whole lines on standard
// output, one writer at a time, plain JSON answers to the requests they serve, lists of
// addresses given as one argument, and a main that says why it failed.
#pragma once

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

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

// The items of a comma-separated list, empty ones left out.
inline std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// What `run` returns; 1, its reason on standard error after the tool's name, when it
// throws.
template <class Run>
int run_tool(const char* name, Run run, int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vandrel::testing
