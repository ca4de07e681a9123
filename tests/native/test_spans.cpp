// Chunk spans: the span path of every chunker gives exactly the chunks of its plain path, and each
// span locates its chunk in the text; the batch forms and the conversion to character indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chunker/agentic.hpp"
#include "chunker/balanced.hpp"
#include "chunker/char.hpp"
#include "chunker/code.hpp"
#include "chunker/contextual.hpp"
#include "chunker/hierarchical.hpp"
#include "chunker/html.hpp"
#include "chunker/json.hpp"
#include "chunker/markdown.hpp"
#include "chunker/proposition.hpp"
#include "chunker/query_aware.hpp"
#include "chunker/recursive.hpp"
#include "chunker/semantic.hpp"
#include "chunker/sentence.hpp"
#include "chunker/token.hpp"
#include "chunker/word.hpp"
#include "text/json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

using namespace slivr;

namespace {

// How a chunk's content stands to the text its span covers.
enum class Relation {
    Slice,     // the content is exactly that text
    Rejoined,  // the content has exactly that text's words, and the text is trimmed
    Reworded,  // every word of the content, its final stop aside, occurs in that text
    Context,   // the content ends with that text's words (a context written in front of them)
    // The Json relation is checked against the covered text re-parsed and re-written, not byte for
    // byte, so spacing and escapes in the source may differ from the content.
    Json,      // values written from that text
};

// One chunker under test. The name goes into the SCOPED_TRACE of each failure, and the relation
// chooses which check mismatch applies between a span's text and its chunk's content.
struct Case {
    std::string name;
    // Held by a shared pointer so one chunker object serves every input, and so wrappers such as
    // ContextualChunker::with_base_chunker can take a base chunker made by share.
    std::shared_ptr<const Chunker> chunker;
    Relation relation;
};

// Moves a chunker given by value into a shared const object seen through the Chunker base.
template <typename T>
std::shared_ptr<const Chunker> share(T chunker) {
    return std::make_shared<const T>(std::move(chunker));
}

// Overload for factories that return a Result, such as TokenChunker::with_encoding and
// PropositionChunker::create. An empty result is reported as a test failure.
template <typename T>
std::shared_ptr<const Chunker> share(Result<T> chunker) {
    EXPECT_TRUE(chunker.has_value());
    return std::make_shared<const T>(std::move(*chunker));
}

// Builds a RecursiveChunker with the given size and overlap. Separators and placement are
// optional, and placement defaults to Start.
RecursiveChunker recursive(std::uint64_t size, std::uint64_t overlap, std::vector<std::string> separators = {},
                           SeparatorPlacement placement = SeparatorPlacement::Start) {
    RecursiveChunker c;
    c.chunk_size = size;
    c.overlap = overlap;
    // Only a non-empty list is assigned, so calling with no separators keeps the chunker's own
    // default list instead of replacing it with nothing.
    if (!separators.empty()) c.separators = std::move(separators);
    c.placement = placement;
    return c;
}

// Builds a recursive chunker whose size and overlap are counted by the given length function, for
// example characters or tokens, instead of its default measure.
RecursiveChunker measured(std::uint64_t size, std::uint64_t overlap, LengthFunctionPtr length) {
    RecursiveChunker c = recursive(size, overlap);
    c.length = std::move(length);
    return c;
}

// Builds a markdown chunker whose size and overlap are counted by the given length function.
MarkdownChunker measured_markdown(std::uint64_t size, std::uint64_t overlap, LengthFunctionPtr length) {
    MarkdownChunker c(size, overlap);
    c.use_length(std::move(length));
    return c;
}

// Loads a BPE vocabulary from the directory SLIVR_VOCAB_DIR names. A failed load fails the current
// test.
std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer_of(TokenEncoding encoding) {
    auto t = tokenizer::BpeTokenizer::load(encoding, SLIVR_VOCAB_DIR);
    EXPECT_TRUE(t.has_value());
    return *t;
}

// Lists every chunker configuration under test, paired with the relation its contents bear to
// their spans. Cutting chunkers give slices. Word, sentence, paragraph, semantic, query-aware and
// agentic chunkers rebuild text from words. Propositions reword. Contextual chunkers put context
// in front of the body. The metadata-only contextual case is checked as a plain slice of its
// markdown base. Tiny sizes such as 7/3, 1/0 and token 5/2 force many small chunks and cuts.
std::vector<Case> cases() {
    // The extractor and the embedder are built once and shared by the proposition and semantic
    // cases.
    const auto syntactic = std::make_shared<const SyntacticPropositionExtractor>();
    const auto lexical = std::make_shared<const FastLexicalEmbedder>();
    return {
        {"character 100/30", share(CharacterChunker(100, 30)), Relation::Slice},
        {"character 7/3", share(CharacterChunker(7, 3)), Relation::Slice},
        {"recursive default", share(RecursiveChunker()), Relation::Slice},
        {"recursive 200/50", share(recursive(200, 50)), Relation::Slice},
        {"recursive end placement", share(recursive(60, 20, {". ", "\n", " ", ""}, SeparatorPlacement::End)),
         Relation::Slice},
        {"recursive 40/10 characters", share(measured(40, 10, character_length())), Relation::Slice},
        {"recursive 30/8 tokens", share(measured(30, 8, token_length(tokenizer_of(TokenEncoding::cl100k_base)))),
         Relation::Slice},
        {"markdown default", share(MarkdownChunker()), Relation::Slice},
        {"markdown 60/20 characters", share(measured_markdown(60, 20, character_length())), Relation::Slice},
        {"markdown 200/40", share(MarkdownChunker(200, 40)), Relation::Slice},
        {"code python", share(CodeChunker(CodeLanguage::Python, 200, 40)), Relation::Slice},
        {"code cpp", share(CodeChunker(CodeLanguage::Cpp, 300, 60)), Relation::Slice},
        {"html", share(HtmlChunker(200, 40)), Relation::Slice},
        {"hierarchical", share(HierarchicalChunker::with_sizes(300, 30, 80, 20)), Relation::Slice},
        {"hierarchical characters",
         share(std::move(*HierarchicalChunker::with_sizes(90, 20, 30, 5)).with_length(character_length())),
         Relation::Slice},
        {"hierarchical children only",
         share(std::move(*HierarchicalChunker::with_sizes(200, 50, 60, 10)).with_include_parents(false)), Relation::Slice},
        {"token cl100k 64/16", share(TokenChunker::with_encoding(64, 16, TokenEncoding::cl100k_base, SLIVR_VOCAB_DIR)),
         Relation::Slice},
        {"token o200k 5/2", share(TokenChunker::with_encoding(5, 2, TokenEncoding::o200k_base, SLIVR_VOCAB_DIR)),
         Relation::Slice},
        {"balanced 120/30", share(BalancedChunker(120, 30)), Relation::Slice},
        {"balanced 40/10 characters", share(BalancedChunker(40, 10, character_length())), Relation::Slice},
        {"json 300", share(JsonChunker(300)), Relation::Json},
        {"json 151", share(JsonChunker(151)), Relation::Json},
        {"word 20/5", share(WordChunker(20, 5)), Relation::Rejoined},
        {"word 1/0", share(WordChunker(1, 0)), Relation::Rejoined},
        {"sentence 4/2 max 150", share(SentenceChunker(4, 2, 150)), Relation::Rejoined},
        {"sentence 1/0", share(SentenceChunker(1, 0, std::nullopt)), Relation::Rejoined},
        {"sentence 3/1 max 7", share(SentenceChunker(3, 1, 7)), Relation::Rejoined},
        {"paragraph 3/2", share(ParagraphChunker(3, 2)), Relation::Rejoined},
        {"paragraph 1/0", share(ParagraphChunker(1, 0)), Relation::Rejoined},
        {"semantic", share(SemanticChunker(Threshold::percentile(50.0f), lexical, 50, 400)), Relation::Rejoined},
        {"query aware",
         share(QueryAwareChunker("error handling function", 3, 1, 2, 0.1)), Relation::Rejoined},
        {"agentic default", share(AgenticChunker()), Relation::Rejoined},
        {"agentic 400/100",
         share(AgenticChunker().with_decision_maker(std::make_shared<const HeuristicAgenticDecisionMaker>(400, 100))),
         Relation::Rejoined},
        {"proposition 3/1", share(PropositionChunker::create(syntactic, 3, 1)), Relation::Reworded},
        {"proposition 1/0", share(PropositionChunker::create(syntactic, 1, 0)), Relation::Reworded},
        {"contextual default", share(ContextualChunker()), Relation::Context},
        {"contextual template over words",
         share(ContextualChunker()
                   .with_base_chunker(share(WordChunker(12, 4)))
                   .with_content_mode(ContentMode::with_template("{context} :: {content}"))),
         Relation::Context},
        {"contextual metadata only over markdown",
         share(ContextualChunker()
                   .with_base_chunker(share(MarkdownChunker(150, 30)))
                   .with_content_mode(ContentMode::metadata_only())),
         Relation::Slice},
    };
}

// A named text that every case is run on. The name appears in failure traces.
struct Input {
    std::string name;
    std::string text;
};

// The corpus beside the repository (or $SLIVR_CORPUS), when present: the start of a file of each
// kind, cut at a character boundary, and a whole JSON document.
std::vector<Input> corpus_inputs() {
    namespace fs = std::filesystem;
    // SLIVR_CORPUS overrides the location. Otherwise the corpus is looked for at a path relative
    // to the vocabulary directory.
    const char* env = std::getenv("SLIVR_CORPUS");
    const fs::path root = env ? fs::path(env) : fs::path(SLIVR_VOCAB_DIR) / ".." / ".." / ".." / "shared" / "corpus";
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"prose/library_functional.txt", 40000},    {"markdown/embedding.md", 40000},
        {"code/decimal.py", 40000},                 {"code/lastlog.h", 40000},
        {"html/concurrent.html", 40000},            {"json/sqs-service.json", 1000000},
        {"multilingual/handbook-ja-JP.txt", 30000}, {"multilingual/handbook-ru-RU.txt", 30000},
        {"multilingual/handbook-zh-CN.txt", 30000},
    };
    std::vector<Input> out;
    for (const auto& [name, limit] : files) {
        std::ifstream in(root / name, std::ios::binary);
        // A missing file is skipped, so the test runs on the built-in inputs alone when no corpus
        // is present.
        if (!in) continue;
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        // Moves the byte limit back to a character start so the cut text stays valid UTF-8. For
        // example, a limit of 40000 that lands inside a three-byte character cuts just before that
        // character.
        text.resize(utf8::floor_boundary(text, limit));
        out.push_back({name, std::move(text)});
    }
    return out;
}

