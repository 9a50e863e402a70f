// docs/api.md against the dispatcher's table, both ways: every endpoint the table holds
// has its section under "## Requests" (a heading "#### `/NAME`"), every such section
// names an endpoint of the table, and each section's one line that begins "From a peer:
// served" or "From a peer: refused" says what the table says of peers. So neither the table
// nor the document can change alone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core_lib/api/api_dispatcher.h"

namespace vandrel {
namespace {

struct documented_endpoint {
    int line = 0;        // of its heading
    int peer_lines = 0;  // "From a peer: ..." lines in its section
    bool served_to_peers = false;
};

struct reference {
    std::map<std::string, documented_endpoint> endpoints;
    std::vector<std::string> problems;  // what the document holds that the test cannot read
};

// The endpoint sections of the document's "## Requests" part.
reference read_reference(const std::string& path) {
    std::ifstream in(path);
    reference found;
    if (!in) {
        found.problems.push_back("cannot read " + path);
        return found;
    }
    const std::regex endpoint_heading("^#### `(/[a-z_]+)`$");
    bool in_requests = false;
    documented_endpoint* current = nullptr;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = "docs/api.md:" + std::to_string(number) + ": ";
        if (line.rfind("## ", 0) == 0) {
            in_requests = line == "## Requests";
            current = nullptr;
            continue;
        }
        if (!in_requests) continue;
        if (line.rfind("#### ", 0) == 0) {
            std::smatch m;
            if (!std::regex_match(line, m, endpoint_heading)) {
                found.problems.push_back(where + "not an endpoint heading: " + line);
                current = nullptr;
                continue;
            }
            const auto [entry, added] = found.endpoints.emplace(m[1], documented_endpoint{number});
            if (!added) found.problems.push_back(where + "a second section for " + m[1].str());
            current = &entry->second;
        } else if (line.rfind("### ", 0) == 0) {
            current = nullptr;
        } else if (line.rfind("From a peer: ", 0) == 0) {
            if (current == nullptr) {
                found.problems.push_back(where + "outside an endpoint's section: " + line);
                continue;
            }
            ++current->peer_lines;
            current->served_to_peers = line.rfind("From a peer: served", 0) == 0;
            if (!current->served_to_peers && line.rfind("From a peer: refused", 0) != 0) {
                found.problems.push_back(where + "neither served nor refused: " + line);
            }
        }
    }
    return found;
}

TEST(ApiReference, ListsEveryEndpointOfTheDispatcherAndNoOther) {
    const reference doc = read_reference(MESK_API_REFERENCE);
    for (const std::string& problem : doc.problems) ADD_FAILURE() << problem;

    std::set<std::string> in_table;
    for (const api_endpoint& entry : api_endpoint_table()) {
        in_table.insert(entry.name);
        const auto documented = doc.endpoints.find(entry.name);
        if (documented == doc.endpoints.end()) {
            ADD_FAILURE() << entry.name << " is served but has no section \"#### `" << entry.name
                          << "`\" under \"## Requests\" in docs/api.md";
            continue;
        }
        const documented_endpoint& section = documented->second;
        const std::string where = "docs/api.md:" + std::to_string(section.line) + ": " + entry.name;
        if (section.peer_lines != 1) {
            ADD_FAILURE() << where << " needs one line \"From a peer: served...\" or \"From a peer: refused...\"";
            continue;
        }
        EXPECT_EQ(section.served_to_peers, entry.served_to_peers)
            << where << ": the dispatcher " << (entry.served_to_peers ? "serves it to" : "refuses it to")
            << " peers, its section says otherwise";
    }
    for (const auto& [name, section] : doc.endpoints) {
        EXPECT_TRUE(in_table.count(name) == 1) << "docs/api.md:" << section.line << ": " << name
                                               << " is documented but the dispatcher has no such endpoint";
    }
}

}  // namespace
}  // namespace vandrel
