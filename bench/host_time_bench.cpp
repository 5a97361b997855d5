// The calendar conversions of caltime beside the host C library's, on the same inputs and the
// same zone rule, in one process. Before anything is timed, both libraries must agree on every
// input: a faster answer that differs would prove nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "caltime/time.h"

namespace {

// The default zone and daylight-saving rule of caltime, in the host library's notation:
// five hours west, from the last Sunday of March 02:00 to the last Sunday of October 02:00.
constexpr const char* kZoneRule = "EST5EDT,M3.5.0/2,M10.5.0/2";

constexpr std::size_t kInputs = 4096;             // a power of two: the index wraps by mask
constexpr std::uint32_t kCountsEnd = 2145916800;  // 2038-01-01 00:00:00 UTC
constexpr std::uint32_t kSeed = 0x2545F491;

struct Inputs {
    std::array<zel::time_t, kInputs> counts;
    std::array<::tm, kInputs> hostLocal;    // localtime of each count, tm_isdst -1
    std::array<zel::tm, kInputs> zelLocal;  // the same fields for caltime
};

// Which order the inputs come in: as drawn, or ascending, where most calls fall in the year
// of the call before (as in a clock display) and every branch is easy to predict.
enum class Order { Drawn, Ascending };

// xorshift32: the same table on every run and every machine.
std::uint32_t nextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

zel::tm toZel(const ::tm& from) {
    return zel::tm{from.tm_sec,  from.tm_min,  from.tm_hour, from.tm_mday, from.tm_mon,
                   from.tm_year, from.tm_wday, from.tm_yday, from.tm_isdst};
}

bool sameFields(const zel::tm& a, const ::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

bool sameWallClock(const zel::tm& a, const ::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

Inputs makeInputs(Order order) {
    Inputs inputs{};
    std::uint32_t state = kSeed;
    for (std::size_t i = 0; i < kInputs; ++i) {
        const auto scaled = (static_cast<std::uint64_t>(nextRandom(state)) * kCountsEnd) >> 32;
        inputs.counts[i] = static_cast<zel::time_t>(scaled);
    }
    if (order == Order::Ascending) std::sort(inputs.counts.begin(), inputs.counts.end());
    for (std::size_t i = 0; i < kInputs; ++i) {
        const std::time_t count = inputs.counts[i];
        ::localtime_r(&count, &inputs.hostLocal[i]);
        inputs.hostLocal[i].tm_isdst = -1;
        inputs.zelLocal[i] = toZel(inputs.hostLocal[i]);
    }
    return inputs;
}

const Inputs& inputs(Order order = Order::Drawn) {
    static const Inputs drawn = makeInputs(Order::Drawn);
    static const Inputs ascending = makeInputs(Order::Ascending);
    return order == Order::Drawn ? drawn : ascending;
}

// Both libraries must give the same broken-down times and the same counts. The one allowed
// difference in mktime is the repeated hour when daylight saving ends, where either reading
// is right: each library's answer must then give back the same wall clock.
int countDisagreements() {
    int faults = 0;
    const Inputs& in = inputs();
    for (std::size_t i = 0; i < kInputs; ++i) {
        const zel::time_t count = in.counts[i];
        const std::time_t hostCount = count;
        zel::tm zelResult{};
        ::tm hostResult{};

        zel::gmtime_r(&count, &zelResult);
        ::gmtime_r(&hostCount, &hostResult);
        if (!sameFields(zelResult, hostResult)) {
            std::fprintf(stderr, "gmtime_r differs for %ld\n", static_cast<long>(count));
            ++faults;
        }

        zel::localtime_r(&count, &zelResult);
        ::localtime_r(&hostCount, &hostResult);
        if (!sameFields(zelResult, hostResult)) {
            std::fprintf(stderr, "localtime_r differs for %ld\n", static_cast<long>(count));
            ++faults;
        }

        zel::tm zelRecord = in.zelLocal[i];
        ::tm hostRecord = in.hostLocal[i];
        const zel::time_t zelMade = zel::mktime(&zelRecord);
        const std::time_t hostMade = ::mktime(&hostRecord);
        if (zelMade != hostMade) {
            const zel::time_t zelBack = zelMade;
            const std::time_t hostBack = hostMade;
            zel::localtime_r(&zelBack, &zelResult);
            ::localtime_r(&hostBack, &hostResult);
            const bool repeatedHour = (hostMade - zelMade == 3600 || zelMade - hostMade == 3600) &&
                                      sameWallClock(zelResult, in.hostLocal[i]) &&
                                      sameWallClock(toZel(hostResult), in.hostLocal[i]);
            if (!repeatedHour) {
                std::fprintf(stderr, "mktime differs for the local time of %ld: %ld, host %ld\n",
                             static_cast<long>(count), static_cast<long>(zelMade),
                             static_cast<long>(hostMade));
                ++faults;
            }
        }
    }
    return faults;
}

void gmtimeZel(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    std::size_t i = 0;
    zel::tm result{};
    for (auto _ : state) {
        zel::gmtime_r(&in.counts[i], &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kInputs - 1);
    }
}

void gmtimeHost(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    std::size_t i = 0;
    ::tm result{};
    for (auto _ : state) {
        const std::time_t count = in.counts[i];
        ::gmtime_r(&count, &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kInputs - 1);
    }
}

void localtimeZel(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    std::size_t i = 0;
    zel::tm result{};
    for (auto _ : state) {
        zel::localtime_r(&in.counts[i], &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kInputs - 1);
    }
}

void localtimeHost(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    std::size_t i = 0;
    ::tm result{};
    for (auto _ : state) {
        const std::time_t count = in.counts[i];
        ::localtime_r(&count, &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kInputs - 1);
    }
}

// mktime normalises its record in place: each call gets a fresh copy of the input.
void mktimeZel(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    std::size_t i = 0;
    for (auto _ : state) {
        zel::tm record = in.zelLocal[i];
        benchmark::DoNotOptimize(zel::mktime(&record));
        i = (i + 1) & (kInputs - 1);
    }
}

void mktimeHost(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    std::size_t i = 0;
    for (auto _ : state) {
        ::tm record = in.hostLocal[i];
        benchmark::DoNotOptimize(::mktime(&record));
        i = (i + 1) & (kInputs - 1);
    }
}

BENCHMARK_CAPTURE(gmtimeZel, drawn, Order::Drawn)->Name("gmtime_r/zel");
BENCHMARK_CAPTURE(gmtimeHost, drawn, Order::Drawn)->Name("gmtime_r/libc");
BENCHMARK_CAPTURE(localtimeZel, drawn, Order::Drawn)->Name("localtime_r/zel");
BENCHMARK_CAPTURE(localtimeHost, drawn, Order::Drawn)->Name("localtime_r/libc");
BENCHMARK_CAPTURE(mktimeZel, drawn, Order::Drawn)->Name("mktime/zel");
BENCHMARK_CAPTURE(mktimeHost, drawn, Order::Drawn)->Name("mktime/libc");
BENCHMARK_CAPTURE(gmtimeZel, ascending, Order::Ascending)->Name("gmtime_r/zel/ascending");
BENCHMARK_CAPTURE(gmtimeHost, ascending, Order::Ascending)->Name("gmtime_r/libc/ascending");
BENCHMARK_CAPTURE(localtimeZel, ascending, Order::Ascending)->Name("localtime_r/zel/ascending");
BENCHMARK_CAPTURE(localtimeHost, ascending, Order::Ascending)->Name("localtime_r/libc/ascending");
BENCHMARK_CAPTURE(mktimeZel, ascending, Order::Ascending)->Name("mktime/zel/ascending");
BENCHMARK_CAPTURE(mktimeHost, ascending, Order::Ascending)->Name("mktime/libc/ascending");

}  // namespace

int main(int argc, char** argv) {
    ::setenv("TZ", kZoneRule, 1);
    ::tzset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const int faults = countDisagreements();
    if (faults != 0) {
        std::fprintf(stderr, "%d disagreements with the host C library: nothing timed\n", faults);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
