#include "core_lib/net/delivery/delivery_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrel {
namespace {

using namespace std::chrono_literals;

const delivery_clock::time_point t0 = delivery_clock::now();

// Runs the next pass of the lane to its end; the peer served, "" for none.
std::string serve(delivery_schedule& s, delivery_lane lane, pass_outcome outcome, delivery_clock::time_point now) {
    const std::optional<std::string> peer = start_next_pass(s, lane);
    if (!peer) return "";
    end_pass(s, *peer, outcome, now);
    return *peer;
}

TEST(RetryDelay, DoublesFromTwoSecondsUpToFiveMinutes) {
    const struct {
        unsigned failures;
        std::chrono::milliseconds delay;
    } rows[] = {{0, 0ms}, {1, 2s}, {2, 4s}, {3, 8s}, {7, 128s}, {8, 256s}, {9, 300s}, {40, 300s}};
    for (const auto& row : rows) EXPECT_EQ(retry_delay(row.failures), row.delay) << row.failures;
}

TEST(DeliverySchedule, PeersThatAnsweredHaveALaneOfTheirOwn) {
    delivery_schedule s;
    EXPECT_EQ(ask_pass(s, "new", t0), delivery_lane::others);
    note_answered_before(s, "known");
    EXPECT_EQ(ask_pass(s, "known", t0), delivery_lane::answering);
    note_answered_before(s, "new");  // only a peer new to the schedule
    EXPECT_EQ(serve(s, delivery_lane::answering, pass_outcome::nothing_due, t0), "known");
    EXPECT_EQ(serve(s, delivery_lane::answering, pass_outcome::nothing_due, t0), "");
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::answered, t0), "new");
    EXPECT_EQ(ask_pass(s, "new", t0), delivery_lane::answering) << "its answer earned it the lane";
    EXPECT_EQ(serve(s, delivery_lane::answering, pass_outcome::unanswered, t0), "new");
    EXPECT_FALSE(ask_pass(s, "new", t0 + 1s).has_value()) << "its wait is not over";
    EXPECT_EQ(queue_due_passes(s, t0 + 3s),
              (std::vector<std::pair<std::string, delivery_lane>>{{"new", delivery_lane::others}}));
}

TEST(DeliverySchedule, FewestFailuresInARowGoFirstThenTheFirstAsked) {
    delivery_schedule s;
    for (const char* peer : {"a", "b", "c"}) ask_pass(s, peer, t0);
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::unanswered, t0), "a");
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::unanswered, t0), "b");
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::unanswered, t0), "c");
    const auto later = t0 + 2s;
    for (const auto& [peer, lane] : queue_due_passes(s, later)) EXPECT_EQ(lane, delivery_lane::others) << peer;
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::unanswered, later), "a");  // two failures now
    ask_pass(s, "d", later);
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::answered, later), "d") << "a newcomer goes first";
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::answered, later), "b");
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::answered, later), "c");
    EXPECT_EQ(serve(s, delivery_lane::others, pass_outcome::answered, later), "");
}

TEST(DeliverySchedule, APassAskedWhileOneRunsFollowsItOnce) {
    delivery_schedule s;
    ASSERT_EQ(ask_pass(s, "p", t0), delivery_lane::others);
    EXPECT_FALSE(ask_pass(s, "p", t0).has_value()) << "queued already";
    ASSERT_EQ(start_next_pass(s, delivery_lane::others), "p");
    EXPECT_FALSE(ask_pass(s, "p", t0).has_value());
    EXPECT_FALSE(ask_pass(s, "p", t0).has_value());
    EXPECT_EQ(end_pass(s, "p", pass_outcome::answered, t0), delivery_lane::answering);
    ASSERT_EQ(start_next_pass(s, delivery_lane::answering), "p");
    EXPECT_FALSE(end_pass(s, "p", pass_outcome::nothing_due, t0).has_value());
    EXPECT_FALSE(next_due(s).has_value()) << "nothing owed";
}

