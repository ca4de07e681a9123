// Prints the text layer's answers for tests/tools/unicode_against_icu.py, which compares them with
// ICU's:
//   slivr_unicode_dump version  the Unicode version of the tables
//   slivr_unicode_dump classes  one byte per code point from U+0000 to U+10FFFF: 1 for White_Space,
//                               2 for alphanumeric, 4 for Alphabetic
//   slivr_unicode_dump lower    every line of standard input lower-cased on its own (each line is
//                               a separate call), lines ending in '\n'
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "text/unicode.hpp"

namespace {

std::string read_all(std::FILE* in) {
    std::string data;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
    return data;
}

void write(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
    using namespace slivr;
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "version") {
        write(text::unicode_version());
        write("\n");
    } else if (mode == "classes") {
        std::string classes(0x110000, '\0');
        for (char32_t c = 0; c < 0x110000; ++c) {
            classes[c] = static_cast<char>(text::is_white_space(c) | text::is_alphanumeric(c) << 1 |
                                           text::is_alphabetic(c) << 2);
        }
        write(classes);
    } else if (mode == "lower") {
        const std::string input = read_all(stdin);
        std::string out;
        std::string line_lower;
        std::size_t pos = 0;
        while (pos < input.size()) {
            const std::size_t end = std::min(input.find('\n', pos), input.size());
            text::to_lower_into(std::string_view(input).substr(pos, end - pos), line_lower);
            out += line_lower;
            out += '\n';
            pos = end + 1;
        }
        write(out);
    } else {
        std::fprintf(stderr, "usage: %s version|classes|lower\n", argv[0]);
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
