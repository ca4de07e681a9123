// The chunker classes: for each, one row per constructor parameter and the native constructor call.
#include "python/classes.hpp"

#include "chunker/agentic.hpp"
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

namespace slivr::py {
namespace {

using Recursive = RecursiveChunker;
using Heuristic = HeuristicAgenticDecisionMaker;
using Extractive = ExtractiveContextGenerator;

// The lambda builds the chunker field by field instead of using construct, so that an absent
// separators argument can leave the list alone rather than replace it.
constexpr auto kRecursiveChunker = chunker_class(
    "RecursiveChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, std::optional<std::vector<std::string>> separators) {
        Recursive chunker;
        chunker.chunk_size = chunk_size;
        chunker.overlap = overlap;
        // When separators is omitted or None, it arrives as std::nullopt, and the chunker keeps
        // the separators its default constructor set.
        if (separators) chunker.separators = std::move(*separators);
        return chunker;
    },
    size("chunk_size", Recursive::kDefaultChunkSize, &Recursive::chunk_size),
    size("overlap", Recursive::kDefaultOverlap, &Recursive::overlap),
    optional_texts("separators", &Recursive::separators));

// The array form of chunker_class puts the class's own methods before the constructor call. Here
// count_tokens takes one text and returns its count as a Python int.
constexpr auto kTokenChunker = chunker_class(
    "TokenChunker",
    std::array{kOneArgument<"count_tokens", OnChunker<TokenChunker>, TextArg, &TokenChunker::count_tokens,
                            PyLong_FromSize_t>},
    [](std::uint64_t chunk_size, std::uint64_t overlap, TokenEncoding encoding) {
        // make_object accepts either a plain chunker or a Result holding one. If this call returns
        // an error, it is raised as ValueError through raise_error.
        return TokenChunker::with_encoding(chunk_size, overlap, encoding, vocabulary_directory());
    },
    size("chunk_size", 512, &TokenChunker::chunk_size),
    size("overlap", 50, &TokenChunker::overlap),
    choice<token_encoding_from_name, tokenizer::canonical_name>("encoding", TokenEncoding::cl100k_base,
                                                                &TokenChunker::encoding));

// construct passes the converted row values, in row order, straight to the SentenceChunker
// constructor: sentences_per_chunk, overlap, then max_characters.
constexpr auto kSentenceChunker = chunker_class(
    "SentenceChunker", construct<SentenceChunker>,
    size("sentences_per_chunk", 3, &SentenceChunker::sentences_per_chunk),
    size("overlap", 1, &SentenceChunker::overlap),
    optional_size("max_characters", &SentenceChunker::max_characters));

constexpr auto kParagraphChunker = chunker_class(
    "ParagraphChunker", construct<ParagraphChunker>,
    size("paragraphs_per_chunk", 2, &ParagraphChunker::paragraphs_per_chunk),
    size("overlap", 0, &ParagraphChunker::overlap));

// Only percentile, min_size and max_size are settings. __reduce__ reads percentile back from
// threshold.parameter, so a rebuilt chunker gets the same threshold.
constexpr auto kSemanticChunker = chunker_class(
    "SemanticChunker",
    [](float percentile, std::uint64_t min_size, std::uint64_t max_size) {
        // The embedder is not a parameter. Every construction, including a rebuild through pickle
        // or copy, makes a new FastLexicalEmbedder here.
        return SemanticChunker(Threshold::percentile(percentile), std::make_shared<const FastLexicalEmbedder>(256),
                               min_size, max_size);
    },
    real32("percentile", 90.0f, [](const SemanticChunker& c) { return c.threshold.parameter; }),
    size("min_size", 100, &SemanticChunker::min_size),
    size("max_size", 2000, &SemanticChunker::max_size));

constexpr auto kPropositionChunker = chunker_class(
    "PropositionChunker",
    [](std::uint64_t propositions_per_chunk, std::uint64_t overlap) {
        // The proposition extractor is fixed and not a parameter, so only propositions_per_chunk
        // and overlap round-trip through __reduce__.
        return PropositionChunker::create(std::make_shared<const SyntacticPropositionExtractor>(),
                                          propositions_per_chunk, overlap);
    },
    size("propositions_per_chunk", 1, &PropositionChunker::propositions_per_chunk),
    size("overlap", 0, &PropositionChunker::overlap));

// The settings live inside the chunker's parts. They are read back from recursive_base() and
// extractive_generator() rather than from fields of the chunker itself.
constexpr auto kContextualChunker = chunker_class(
    "ContextualChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, std::uint64_t max_context_chars) {
        return ContextualChunker::extractive(chunk_size, overlap, max_context_chars, nullptr);
    },
    size("chunk_size", Recursive::kDefaultChunkSize,
         [](const ContextualChunker& c) { return c.recursive_base().chunk_size; }),
    size("overlap", Recursive::kDefaultOverlap, [](const ContextualChunker& c) { return c.recursive_base().overlap; }),
    size("max_context_chars", Extractive::kDefaultMaxContextChars,
         [](const ContextualChunker& c) { return c.extractive_generator().max_context_chars; }));