TEST(DeliverySchedule, WhatEndsAPassDecidesTheWaitForTheNext) {
    const struct {
        const char* name;
        std::vector<pass_outcome> passes;
        std::chrono::milliseconds wait;  // from the last pass's end
        bool answered;                   // its next pass goes to the answering lane
    } rows[] = {
        {"answered", {pass_outcome::answered}, 0ms, true},
        {"silent once", {pass_outcome::unanswered}, 2s, false},
        {"silent three times",
         {pass_outcome::unanswered, pass_outcome::unanswered, pass_outcome::unanswered},
         8s,
         false},
        {"busy twice", {pass_outcome::busy, pass_outcome::busy}, 4s, true},
        {"busy, then some taken before busy",
         {pass_outcome::busy, pass_outcome::busy, pass_outcome::taken_then_busy},
         2s,
         true},
        {"some taken before busy, then busy", {pass_outcome::taken_then_busy, pass_outcome::busy}, 4s, true},
        {"silent, then answered", {pass_outcome::unanswered, pass_outcome::answered}, 0ms, true},
        {"silent, then nothing to say", {pass_outcome::unanswered, pass_outcome::nothing_due}, 0ms, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        delivery_schedule s;
        auto now = t0;
        for (const pass_outcome outcome : row.passes) {
            s.peers["p"].retry_at = {};  // each pass of the row runs whatever the wait
            s.peers["p"].owed = false;
            ASSERT_TRUE(ask_pass(s, "p", now).has_value());
            ASSERT_EQ(start_next_pass(s, s.peers["p"].lane), "p");
            end_pass(s, "p", outcome, now);
            now += 1s;
        }
        const auto ended = now - 1s;
        if (row.wait == 0ms) {
            EXPECT_TRUE(ask_pass(s, "p", ended).has_value());
        } else {
            EXPECT_FALSE(ask_pass(s, "p", ended + row.wait - 1ms).has_value());
            EXPECT_EQ(next_due(s), ended + row.wait) << "a pass is owed for when its wait ends";
            EXPECT_EQ(queue_due_passes(s, ended + row.wait).size(), 1u);
        }
        EXPECT_EQ(s.peers["p"].answered, row.answered);
    }
}

TEST(DeliverySchedule, APeerSeenAgainWaitsNoLonger) {
    delivery_schedule s;
    ask_pass(s, "p", t0);
    serve(s, delivery_lane::others, pass_outcome::unanswered, t0);
    EXPECT_FALSE(ask_pass(s, "p", t0 + 1s).has_value());
    peer_seen_again(s, "p");
    EXPECT_EQ(queue_due_passes(s, t0 + 1s).size(), 1u);

    // Seen again while a pass ran that met its silence at the old address: no wait.
    ASSERT_EQ(start_next_pass(s, delivery_lane::others), "p");
    peer_seen_again(s, "p");
    EXPECT_EQ(end_pass(s, "p", pass_outcome::unanswered, t0 + 1s), delivery_lane::others);
    ASSERT_EQ(start_next_pass(s, delivery_lane::others), "p");
    end_pass(s, "p", pass_outcome::unanswered, t0 + 1s);
    EXPECT_EQ(next_due(s), t0 + 3s) << "a later silence waits again";
    peer_seen_again(s, "unknown");  // no entry is made
    EXPECT_EQ(s.peers.count("unknown"), 0u);
}

TEST(DeliverySchedule, PeersThatLeftTheDirectoryAreForgottenUnlessTheirPassRuns) {
    delivery_schedule s;
    for (const char* peer : {"gone", "running", "here"}) ask_pass(s, peer, t0);
    serve(s, delivery_lane::others, pass_outcome::unanswered, t0);  // "gone" waits now
    ASSERT_EQ(start_next_pass(s, delivery_lane::others), "running");
    forget_absent(s, {"here"});
    EXPECT_EQ(s.peers.count("gone"), 0u);
    EXPECT_EQ(s.peers.count("running"), 1u);
    EXPECT_EQ(s.peers.count("here"), 1u);
    EXPECT_FALSE(next_due(s).has_value());
}

}  // namespace
}  // namespace vandrel
