// Decimal numbers as this program writes them and reads them back: one parser for the
// settings, the command's options and the wire between library and engine.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace pxnumber {

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only, as std::to_string writes them: no sign, no blank, no leading zero, at most
// `maxValue` and ten digits.
constexpr bool parseDigits(std::string_view text, uint64_t maxValue, uint64_t& value) {
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1))
        return false;
    uint64_t n = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > maxValue)
        return false;
    value = n;
    return true;
}

// An int32 as std::to_string writes it: "-0" and a plus sign are refused.
constexpr bool parseExact(std::string_view text, int32_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t n = 0;
    const uint64_t limit = negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
    if (!parseDigits(negative ? text.substr(1) : text, limit, n) || (negative && n == 0))
        return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
    return true;
}

// What a person typed or a settings file holds: blanks around it, a sign and leading zeros
// are allowed; anything else, or a number beyond int32, is none.
constexpr std::optional<int32_t> parseTyped(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text[0] == '0')
        text.remove_prefix(1);
    uint64_t n = 0;
    if (!parseDigits(text, negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max(), n))
        return std::nullopt;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
}

} // namespace pxnumber