// The sizes are read back as the constructor adjusted them: building from them adjusts nothing.
constexpr auto kQueryAwareChunker = chunker_class(
    "QueryAwareChunker",
    [](std::string_view query, std::uint64_t hotspot_sentences, std::uint64_t hotspot_overlap,
       std::uint64_t context_sentences, double relevance_threshold) {
        // The query view points into the Python str, which is only guaranteed while the call
        // lasts. Copying it into a std::string lets the chunker keep the text.
        return QueryAwareChunker(std::string(query), hotspot_sentences, hotspot_overlap, context_sentences,
                                 relevance_threshold);
    },
    required_text("query", &QueryAwareChunker::query),
    size("hotspot_sentences", 2, &QueryAwareChunker::hotspot_sentences),
    size("hotspot_overlap", 1, &QueryAwareChunker::hotspot_overlap),
    size("context_sentences", 5, &QueryAwareChunker::context_sentences),
    real("relevance_threshold", 0.1, &QueryAwareChunker::relevance_threshold));

// The decision maker is always the heuristic one built here.
const Heuristic& maker_of(const AgenticChunker& c) { return static_cast<const Heuristic&>(*c.decision_maker()); }

// maker_of's static_cast depends on this constructor being the only place the decision maker is
// set, and it always sets a Heuristic.
constexpr auto kAgenticChunker = chunker_class(
    "AgenticChunker",
    [](std::uint64_t min_chars, std::uint64_t max_chars) {
        // Heuristic takes max_chars before min_chars, the reverse of the Python parameter order.
        // Swapping these arguments would silently exchange the two limits.
        return AgenticChunker().with_decision_maker(std::make_shared<const Heuristic>(max_chars, min_chars));
    },
    size("min_chars", Heuristic::kDefaultMinChars, [](const AgenticChunker& c) { return maker_of(c).min_chars; }),
    size("max_chars", Heuristic::kDefaultMaxChars, [](const AgenticChunker& c) { return maker_of(c).max_chars; }));

// This class adds two methods of its own: chunk_hierarchical, whose pairs become a list of dicts
// through pairs_to_py, and chunk_tree, whose tree becomes nested dicts through tree_to_py.
constexpr auto kHierarchicalChunker = chunker_class(
    "HierarchicalChunker",
    std::array{kOneArgument<"chunk_hierarchical", OnChunker<HierarchicalChunker>, TextArg,
                            &HierarchicalChunker::chunk_hierarchical, pairs_to_py>,
               kOneArgument<"chunk_tree", OnChunker<HierarchicalChunker>, TextArg, &HierarchicalChunker::chunk_tree,
                            tree_to_py>},
    [](std::uint64_t parent_size, std::uint64_t parent_overlap, std::uint64_t child_size, std::uint64_t child_overlap,
       bool include_parents) -> Result<HierarchicalChunker> {
        // with_sizes can fail. The explicit Result<HierarchicalChunker> return type lets the
        // failed result be passed back unchanged, and make_object turns it into ValueError.
        auto chunker = HierarchicalChunker::with_sizes(parent_size, parent_overlap, child_size, child_overlap);
        if (!chunker) return chunker;
        // with_include_parents is called on an rvalue, so the chunker that was just built is moved
        // into the result instead of being copied.
        return std::move(*chunker).with_include_parents(include_parents);
    },
    size("parent_size", 2000, &HierarchicalChunker::parent_size),
    size("parent_overlap", 200, &HierarchicalChunker::parent_overlap),
    size("child_size", 400, &HierarchicalChunker::child_size),
    size("child_overlap", 50, &HierarchicalChunker::child_overlap),
    flag("include_parents", HierarchicalChunker::kDefaultIncludeParents, &HierarchicalChunker::include_parents));

