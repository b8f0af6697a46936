#pragma once

#include "diagnostic.h"
#include "histogram.h"
#include "statustable.h"

#include <array>
#include <chrono>
#include <cstdint>

// What the host sent and was answered, counted by the machine itself as plain integers while a
// test rig has attached them (Machine::setHostCounters): the figures a monitoring system reads.
struct HostCounters {
    static constexpr int kLinkKinds = 3; // HostLinkId::Kind: none, tcp, serial
    using Clock = std::chrono::steady_clock;

    std::array<std::uint64_t, kStatusCount> polls{}; // answered, by status row
    std::uint64_t pollsWithheld = 0;                 // consumed, not answered (a line fault)
    std::uint64_t repliesDelayed = 0;
    std::uint64_t resetRequests = 0;
    std::array<std::uint64_t, kLinkKinds> bytesReceived{};
    std::array<std::uint64_t, kLinkKinds> bytesSent{}; // by the link of the input answered
    // Seconds from a poll's chunk entering the machine to its reply written.
    Histogram pollDispatch{5e-6, 1e-5,   2.5e-5, 5e-5, 1e-4, 2.5e-4, 5e-4,
                           1e-3, 2.5e-3, 5e-3,   0.01, 0.1,  1};
    Clock::time_point chunkArrived;

    void chunkReceived(HostLinkId::Kind link, qsizetype characters)
    {
        bytesReceived[static_cast<int>(link)] += characters;
        chunkArrived = Clock::now();
    }
    void replySent(HostLinkId::Kind link, qsizetype characters, bool delayed)
    {
        bytesSent[static_cast<int>(link)] += characters;
        repliesDelayed += delayed;
    }
    void pollAnswered(Status status)
    {
        ++polls[static_cast<int>(status)];
        pollDispatch.observe(std::chrono::duration<double>(Clock::now() - chunkArrived).count());
    }
};
