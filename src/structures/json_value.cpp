/*
 * Implements the reference-counted storage behind `Json`: a string piece that may extend a shared
 * prefix, an array block and a sorted object block, each placed in one allocation right after a
 * common header. A value holds one reference to its block; `release` drops it and, when the count
 * reaches zero, frees the block and drops the references its children held, using a local list
 * instead of recursion. Strings use inline bytes, a literal pointer or a block chain built by
 * `concat`. Containers are built from vectors and then only read, except `push_back`, which copies
 * a shared array before writing.
 */
#include "structures/json_value.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace slivr {
namespace json_detail {

// Stored in `Block::kind` so that `release` knows which layout to cast a block to; it is separate
// from `Json::Kind`.
enum BlockKind : std::uint8_t { kString, kArray, kObject };

// The tail bytes follow the header in the same allocation; `size` counts the whole chain, so a
// prefix of 100 bytes with a tail of 5 gives 105 and `string_size` reads one field.
struct StringBlock : Block {
    std::size_t size = 0;  // prefix and tail
    StringBlock* prefix = nullptr;
    std::size_t tail_size = 0;
    char* tail() { return reinterpret_cast<char*>(this + 1); }
};

// `size` counts constructed items and `capacity` the slots allocated after the header.
struct ArrayBlock : Block {
    std::size_t size = 0;
    std::size_t capacity = 0;
    Json* items() { return reinterpret_cast<Json*>(this + 1); }
};

// Members are kept sorted by key with no duplicates, which lets `find` search them and
// `operator==` compare them pairwise.
struct ObjectBlock : Block {
    std::size_t size = 0;
    JsonMember* members() { return reinterpret_cast<JsonMember*>(this + 1); }
};

// These checks guarantee that `this + 1`, where the items begin, is aligned for them.
static_assert(sizeof(ArrayBlock) % alignof(Json) == 0);
static_assert(sizeof(ObjectBlock) % alignof(JsonMember) == 0);

namespace {

// The new block takes over a reference to `prefix` that the caller already holds; its own count
// starts at 1 from the `Block` defaults.
StringBlock* new_string_block(StringBlock* prefix, std::string_view tail) {
    void* memory = ::operator new(sizeof(StringBlock) + tail.size());
    auto* block = new (memory) StringBlock;
    block->kind = kString;
    block->prefix = prefix;
    block->tail_size = tail.size();
    block->size = tail.size() + (prefix != nullptr ? prefix->size : 0);
    if (!tail.empty()) std::memcpy(block->tail(), tail.data(), tail.size());
    return block;
}

// The item slots are left unconstructed with `size` 0; the caller placement-constructs them and
// raises `size` itself.
ArrayBlock* new_array_block(std::size_t capacity) {
    void* memory = ::operator new(sizeof(ArrayBlock) + capacity * sizeof(Json));
    auto* block = new (memory) ArrayBlock;
    block->kind = kArray;
    block->capacity = capacity;
    return block;
}

// `size` only sets the room allocated; the block's `size` stays 0 until the caller constructs each
// member.
ObjectBlock* new_object_block(std::size_t size) {
    void* memory = ::operator new(sizeof(ObjectBlock) + size * sizeof(JsonMember));
    auto* block = new (memory) ObjectBlock;
    block->kind = kObject;
    return block;
}

// `fetch_sub` returns the count before the decrement, so 1 means this was the last reference.
// Acquire-release ordering makes other holders' writes visible before the block is freed. Null is
// accepted because empty containers hold no block.
void push_if_dead(Block* block, Block*& dead) noexcept {
    if (block == nullptr) return;
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block->next_dead = dead;
    dead = block;
}

}  // namespace

// Dropping the last reference frees the block and then every descendant whose count also falls to
// zero.
void release(Block* block) noexcept {
    Block* dead = nullptr;
    push_if_dead(block, dead);
    // Children are released into the same list instead of recursively, so a value nested a
    // million levels deep frees in constant stack space.
    while (dead != nullptr) {
        Block* current = dead;
        dead = current->next_dead;
        switch (current->kind) {
        case kString:
            push_if_dead(static_cast<StringBlock*>(current)->prefix, dead);
            break;
        case kArray: {
            auto* array = static_cast<ArrayBlock*>(current);
            // `block_of` is null for numbers and inline or literal strings, so these items are
            // skipped.
            for (std::size_t i = 0; i < array->size; ++i) push_if_dead(block_of(array->items()[i]), dead);
            break;
        }
        case kObject: {
            auto* object = static_cast<ObjectBlock*>(current);
            for (std::size_t i = 0; i < object->size; ++i) {
                push_if_dead(block_of(object->members()[i].key), dead);
                push_if_dead(block_of(object->members()[i].value), dead);
            }
            break;
        }
        default:
            break;
        }
        // The items' own destructors are not run: their references were taken over above.
        ::operator delete(static_cast<void*>(current));
    }
}

}  // namespace json_detail

namespace json_detail {
// Defined here because `Json::block` is private; the class names this function as a friend.
Block* block_of(const Json& value) noexcept { return value.block(); }
}  // namespace json_detail

