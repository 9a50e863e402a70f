#!/usr/bin/env bash
# How a ping from one peer fares while another address holds 2,000 idle connections and
# a third floods the largest bodies, with mesk limited to 1024 descriptors: prints the
# pings' p50, p99 and worst time, how many flood requests got through and mesk's largest
# resident memory. Then one address floods TLS handshakes (new connections as fast as
# the server takes them, half closed at once, half stalled) while another pings on a new
# connection each time: prints those pings' p50, p99 and worst time and the flood's
# handshakes per second. Runs the host suite's load tests for SECONDS_OF_LOAD seconds
# each (default 60) on loopback addresses of their own. Then, where network namespaces
# can be made (as root), the many-address rows: an attacker holding 150 IPv4 and 2,000
# IPv6 addresses holds idle TLS connections, silent TCP, slow headers, slow bodies (from
# 150 addresses, and from 2 addresses 16 each) or sends chats as fresh ids while its
# servers never answer, for 40 s each, while an honest peer the victim knows pings it
# and sends chats and a 1 MB file both ways: prints per row the honest pings answered
# and failed, their p99, the attacker's connections and the victim's largest resident
# memory. Then the rows of peers that prove their keys, and of strangers with a key and an
# address each (below).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target host_tests mesk e2e_tests >/dev/null
MESK_LOAD_SECONDS="${SECONDS_OF_LOAD:-60}" \
  "$build/tests/host_tests" --gtest_filter='MeskUnderLoad.*' | grep -E '^pings|^handshake flood|OK|FAILED'
"$build/tests/e2e/e2e_tests" --gtest_filter='Attacks/ManyAddresses.*' 2>&1 |
  grep -E ': pings |skipped|OK \]|FAILED'

# --- Web share against one host with many addresses (150 IPv4, 2,000 IPv6 link-local) ---
# Every code tried once from all those addresses in turn, then 512 WebSockets held and
# flooded with frames, each while an honest browser on another host fetches the page, its
# API and a shared file: prints the guesses accepted, wrong and refused, the WebSockets
# held, refused and closed, the honest fetches answered and the victim's resident memory.
# Needs root (the end-to-end suite's network namespaces).
"$build/tests/e2e/e2e_tests" --gtest_filter='ManyAddressesWebShare.*' | grep -E '^web-share|OK|FAILED'

# --- Peers that prove their keys, against a victim V and an honest peer H (PeerBudgets) ---
# 140 ids that never answer "/completed_downloads" while V owes each a notice; 372 new
# ids from 150 addresses, each saying a word to V, while V's device table is full (these
# two run until their attack has done what it does). One proven id posting 64 KiB text
# chats as fast as V answers, three proven ids at one address each offering a file and
# sending it at 1 KiB/s, and one slow offer sized just under the room of V's download
# disk (a tmpfs), each for SECONDS_OF_LOAD seconds at least, while H sends a 1 MB file
# during and after. Prints per row H's chats and files during and after, the
# newcomers' joins (during, after, after V's restart), the flood's chats taken and told
# busy, H's pings (answered, failed, p99, worst), V's largest resident memory and its
# database. Needs root (the end-to-end suite's network namespaces).
MESK_LOAD_SECONDS="${SECONDS_OF_LOAD:-60}" "$build/tests/e2e/e2e_tests" --gtest_filter='PeerBudgets.*' 2>&1 |
  grep -E '^(140 ids|372 new ids|newcomer |victim database|one proven id|three proven ids|one slow offer)|skipped|OK \]|FAILED'

# --- Strangers: every id proves a key of its own at an address of its own (StrangerBudgets) ---
# Against V and H, whom V's user has written to: 100 ids each offering a 50 MB file served
# at 8 KiB/s (twice the least rate); 40 then 20 new ids from 60 addresses each saying a
# word while strangers met before fill all but 20 of the devices with a history, and a
# new device speaking first between the waves; 100 ids posting 60 KB chats at their
# budgets beside 4 posting offers of 1,000 files they never serve. Each for
# SECONDS_OF_LOAD seconds at least (the issue's figures: 180), while H pings V, and
# chats and sends 1 MB files during and after. Prints per row the offers taken and files
# begun, H's chats and files, the new device's words, the devices with a history, the
# floods' chats and offers taken and told busy, H's pings (answered, failed, p99,
# worst), V's largest resident memory and how much its database grew. Needs root.
MESK_LOAD_SECONDS="${SECONDS_OF_LOAD:-60}" "$build/tests/e2e/e2e_tests" --gtest_filter='StrangerBudgets.*' 2>&1 |
  grep -E '^(100 slow|60 ids|100 strangers|stranger budgets|victim database)|skipped|OK \]|FAILED'
