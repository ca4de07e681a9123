// The contextual chunker's native interfaces: the three content modes, other base chunkers (with a
// section in their metadata) and other context generators.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chunker/char.hpp"
#include "chunker/contextual.hpp"
#include "chunker/recursive.hpp"

using namespace slivr;

namespace {

// Cuts the text at line feeds and gives every chunk the "header_path" it was built with.
class SectionChunker final : public Chunker {
public:
    // Stores the header path that is set on every chunk.
    explicit SectionChunker(Json header_path) : header_path_(std::move(header_path)) {}
    // Splits at each line feed, so a trailing '\n' yields a final empty chunk and empty text
    // yields one empty document. find returns npos when no line feed is left, and std::min clamps
    // that to the text end. For example, "Title line\nsecond" gives "Title line" and "second".
    Result<Documents> chunk(std::string_view text) const override {
        Documents out;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            const std::size_t end = std::min(text.find('\n', pos), text.size());
            Document d{std::string(text.substr(pos, end - pos))};
            d.metadata.set("header_path", header_path_);
            // A "length" of 999 matches no content here, so the header-path test can tell that
            // ContextualChunker replaces it.
            d.metadata.set("length", Json(std::uint64_t{999}));
            out.push_back(std::move(d));
            // When end is the text size, pos passes it and the loop stops after the last line.
            pos = end + 1;
        }
        return out;
    }

private:
    Json header_path_;
};

// Describes a chunk by its position only, or fails at a given position.
class PositionGenerator final : public ContextGenerator {
public:
    // The default SIZE_MAX is an index no chunk reaches in these tests, so that generator never
    // fails.
    explicit PositionGenerator(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
    // The index is zero-based. The third of three chunks gives "2 of 3", and a failure puts the
    // chunk's content in the message.
    Result<std::string> generate_context(std::string_view, const Document& chunk, std::size_t index,
                                         std::size_t total) const override {
        if (index == fail_at_) return fail(SlivrError::generic("no context for " + chunk.content.str()));
        return std::to_string(index) + " of " + std::to_string(total);
    }

private:
    std::size_t fail_at_;
};

// gtest evaluates the streamed message only when the check fails, so r.error() is called only when
// there is no value. An empty list is returned in that case.
Documents chunk(const ContextualChunker& c, std::string_view text) {
    auto r = c.chunk(text);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? std::move(*r) : Documents{};
}

// find is dereferenced directly, so these helpers are for chunks that carry the key.
std::string context_of(const Document& d) { return d.metadata.find("context")->str(); }
std::uint64_t length_of(const Document& d) { return d.metadata.find("length")->as_unsigned(); }

}  // namespace

TEST(Contextual, DefaultsArePrefixModeOverARecursiveChunker) {
    const ContextualChunker c;
    EXPECT_EQ(c.content_mode().kind(), ContentMode::Kind::Prefix);
    // dynamic_cast checks the concrete type of the default base chunker and exposes its settings.
    const auto* base = dynamic_cast<const RecursiveChunker*>(c.base_chunker().get());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->chunk_size, 1000u);
    EXPECT_EQ(base->overlap, 200u);
    const auto* generator = dynamic_cast<const ExtractiveContextGenerator*>(c.context_generator().get());
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->max_context_chars, 200u);
}

TEST(Contextual, ContentModes) {
    const std::string text = "# Guide\nBody text.";
    const auto prefix = chunk(ContextualChunker(), text);
    ASSERT_EQ(prefix.size(), 1u);
    // Prefix mode writes "[Context: …]", a blank line, then the content. "Guide" comes from the
    // first line with its hashes removed, and "Part 1/1" says it is the only chunk.
    EXPECT_EQ(prefix[0].content, "[Context: Doc: Guide | Part 1/1]\n\n# Guide\nBody text.");
    // "length" follows the final content, prefix included, and not the base chunk's size.
    EXPECT_EQ(length_of(prefix[0]), prefix[0].content.size());

    // metadata_only leaves the content untouched and stores the context under "context".
    const auto plain = chunk(ContextualChunker().with_content_mode(ContentMode::metadata_only()), text);
    EXPECT_EQ(plain[0].content, text);
    EXPECT_EQ(context_of(plain[0]), "Doc: Guide | Part 1/1");
    EXPECT_EQ(length_of(plain[0]), text.size());

    // Every "{context}" and every "{content}" in the template is replaced.
    const auto templated = chunk(
        ContextualChunker().with_content_mode(ContentMode::with_template("<{context}> {content} / {context}")), text);
    EXPECT_EQ(templated[0].content, "<Doc: Guide | Part 1/1> # Guide\nBody text. / Doc: Guide | Part 1/1");
    EXPECT_EQ(length_of(templated[0]), templated[0].content.size());
}

