// libFuzzer target: the kit's formatting and scanning against the host C library. Patterns are
// built from the conversions the kit supports, in combinations the C standard defines, with
// some conversions foreign to the kit mixed in (the kit copies those as written, so the oracle
// is given them as literal text). Scanning is checked against the library reading every number
// as a long long, cut to the 32-bit bounds as the kit saturates. Any difference aborts.
//
// Needs the kit headers (platform/) on the include path and is linked with platform/format.cpp
// and platform/scan.cpp; putchar is stubbed below to capture printf's output.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/stdio.h"

namespace {
std::string consoleOutput;
}  // namespace

namespace zel {
int putchar(int ch) {
    consoleOutput += static_cast<char>(ch);
    return static_cast<unsigned char>(ch);
}
}  // namespace zel

namespace {

[[noreturn]] void fail(const char* what, const std::string& pattern, const std::string& mine,
                       const std::string& oracle) {
    std::fprintf(stderr, "%s differs for pattern \"%s\":\n  ours   \"%s\"\n  oracle \"%s\"\n", what,
                 pattern.c_str(), mine.c_str(), oracle.c_str());
    std::abort();
}

// ---- Formatting ----

enum class Kind : std::uint8_t { Int, Long, Unsigned, UnsignedLong, Char, String };

struct Argument {
    Kind kind;
    long long number;  // the value for the numeric kinds, cut to the kind's type at the call
    std::string text;
};

constexpr std::size_t kMaxArguments = 3;

struct Formatting {
    std::string ours;    // the pattern the kit gets
    std::string oracle;  // the same with the kit's literal copies spelled as "%%"
    std::vector<Argument> arguments;
    std::size_t size;  // the buffer size handed to snprintf
};

// Text the oracle must print as is.
std::string literal(const std::string& text) {
    std::string escaped;
    for (char ch : text) {
        escaped += ch;
        if (ch == '%') escaped += '%';
    }
    return escaped;
}

void addConversion(FuzzedDataProvider& data, Formatting& f) {
    static const char kConversions[] = {'d', 'u', 'c', 's'};
    const char conversion = data.PickValueInArray(kConversions);
    const bool numeric = conversion != 'c' && conversion != 's';
    std::string directive = "%";
    // '0' is undefined for c and s.
    if (numeric && data.ConsumeBool()) directive += '0';
    if (data.ConsumeBool()) directive += std::to_string(data.ConsumeIntegralInRange(0, 40));
    const bool isLong = numeric && data.ConsumeBool();
    if (isLong) directive += 'l';
    directive += conversion;

    Argument argument{Kind::Int, 0, {}};
    if (conversion == 'c') {
        argument.kind = Kind::Char;
        argument.number = data.ConsumeIntegral<int>();
    } else if (conversion == 's') {
        argument.kind = Kind::String;
        argument.text = data.ConsumeRandomLengthString(48);
    } else {
        const bool isSigned = conversion == 'd';
        argument.kind = isSigned ? (isLong ? Kind::Long : Kind::Int)
                                 : (isLong ? Kind::UnsignedLong : Kind::Unsigned);
        argument.number = data.ConsumeIntegral<long long>();
    }
    f.ours += directive;
    f.oracle += directive;
    f.arguments.push_back(argument);
}

// What the kit copies as written and the oracle is given as literal text.
void addForeign(FuzzedDataProvider& data, Formatting& f) {
    static const char* const kForeign[] = {"%f",     "%hd", "%*d", "%#x",  "%lc",  "%ls", "%lld",
                                           "%-5.2q", "%p",  "%o",  "%5%",  "%x",   "%X",  "%i",
                                           "%-3d",   "%+d", "% d", "%.2d", "%5.1s"};
    std::string foreign = data.PickValueInArray(kForeign);
    f.ours += foreign;
    // "%5%" is one '%' for the kit; the standard leaves it undefined.
    f.oracle += foreign == "%5%" ? "%%" : literal(foreign);
}

Formatting makeFormatting(FuzzedDataProvider& data) {
    Formatting f;
    f.size = data.ConsumeIntegralInRange<std::size_t>(0, 300);
    const int pieces = data.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < pieces && data.remaining_bytes() > 0; ++i) {
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            std::string text = data.ConsumeRandomLengthString(12);
            std::string kept;
            for (char ch : text)
                if (ch != '%') kept += ch;
            f.ours += kept;
            f.oracle += kept;
            break;
        }
        case 1:
            f.ours += "%%";
            f.oracle += "%%";
            break;
        case 2:
            addForeign(data, f);
            break;
        default:
            if (f.arguments.size() < kMaxArguments) addConversion(data, f);
            break;
        }
    }
    // A pattern may end inside a conversion: the kit copies what is there.
    if (data.ConsumeBool() && data.ConsumeBool()) {
        std::string tail = data.PickValueInArray({"%", "%-", "%05", "%.3", "%l", "%+l", "%0"});
        f.ours += tail;
        f.oracle += literal(tail);
    }
    return f;
}