// Hand-made texts aimed at edge cases: abbreviations, questions and runs of blanks for sentence
// splitting; multi-byte, combining and emoji sequences; CRLF and lone CR; blank-only runs; a
// fenced block holding a '#' line; JSON with duplicate keys, escapes, big numbers and long
// strings; invalid JSON; words longer than any chunk; and a single character.
std::vector<Input> inputs() {
    std::vector<Input> out = {
        {"prose with overlap-sized sentences",
         "The parser reads a token. It is fast, and it handles errors well. Mr. Smith wrote the error handling "
         "function, which is short. Finally, the function returns!\n\nA second paragraph follows; it is "
         "longer, but it says little. Dr. Who? Yes.  Then   runs of   blanks."},
        {"multi-byte", "Größe und Maß. 日本語の文章です。これは二番目の文です。 Ещё одно предложение. "
                       "Emoji 👩‍👩‍👧 family, 🇫🇷 flag. Combining e\u0301 accents!\n\n\u00a0Ende.\u3000Fin."},
        {"CRLF and lone CR", "# Title\r\n\r\nFirst line.\r\nSecond line, which is here.\r\n\r\n## Part\r\n"
                             "Body text. More body.\rLone CR line.\r\n"},
        {"blank runs", "\n\n\n   \n\nword\n\n\n\n\n\t\t  \n\nother words here.\n\n\n\n   \n"},
        {"markdown", "# Guide\n\nIntro text that is long enough to matter a little bit.\n\n## Install\n\n"
                     "```sh\n# not a heading\npip install thing\n```\n\nMore text.\n\n### Deep\n\n"
                     "Words words words words words words words words words words words words words words "
                     "words words words words words words words words words words words words words.\n"},
        {"json", R"({"name": "caf\u00e9 \"quoted\"", "list": [1, 2.50, -3, 1E+2, true, null, "x", [], {}],
  "nested": {"deep": {"deeper": ["a long string value that will not fit in a small chunk at all", "b"]}},
  "same": 1, "same": 2, "esc": "line\nbreak\ttab \u65e5\u672c", "big": 123456789012345678901234567890,
  "multi": "日本語のテキストはここにあります。", "empty": "",)"
         R"( "long escaped": "\"Quoted\" words, \u00e9t\u00e9 and tabs\tgo on and on, long enough that no chunk of)"
         R"( one hundred and fifty-one characters holds them all, so the string is cut as text\n in pieces.",)"
         R"( "long plain": "plain words that also go on for long enough that a chunk of one hundred and fifty-one)"
         R"( characters cannot hold them, so they are cut as text, each piece in its own place"})"},
        {"json array", "  [\r\n  {\"k\": 1},\r\n  {\"k\": 2},\r\n  \"one string among others\",\r\n  3.0\r\n]  "},
        {"invalid json", "{\"a\": [1, 2, \"unterminated}\n\nmore text after it, which goes on for a while."},
        {"long word", std::string(300, 'x') + " " + std::string(50, 'y') + ". " + std::string(120, 'z')},
        {"one character", "a"},
    };
    // Corpus inputs, when found, follow the built-in ones.
    for (Input& i : corpus_inputs()) out.push_back(std::move(i));
    return out;
}