TEST(Contextual, TemplateReplacesTheContextFirst) {
    // A "{content}" inside the context is replaced too; a "{context}" inside the content is not.
    const ContentMode mode = ContentMode::with_template("[{context}] {content}");
    // apply takes the content first, then the context. Trace: "[{context}] {content}" becomes
    // "[title {content}] {content}" once the context is inserted. Both "{content}" marks are then
    // replaced by "body {context}", and that "{context}" is not replaced again.
    EXPECT_EQ(mode.apply("body {context}", "title {content}"), "[title body {context}] body {context}");
    // A template without placeholders comes back unchanged.
    EXPECT_EQ(ContentMode::with_template("no placeholders").apply("c", "x"), "no placeholders");
    EXPECT_EQ(ContentMode::with_template("{content}{content}").apply("ab", "x"), "abab");
}

TEST(Contextual, SectionComesFromANonEmptyStringHeaderPath) {
    const std::string text = "Title line\nsecond";
    struct Case {
        Json header_path;
        std::string expected;
    };
    // Only a non-empty string adds "Section:". An empty string, a number, an array or null leave
    // it out. The title comes from the first line, and "Part 2/2" names the second of the two line
    // chunks.
    const std::vector<Case> cases = {
        {Json("Intro > Setup"), "Doc: Title line | Section: Intro > Setup | Part 2/2"},
        {Json(""), "Doc: Title line | Part 2/2"},
        {Json(42), "Doc: Title line | Part 2/2"},
        {Json::array({"a", "b"}), "Doc: Title line | Part 2/2"},
        {Json(nullptr), "Doc: Title line | Part 2/2"},
    };
    for (const Case& c : cases) {
        // metadata_only keeps the context in metadata, where context_of reads it.
        const auto chunks = chunk(ContextualChunker()
                                      .with_base_chunker(std::make_shared<const SectionChunker>(c.header_path))
                                      .with_content_mode(ContentMode::metadata_only()),
                                  text);
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(context_of(chunks[1]), c.expected) ;
        // The base chunker's own keys stay, except "length", which describes the final content.
        EXPECT_EQ(*chunks[1].metadata.find("header_path"), c.header_path);
        EXPECT_EQ(length_of(chunks[1]), chunks[1].content.size());
    }
}

TEST(Contextual, OtherGeneratorsAndTheirErrors) {
    // Chunks of 4 characters without overlap cut "abcdefghij" into "abcd", "efgh" and "ij".
    const auto base = std::make_shared<const CharacterChunker>(4, 0);
    const auto chunks = chunk(ContextualChunker()
                                  .with_base_chunker(base)
                                  .with_context_generator(std::make_shared<const PositionGenerator>()),
                              "abcdefghij");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].content, "[Context: 2 of 3]\n\nij");

    const auto failing = ContextualChunker()
                             .with_base_chunker(base)
                             .with_context_generator(std::make_shared<const PositionGenerator>(1));
    // Failing at index 1 hits "efgh", and the message keeps the generic error's "Generic error: "
    // prefix unchanged.
    EXPECT_EQ(failing.chunk("abcdefghij").error().message(), "Generic error: no context for efgh");

    // Errors of the base chunker come through unchanged.
    const auto bad = ContextualChunker().with_base_chunker(std::make_shared<const CharacterChunker>(0, 0));
    EXPECT_EQ(bad.chunk("text").error(), SlivrError::invalid_chunk_size(0));
    // With a chunk size of 0, blank input still reports empty_input, so this base chunker checks
    // for blank text before it checks the size.
    EXPECT_EQ(bad.chunk(" \n").error(), SlivrError::empty_input());
}