using json_detail::ArrayBlock;
using json_detail::ObjectBlock;
using json_detail::StringBlock;

// Takes over the caller's reference to `block` without retaining it; a null block stands for an
// empty container.
Json Json::adopt(Kind kind, json_detail::Block* block) noexcept {
    Json out;
    out.bits_.large.kind = kind;
    out.bits_.large.storage = Storage::shared;
    out.bits_.large.size = 0;
    out.bits_.large.pointer = block;
    return out;
}

// JSON has no form for NaN or infinity, so these become null.
Json::Json(double value) noexcept {
    if (!std::isfinite(value)) {
        bits_.kind = Kind::null;
        return;
    }
    bits_.kind = Kind::floating;
    bits_.number.floating = value;
}

Json::Json(std::string_view text) {
    // Up to 13 bytes fit inline and need no allocation; 14 or more go into a fresh block with no
    // prefix.
    if (text.size() <= kSmallCapacity) {
        bits_.small.kind = Kind::string;
        bits_.small.storage = Storage::small;
        bits_.small.size = static_cast<std::uint8_t>(text.size());
        if (!text.empty()) std::memcpy(bits_.small.chars, text.data(), text.size());
        return;
    }
    bits_.large.kind = Kind::string;
    bits_.large.storage = Storage::shared;
    bits_.large.size = 0;
    bits_.large.pointer = json_detail::new_string_block(nullptr, text);
}

Json Json::concat(const Json& prefix, std::string_view tail) {
    // Below this size a prefix is cheaper to copy than to share.
    constexpr std::size_t kShareFrom = 64;
    // `small.storage` and `large.storage` share the same byte, so this test also holds for inline
    // strings. A shared prefix of 40 bytes is copied; one of 100 bytes becomes the prefix of a new
    // block holding only the tail.
    const bool shared = prefix.bits_.large.storage == Storage::shared;
    if (!shared || prefix.string_size() < kShareFrom) {
        std::string joined;
        joined.reserve(prefix.string_size() + tail.size());
        prefix.append_string(joined);
        joined.append(tail);
        return Json(std::string_view(joined));
    }
    // The new block needs its own reference to the prefix; if allocating it throws, that extra
    // reference is dropped again.
    auto* block = static_cast<StringBlock*>(const_cast<void*>(prefix.bits_.large.pointer));
    json_detail::retain(block);
    try {
        return adopt(Kind::string, json_detail::new_string_block(block, tail));
    } catch (...) {
        json_detail::release(block);
        throw;
    }
}

namespace {
const StringBlock* string_block(const void* pointer) { return static_cast<const StringBlock*>(pointer); }
}  // namespace

std::size_t Json::string_size() const noexcept {
    switch (bits_.large.storage) {
    case Storage::small:
        return bits_.small.size;
    case Storage::literal:
        return bits_.large.size;
    case Storage::shared:
        break;
    }
    return string_block(bits_.large.pointer)->size;
}

// Inline and literal strings are always one piece; a block is one piece only when it has no
// prefix.
bool Json::is_flat() const noexcept {
    return bits_.large.storage != Storage::shared || string_block(bits_.large.pointer)->prefix == nullptr;
}

std::string_view Json::flat_view() const noexcept {
    switch (bits_.large.storage) {
    case Storage::small:
        return {bits_.small.chars, bits_.small.size};
    case Storage::literal:
        return {static_cast<const char*>(bits_.large.pointer), bits_.large.size};
    case Storage::shared:
        break;
    }
    auto* block = const_cast<StringBlock*>(string_block(bits_.large.pointer));
    return {block->tail(), block->tail_size};
}

void Json::append_string(std::string& out) const {
    if (is_flat()) {
        out.append(flat_view());
        return;
    }
    // Each piece of the chain ends where its prefix's bytes end, so the pieces are written from
    // the back without remembering the chain.
    const std::size_t base = out.size();
    const StringBlock* block = string_block(bits_.large.pointer);
    out.resize(base + block->size);
    // With a piece of 3 bytes (size 3) and a newer piece of 2 bytes (size 5), the newer one is
    // written at offset 3 and the older at 0.
    for (; block != nullptr; block = block->prefix) {
        auto* b = const_cast<StringBlock*>(block);
        std::memcpy(out.data() + base + block->size - block->tail_size, b->tail(), block->tail_size);
    }
}

std::string Json::str() const {
    std::string out;
    append_string(out);
    return out;
}

// The length test comes first, so each slice taken below lies within `text`.
bool Json::string_equals(std::string_view text) const noexcept {
    if (text.size() != string_size()) return false;
    if (is_flat()) return flat_view() == text;
    for (const StringBlock* block = string_block(bits_.large.pointer); block != nullptr; block = block->prefix) {
        auto* b = const_cast<StringBlock*>(block);
        if (text.substr(block->size - block->tail_size, block->tail_size) != std::string_view(b->tail(), block->tail_size))
            return false;
    }
    return true;
}

// An empty array holds no block; `size` and `items` treat the null pointer as zero items.
Json Json::array() { return adopt(Kind::array, nullptr); }

