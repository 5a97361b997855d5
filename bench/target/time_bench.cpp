// Instructions per call of caltime's conversions beside newlib-nano's, on the board (or its
// emulator, where one instruction is one MCK cycle). The inputs are the host benchmark's: the
// same pseudo-random counts from 1970 to 2037 and their local times. Both libraries must agree
// on every input before anything is counted. It all runs on a stack of its own: newlib's tzset
// parses the zone with sscanf, whose frame alone is near 700 bytes, more than the main thread's
// 1024-byte stack has left. The results go to the console, one line each:
//   agree N                                  all N inputs converted alike by both libraries
//   differ NAME COUNT                        a disagreement (then nothing is counted)
//   cycles NAME zel Z.Z L.L G.G newlib N.N L.L G.G
//                                            per call, less the cost of the same empty loop:
//                                            over all inputs, then the least and the greatest
//                                            of the chunks of 64
// The emulator counts one MCK cycle per instruction, so cycles here are instructions.
//   done
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "caltime/time.h"
#include "cycle_counter.h"
#include "kit/app.h"
#include "kit/device.h"
#include "kit/stdio.h"
#include "kit/timer.h"

namespace bench {

namespace {

constexpr const char* kZoneRule = "EST5EDT,M3.5.0/2,M10.5.0/2";  // caltime's default rule
constexpr std::uint32_t kInputs = 4096;
constexpr std::uint32_t kChunk = 64;  // inputs prepared, then converted under the counter
constexpr std::uint32_t kCountsEnd = 2145916800;  // 2038-01-01 00:00:00 UTC
constexpr std::uint32_t kSeed = 0x2545F491;

// xorshift32, as on the host.
std::uint32_t nextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

struct Chunk {
    zel::time_t zelCounts[kChunk];
    ::time_t newlibCounts[kChunk];
    zel::tm zelLocal[kChunk];  // local time of each count, tm_isdst -1, for mktime
    ::tm newlibLocal[kChunk];
};

enum class Fill { Counts, CountsAndLocalTimes };

Chunk chunk;
zel::tm zelSink;
::tm newlibSink;

zel::tm toZel(const ::tm& from) {
    return zel::tm{from.tm_sec,  from.tm_min,  from.tm_hour, from.tm_mday, from.tm_mon,
                   from.tm_year, from.tm_wday, from.tm_yday, from.tm_isdst};
}

void fillChunk(std::uint32_t& state, Fill fill) {
    for (std::uint32_t i = 0; i < kChunk; ++i) {
        const auto scaled = (static_cast<std::uint64_t>(nextRandom(state)) * kCountsEnd) >> 32;
        chunk.zelCounts[i] = static_cast<zel::time_t>(scaled);
        chunk.newlibCounts[i] = static_cast<::time_t>(scaled);
        if (fill == Fill::Counts) continue;
        ::localtime_r(&chunk.newlibCounts[i], &chunk.newlibLocal[i]);
        chunk.newlibLocal[i].tm_isdst = -1;
        chunk.zelLocal[i] = toZel(chunk.newlibLocal[i]);
    }
}

bool sameFields(const zel::tm& a, const ::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

bool sameWallClock(const zel::tm& a, const zel::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

void reportDifference(const char* name, zel::time_t count) {
    zel::printf("differ %s %ld\n", name, static_cast<long>(count));
}

// As on the host: equal fields and counts, except in the repeated hour at the end of daylight
// saving, where each library's answer must give back the wall clock it was asked for.
std::uint32_t countDisagreements() {
    std::uint32_t faults = 0;
    std::uint32_t state = kSeed;
    for (std::uint32_t first = 0; first < kInputs; first += kChunk) {
        fillChunk(state, Fill::CountsAndLocalTimes);
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            const zel::time_t count = chunk.zelCounts[i];
            zel::gmtime_r(&count, &zelSink);
            ::gmtime_r(&chunk.newlibCounts[i], &newlibSink);
            if (!sameFields(zelSink, newlibSink)) {
                reportDifference("gmtime_r", count);
                ++faults;
            }
            zel::localtime_r(&count, &zelSink);
            ::localtime_r(&chunk.newlibCounts[i], &newlibSink);
            if (!sameFields(zelSink, newlibSink)) {
                reportDifference("localtime_r", count);
                ++faults;
            }
            zel::tm zelRecord = chunk.zelLocal[i];
            ::tm newlibRecord = chunk.newlibLocal[i];
            const zel::time_t zelMade = zel::mktime(&zelRecord);
            const ::time_t newlibMade = ::mktime(&newlibRecord);
            if (zelMade != newlibMade) {
                const auto newlibBack = static_cast<zel::time_t>(newlibMade);
                const std::int64_t apart = static_cast<std::int64_t>(zelMade) - newlibMade;
                zel::tm zelWall{};
                zel::tm newlibWall{};
                zel::localtime_r(&zelMade, &zelWall);
                zel::localtime_r(&newlibBack, &newlibWall);
                const bool repeatedHour = (apart == 3600 || apart == -3600) &&
                                          sameWallClock(zelWall, chunk.zelLocal[i]) &&
                                          sameWallClock(newlibWall, chunk.zelLocal[i]);
                if (!repeatedHour) {
                    reportDifference("mktime", count);
                    ++faults;
                }
            }
        }
    }
    return faults;
}

// The loops under the counter. noipa keeps each call a real call of the library function and
// the empty stand-ins from being folded away.
using Loop = void (*)();

[[gnu::noipa]] int emptyConversion(const void*, void*) { return 0; }
[[gnu::noipa]] int emptyMake(void*) { return 0; }

[[gnu::noipa]] void convertNothing() {
    for (std::uint32_t i = 0; i < kChunk; ++i) emptyConversion(&chunk.zelCounts[i], &zelSink);
}
[[gnu::noipa]] void zelGmtime() {
    for (std::uint32_t i = 0; i < kChunk; ++i) zel::gmtime_r(&chunk.zelCounts[i], &zelSink);
}
[[gnu::noipa]] void newlibGmtime() {
    for (std::uint32_t i = 0; i < kChunk; ++i) ::gmtime_r(&chunk.newlibCounts[i], &newlibSink);
}
[[gnu::noipa]] void zelLocaltime() {
    for (std::uint32_t i = 0; i < kChunk; ++i) zel::localtime_r(&chunk.zelCounts[i], &zelSink);
}
[[gnu::noipa]] void newlibLocaltime() {
    for (std::uint32_t i = 0; i < kChunk; ++i) {
        ::localtime_r(&chunk.newlibCounts[i], &newlibSink);
    }
}
// mktime normalises its record in place: each call gets a fresh copy of the input.
[[gnu::noipa]] void makeNothing() {
    for (std::uint32_t i = 0; i < kChunk; ++i) {
        zelSink = chunk.zelLocal[i];
        emptyMake(&zelSink);
    }
}
[[gnu::noipa]] void zelMktime() {
    for (std::uint32_t i = 0; i < kChunk; ++i) {
        zelSink = chunk.zelLocal[i];
        zel::mktime(&zelSink);
    }
}
[[gnu::noipa]] void newlibMktime() {
    for (std::uint32_t i = 0; i < kChunk; ++i) {
        newlibSink = chunk.newlibLocal[i];
        ::mktime(&newlibSink);
    }
}

// Tenths of a cycle per call of a chunk's loop, beyond the empty loop on the same chunk.
std::uint32_t tenthsPerCall(std::uint32_t cycles, std::uint32_t emptyCycles, std::uint32_t calls) {
    const std::uint32_t net = cycles > emptyCycles ? cycles - emptyCycles : 0;
    return (net * 10 + calls / 2) / calls;
}

void printTenths(std::uint32_t tenths) {
    zel::printf(" %lu.%lu", static_cast<unsigned long>(tenths / 10),
                static_cast<unsigned long>(tenths % 10));
}

// Per call over all inputs, and the least and the greatest of the chunks.
struct Spread {
    std::uint32_t cycles = 0;
    std::uint32_t emptyCycles = 0;
    std::uint32_t least = UINT32_MAX;
    std::uint32_t greatest = 0;

    void add(std::uint32_t chunkCycles, std::uint32_t chunkEmpty) {
        cycles += chunkCycles;
        emptyCycles += chunkEmpty;
        const std::uint32_t tenths = tenthsPerCall(chunkCycles, chunkEmpty, kChunk);
        least = tenths < least ? tenths : least;
        greatest = tenths > greatest ? tenths : greatest;
    }

    void print() const {
        printTenths(tenthsPerCall(cycles, emptyCycles, kInputs));
        printTenths(least);
        printTenths(greatest);
    }
};

std::uint32_t cyclesOf(Loop loop) {
    CycleCounter counter;
    counter.start();
    loop();
    return counter.elapsed();
}

// Chunk by chunk, the empty loop, ours and theirs in turn on the same inputs; preparing a chunk
// is not counted.
void measure(const char* name, Loop empty, Loop ours, Loop theirs, Fill fill) {
    std::uint32_t state = kSeed;
    Spread zel;
    Spread newlib;
    for (std::uint32_t first = 0; first < kInputs; first += kChunk) {
        fillChunk(state, fill);
        const std::uint32_t emptyCycles = cyclesOf(empty);
        zel.add(cyclesOf(ours), emptyCycles);
        newlib.add(cyclesOf(theirs), emptyCycles);
    }
    zel::printf("cycles %s zel", name);
    zel.print();
    zel::printf(" newlib");
    newlib.print();
    zel::printf("\n");
}

void run() {
    ::setenv("TZ", kZoneRule, 1);
    ::tzset();
    const std::uint32_t faults = countDisagreements();
    if (faults != 0) return;
    zel::printf("agree %lu\n", static_cast<unsigned long>(kInputs));
    measure("gmtime_r", convertNothing, zelGmtime, newlibGmtime, Fill::Counts);
    measure("localtime_r", convertNothing, zelLocaltime, newlibLocaltime, Fill::Counts);
    measure("mktime", makeNothing, zelMktime, newlibMktime, Fill::CountsAndLocalTimes);
}

constexpr std::uint32_t kStackWords = 4096 / sizeof(std::uint32_t);
alignas(8) std::uint32_t benchStack[kStackWords];

}  // namespace

}  // namespace bench

extern "C" void bench_run_on_stack(void (*function)(), std::uint32_t* stackTop);

namespace zel::app {

void main() {
    ZelRegisterDevice(&devDebug, 0, 0);
    freopen("dbgu", "w", stdout);
    bench_run_on_stack(bench::run, bench::benchStack + bench::kStackWords);
    zel::puts("done");
    for (;;) ZelIdle();
}

}  // namespace zel::app