// Strips trailing periods and commas only, so 'well.' and 'well,' both match 'well' in the covered
// text. Any other punctuation stays.
std::string_view trim_final_stop(std::string_view word) {
    while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
    return word;
}

// A JSON text written as the chunker writes values, or nothing when it does not parse.
std::optional<std::string> rewritten(std::string_view json) {
    const auto tree = json::Tree::parse(json);
    // Text that is not a single JSON value yields nullopt, for example a bare run of elements such
    // as '1, 2'. Callers bracket such runs first.
    if (!tree) return std::nullopt;
    return tree->to_string(0);
}

// Why `content` does not stand in `relation` to `covered`, the span's text; empty when it does.
std::string mismatch(Relation relation, std::string_view covered, std::string_view content) {
    switch (relation) {
        case Relation::Slice:
            // Slices must match byte for byte.
            return covered == content ? "" : "not the content";
        case Relation::Rejoined:
            // The span must start and end on a word, with no surrounding white space. The words
            // are then compared as sequences, so spacing may differ: a span 'a   b' covers the
            // content 'a b'.
            if (text::trim(covered) != covered) return "untrimmed";
            return text::split_words(covered) == text::split_words(content) ? "" : "other words";
        case Relation::Reworded:
            // Reworded spans must also be trimmed.
            if (text::trim(covered) != covered) return "untrimmed";
            // Each content word, with trailing '.' and ',' removed, only needs to occur somewhere
            // in the covered text as a substring. Order and repetition are not checked.
            for (const std::string_view word : text::split_words(content)) {
                if (covered.find(trim_final_stop(word)) == std::string_view::npos) {
                    return "lacks '" + std::string(word) + "'";
                }
            }
            return "";
        case Relation::Context: {
            const auto body = text::split_words(covered);
            const auto all = text::split_words(content);
            // The span covers only the body. Its words must be non-empty, trimmed, and no more
            // numerous than the content's, otherwise the tail comparison below would start before
            // the content.
            if (text::trim(covered) != covered || body.empty() || body.size() > all.size()) return "not a body";
            // Compares the body's words with the last body.size() words of the content. For
            // example, body 'x y' against content 'ctx :: x y' matches the final two words.
            return std::equal(body.begin(), body.end(), all.end() - static_cast<std::ptrdiff_t>(body.size()))
                       ? ""
                       : "not the end of the content";
        }
        case Relation::Json: {
            // A value copied straight from the source, such as a plain string piece, passes here.
            if (covered == content) return "";
            const auto value = rewritten(covered);
            // A whole value, a run of array elements, or a piece of a scalar written otherwise.
            if (value && (*value == content || value->find(content) != std::string::npos)) return "";
            // A span over several array elements, such as '1, 2', is wrapped in brackets and
            // rewritten as an array. That array must equal the content exactly.
            const auto run = rewritten("[" + std::string(covered) + "]");
            if (run && *run == content) return "";
            return "not written from it";
        }
    }
    // Reached only for a value outside the enumeration.
    return "unknown relation";
}

