// The JSON value of metadata: null, boolean, the three number forms, string, array, and object with
// keys in ascending byte order.
//
// Values are immutable once shared. Strings and containers live in reference-counted blocks, so a
// copy costs one atomic increment: a value that every chunk of a call carries (a heading path, a
// query, the source document's metadata) is stored once however many chunks hold it. Short strings
// live inside the value itself, string literals are referenced where they are, and a string may be
// a shared prefix plus a tail of its own (JSON paths that differ only in their last step).
// Destroying a value never allocates and never recurses, however deeply it nests, so it is safe in
// destructors that run while an allocation failure unwinds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slivr {

class Json;

namespace json_detail {

// The header every shared block starts with.
struct Block {
    std::atomic<std::size_t> refs{1};
    Block* next_dead = nullptr;  // links blocks being freed, so freeing needs no stack
    std::uint8_t kind = 0;
};

struct StringBlock;
struct ArrayBlock;
struct ObjectBlock;

void release(Block* block) noexcept;
// The block `value` holds a reference to, or null.
Block* block_of(const Json& value) noexcept;

inline void retain(Block* block) noexcept { block->refs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace json_detail

struct JsonMember;

class Json {
public:
    enum class Kind : std::uint8_t { null, boolean, unsigned_int, signed_int, floating, string, array, object };

    Json() noexcept : bits_{} { bits_.kind = Kind::null; }
    Json(std::nullptr_t) noexcept : Json() {}
    Json(bool value) noexcept {
        bits_.kind = Kind::boolean;
        bits_.number.boolean = value;
    }
    // Every non-negative integer takes the unsigned form.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Json(T value) noexcept {
        if constexpr (std::is_signed_v<T>) {
            if (value < 0) {
                bits_.kind = Kind::signed_int;
                bits_.number.signed_int = static_cast<std::int64_t>(value);
                return;
            }
        }
        bits_.kind = Kind::unsigned_int;
        bits_.number.unsigned_int = static_cast<std::uint64_t>(value);
    }
    // A count, size or index, as metadata holds them: always the unsigned form.
    static Json count(std::size_t n) noexcept { return Json(static_cast<std::uint64_t>(n)); }
    // A non-finite float becomes null.
    Json(double value) noexcept;
    Json(std::string_view text);
    Json(const std::string& text) : Json(std::string_view(text)) {}
    Json(const char* text) : Json(std::string_view(text)) {}
    // A string literal: referenced where it is, never copied.
    template <std::size_t N>
    static Json literal(const char (&text)[N]) noexcept {
        return literal_view(std::string_view(text, N - 1));
    }
    // A string whose bytes live as long as the program, referenced where they are.
    static Json literal_view(std::string_view text) noexcept { return Json(LiteralTag{}, text); }
    // The string `prefix` (a string value) followed by `tail`. A long prefix is shared, not
    // copied, so paths that extend a common prefix cost only their own tails.
    static Json concat(const Json& prefix, std::string_view tail);

    static Json array();
    static Json array(std::vector<Json>&& items);
    static Json array(std::initializer_list<Json> items) { return array(std::vector<Json>(items)); }
    static Json object();
    // An object of the given members; a key given twice keeps its last value.
    static Json object(std::vector<JsonMember>&& members);

    Json(const Json& other) noexcept : bits_(other.bits_) {
        if (auto* b = other.block()) json_detail::retain(b);
    }
    Json(Json&& other) noexcept : bits_(other.bits_) { other.bits_.kind = Kind::null; }
    Json& operator=(const Json& other) noexcept {
        Json copy(other);
        swap(copy);
        return *this;
    }
    Json& operator=(Json&& other) noexcept {
        Json moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Json() {
        // Numbers, booleans and null (the kinds ordered before string) own nothing.
        if (bits_.kind >= Kind::string) {
            if (auto* b = block()) json_detail::release(b);
        }
    }
    void swap(Json& other) noexcept { std::swap(bits_, other.bits_); }

    Kind kind() const noexcept { return bits_.kind; }
    bool is_null() const noexcept { return kind() == Kind::null; }
    bool is_string() const noexcept { return kind() == Kind::string; }
    bool is_array() const noexcept { return kind() == Kind::array; }
    bool is_object() const noexcept { return kind() == Kind::object; }

    bool as_bool() const noexcept { return bits_.number.boolean; }
    std::uint64_t as_unsigned() const noexcept { return bits_.number.unsigned_int; }
    std::int64_t as_signed() const noexcept { return bits_.number.signed_int; }
    double as_double() const noexcept { return bits_.number.floating; }

    // Strings. A string made by `concat` is a chain of shared pieces: `is_flat` tells whether it
    // is held in one piece, which `flat_view` requires; `str` and `append_string` work on any.
    std::size_t string_size() const noexcept;
    bool is_flat() const noexcept;
    std::string_view flat_view() const noexcept;
    std::string str() const;
    void append_string(std::string& out) const;
    bool string_equals(std::string_view text) const noexcept;
    // A string literal referenced in place (see `literal`).
    bool is_literal() const noexcept { return kind() == Kind::string && bits_.large.storage == Storage::literal; }
    // The storage this value shares with other values, or null when it shares none: two values
    // with the same identity are equal.
    const void* shared_identity() const noexcept {
        json_detail::Block* b = block();
        return b != nullptr && b->refs.load(std::memory_order_relaxed) > 1 ? b : nullptr;
    }

    // Containers. `push_back` copies the items first when they are shared.
    std::size_t size() const noexcept;
    std::span<const Json> items() const noexcept;
    std::span<const JsonMember> members() const noexcept;
    const Json* find(std::string_view key) const noexcept;
    void push_back(Json item);

    friend bool operator==(const Json& a, const Json& b) noexcept;

private:
    struct LiteralTag {};
    Json(LiteralTag, std::string_view text) noexcept {
        bits_.large.kind = Kind::string;
        bits_.large.storage = Storage::literal;
        bits_.large.size = static_cast<std::uint32_t>(text.size());
        bits_.large.pointer = text.data();
    }

    enum class Storage : std::uint8_t { small, literal, shared };
    static constexpr std::size_t kSmallCapacity = 13;

    struct Small {
        Kind kind;
        Storage storage;
        std::uint8_t size;
        char chars[kSmallCapacity];
    };
    struct Large {
        Kind kind;
        Storage storage;
        std::uint32_t size;  // literals only
        const void* pointer;
    };
    struct Number {
        Kind kind;
        union {
            bool boolean;
            std::uint64_t unsigned_int;
            std::int64_t signed_int;
            double floating;
        };
    };
    union Bits {
        Kind kind;
        Small small;
        Large large;
        Number number;
    };

    json_detail::Block* block() const noexcept {
        const Kind k = bits_.kind;
        if (k == Kind::array || k == Kind::object) return static_cast<json_detail::Block*>(const_cast<void*>(bits_.large.pointer));
        if (k == Kind::string && bits_.large.storage == Storage::shared)
            return static_cast<json_detail::Block*>(const_cast<void*>(bits_.large.pointer));
        return nullptr;
    }
    static Json adopt(Kind kind, json_detail::Block* block) noexcept;
    void make_unique_items(std::size_t extra);

    Bits bits_;

    friend json_detail::Block* json_detail::block_of(const Json&) noexcept;
};

static_assert(sizeof(Json) == 16);

struct JsonMember {
    Json key;  // a string
    Json value;
};

}  // namespace slivr
