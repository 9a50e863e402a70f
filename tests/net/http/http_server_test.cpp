#include "core_lib/net/http/http_server.h"

#include <gtest/gtest.h>

#include <string>

#include "core_lib/net/http/io_manager.h"

namespace vandrel {
namespace {

TEST(HttpServer, RefusesHostsThatAreNotIpLiterals) {
    io_manager manager("listener");
    for (const std::string host : {"localhost", "from_ui", "1.2.3", "[::1]"}) {
        SCOPED_TRACE(host);
        http_server_config config;
        config.host = host;
        config.handler = [](const http_request&) { return http_answer{}; };
        std::string error;
        EXPECT_EQ(start_http_server(manager, std::move(config), error), 0);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vandrel
