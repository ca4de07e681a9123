// Native-only interfaces of the core: error messages, metadata maps, the window rule, the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "chunker/base.hpp"
#include "chunker/window.hpp"
#include "error/error.hpp"
#include "parallel/pool.hpp"
#include "structures/document.hpp"

using namespace slivr;

TEST(SlivrError, MessagesFollowTheirTemplates) {
    // The largest 64-bit value is printed in full. An empty tokenizer detail still keeps the ": "
    // after the prefix.
    const std::vector<std::pair<SlivrError, std::string>> cases = {
        {SlivrError::empty_input(), "Empty input text provided"},
        {SlivrError::invalid_chunk_size(0), "Invalid chunk size: 0 (must be > 0)"},
        {SlivrError::invalid_chunk_overlap(100, 150),
         "Invalid chunk overlap: 150 (must be strictly less than chunk_size 100)"},
        {SlivrError::tokenizer(""), "Tokenizer error: "},
        {SlivrError::document_parse("bad xref"), "Document parse error: bad xref"},
        {SlivrError::io("gone"), "IO error: gone"},
        {SlivrError::generic("child_size must be smaller than parent_size"),
         "Generic error: child_size must be smaller than parent_size"},
        {SlivrError::invalid_chunk_size(18446744073709551615ULL),
         "Invalid chunk size: 18446744073709551615 (must be > 0)"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
}

TEST(Metadata, LastWriteWinsAndComparisonIgnoresOrder) {
    // Setting "k" a second time replaces its value, so the map holds two keys with the later
    // value.
    Metadata a;
    a.set("k", Json(1u));
    a.set("other", Json("x"));
    a.set("k", Json(2u));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(*a.find("k"), Json(2u));
    Metadata b;
    b.set("other", Json("x"));
    b.set("k", Json(2u));
    // Equality ignores insertion order: a and b set the same keys in different orders and compare
    // equal.
    EXPECT_EQ(a, b);
    b.set("k", Json(3u));
    EXPECT_FALSE(a == b);
}

TEST(Metadata, NestedObjectsIterateInKeyOrderAndKeepTheLastDuplicate) {
    std::vector<JsonMember> members;
    members.push_back({Json("b"), Json(1)});
    members.push_back({Json("a"), Json(2)});
    members.push_back({Json("c"), Json(3)});
    members.push_back({Json("a"), Json(4)});
    // The object sorts its members by key and keeps the last value of a duplicate, so "a" reads 4
    // and iteration spells "abc".
    const Json object = Json::object(std::move(members));
    std::string keys;
    for (const JsonMember& m : object.members()) keys += m.key.str();
    EXPECT_EQ(keys, "abc");
    EXPECT_EQ(*object.find("a"), Json(4));
    EXPECT_EQ(object.find("d"), nullptr);
}

// Copying shares the array's storage. push_back on a while b still shares it gives a its own copy,
// so b keeps 2 items, and the shared first item still compares equal.
TEST(JsonValue, CopiesShareStorageAndPushBackCopiesOnlyWhenShared) {
    Json a = Json::array({Json("a string longer than the inline size"), Json(1)});
    const Json b = a;
    EXPECT_NE(a.shared_identity(), nullptr);
    EXPECT_EQ(a.shared_identity(), b.shared_identity());
    a.push_back(Json(2));
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(a.items()[0], b.items()[0]);
}

TEST(JsonValue, NumbersTakeTheUnsignedFormUnlessNegativeAndNonFiniteFloatsAreNull) {
    // A plain non-negative int is stored as unsigned. Only a negative value takes the signed kind.
    EXPECT_EQ(Json(5).kind(), Json::Kind::unsigned_int);
    EXPECT_EQ(Json(std::int64_t{-5}).kind(), Json::Kind::signed_int);
    // NaN and infinity become null, while finite doubles keep their value.
    EXPECT_TRUE(Json(std::nan("")).is_null());
    EXPECT_TRUE(Json(HUGE_VAL).is_null());
    EXPECT_EQ(Json(0.5).as_double(), 0.5);
}

TEST(JsonValue, ConcatSharesThePrefixAndReadsAsOneString) {
    const Json prefix(std::string(1000, 'k'));
    // concat yields a 1,003-byte string that is not flat. It still compares equal to the flat
    // string with the same bytes.
    const Json path = Json::concat(prefix, "[7]");
    EXPECT_EQ(path.string_size(), 1003u);
    EXPECT_EQ(path.str(), std::string(1000, 'k') + "[7]");
    EXPECT_FALSE(path.is_flat());
    EXPECT_EQ(path, Json(std::string(1000, 'k') + "[7]"));
    EXPECT_EQ(Json::concat(Json("$"), ".a").str(), "$.a");
}

TEST(JsonValue, DeepNestingFreesWithoutRecursion) {
    // Deep enough that a recursive destructor would overflow the stack.
    Json value = Json::array();
    // Each pass wraps the previous value in a new array, building a chain one million levels deep.
    for (int i = 0; i < 1'000'000; ++i) value = Json::array({std::move(value)});
    // Assigning an empty Json releases the whole chain. The test passes if that finishes without
    // crashing.
    value = Json();
    SUCCEED();
}

TEST(Metadata, MergeMissingKeepsOwnValuesAndCopiesTheRest) {
    Metadata chunk;
    chunk.set("length", Json(4u));
    Metadata source;
    source.set("length", Json(-1));
    source.set("file", Json("a.txt"));
    source.set("tags", Json::array({"x", "y"}));
    // merge_missing keeps the chunk's own "length" of 4 over the source's -1 and copies "file" and
    // "tags", giving three keys.
    chunk.merge_missing(source);
    EXPECT_EQ(chunk.size(), 3u);
    EXPECT_EQ(*chunk.find("length"), Json(4u));
    EXPECT_EQ(*chunk.find("tags"), Json::array({"x", "y"}));
}

std::vector<std::pair<std::size_t, std::size_t>> windows(std::size_t n, std::uint64_t size, std::uint64_t overlap) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Collects every (start, end) window in order.
    for_each_window(n, size, overlap, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
    return out;
}

TEST(Window, FollowsTheStepAndStopsAtTheEnd) {
    using W = std::vector<std::pair<std::size_t, std::size_t>>;
    // The step is size minus overlap. Size 4 with overlap 1 steps by 3, giving 0–4, 3–7 and 6–10,
    // and it stops once a window reaches the end. With overlap 0 the last window is clipped to
    // 8–10. A text shorter than the size gives one window, an empty text gives none, and a maximal
    // size with overlap one less gives a single window, not an endless run.
    EXPECT_EQ(windows(10, 4, 1), (W{{0, 4}, {3, 7}, {6, 10}}));
    EXPECT_EQ(windows(10, 4, 0), (W{{0, 4}, {4, 8}, {8, 10}}));
    EXPECT_EQ(windows(3, 10, 2), (W{{0, 3}}));
    EXPECT_EQ(windows(0, 4, 1), W{});
    EXPECT_EQ(windows(5, UINT64_MAX, UINT64_MAX - 1), (W{{0, 5}}));
}

class FailingChunker final : public Chunker {
public:
    Result<Documents> chunk(std::string_view text) const override {
        // Texts starting with "fail" fail with their own text as the message, so the failing index
        // can be identified.
        if (text.starts_with("fail")) return fail(SlivrError::generic(std::string(text)));
        Documents out;
        out.emplace_back(std::string(text));
        return out;
    }
};

TEST(Batch, ParallelFailureReturnsTheOnlyErrorAndNoResults) {
    FailingChunker chunker;
    std::vector<std::string_view> texts(1000, "fine");
    texts[637] = "fail 637";
    // One failure among 1,000 texts fails the whole call, and only that error is returned.
    auto result = chunker.par_chunk_texts(texts);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Generic error: fail 637");
    texts[637] = "ok";
    auto good = chunker.par_chunk_texts(texts);
    ASSERT_TRUE(good);
    // Results keep input order, so index 637 holds "ok".
    EXPECT_EQ((*good)[637][0].content, "ok");
}

TEST(Pool, VisitsEveryIndexOnceAndStopsEarly) {
    std::vector<std::atomic<int>> seen(10000);
    parallel::for_each_index(seen.size(), [&](std::size_t i) {
        // Each index must be visited exactly once, so every counter must end at 1.
        seen[i].fetch_add(1);
        return true;
    });
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);

    std::atomic<std::size_t> visited{0};
    parallel::for_each_index(1'000'000, [&](std::size_t i) {
        visited.fetch_add(1);
        // Returning false at index 10 stops the loop early. Workers may already hold later
        // indices, so the test bounds the count only from above.
        return i != 10;
    });
    EXPECT_LT(visited.load(), 1'000'000u);
    EXPECT_GE(parallel::worker_count(), 1u);
}

TEST(Pool, KeepGoingIsAskedOnlyOnTheCallerAndCancelsTheCall) {
    const auto caller = std::this_thread::get_id();
    std::atomic<std::size_t> visited{0};
    std::atomic<bool> asked_elsewhere{false};
    std::size_t asks = 0;
    const auto completion = parallel::for_each_index(
        100'000,
        [&](std::size_t) {
            // Each item takes 200 µs, so the whole call lasts long enough for the caller to be
            // asked several times.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            visited.fetch_add(1);
            return true;
        },
        [&] {
            if (std::this_thread::get_id() != caller) asked_elsewhere = true;
            // keep_going answers true twice, then false, which cancels the call after exactly
            // three asks. All of them must come on the caller's thread.
            return ++asks < 3;
        });
    EXPECT_EQ(completion, parallel::Completion::Cancelled);
    EXPECT_EQ(asks, 3u);
    EXPECT_FALSE(asked_elsewhere.load());
    EXPECT_LT(visited.load(), 100'000u);

    // The pool serves the next call in full.
    std::atomic<std::size_t> after{0};
    // The comma operator returns true after each increment, and keep_going always answers true, so
    // all 1,000 items finish.
    EXPECT_EQ(parallel::for_each_index(1000, [&](std::size_t) { return after.fetch_add(1), true; }, [] { return true; }),
              parallel::Completion::Finished);
    EXPECT_EQ(after.load(), 1000u);
}

class SlowChunker final : public Chunker {
public:
    Result<Documents> chunk(std::string_view text) const override {
        // Each text takes 1 ms, so stopping early shows as time saved and as a missing result
        // list.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Documents out;
        out.emplace_back(std::string(text));
        return out;
    }
};

TEST(Batch, AnInterruptedCallDropsEveryResult) {
    const SlowChunker chunker;
    // Two seconds of work per worker at most; the first question, after a few milliseconds, stops it.
    const std::vector<std::string_view> texts(2000 * parallel::worker_count(), "some text");
    // keep_going answers false at its first ask, so the call ends with Interrupted and returns no
    // partial lists.
    const auto lists = chunker.par_chunk_texts(texts, [] { return false; });
    ASSERT_FALSE(lists);
    EXPECT_EQ(lists.error().kind(), SlivrError::Kind::Interrupted);

    std::vector<Document> docs;
    for (int i = 0; i < 5; ++i) docs.emplace_back("document " + std::to_string(i));
    std::vector<const Document*> ptrs;
    for (const Document& d : docs) ptrs.push_back(&d);
    std::size_t asks = 0;
    // keep_going is asked before each document: true, true, then false. Two documents are chunked,
    // and the third ask interrupts the call.
    const auto chunks = chunker.chunk_documents(ptrs, [&] { return ++asks <= 2; });
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().kind(), SlivrError::Kind::Interrupted);
    EXPECT_EQ(asks, 3u);  // asked before each document, so two were chunked before the stop

    // After an interrupted call, a fresh call on the first 50 texts completes with one list per
    // text.
    const auto good = chunker.par_chunk_texts(std::span(texts).first(50), [] { return true; });
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), 50u);
}
