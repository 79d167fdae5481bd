#include "core/JsonNesting.h"

#include <gtest/gtest.h>

#include <string>

namespace quillby {
namespace {

TEST(JsonNesting, CountsArraysAndObjectsButNothingInsideStrings)
{
    struct Case {
        const char *name;
        std::string text;
        bool deeper;   // than 2
    };
    const Case cases[] = {
        {"empty", "", false},
        {"flat values", R"([1, "a", {"b": 2}])", false},
        {"two levels", R"({"a": [1]})", false},
        {"three levels", R"({"a": [{}]})", true},
        {"siblings do not add up", R"([[1], [2], {"c": 3}])", false},
        {"brackets inside a string", R"([["[[[{{{"]])", false},
        {"an escaped quote does not end the string", R"([["\"[[[["]])", false},
        {"an escaped backslash does", R"([["\\", [[1]]]])", true},
        {"unclosed", "[[[", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isJSONNestedDeeperThan(c.text, 2), c.deeper) << c.name;
    }
    EXPECT_FALSE(isJSONNestedDeeperThan(std::string(kMaximumJSONNesting, '[')));
    EXPECT_TRUE(isJSONNestedDeeperThan(std::string(kMaximumJSONNesting + 1, '{')));
}

} // namespace
} // namespace quillby
