// The 36-character id form, and fresh ids from the secure and the seeded source.
#include <gtest/gtest.h>

#include <cctype>

#include "wire/uuid.h"

namespace {

// Checks the shape of an id's text, parses it back to the same id, and shows that equal seeds
// repeat ids while an unseeded source goes its own way.
TEST(UuidTest, FormatsParsesAndIsRandom) {
    const auto a = driftace::Uuid::New();
    const auto text = a.ToString();
    ASSERT_EQ(text.size(), 36u);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) && !std::isupper(text[i])) << text;
    }
    EXPECT_EQ(driftace::Uuid::Parse(text), a);
    EXPECT_NE(driftace::Uuid::New(), a);
    // Having 36 characters is not enough: the first text lacks hyphens, the second ends in a
    // non-hex "g".
    EXPECT_FALSE(driftace::Uuid::Parse("0123456789abcdef0123456789abcdef0123"));
    EXPECT_FALSE(driftace::Uuid::Parse("01234567-89ab-cdef-0123-456789abcdeg"));
}

TEST(UuidTest, ASeededSourceRepeatsItsIds) {
    driftace::UuidSource first(42), second(42), secure;
    const auto a = first.Next();
    EXPECT_EQ(second.Next(), a);
    // A seeded source still moves on between calls.
    EXPECT_NE(first.Next(), a);
    EXPECT_NE(secure.Next(), a);
}

}  // namespace
