// What the suites of a host that claims a peer's id share: a victim V (device 0) and its
// peer H (device 1), each listing the other, H holding a chat of V's; H's id and key as
// V pins them; and mesk_impostor on the host X (device 2) claiming H. A fixture that
// does more first calls ImpostorFixture::SetUp() and returns when IsSkipped() or
// HasFatalFailure().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core_lib/net/base/public_key.h"
#include "core_lib/net/http/certificate.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"

namespace vandrel::testing {

class ImpostorFixture : public NetworkFixture<3> {
protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        NetworkFixture<3>::SetUp();
        if (IsSkipped()) return;
        victim = start_mesk_session(*net_, v());
        honest = start_mesk_session(*net_, h());
        ASSERT_TRUE(victim && honest);
        h_id = honest->id();
        ASSERT_TRUE(victim->lists({{h_id, h().address}}, std::chrono::steady_clock::now() + 30s));
        ASSERT_TRUE(honest->lists({{victim->id(), v().address}}, std::chrono::steady_clock::now() + 30s));
        // They have a history.
        ASSERT_EQ(type_chat(*victim, h_id, "hello-h", "hi")["status"].string_value(), "success");
        ASSERT_FALSE(honest->event("new_chat", 20s, chat_id_is("hello-h")).is_null());
        h_key = certificate_key_sha256(h().data_folder() + certificate_file_name);
        ASSERT_EQ(h_key.size(), 64u);
    }

    const TestDevice& v() const { return net_->device(0); }
    const TestDevice& h() const { return net_->device(1); }
    const TestDevice& x() const { return net_->device(2); }
    std::string x_folder() const { return x().root + "/impostor"; }

    // mesk_impostor on X claiming H to V, its calls leaving from the source (with the
    // options after), once it listens.
    std::unique_ptr<OutputReader> start_impostor(const std::string& source, const std::vector<std::string>& options) {
        using namespace std::chrono_literals;
        std::vector<std::string> argv = {
            MESK_IMPOSTOR_BINARY, "--folder",   x_folder(),   "--claim",  h_id,  "--target",
            v().address,          "--receiver", victim->id(), "--source", source};
        argv.insert(argv.end(), options.begin(), options.end());
        auto impostor = std::make_unique<OutputReader>(net_->start(x(), argv));
        EXPECT_TRUE(impostor->take_prefixed("serving", 30s)) << "X did not listen";
        return impostor;
    }

    std::unique_ptr<MeskSession> victim;
    std::unique_ptr<MeskSession> honest;
    std::string h_id;
    std::string h_key;
};

}  // namespace vandrel::testing
