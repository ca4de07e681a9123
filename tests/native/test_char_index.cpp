// CharIndex against counting characters one by one, at every offset of texts that mix one- to
// four-byte characters across block edges.
#include <gtest/gtest.h>

#include <string>

#include "text/char_index.hpp"
#include "text/utf8.hpp"

using slivr::text::CharIndex;

TEST(CharIndex, CountsTheCharactersBeforeEveryOffset) {
    const std::string pieces[] = {"a", "é", "日", "😀", " ", "\n"};
    for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 200u, 1000u}) {
        std::string text;
        for (std::size_t i = 0; text.size() < size; ++i) text += pieces[(i * 7 + i / 5) % 6];
        const CharIndex index(text);
        std::size_t chars = 0;
        for (std::size_t pos = 0; pos <= text.size(); ++pos) {
            if (pos > 0 && !slivr::utf8::is_continuation(static_cast<unsigned char>(text[pos - 1]))) ++chars;
            ASSERT_EQ(index.chars_before(pos), chars) << "size " << size << " offset " << pos;
        }
    }
}
