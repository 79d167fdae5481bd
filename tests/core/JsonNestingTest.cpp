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

// Elements are arrays, objects and the separators between items and members; a reply beyond
// its size, its elements or its nesting is refused before anything is built from it.
TEST(JsonNesting, RefusesRepliesBeyondTheirSizeElementsOrNesting)
{
    const JSONReplyLimits limits{40, 4, 3};
    const struct {
        const char *name;
        std::string text;
        bool within;
    } cases[] = {
        {"four elements", "[1,2,3,4]", true},
        {"five", "[1,2,3,4,5]", false},
        {"empty objects count", "[{},{}]", true},
        {"three empty objects", "[{},{},{}]", false},
        {"members count", R"({"a":1,"b":2,"c":3,"d":4})", true},
        {"one member more", R"({"a":1,"b":2,"c":3,"d":4,"e":5})", false},
        {"separators inside strings do not", R"(["a,b,c,d,e,f,{[{[", "x"])", true},
        {"exactly the size", std::string(40, ' '), true},
        {"one byte over", std::string(41, ' '), false},
        {"three levels", "[[[1]]]", true},
        {"four levels", "[[[[]]]]", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isJSONWithinLimits(c.text, limits), c.within) << c.name;
    }
}

// A real day of Dexcom readings (288) passes the glucose services' limits with a wide margin:
// sixteen days' worth in one reply still would.
TEST(JsonNesting, ARealDayOfReadingsIsFarWithinTheGlucoseServiceLimits)
{
    const auto readings = [](int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            text += std::string(i == 0 ? "" : ",") + R"x({"WT":"Date(1700000000000)","ST":"Date(1700000000000)",)x" +
                    R"x("DT":"Date(1700000000000+0000)","Value":123,"Trend":"FortyFiveDown"})x";
        }
        return text + "]";
    };
    EXPECT_LT(readings(288).size(), 40'000u);
    EXPECT_TRUE(isJSONWithinLimits(readings(288 * 16), kGlucoseServiceReplyLimits));
    EXPECT_FALSE(isJSONWithinLimits(readings(288 * 40), kGlucoseServiceReplyLimits));
    // Empty objects of the size of a real day are far beyond the element bound.
    std::string empties = "[{}";
    while (empties.size() < 200'000) {
        empties += ",{}";
    }
    EXPECT_FALSE(isJSONWithinLimits(empties + "]", kGlucoseServiceReplyLimits));
}

} // namespace
} // namespace quillby