constexpr auto kMarkdownChunker = chunker_class(
    "MarkdownChunker", construct<MarkdownChunker>,
    size("chunk_size", MarkdownChunker::kDefaultChunkSize, &MarkdownChunker::chunk_size),
    size("overlap", MarkdownChunker::kDefaultOverlap, &MarkdownChunker::overlap));

// The language row turns the name into a CodeLanguage with code_language_from_name, and __reduce__
// writes it back out with language_name. The default is Rust.
constexpr auto kCodeChunker = chunker_class(
    "CodeChunker", construct<CodeChunker>,
    choice<code_language_from_name, language_name>("language", CodeLanguage::Rust, &CodeChunker::language),
    size("chunk_size", CodeChunker::kDefaultChunkSize, &CodeChunker::chunk_size),
    size("overlap", CodeChunker::kDefaultOverlap, &CodeChunker::overlap));

// JsonChunker has a single setting, so its constructor receives only max_size.
constexpr auto kJsonChunker = chunker_class(
    "JsonChunker", construct<JsonChunker>,
    size("max_size", JsonChunker::kDefaultMaxSize, &JsonChunker::max_size));

constexpr auto kHtmlChunker = chunker_class(
    "HtmlChunker", construct<HtmlChunker>,
    size("chunk_size", HtmlChunker::kDefaultChunkSize, &HtmlChunker::chunk_size),
    size("overlap", HtmlChunker::kDefaultOverlap, &HtmlChunker::overlap));

constexpr auto kCharacterChunker = chunker_class(
    "CharacterChunker", construct<CharacterChunker>,
    size("chunk_size", 1000, &CharacterChunker::chunk_size),
    size("overlap", 200, &CharacterChunker::overlap));

constexpr auto kWordChunker = chunker_class(
    "WordChunker", construct<WordChunker>,
    size("chunk_size", 200, &WordChunker::chunk_size),
    size("overlap", 20, &WordChunker::overlap));

// ChunkerType takes its declaration by reference as a template argument. The k*Chunker constants
// are namespace-scope constexpr objects, so they have the static storage that this requires.
template <const auto& D>
constexpr ClassEntry entry() {
    // Each entry pairs the Python name with a create function. That function makes the class on
    // its first call and returns the same class object afterwards.
    return {D.name, ChunkerType<D>::create};
}

}  // namespace

// The module registers the classes in this order. The entry count must match the 16 declared for
// kChunkerClasses in the header.
const std::array<ClassEntry, 16> kChunkerClasses{
    entry<kRecursiveChunker>(),    entry<kTokenChunker>(),        entry<kSentenceChunker>(),
    entry<kParagraphChunker>(),    entry<kSemanticChunker>(),     entry<kPropositionChunker>(),
    entry<kContextualChunker>(),   entry<kQueryAwareChunker>(),   entry<kAgenticChunker>(),
    entry<kHierarchicalChunker>(), entry<kMarkdownChunker>(),     entry<kCodeChunker>(),
    entry<kJsonChunker>(),         entry<kHtmlChunker>(),         entry<kCharacterChunker>(),
    entry<kWordChunker>(),
};

}  // namespace slivr::py
