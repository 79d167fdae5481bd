#pragma once

#include <cstddef>
#include <string_view>

namespace quillby {

// No reply of a service we talk to nests arrays and objects anywhere near this deep. A reply
// that does is refused before a document is built: parsing a few megabytes of nested brackets
// costs seconds of CPU and a hundred megabytes or more.
inline constexpr int kMaximumJSONNesting = 64;

// What a reply may hold before a document is built from it: its size in bytes, its elements
// (arrays and objects, and the separators between their members and items, so roughly every
// member and item it holds) and its nesting. A reply beyond them is refused in one pass over its
// bytes: a few hundred thousand empty objects cost a hundred megabytes once built.
struct JSONReplyLimits {
    std::size_t maximumBytes;
    std::size_t maximumElements;
    int maximumNesting = kMaximumJSONNesting;
};

// Replies of the glucose services (Dexcom Share, LibreLinkUp). The largest real ones are the
// day of readings (288 Dexcom readings: about 32 KB and 1,800 elements) and a LibreLinkUp graph
// with its connection (about 40-60 KB and 2,000 elements): the bounds leave a margin of 16 to 30
// times over them.
inline constexpr JSONReplyLimits kGlucoseServiceReplyLimits{1024 * 1024, 50'000};

// Replies of the product's own server: a registration ({"keyId", "secret"}) or an error
// ({"error": text}), well under a kilobyte and ten elements.
inline constexpr JSONReplyLimits kProductServerReplyLimits{64 * 1024, 1'000};

namespace json_shape_detail {

// Walks the text once: elements counted, nesting tracked, strings (escapes included) skipped.
// Stops with false as soon as a limit is passed.
inline bool walk(std::string_view text, int maximumNesting, std::size_t maximumElements)
{
    int depth = 0;
    std::size_t elements = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;   // the escaped character, a quote included, never ends the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maximumNesting || ++elements > maximumElements) {
                return false;
            }
            break;
        case ',':
            if (++elements > maximumElements) {
                return false;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace json_shape_detail

// Whether the JSON text opens more than `limit` arrays and objects inside one another. One pass
// over the bytes, nothing allocated; brackets inside strings (escapes included) do not count.
// Malformed text is left for the parser to refuse: this only answers the depth question.
inline bool isJSONNestedDeeperThan(std::string_view text, int limit = kMaximumJSONNesting)
{
    return !json_shape_detail::walk(text, limit, static_cast<std::size_t>(-1));
}

// Whether the text stays within `limits` in size, elements and nesting. Text that is not JSON
// at all is measured the same way and left for the parser to refuse.
inline bool isJSONWithinLimits(std::string_view text, const JSONReplyLimits &limits)
{
    return text.size() <= limits.maximumBytes &&
           json_shape_detail::walk(text, limits.maximumNesting, limits.maximumElements);
}

} // namespace quillby
