// docs/api.md against the dispatcher's table, both ways: every endpoint the table holds
// has its section under "## Requests" (a heading "#### `/NAME`"), every such section
// names an endpoint of the table, and each section's one line that begins "From a peer:
// served" or "From a peer: refused" says what the table says of peers. What a peer gets
// is read against the dispatcher too: a refused section's word ("forbidden") and the
// replies the document's conventions give for a refused and for an unknown endpoint are
// what a peer's call gets, and the list in "Between peers" names exactly the served
// endpoints, which are only what peers post to each other. So neither the table nor the
// document can change alone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core_lib/api/api_dispatcher.h"
#include "tests/api/api_fixture.h"

namespace vandrel {
namespace {

struct documented_endpoint {
    int line = 0;        // of its heading
    int peer_lines = 0;  // "From a peer: ..." lines in its section
    bool served_to_peers = false;
    std::string peer_line;  // the last of them
};

struct reference {
    std::map<std::string, documented_endpoint> endpoints;
    // The conventions' replies to a peer's call of an interface's endpoint and of a name
    // that is no endpoint (ENDPOINT standing for the name).
    std::string forbidden_reply, unknown_reply;
    // The endpoints "Between peers" says peers may send, and its words on the others.
    std::set<std::string> peers_may_send;
    std::string peer_rule;
    std::vector<std::string> problems;  // what the document holds that the test cannot read
};

// The backquoted texts of a line, in order.
std::vector<std::string> quoted(const std::string& line) {
    std::vector<std::string> found;
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
        const std::size_t close = line.find('`', open + 1);
        if (close == std::string::npos) break;
        found.push_back(line.substr(open + 1, close - open - 1));
        open = line.find('`', close + 1);
    }
    return found;
}

// The conventions' table row of a reply that carries the code; "" when none.
void read_reply_row(const std::string& line, const std::string& code, std::string& reply) {
    if (line.rfind("| `{", 0) != 0 || line.find("\"error_code\": \"" + code + "\"") == std::string::npos) return;
    reply = quoted(line).at(0);
}

// The "Between peers" item of "POST /api/v1ENDPOINT": the endpoints named between "Peers
// may send" and "(each", and the sentence after it on the others.
void read_peer_item(const std::string& item, reference& found) {
    const std::size_t from = item.find("Peers may send");
    const std::size_t to = item.find("(each", from);
    if (from == std::string::npos || to == std::string::npos) {
        found.problems.push_back("docs/api.md: \"Between peers\" names no endpoints peers may send");
        return;
    }
    for (const std::string& name : quoted(item.substr(from, to - from))) found.peers_may_send.insert(name);
    const std::size_t rule = item.find("any other endpoint", to);
    found.peer_rule = rule == std::string::npos ? "" : item.substr(rule, item.find('.', rule) - rule);
}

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
    bool in_peers = false;
    std::string peer_item;  // the lines of "POST /api/v1ENDPOINT", joined
    documented_endpoint* current = nullptr;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = "docs/api.md:" + std::to_string(number) + ": ";
        if (line.rfind("## ", 0) == 0) {
            in_requests = line == "## Requests";
            in_peers = line == "## Between peers";
            current = nullptr;
            continue;
        }
        read_reply_row(line, "forbidden", found.forbidden_reply);
        read_reply_row(line, "unknown_endpoint", found.unknown_reply);
        if (in_peers) {
            if (line.rfind("- **`POST /api/v1ENDPOINT`**", 0) == 0) {
                peer_item = line;
            } else if (!peer_item.empty() && line.rfind("  ", 0) == 0) {
                peer_item += " " + line.substr(2);
            } else if (!peer_item.empty()) {
                read_peer_item(peer_item, found);
                peer_item.clear();
            }
        }
        if (!in_requests) continue;
        if (line.rfind("#### ", 0) == 0) {
            std::smatch m;
            if (!std::regex_match(line, m, endpoint_heading)) {
                found.problems.push_back(where + "not an endpoint heading: " + line);
                current = nullptr;
                continue;
            }
            const auto [entry, added] = found.endpoints.emplace(m[1], documented_endpoint{number, 0, false, {}});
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
            current->peer_line = line;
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

// What peers post to each other, and all a peer may call.
const std::set<std::string> peer_endpoints = {
    "/ping", "/create_chat", "/completed_downloads", "/mirror_notification", "/get_avatar", "/hello_world",
    "/os",   "/who_am_i"};

std::string with_endpoint(std::string reply, const std::string& name) {
    const std::size_t at = reply.find("ENDPOINT");
    return at == std::string::npos ? reply : reply.replace(at, 8, Json(name).dump());
}

class ApiReferencePeers : public api_test::ApiTest {};

// A peer's call of each endpoint gets what its section says, and a name that is no
// endpoint (case counts) the conventions' "unknown_endpoint" reply, as from the interface.
TEST_F(ApiReferencePeers, APeerGetsWhatEachSectionAndTheConventionsSay) {
    const reference doc = read_reference(MESK_API_REFERENCE);
    ASSERT_FALSE(doc.forbidden_reply.empty()) << "the conventions give no \"forbidden\" reply";
    ASSERT_FALSE(doc.unknown_reply.empty()) << "the conventions give no \"unknown_endpoint\" reply";
    // Proven at its address: what it may post is refused for no other reason.
    prove("peer-p");
    std::set<std::string> served;
    for (const auto& [name, section] : doc.endpoints) {
        const std::string where = "docs/api.md:" + std::to_string(section.line) + ": " + name;
        const std::string reply = call_text(name, Json::object{}, api_test::peer);
        if (section.served_to_peers) {
            served.insert(name);
            EXPECT_NE(reply, doc.forbidden_reply) << where << " is served to peers, but a peer got " << reply;
        } else {
            EXPECT_NE(section.peer_line.find("(`\"forbidden\"`)"), std::string::npos)
                << where << ": a refusal names its code: " << section.peer_line;
            EXPECT_EQ(reply, doc.forbidden_reply) << where;
        }
    }
    EXPECT_EQ(served, peer_endpoints) << "peers may call only what they post to each other";
    EXPECT_EQ(doc.peers_may_send, served) << "\"Between peers\" lists other endpoints than the served sections";
    EXPECT_NE(doc.peer_rule.find("\"forbidden\""), std::string::npos) << doc.peer_rule;
    EXPECT_NE(doc.peer_rule.find("\"unknown_endpoint\""), std::string::npos) << doc.peer_rule;
    for (const std::string name : {"/no_such_endpoint", "/Who_am_i", "/who_am_i/", ""}) {
        for (const api_origin& origin : {api_test::peer, api_origin("from_ui")}) {
            EXPECT_EQ(call_text(name, Json::object{}, origin), with_endpoint(doc.unknown_reply, name))
                << name << " from " << origin.name;
        }
    }
}

}  // namespace
}  // namespace vandrel
