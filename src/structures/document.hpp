// The document record: a UTF-8 text and its metadata map of JSON values.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structures/json_value.hpp"
#include "structures/text.hpp"

namespace slivr {

// A metadata key. Keys written by the chunkers are string literals, referenced in place; others
// are copied.
class MetadataKey {
public:
    template <std::size_t N>
    MetadataKey(const char (&literal)[N]) noexcept : value_(Json::literal(literal)) {}
    MetadataKey(std::string_view key) : value_(key) {}
    MetadataKey(const std::string& key) : value_(std::string_view(key)) {}
    explicit MetadataKey(Json key) noexcept : value_(std::move(key)) {}
    // A key whose bytes live as long as the program (a literal held in a table), used in place.
    static MetadataKey from_literal(std::string_view key) noexcept { return MetadataKey(Json::literal_view(key)); }

    std::string_view view() const noexcept { return value_.flat_view(); }
    operator std::string_view() const noexcept { return view(); }
    const Json& value() const noexcept { return value_; }

private:
    Json value_;
};

// Metadata map from text keys to JSON values. Writing a present key replaces its value.
// The iteration order is unspecified: callers must not depend on it. Maps are small (a handful of
// keys per chunk), so entries live in one flat array, the first few inside the map itself: a
// chunk's own keys need no allocation.
class Metadata {
public:
    struct Entry {
        MetadataKey first;
        Json second;
    };
    using const_iterator = const Entry*;

    Metadata() noexcept = default;
    Metadata(const Metadata& other);
    Metadata(Metadata&& other) noexcept;
    Metadata& operator=(const Metadata& other);
    Metadata& operator=(Metadata&& other) noexcept;
    ~Metadata() { clear(); }

    // Inserts or replaces the value under `key`.
    void set(MetadataKey key, Json value);
    // Appends an entry whose key the caller knows to be absent (checked in debug builds).
    void insert_new(MetadataKey key, Json value) {
        assert(!contains(key.view()));
        if (size_ == capacity()) grow(std::max<std::size_t>(2 * capacity(), 4));
        new (entries() + size_) Entry{std::move(key), std::move(value)};
        ++size_;
    }
    // The value under `key`, or null when absent.
    const Json* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void reserve(std::size_t n);
    const_iterator begin() const noexcept { return entries(); }
    const_iterator end() const noexcept { return entries() + size_; }

    // Adds a copy of every entry of `source` whose key this map does not hold yet. Values are
    // shared, not copied deeply: they never change.
    void merge_missing(const Metadata& source);

    // Order-free comparison.
    friend bool operator==(const Metadata& a, const Metadata& b);

private:
    static constexpr std::size_t kInline = 6;

    Entry* entries() noexcept { return heap_ != nullptr ? heap_ : reinterpret_cast<Entry*>(inline_); }
    const Entry* entries() const noexcept {
        return heap_ != nullptr ? heap_ : reinterpret_cast<const Entry*>(inline_);
    }
    std::size_t capacity() const noexcept { return heap_ != nullptr ? capacity_ : kInline; }
    void clear() noexcept;
    void grow(std::size_t n);

    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // of heap_
    Entry* heap_ = nullptr;
    alignas(Entry) unsigned char inline_[kInline * sizeof(Entry)];
};

struct Document {
    Text content;
    Metadata metadata;

    Document() = default;
    explicit Document(Text content_, Metadata metadata_ = {}) noexcept
        : content(std::move(content_)), metadata(std::move(metadata_)) {}
    explicit Document(std::string content_, Metadata metadata_ = {})
        : content(std::move(content_)), metadata(std::move(metadata_)) {}

    void add_metadata(MetadataKey key, Json value) { metadata.set(std::move(key), std::move(value)); }
};

using Documents = std::vector<Document>;

}  // namespace slivr
