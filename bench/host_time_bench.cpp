// The calendar conversions of caltime beside the host C library's, on the same inputs and the
// same zone rule, in one process pinned to one processor. Before anything is timed, both
// libraries must agree on every input: a faster answer that differs would prove nothing.
//
// The inputs are 2^20 distinct counts drawn from 1970 to 2037, too many for the branch
// predictor to learn, in the order drawn and again ascending (where most calls fall in the year
// of the call before, as in a clock display). Each benchmark iteration converts every input
// once. The libraries alternate, ours first, for the given number of rounds, so that a slow
// moment of the machine falls on both; bench/bench.py takes the least, the median and the
// greatest of the rounds.
//
// Options besides Google Benchmark's: --rounds=N (7), --inputs=N (1048576), --passes=N (2).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "caltime/time.h"

namespace {

// The default zone and daylight-saving rule of caltime, in the host library's notation:
// five hours west, from the last Sunday of March 02:00 to the last Sunday of October 02:00.
constexpr const char* kZoneRule = "EST5EDT,M3.5.0/2,M10.5.0/2";

constexpr std::uint32_t kCountsEnd = 2145916800;  // 2038-01-01 00:00:00 UTC
constexpr std::uint32_t kSeed = 0x2545F491;

struct Settings {
    std::size_t inputs = std::size_t{1} << 20;
    int rounds = 7;
    int passes = 2;  // iterations of each benchmark, each over every input
};
Settings settings;

struct Inputs {
    std::vector<zel::time_t> counts;
    std::vector<::tm> hostLocal;    // localtime of each count, tm_isdst -1
    std::vector<zel::tm> zelLocal;  // the same fields for caltime
};

// Which order the inputs come in.
enum class Order { Drawn, Ascending };

// xorshift32: the same inputs on every run and every machine.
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

// Distinct counts: drawn, sorted to drop repeats, topped up, and shuffled back (drawn order).
std::vector<zel::time_t> drawCounts() {
    std::uint32_t state = kSeed;
    std::vector<zel::time_t> counts;
    while (counts.size() < settings.inputs) {
        while (counts.size() < settings.inputs) {
            const auto scaled = (static_cast<std::uint64_t>(nextRandom(state)) * kCountsEnd) >> 32;
            counts.push_back(static_cast<zel::time_t>(scaled));
        }
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    }
    for (std::size_t i = counts.size() - 1; i > 0; --i) {
        std::swap(counts[i], counts[nextRandom(state) % (i + 1)]);
    }
    return counts;
}

Inputs makeInputs(Order order) {
    Inputs inputs{};
    inputs.counts = drawCounts();
    if (order == Order::Ascending) std::sort(inputs.counts.begin(), inputs.counts.end());
    inputs.hostLocal.resize(inputs.counts.size());
    inputs.zelLocal.resize(inputs.counts.size());
    for (std::size_t i = 0; i < inputs.counts.size(); ++i) {
        const std::time_t count = inputs.counts[i];
        ::localtime_r(&count, &inputs.hostLocal[i]);
        inputs.hostLocal[i].tm_isdst = -1;
        inputs.zelLocal[i] = toZel(inputs.hostLocal[i]);
    }
    return inputs;
}

const Inputs& inputs(Order order) {
    static const Inputs drawn = makeInputs(Order::Drawn);
    static const Inputs ascending = makeInputs(Order::Ascending);
    return order == Order::Drawn ? drawn : ascending;
}

// Both libraries must give the same broken-down times and the same counts. The one allowed
// difference in mktime is the repeated hour when daylight saving ends, where either reading
// is right: each library's answer must then give back the same wall clock.
int countDisagreements() {
    int faults = 0;
    const Inputs& in = inputs(Order::Drawn);
    for (std::size_t i = 0; i < in.counts.size(); ++i) {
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

// Each iteration converts every input once.
void gmtimeZel(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    zel::tm result{};
    for (auto _ : state) {
        for (const zel::time_t& count : in.counts) {
            zel::gmtime_r(&count, &result);
            benchmark::DoNotOptimize(result);
        }
    }
}

void gmtimeHost(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    ::tm result{};
    for (auto _ : state) {
        for (const zel::time_t& count : in.counts) {
            const std::time_t wide = count;
            ::gmtime_r(&wide, &result);
            benchmark::DoNotOptimize(result);
        }
    }
}

void localtimeZel(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    zel::tm result{};
    for (auto _ : state) {
        for (const zel::time_t& count : in.counts) {
            zel::localtime_r(&count, &result);
            benchmark::DoNotOptimize(result);
        }
    }
}

void localtimeHost(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    ::tm result{};
    for (auto _ : state) {
        for (const zel::time_t& count : in.counts) {
            const std::time_t wide = count;
            ::localtime_r(&wide, &result);
            benchmark::DoNotOptimize(result);
        }
    }
}

// mktime normalises its record in place: each call gets a fresh copy of the input.
void mktimeZel(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    for (auto _ : state) {
        for (const zel::tm& local : in.zelLocal) {
            zel::tm record = local;
            benchmark::DoNotOptimize(zel::mktime(&record));
        }
    }
}

void mktimeHost(benchmark::State& state, Order order) {
    const Inputs& in = inputs(order);
    for (auto _ : state) {
        for (const ::tm& local : in.hostLocal) {
            ::tm record = local;
            benchmark::DoNotOptimize(::mktime(&record));
        }
    }
}

using Function = void (*)(benchmark::State&, Order);

struct Pair {
    const char* name;
    Function ours;
    Function theirs;
};

// Names: FUNCTION/LIBRARY/ORDER/round:N.
void registerAll() {
    const Pair pairs[] = {{"gmtime_r", gmtimeZel, gmtimeHost},
                          {"localtime_r", localtimeZel, localtimeHost},
                          {"mktime", mktimeZel, mktimeHost}};
    const struct {
        const char* name;
        Order order;
    } orders[] = {{"drawn", Order::Drawn}, {"ascending", Order::Ascending}};
    for (const auto& order : orders) {
        for (const Pair& pair : pairs) {
            for (int round = 0; round < settings.rounds; ++round) {
                const std::string suffix =
                    std::string("/") + order.name + "/round:" + std::to_string(round);
                const Order o = order.order;
                benchmark::RegisterBenchmark((std::string(pair.name) + "/zel" + suffix).c_str(),
                                             pair.ours, o)
                    ->Iterations(settings.passes);
                benchmark::RegisterBenchmark((std::string(pair.name) + "/libc" + suffix).c_str(),
                                             pair.theirs, o)
                    ->Iterations(settings.passes);
            }
        }
    }
}

// Takes this program's own options out of argv.
bool readOwnOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const auto value = [arg](const char* name) -> const char* {
            const std::size_t length = std::strlen(name);
            return std::strncmp(arg, name, length) == 0 ? arg + length : nullptr;
        };
        if (const char* v = value("--rounds=")) {
            settings.rounds = std::atoi(v);
        } else if (const char* v = value("--inputs=")) {
            settings.inputs = static_cast<std::size_t>(std::strtoul(v, nullptr, 10));
        } else if (const char* v = value("--passes=")) {
            settings.passes = std::atoi(v);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return settings.rounds > 0 && settings.inputs > 0 && settings.passes > 0;
}

// One processor for the whole run: no migration between caches mid-measurement.
int pinToThisProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // glibc's mktime and localtime_r read TZ from the environment again on every call; the
    // driver runs this program with TZ alone in it, so that the search stays short.
    ::setenv("TZ", kZoneRule, 1);
    ::tzset();
    if (!readOwnOptions(argc, argv)) {
        std::fprintf(stderr, "host_time_bench: --rounds, --inputs and --passes take numbers > 0\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const int cpu = pinToThisProcessor();
    benchmark::AddCustomContext("cpu_pinned", std::to_string(cpu));
    benchmark::AddCustomContext("inputs", std::to_string(inputs(Order::Drawn).counts.size()));
    benchmark::AddCustomContext("passes", std::to_string(settings.passes));
    benchmark::AddCustomContext("rounds", std::to_string(settings.rounds));
    benchmark::AddCustomContext("zone_rule", kZoneRule);

    const int faults = countDisagreements();
    if (faults != 0) {
        std::fprintf(stderr, "%d disagreements with the host C library: nothing timed\n", faults);
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