template <typename... Values>
void compareFormatting(const Formatting& f, Values... values) {
    constexpr std::size_t kRoom = 2048;
    std::vector<char> mine(kRoom, '#'), oracle(kRoom, '#');
    const int myCount = zel::snprintf(mine.data(), f.size, f.ours.c_str(), values...);
    const int oracleCount = ::snprintf(oracle.data(), f.size, f.oracle.c_str(), values...);
    if (myCount != oracleCount)
        fail("snprintf count", f.ours, std::to_string(myCount), std::to_string(oracleCount));
    if (mine != oracle)
        fail("snprintf text", f.ours, std::string(mine.data(), std::strlen(mine.data())),
             std::string(oracle.data(), std::strlen(oracle.data())));

    // The console and sprintf see the whole text.
    std::vector<char> full(static_cast<std::size_t>(oracleCount) + 1, '#');
    ::snprintf(full.data(), full.size(), f.oracle.c_str(), values...);
    const std::string expected(full.data(), static_cast<std::size_t>(oracleCount));

    consoleOutput.clear();
    const int printed = zel::printf(f.ours.c_str(), values...);
    if (printed != oracleCount || consoleOutput != expected)
        fail("printf", f.ours, consoleOutput, expected);

    std::vector<char> stored(full.size() + 1, '#');
    const int sprinted = zel::sprintf(stored.data(), f.ours.c_str(), values...);
    if (sprinted != oracleCount || std::memcmp(stored.data(), full.data(), full.size()) != 0 ||
        stored.back() != '#')
        fail("sprintf", f.ours, std::string(stored.data(), full.size()), expected);
}

// Expands the arguments, each with its own type, then compares.
template <typename... Values>
void formatWith(const Formatting& f, std::size_t next, Values... values) {
    if constexpr (sizeof...(Values) < kMaxArguments) {
        if (next < f.arguments.size()) {
            const Argument& a = f.arguments[next];
            switch (a.kind) {
            case Kind::Int:
                return formatWith(f, next + 1, values..., static_cast<int>(a.number));
            case Kind::Long:
                return formatWith(f, next + 1, values..., static_cast<long>(a.number));
            case Kind::Unsigned:
                return formatWith(f, next + 1, values..., static_cast<unsigned>(a.number));
            case Kind::UnsignedLong:
                return formatWith(f, next + 1, values..., static_cast<unsigned long>(a.number));
            case Kind::Char:
                return formatWith(f, next + 1, values..., static_cast<int>(a.number));
            case Kind::String:
                return formatWith(f, next + 1, values..., a.text.c_str());
            }
        }
    }
    // One spare argument, which the standard ignores: no call goes without one.
    compareFormatting(f, values..., 0);
}

// ---- Scanning ----

constexpr std::size_t kMaxTargets = 4;

struct Scanning {
    std::string pattern;
    std::string oraclePattern;  // each %d and %ld read as %lld, which no 18-digit number exceeds
    std::vector<bool> isLong;   // one per %d or %ld, in order
    std::string input;
};