TEST(Contextual, OneBaseChunkerServesSeveralContextualChunkers) {
    auto base = std::make_shared<RecursiveChunker>();
    base->chunk_size = 10;
    base->overlap = 0;
    const std::shared_ptr<const Chunker> shared = std::move(base);
    const auto a = ContextualChunker().with_base_chunker(shared);
    const auto b = ContextualChunker().with_base_chunker(shared).with_content_mode(ContentMode::metadata_only());
    // Three owners hold the base chunker: shared itself and one copy in each contextual chunker.
    EXPECT_EQ(shared.use_count(), 3);
    // The content mode changes only what each chunk holds, not how the text is cut, so both give
    // the same number of chunks.
    EXPECT_EQ(chunk(a, "alpha beta gamma").size(), chunk(b, "alpha beta gamma").size());
}

TEST(ExtractiveContext, TitleIsTheFirstLineWithTextAfterLeadingHashes) {
    struct Case {
        std::string text;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"# Title\nbody", "Title"},
        {"Title\nbody", "Title"},
        {"\n  \r\n### \n##  Deep title ##  \r\nbody", "Deep title ##"},
        {"#\n##\n  # #\nx", "#"},  // "# #" loses its leading '#', then " #" is trimmed to "#"
        {"#\n \n##", "Document"},
        {"last line without feed", "last line without feed"},
        {"\u3000Wide\u3000\n", "Wide"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractiveContextGenerator::title_of(c.text), c.title) << c.text;
}

TEST(ExtractiveContext, TruncatesToWholeCharacters) {
    const Document chunk{"x"};
    const std::string text = "Überblick über alles";
    // The limit counts characters, not bytes. "Doc: Üb" is 7 characters and 8 bytes, and a limit
    // of 0 gives an empty label.
    EXPECT_EQ(*ExtractiveContextGenerator(7).generate_context(text, chunk, 0, 1), "Doc: Üb");
    EXPECT_EQ(*ExtractiveContextGenerator(0).generate_context(text, chunk, 0, 1), "");
    // The part number is index + 1, so index 11 of 12 reads "Part 12/12".
    EXPECT_EQ(*ExtractiveContextGenerator(1000).generate_context(text, chunk, 11, 12),
              "Doc: Überblick über alles | Part 12/12");
    // The per-text form gives the same texts.
    const Documents chunks{chunk, chunk, chunk};
    // The per-text call must produce, for each chunk, the same label as the per-chunk call.
    const auto all = ExtractiveContextGenerator(200).generate_contexts(text, chunks);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ((*all)[1], *ExtractiveContextGenerator(200).generate_context(text, chunk, 1, 3));
}

TEST(ExtractiveContext, CutLabelsOwnOnlyTheirBytes) {
    // A long first line or section is cut where the label's budget runs out, whichever piece that is;
    // the label must not keep the whole piece's allocation behind its short text.
    const std::string long_title(100'000, 'w');
    std::string wide_section;
    // Each "é" is 2 bytes, so the section name is 100,000 bytes and could only be cut by
    // character.
    for (int i = 0; i < 50'000; ++i) wide_section += "é";
    Document in_section{"x"};
    in_section.metadata.set("header_path", Json("Intro > " + wide_section));
    struct Case {
        std::string text;
        Document chunk;
        std::size_t limit;
        std::string expected;
    };
    // Traces: "Doc: " plus 7 w's is 12 characters. "Doc: T | Section: Intro > é" is 27 characters.
    // "Doc: T | Section: " is exactly 18. "Doc: T | Part 1" is exactly 15.
    const std::vector<Case> cases = {
        {long_title, Document{"x"}, 12, "Doc: wwwwwww"},
        {"T\nbody", in_section, 27, "Doc: T | Section: Intro > é"},
        {"T\nbody", in_section, 18, "Doc: T | Section: "},
        {"T\nbody", Document{"x"}, 15, "Doc: T | Part 1"},
    };
    for (const Case& c : cases) {
        const auto all = ExtractiveContextGenerator(c.limit).generate_contexts(c.text, Documents{c.chunk});
        ASSERT_TRUE(all.has_value());
        EXPECT_EQ((*all)[0], c.expected);
        // UTF-8 takes at most 4 bytes per character, so 4 × limit plus slack bounds an allocation
        // that holds only the label. A copy of the 100,000-byte piece would exceed it.
        EXPECT_LE((*all)[0].capacity(), 4 * c.limit + 32) << c.expected;
    }
}
