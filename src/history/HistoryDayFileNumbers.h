#pragma once

// Numbers as the day-file readers take them: the JSON number grammar read straight off the text,
// with integers kept apart so that counts can be checked, and the sample duration a reading keeps.
// Inline: every reader calls these once per number of a day of some 1440 readings.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace quillby::history_detail {

// A number as the records see it: integers are kept apart so that counts can be checked.
struct Number {
    double value = 0;
    bool integral = false;
    bool inIntRange = false;
};

// MARK: - Numbers

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The powers of ten that a double holds exactly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of eight digit characters read as one little-endian word, the first the most
// significant.
inline std::uint64_t eightDigitsValue(std::uint64_t chunk)
{
    constexpr std::uint64_t mask = 0x000000FF000000FF;
    constexpr std::uint64_t byHundredAndMillion = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t byOneAndTenThousand = 1 + (std::uint64_t{10000} << 32);
    chunk -= 0x3030303030303030;
    chunk = (chunk * 10) + (chunk >> 8);   // pairs of digits
    return (((chunk & mask) * byHundredAndMillion) + (((chunk >> 16) & mask) * byOneAndTenThousand)) >> 32;
}

inline constexpr std::uint64_t kPowersOfTenUpToEight[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Appends the run of digits at p to `digits`, counting them in `count` (`digits` holds them all
// only while `count` stays at most 19); returns the end of the run. Eight bytes at a time: the
// digits at the front of a word are found and converted without a branch per digit.
[[gnu::always_inline]] inline const char *readDigits(const char *p, const char *end, std::uint64_t &digits, int &count)
{
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, p, sizeof chunk);
            // A byte is a digit when its high half is 3 and adding 6 keeps it so. Only bytes
            // after a non-digit can be disturbed by a carry, and only the first non-digit counts.
            constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
            constexpr std::uint64_t threes = 0x3030303030303030;
            const std::uint64_t notDigits = ((chunk & high) ^ threes) | (((chunk + 0x0606060606060606) & high) ^ threes);
            const int run = std::countr_zero(notDigits) / 8;   // 8 when all are digits
            if (run == 0) {
                return p;
            }
            // The run as the last digits of eight, behind zeros.
            const int shift = 8 * (8 - run);
            const std::uint64_t padded = (chunk << shift) | (threes & ((std::uint64_t{1} << shift) - 1));
            digits = digits * kPowersOfTenUpToEight[run] + eightDigitsValue(padded);
            count += run;
            p += run;
            if (run < 8) {
                return p;
            }
        }
    }
    while (p != end && isDigit(*p)) {
        digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        ++count;
        ++p;
    }
    return p;
}

// Whether a finite double is a whole number.
inline bool isWhole(double value)
{
    // From 2^52 on every double is whole; below, the conversion drops exactly the fraction.
    return std::fabs(value) >= 0x1p52 || static_cast<double>(static_cast<std::int64_t>(value)) == value;
}

// A JSON number's text as read by scanNumberText.
struct NumberText {
    const char *begin = nullptr;
    const char *end = nullptr;
    std::uint64_t digits = 0;   // all of them, while count is at most 19
    int count = 0;              // digits read (leading zeros of a fraction included)
    int fraction = 0;           // of which after the point
    bool negative = false;
    bool integral = true;       // neither point nor exponent
    bool exponent = false;
};

// Reads the longest JSON number at `cursor` by the JSON grammar, moving the cursor past it;
// nothing (the cursor unmoved) when none starts there. Whatever follows is the caller's to check.
[[gnu::always_inline]] inline std::optional<NumberText> scanNumberText(const char *&cursor, const char *end)
{
    NumberText number;
    number.begin = cursor;
    const char *p = cursor;
    number.negative = p != end && *p == '-';
    if (number.negative) {
        ++p;
    }
    if (p == end || !isDigit(*p)) {
        return std::nullopt;
    }
    if (*p == '0') {
        ++p;
    } else {
        p = readDigits(p, end, number.digits, number.count);
    }
    if (p != end && *p == '.') {
        number.integral = false;
        ++p;
        if (p == end || !isDigit(*p)) {
            return std::nullopt;
        }
        const int before = number.count;
        p = readDigits(p, end, number.digits, number.count);
        number.fraction = number.count - before;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        number.integral = false;
        number.exponent = true;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end || !isDigit(*p)) {
            return std::nullopt;
        }
        while (p != end && isDigit(*p)) {
            ++p;
        }
    }
    number.end = p;
    cursor = p;
    return number;
}

