// Prints where BalancedChunker cuts files, for bench/quality.py.
// Usage: slivr_balanced_spans <unit> <chunk size> <overlap> <runs> <file>...
// <unit> is "bytes", "characters" or the name of a token encoding (read from the vocabulary folder
// the build names). For each file, one JSON line: {"file": ..., "seconds": ..., "spans": [[start,
// end], ...]} with byte offsets; "seconds" is the median over <runs> calls of `cut` (the chunks'
// contents built), the file already in memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "chunker/balanced.hpp"
#include "tokenizer/bpe.hpp"

using namespace slivr;

namespace {

Result<LengthFunctionPtr> length_for(const std::string& unit) {
    if (unit == "bytes") return byte_length();
    if (unit == "characters") return character_length();
    for (const auto encoding : tokenizer::kTokenEncodings) {
        if (tokenizer::canonical_name(encoding) != unit) continue;
        auto loaded = tokenizer::BpeTokenizer::load(encoding, SLIVR_VOCAB_DIR);
        if (!loaded) return fail(std::move(loaded.error()));
        return token_length(*loaded);
    }
    return fail(SlivrError::generic("unknown unit " + unit));
}

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <unit> <chunk size> <overlap> <runs> <file>...\n", argv[0]);
        return 2;
    }
    auto length = length_for(argv[1]);
    if (!length) {
        std::fprintf(stderr, "%s\n", length.error().message().c_str());
        return 2;
    }
    const BalancedChunker chunker(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), *length);
    const int runs = std::max(1, std::atoi(argv[4]));
    for (int f = 5; f < argc; ++f) {
        std::string text;
        if (!read_file(argv[f], text)) {
            std::fprintf(stderr, "cannot read %s\n", argv[f]);
            return 1;
        }
        std::vector<ByteSpan> spans;
        std::vector<double> seconds;
        for (int run = 0; run < runs; ++run) {
            spans.clear();
            const auto start = std::chrono::steady_clock::now();
            auto chunks = chunker.cut(text, &spans);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (!chunks) {
                std::fprintf(stderr, "%s: %s\n", argv[f], chunks.error().message().c_str());
                return 1;
            }
        }
        std::sort(seconds.begin(), seconds.end());
        std::ostringstream line;
        line << "{\"file\": " << json_string(argv[f]) << ", \"seconds\": " << seconds[seconds.size() / 2]
             << ", \"spans\": [";
        for (std::size_t i = 0; i < spans.size(); ++i) {
            line << (i == 0 ? "" : ", ") << '[' << spans[i].first << ", " << spans[i].second << ']';
        }
        line << "]}\n";
        std::fputs(line.str().c_str(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
