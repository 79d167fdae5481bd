#pragma once

#include <cstddef>
#include <string_view>

namespace quillby {

// No reply of a service we talk to nests arrays and objects anywhere near this deep. A reply
// that does is refused before a document is built: parsing a few megabytes of nested brackets
// costs seconds of CPU and a hundred megabytes or more.
inline constexpr int kMaximumJSONNesting = 64;

// Whether the JSON text opens more than `limit` arrays and objects inside one another. One pass
// over the bytes, nothing allocated; brackets inside strings (escapes included) do not count.
// Malformed text is left for the parser to refuse: this only answers the depth question.
inline bool isJSONNestedDeeperThan(std::string_view text, int limit = kMaximumJSONNesting)
{
    int depth = 0;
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
            if (++depth > limit) {
                return true;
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
    return false;
}

} // namespace quillby