// The double of a number that is not integral, when it has at most 19 digits, no exponent, and
// both its digits and its power of ten are exact doubles: one division then rounds the quotient
// correctly, giving the nearest double as a full conversion does.
inline std::optional<double> quickFloat(const NumberText &number)
{
    if (number.integral || number.exponent || number.count > 19 || number.digits > (std::uint64_t{1} << 53) ||
        number.fraction > 22) {
        return std::nullopt;
    }
    const double value = static_cast<double>(number.digits) / kExactPowersOfTen[number.fraction];
    return number.negative ? -value : value;
}

// The number as the general reader takes it: integers apart (whether they fit an int),
// everything else as the nearest double. Nothing when it does not fit the integer or double it
// reads as.
inline std::optional<Number> numberOfText(const NumberText &number)
{
    constexpr std::uint64_t kInt64Magnitude = std::uint64_t{1} << 63;
    if (number.integral && number.count <= 19) {
        if (!number.negative) {
            return Number{static_cast<double>(number.digits), true,
                          number.digits <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())};
        }
        if (number.digits <= kInt64Magnitude) {
            const std::int64_t value = number.digits == kInt64Magnitude ? std::numeric_limits<std::int64_t>::min()
                                                                        : -static_cast<std::int64_t>(number.digits);
            return Number{static_cast<double>(value), true, value >= std::numeric_limits<int>::min()};
        }
    }
    double parsed = 0;
    if (const std::optional<double> quick = quickFloat(number)) {
        parsed = *quick;
    } else if (number.integral && number.negative) {
        std::int64_t whole = 0;
        const auto [stop, error] = std::from_chars(number.begin, number.end, whole);
        if (error != std::errc() || stop != number.end) {
            return std::nullopt;
        }
        return Number{static_cast<double>(whole), true,
                      whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max()};
    } else if (number.integral) {
        std::uint64_t whole = 0;
        const auto [stop, error] = std::from_chars(number.begin, number.end, whole);
        if (error != std::errc() || stop != number.end) {
            return std::nullopt;
        }
        return Number{static_cast<double>(whole), true,
                      whole <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())};
    } else {
        const auto [stop, error] = std::from_chars(number.begin, number.end, parsed);
        if (error != std::errc() || stop != number.end || !std::isfinite(parsed)) {
            return std::nullopt;
        }
    }
    const bool whole = isWhole(parsed);
    return Number{parsed, whole, whole && parsed >= std::numeric_limits<int>::min() &&
                                     parsed <= std::numeric_limits<int>::max()};
}

// Reads the longest JSON number at `cursor` (moving it past what was read) as numberOfText takes it.
inline std::optional<Number> scanNumber(const char *&cursor, const char *end)
{
    const std::optional<NumberText> text = scanNumberText(cursor, end);
    return text ? numberOfText(*text) : std::nullopt;
}

// The same for a number whose value alone is wanted, sparing the common case the integer checks.
inline std::optional<double> scanNumberValue(const char *&cursor, const char *end)
{
    const std::optional<NumberText> text = scanNumberText(cursor, end);
    if (!text) {
        return std::nullopt;
    }
    if (const std::optional<double> quick = quickFloat(*text)) {
        return quick;
    }
    const std::optional<Number> number = numberOfText(*text);
    return number ? std::optional<double>(number->value) : std::nullopt;
}

// The sample duration a reading keeps: 300 s when absent, 60 s when not above 0, at most 900 s.
inline double keptSampleDuration(std::optional<double> seconds)
{
    if (!seconds) {
        return 300;
    }
    double duration = *seconds;
    if (!std::isfinite(duration) || !(duration > 0)) {
        duration = 60;
    }
    return std::min(duration, 900.0);
}

} // namespace quillby::history_detail