// True at the end of the text or at a byte that starts a character, so a span that splits a
// multi-byte character is caught. In 'é', which takes two bytes, offset 1 is a continuation byte
// and fails.
bool at_boundary(std::string_view text, std::size_t offset) {
    return offset == text.size() || !utf8::is_continuation(static_cast<unsigned char>(text[offset]));
}

}  // namespace

// For every case and input, chunk and chunk_with_spans must agree on success, error, contents and
// metadata. Each span must lie in range, on character boundaries, and in the case's relation to
// its content.
TEST(Spans, EveryChunkerLocatesItsChunksWhereItCutThem) {
    const std::vector<Input> texts = inputs();
    for (const Case& c : cases()) {
        for (const Input& input : texts) {
            SCOPED_TRACE(c.name + " on " + input.name);
            const std::string_view text = input.text;
            const auto plain = c.chunker->chunk(text);
            std::vector<Span> spans = {{1, 2}};  // replaced, not appended to
            const auto spanned = c.chunker->chunk_with_spans(text, spans);
            // An ASSERT failure returns from the whole test, so the remaining pairs are not run.
            // The scoped trace names the pair that failed.
            ASSERT_EQ(plain.has_value(), spanned.has_value());
            if (!plain) {
                EXPECT_EQ(plain.error(), spanned.error());
                // On failure the pre-filled vector must be emptied, not left holding {1, 2}.
                EXPECT_TRUE(spans.empty());
                continue;
            }
            // There must be exactly one span per chunk, in chunk order.
            ASSERT_EQ(spans.size(), plain->size());
            ASSERT_EQ(spanned->size(), plain->size());
            for (std::size_t i = 0; i < plain->size(); ++i) {
                const Document& doc = (*plain)[i];
                ASSERT_EQ((*spanned)[i].content, doc.content) << "chunk " << i;
                ASSERT_TRUE((*spanned)[i].metadata == doc.metadata) << "chunk " << i;
                const Span s = spans[i];
                // Spans are half-open byte ranges [start, end) into the input, and empty ones are
                // allowed.
                ASSERT_TRUE(s.start <= s.end && s.end <= text.size()) << "chunk " << i;
                ASSERT_TRUE(at_boundary(text, s.start) && at_boundary(text, s.end)) << "chunk " << i;
                const std::string why = mismatch(c.relation, text.substr(s.start, s.end - s.start), doc.content);
                ASSERT_EQ(why, "") << "chunk " << i << " [" << s.start << ", " << s.end << ")";
            }
        }
    }
}