Json Json::array(std::vector<Json>&& items) {
    if (items.empty()) return array();
    ArrayBlock* block = json_detail::new_array_block(items.size());
    // Capacity equals the item count exactly, so the first `push_back` reallocates.
    for (Json& item : items) new (block->items() + block->size++) Json(std::move(item));
    return adopt(Kind::array, block);
}

Json Json::object() { return adopt(Kind::object, nullptr); }

Json Json::object(std::vector<JsonMember>&& members) {
    if (members.empty()) return object();
    auto key_less = [](const JsonMember& a, const JsonMember& b) { return a.key.flat_view() < b.key.flat_view(); };
    // Stable, so that among equal keys the last one given is the last one kept below.
    std::stable_sort(members.begin(), members.end(), key_less);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Keys are compared through `flat_view`, so they are expected to be one-piece strings.
        // With keys b, a, b′ the sort gives a, b, b′; the first b is followed by an equal key and
        // dropped, keeping a and b′.
        const bool superseded = i + 1 < members.size() && members[i + 1].key.flat_view() == members[i].key.flat_view();
        if (!superseded) members[kept++] = std::move(members[i]);
    }
    // Exactly `kept` slots are allocated; the surplus entries left in `members` die with the
    // vector.
    ObjectBlock* block = json_detail::new_object_block(kept);
    for (std::size_t i = 0; i < kept; ++i) new (block->members() + block->size++) JsonMember(std::move(members[i]));
    return adopt(Kind::object, block);
}

std::size_t Json::size() const noexcept {
    if ((kind() != Kind::array && kind() != Kind::object) || bits_.large.pointer == nullptr) return 0;
    if (kind() == Kind::array) return static_cast<const ArrayBlock*>(bits_.large.pointer)->size;
    if (kind() == Kind::object) return static_cast<const ObjectBlock*>(bits_.large.pointer)->size;
    return 0;
}

std::span<const Json> Json::items() const noexcept {
    if (kind() != Kind::array || bits_.large.pointer == nullptr) return {};
    auto* block = static_cast<ArrayBlock*>(const_cast<void*>(bits_.large.pointer));
    return {block->items(), block->size};
}

std::span<const JsonMember> Json::members() const noexcept {
    if (kind() != Kind::object || bits_.large.pointer == nullptr) return {};
    auto* block = static_cast<ObjectBlock*>(const_cast<void*>(bits_.large.pointer));
    return {block->members(), block->size};
}

// The binary search relies on the ascending key order that `object` sets up.
const Json* Json::find(std::string_view key) const noexcept {
    const auto members = this->members();
    const auto it = std::lower_bound(members.begin(), members.end(), key,
                                     [](const JsonMember& m, std::string_view k) { return m.key.flat_view() < k; });
    if (it == members.end() || it->key.flat_view() != key) return nullptr;
    return &it->value;
}

// Writes in place only when this value is the sole holder and there is room; otherwise a block of
// twice the size, at least 4, replaces it (4 full items grow to 8). Items are moved out of a
// sole-held block and copied, each copy taking a reference, from a shared one.
void Json::push_back(Json item) {
    auto* block = static_cast<ArrayBlock*>(const_cast<void*>(bits_.large.pointer));
    const bool unique = block != nullptr && block->refs.load(std::memory_order_acquire) == 1;
    if (!unique || block->size == block->capacity) {
        const std::size_t size = block != nullptr ? block->size : 0;
        ArrayBlock* grown = json_detail::new_array_block(std::max<std::size_t>(4, 2 * size));
        for (std::size_t i = 0; i < size; ++i) {
            if (unique) {
                new (grown->items() + i) Json(std::move(block->items()[i]));
            } else {
                new (grown->items() + i) Json(block->items()[i]);
            }
        }
        grown->size = size;
        // The moved-from items are null, so releasing the old block frees only the block.
        *this = adopt(Kind::array, grown);
        block = grown;
    }
    new (block->items() + block->size) Json(std::move(item));
    ++block->size;
}

// Kinds must match, so the floating 5.0 differs from the unsigned 5. Objects hold sorted, unique
// keys, so a pairwise comparison ignores insertion order; a chained string `b` is flattened first
// because `string_equals` takes a single view.
bool operator==(const Json& a, const Json& b) noexcept {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Json::Kind::null:
        return true;
    case Json::Kind::boolean:
        return a.as_bool() == b.as_bool();
    case Json::Kind::unsigned_int:
        return a.as_unsigned() == b.as_unsigned();
    case Json::Kind::signed_int:
        return a.as_signed() == b.as_signed();
    case Json::Kind::floating:
        return a.as_double() == b.as_double();
    case Json::Kind::string:
        return b.is_flat() ? a.string_equals(b.flat_view()) : a.string_equals(b.str());
    case Json::Kind::array:
        return std::ranges::equal(a.items(), b.items());
    case Json::Kind::object:
        return std::ranges::equal(a.members(), b.members(), [](const JsonMember& x, const JsonMember& y) {
            return x.key == y.key && x.value == y.value;
        });
    }
    return false;
}

}  // namespace slivr
