// Where a core's servers listen and how it calls its peers. The defaults are the
// peer protocol's: HTTPS on every address at port 45001, thumbnails on 127.0.0.1:45002,
// the web share (while it is on) on every address at port 3456.
// Tests and hosts that run several cores on one machine give each an address of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vandrel {

inline constexpr std::uint16_t rest_server_port = 45001;
inline constexpr std::uint16_t loopback_server_port = 45002;
inline constexpr std::uint16_t announce_port_default = 45001;
inline constexpr std::uint16_t web_server_port = 3456;

struct net_config {
    // "" listens on every address. Otherwise an IP literal: every server listens there
    // and calls to peers leave from it; the thumbnail server only when it is a loopback
    // address (it is the interface's, never the LAN's).
    std::string bind_address;
    std::uint16_t rest_port = rest_server_port;
    std::uint16_t loopback_port = loopback_server_port;
    // The web share's plain HTTP server, on the bind address like the REST server.
    std::uint16_t web_port = web_server_port;
    // The port of peers' REST servers.
    std::uint16_t peer_port = rest_server_port;
    // The LAN announce: listened for and sent to on this port.
    std::uint16_t announce_port = announce_port_default;
    // The cloud service: discovery and usage events go to this base URL.
    std::string cloud_url = "https://cloud.mesk.internal";
    // A file being received that gets no data for this long ends ("timed out").
    std::chrono::milliseconds download_timeout{30000};
    // A file being received that gets fewer bytes a second than this over a whole
    // download_timeout yields its slot to a sender that waits, so a sender that drips
    // holds up no other; it goes on later from what it holds.
    std::uint64_t download_min_rate = 4096;
    // A stranger's file (peer_limits.h) that has held its slot this long gives it to
    // another stranger that waits, however fast it comes: so many strangers each get a
    // turn, a new one's small file too. As long as a rate window.
    std::chrono::milliseconds download_stranger_turn{30000};
    // An address where another key answered for a device is proven again this often,
    // so that the device counts there again soon after the other host left.
    std::chrono::milliseconds contested_proof_period{15000};
    // A device's key changes are told at most once in this long, so that a host that
    // shows ever new keys where the device was cannot flood the interface.
    std::chrono::milliseconds key_warning_pause{10000};
    // A file whose sender answered "later" (503, 429, 502, 504) or whose connection
    // broke is tried again after this pause, doubled for each further try,
    // download_retries times at most before it ends in "error".
    std::chrono::milliseconds download_retry_pause{1000};
    unsigned download_retries = 5;
    // Seconds of the peers' budgets (peer_budgets.h) that pass in one second: 1, but for
    // tests that stand a few minutes in for weeks of strangers at their budgets.
    double budget_clock_rate = 1;
};

// The address the thumbnail server listens on: the bind address when it is a loopback
// address, else 127.0.0.1.
std::string loopback_host(const net_config& config);

// The address this device reaches its own REST server at: the bind address, else
// 127.0.0.1 (the REST server then listens on every address).
std::string self_call_host(const net_config& config);

// True when the core is bound to a loopback address (several cores on one machine, in
// tests): then nothing it sends may leave the machine, so it makes no broadcast, no
// cloud call and no call to an address that is not a loopback one.
bool loopback_only(const net_config& config);

}  // namespace vandrel