// Two sentences per window, no overlap, and the cap of 20 from the third argument. The content
// 'Alpha beta. Gamma de' is exactly 20 characters once the blanks collapse to one. The span keeps
// the three source blanks, so it is 22 bytes long and ends right after 'de'.
TEST(Spans, WindowsCutToACharacterLimitEndWhereTheirLastCharacterStands) {
    // The cut falls inside the third word of the second sentence.
    const std::string text = "Alpha beta.   Gamma delta epsilon.";
    std::vector<Span> spans;
    const auto chunks = SentenceChunker(2, 0, 20).chunk_with_spans(text, spans);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ((*chunks)[0].content, "Alpha beta. Gamma de");
    EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start), "Alpha beta.   Gamma de");
}

TEST(Spans, JsonChunksComeFromTheirValuesInTheSource) {
    // Members are visited by key, so spans need not increase. A string the source holds as it is
    // written gives each piece its own place; one with escapes is cut as written, so each of its
    // pieces comes from the whole string.
    std::string numbers;
    // Forty numbers, 1000 to 1039, joined by ', ' make 4·40 + 2·39 = 238 characters, more than one
    // 160-character chunk holds.
    for (int i = 0; i < 40; ++i) numbers += (i ? ", " : "") + std::to_string(1000 + i);
    // A 201-character string with no escapes, split at its single space.
    const std::string plain = "\"" + std::string(100, 'p') + " " + std::string(100, 'q') + "\"";
    const std::string escaped = "\"\\u0079" + std::string(200, 'y') + "\"";
    // The source order of keys is c, b, a. The chunks come out as a, b, c, so the spans run
    // backwards through the text.
    const std::string text = "{\"c\": " + plain + ",\n \"b\": [" + numbers + "], \"a\": " + escaped + "}";
    std::vector<Span> spans;
    const auto chunks = JsonChunker(160).chunk_with_spans(text, spans);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(spans.size(), chunks->size());
    std::vector<std::string> covered;
    for (const Span s : spans) covered.push_back(text.substr(s.start, s.end - s.start));

    // Two pieces of the escaped string, three runs of the array, and two pieces of the plain
    // string.
    ASSERT_EQ(chunks->size(), 2 + 3 + 2u);
    // Each piece of the escaped string points at the whole literal, quotes included, since a piece
    // cannot be placed inside escaped source.
    for (std::size_t i : {0, 1}) EXPECT_EQ(covered[i], escaped) << i;
    // The content is the written value, not the source bytes, so it does not open with the escape.
    EXPECT_EQ((*chunks)[0].content.view().substr(0, 3), "\"yy");
    // The array's runs in order, each from its first element to its last.
    EXPECT_TRUE(covered[2].starts_with("1000, ") && covered[4].ends_with(", 1039")) << covered[2] << covered[4];
    // Each run, bracketed and rewritten, must give exactly its chunk.
    for (std::size_t i : {2, 3, 4}) {
        EXPECT_EQ(rewritten("[" + covered[i] + "]"), std::string((*chunks)[i].content.view())) << i;
    }
    // Plain pieces are copied verbatim. The first starts at the opening quote and the second ends
    // at the closing one, so joining them with the one space rebuilds the literal.
    for (std::size_t i : {5, 6}) EXPECT_EQ(covered[i], (*chunks)[i].content.view()) << i;
    EXPECT_EQ(covered[5] + " " + covered[6], plain);
}

