#include "platform/bounded_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

struct Case {
    const char* what;
    size_t capacity;
    const char* start;   // existing text, for append
    const char* source;  // copied, appended, or the "%s" argument of format
    bool fitted;
    const char* expected;
};

// Capacities 0, 1, exact fit and one short; a 0xbd fill shows what is written.
const Case kCases[] = {
    {"capacity 0", 0, "", "abc", false, nullptr},
    {"capacity 1", 1, "", "abc", false, ""},
    {"empty into 1", 1, "", "", true, ""},
    {"exact fit", 4, "", "abc", true, "abc"},
    {"one short", 3, "", "abc", false, "ab"},
    {"far over", 4, "", "abcdefghij", false, "abc"},
};

TEST(BoundedText, CopyAndFormatCutAtCapacityMinusOne) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char buffer[16];
        memset(buffer, 0xbd, sizeof buffer);
        EXPECT_EQ(c.fitted, TextCopy(buffer, c.capacity, c.source));
        if (c.expected == nullptr) {
            EXPECT_EQ(static_cast<char>(0xbd), buffer[0]) << "nothing may be written without room";
        } else {
            EXPECT_STREQ(c.expected, buffer);
            EXPECT_EQ(static_cast<char>(0xbd), buffer[c.capacity]) << "written past the capacity";
        }

        memset(buffer, 0xbd, sizeof buffer);
        EXPECT_EQ(c.fitted, TextFormat(buffer, c.capacity, "%s", c.source));
        if (c.expected != nullptr) {
            EXPECT_STREQ(c.expected, buffer);
            EXPECT_EQ(static_cast<char>(0xbd), buffer[c.capacity]);
        }
    }
}

TEST(BoundedText, AppendKeepsExistingTextAndCutsTheAddition) {
    const Case cases[] = {
        {"fits", 8, "ab", "cde", true, "abcde"},
        {"exact fit", 6, "ab", "cde", true, "abcde"},
        {"one short", 5, "ab", "cde", false, "abcd"},
        {"full already", 3, "ab", "cde", false, "ab"},
        {"empty addition", 3, "ab", "", true, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[16];
        memset(buffer, 0xbd, sizeof buffer);
        TextCopy(buffer, c.capacity, c.start);
        EXPECT_EQ(c.fitted, TextAppend(buffer, c.capacity, c.source));
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ(static_cast<char>(0xbd), buffer[c.capacity]);
    }
}

TEST(BoundedText, FormatExpandsThenKeepsTheFirstCharacters) {
    BoundedText<8> text;
    EXPECT_FALSE(text.Format("%d-%s", 12345, "abcdef"));
    EXPECT_STREQ("12345-a", text.text);
    EXPECT_EQ(7u, text.Length());
    // Percent signs in arguments are data, never a format.
    EXPECT_TRUE(text.Format("%s", "%s%d%n"));
    EXPECT_STREQ("%s%d%n", text.text);
}

TEST(BoundedText, LengthStopsAtCapacityWithoutTerminator) {
    char raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(4u, TextLength(raw, 4));
    // Appending to an unterminated buffer first cuts it to capacity - 1.
    EXPECT_FALSE(TextAppend(raw, 4, "x"));
    EXPECT_STREQ("abc", raw);
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(TextAppend(unterminated, 4, "")) << "the cut of the existing text counts";
    EXPECT_STREQ("abc", unterminated);
}

TEST(BoundedText, PathTextHoldsTwoHundredFiftyNineCharacters) {
    PathText path;
    std::string longest(259, 'p');
    EXPECT_TRUE(path.Copy(longest.c_str()));
    EXPECT_FALSE(path.Append("q"));
    EXPECT_EQ(longest, path.text);
}

}  // namespace