Scanning makeScanning(FuzzedDataProvider& data) {
    Scanning s;
    const int pieces = data.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < pieces; ++i) {
        std::string piece;
        switch (data.ConsumeIntegralInRange(0, 4)) {
        case 0:
            piece = data.PickValueInArray({" ", "\t", "  ", "\n "});
            break;
        case 1:
            piece = data.PickValueInArray({":", "/", "-", "+", "x", "0", "7"});
            break;
        case 2:
            piece = "%%";
            break;
        default:
            if (s.isLong.size() < kMaxTargets) {
                const bool isLong = data.ConsumeBool();
                s.pattern += isLong ? "%ld" : "%d";
                s.oraclePattern += "%lld";
                s.isLong.push_back(isLong);
            }
            break;
        }
        s.pattern += piece;
        s.oraclePattern += piece;
    }
    // Input from a small alphabet so that it often fits the pattern; long digit runs now and
    // then, to reach the 32-bit bounds.
    static const char kAlphabet[] = " \t\n:/-+x%0123456789abc";
    const std::size_t length = data.ConsumeIntegralInRange<std::size_t>(0, 40);
    for (std::size_t i = 0; i < length && data.remaining_bytes() > 0; ++i) {
        if (data.ConsumeIntegralInRange(0, 15) == 0) {
            s.input +=
                std::to_string(data.ConsumeIntegralInRange<long long>(2147483000LL, 2147484000LL));
            continue;
        }
        s.input += kAlphabet[data.ConsumeIntegralInRange<std::size_t>(0, sizeof kAlphabet - 2)];
    }
    return s;
}

// Within 18 significant digits every number fits a long long, so the oracle is defined.
bool numbersFitLongLong(const std::string& input) {
    std::size_t significant = 0;
    for (char ch : input) {
        if (ch >= '0' && ch <= '9') {
            if (significant > 0 || ch != '0') ++significant;
            if (significant > 18) return false;
        } else {
            significant = 0;
        }
    }
    return true;
}

constexpr long long kUntouched = -12345;

long long saturated(long long value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
}

struct Targets {
    int ints[kMaxTargets];
    long longs[kMaxTargets];

    Targets() {
        for (std::size_t i = 0; i < kMaxTargets; ++i) {
            ints[i] = static_cast<int>(kUntouched);
            longs[i] = static_cast<long>(kUntouched);
        }
    }
};

template <typename... Pointers>
void compareScanning(const Scanning& s, Targets& mine, Pointers... mySlots) {
    const std::string what = s.pattern + "\" on \"" + s.input;
    // One spare pointer, which the standard ignores: no call goes without one.
    int spare = 0;
    const int myCount = zel::sscanf(s.input.c_str(), s.pattern.c_str(), mySlots..., &spare);
    if (!numbersFitLongLong(s.input)) {
        // No oracle: the kit alone, under the sanitizers, its values within 32 bits.
        if (myCount < -1 || myCount > static_cast<int>(sizeof...(Pointers)))
            fail("sscanf count out of range", what, std::to_string(myCount), "");
        for (long value : mine.longs)
            if (value < INT32_MIN || value > INT32_MAX)
                fail("sscanf long beyond 32 bits", what, std::to_string(value), "");
        return;
    }

    long long oracle[kMaxTargets] = {kUntouched, kUntouched, kUntouched, kUntouched};
    const int oracleCount = ::sscanf(s.input.c_str(), s.oraclePattern.c_str(), &oracle[0],
                                     &oracle[1], &oracle[2], &oracle[3], &spare);
    if (myCount != oracleCount)
        fail("sscanf count", what, std::to_string(myCount), std::to_string(oracleCount));
    for (std::size_t i = 0; i < kMaxTargets; ++i) {
        const bool stored = oracleCount > 0 && i < static_cast<std::size_t>(oracleCount);
        const long long expected = stored ? saturated(oracle[i]) : kUntouched;
        const bool isLong = i < s.isLong.size() && s.isLong[i];
        const long long got = isLong ? mine.longs[i] : mine.ints[i];
        const long long other = isLong ? mine.ints[i] : mine.longs[i];
        if (got != expected || other != kUntouched)
            fail("sscanf value", what, std::to_string(got), std::to_string(expected));
    }
}

template <typename... Pointers>
void scanWith(const Scanning& s, Targets& mine, std::size_t next, Pointers... slots) {
    if constexpr (sizeof...(Pointers) < kMaxTargets) {
        if (next < s.isLong.size()) {
            if (s.isLong[next]) return scanWith(s, mine, next + 1, slots..., &mine.longs[next]);
            return scanWith(s, mine, next + 1, slots..., &mine.ints[next]);
        }
    }
    compareScanning(s, mine, slots...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    if (data.ConsumeBool()) {
        const Formatting f = makeFormatting(data);
        formatWith(f, 0);
    } else {
        const Scanning s = makeScanning(data);
        Targets mine;
        scanWith(s, mine, 0);
    }
    return 0;
}