// Batch calls must give the spans of chunking each document alone, concatenated in document order.
// Each span stays an offset into its own document. Blank documents contribute nothing.
TEST(Spans, BatchesGiveEachChunkItsSpanInItsOwnDocument) {
    const RecursiveChunker chunker = recursive(12, 4);
    Documents sources;
    sources.push_back(Document{std::string("first text, long enough for chunks")});
    // A blank document, which must yield no chunks and no spans.
    sources.push_back(Document{std::string("   ")});
    sources.push_back(Document{std::string("ßecond τext with ünïcode")});
    std::vector<const Document*> pointers;
    for (const Document& d : sources) pointers.push_back(&d);

    std::vector<Span> expected;
    Documents expected_chunks;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Blank sources are skipped here, to match what the batch calls are expected to do.
        if (text::is_blank(sources[i].content)) continue;
        std::vector<Span> own;
        auto chunks = chunker.chunk_with_spans(sources[i].content, own);
        ASSERT_TRUE(chunks);
        annotate_chunks(*chunks, sources[i], i);
        // Spans are appended unshifted, because they index their own document's content and not
        // any concatenation.
        expected.insert(expected.end(), own.begin(), own.end());
        expected_chunks.append(std::move(*chunks));
    }
    const auto plain = chunker.chunk_documents(pointers);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), expected_chunks.size());

    for (const bool parallel : {false, true}) {
        // The pre-filled {7, 7} must be replaced. Both the sequential and the parallel forms must
        // keep document order.
        std::vector<Span> spans = {{7, 7}};
        const auto got = parallel ? chunker.par_chunk_documents_with_spans(pointers, spans)
                                  : chunker.chunk_documents_with_spans(pointers, spans);
        ASSERT_TRUE(got);
        EXPECT_EQ(spans, expected);
        ASSERT_EQ(got->size(), plain->size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].content, (*plain)[i].content);
            EXPECT_TRUE((*got)[i].metadata == (*plain)[i].metadata);
        }
    }
}

namespace {

// Records no spans, as a chunker written elsewhere may not.
class PlainChunker final : public Chunker {
public:
    // Overrides only chunk, so chunk_with_spans comes from the base class. The test below expects
    // that call to fail with a Generic error and leave no spans.
    Result<Documents> chunk(std::string_view text) const override { return Documents{Document{std::string(text)}}; }
};

}  // namespace

// The plain path of the contextual chunker still works over such a base, but its span path fails
// with the base's own error.
TEST(Spans, AChunkerThatRecordsNoneSaysSoAndSoDoChunkersBuiltOnIt) {
    std::vector<Span> spans = {{0, 1}};
    const auto own = PlainChunker().chunk_with_spans("text", spans);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().kind(), SlivrError::Kind::Generic);
    EXPECT_TRUE(spans.empty());

    const ContextualChunker contextual = ContextualChunker().with_base_chunker(std::make_shared<const PlainChunker>());
    EXPECT_TRUE(contextual.chunk("text"));
    spans = {{0, 1}};
    const auto built = contextual.chunk_with_spans("text", spans);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), own.error());
    EXPECT_TRUE(spans.empty());
}

TEST(Spans, ByteOffsetsBecomeCharacterIndexes) {
    // Overlapping windows step back; each offset must count the characters before it exactly.
    const std::string text = "aé日😀b" + std::string("ßx") + "日本語 text";
    std::vector<Span> byte_spans;
    // Windows of five characters that advance by two, so each start falls three characters before
    // the previous end.
    for (std::size_t start = 0; start < text.size(); start = utf8::advance(text, start, 2)) {
        byte_spans.push_back({start, utf8::advance(text, start, 5)});
    }
    // The whole text, an empty span at the very end, and {1, 3}. In that last span 'é' occupies
    // bytes 1 and 2, so it must become {1, 2}.
    byte_spans.push_back({0, text.size()});
    byte_spans.push_back({text.size(), text.size()});
    byte_spans.push_back({1, 3});
    std::vector<Span> converted = byte_spans;
    spans_to_char_indexes(text, converted);
    for (std::size_t i = 0; i < byte_spans.size(); ++i) {
        const Span b = byte_spans[i];
        EXPECT_EQ(converted[i], (Span{utf8::count_chars(std::string_view(text).substr(0, b.start)),
                                      utf8::count_chars(std::string_view(text).substr(0, b.end))}))
            << "span " << i;
    }

    // In ASCII text one byte is one character, so every span is left as it was.
    std::vector<Span> ascii = {{3, 9}, {1, 4}, {0, 12}};
    const std::vector<Span> unchanged = ascii;
    spans_to_char_indexes("plain ascii!", ascii);
    EXPECT_EQ(ascii, unchanged);
}
