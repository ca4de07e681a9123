// The document record: a UTF-8 text and its metadata map of JSON values.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structures/json_value.hpp"
#include "structures/text.hpp"

namespace slivr {

// A metadata key, one word wide. Keys written by the chunkers are string literals, referenced in
// place (the address and the length share the word); other keys are copied into a shared,
// reference-counted string.
class MetadataKey {
public:
    template <std::size_t N>
    MetadataKey(const char (&literal)[N]) : MetadataKey(from_literal(std::string_view(literal, N - 1))) {}
    MetadataKey(std::string_view key);
    MetadataKey(const std::string& key) : MetadataKey(std::string_view(key)) {}
    // A key whose bytes live as long as the program (a literal held in a table), used in place.
    static MetadataKey from_literal(std::string_view key);

    MetadataKey(const MetadataKey& other) noexcept : bits_(other.bits_) { retain(); }
    MetadataKey(MetadataKey&& other) noexcept : bits_(std::exchange(other.bits_, kEmpty)) {}
    MetadataKey& operator=(MetadataKey other) noexcept {
        std::swap(bits_, other.bits_);
        return *this;
    }
    ~MetadataKey() { release(); }

    std::string_view view() const noexcept;
    operator std::string_view() const noexcept { return view(); }
    bool is_literal() const noexcept { return (bits_ & kShared) == 0; }

private:
    // Literal: the address in the low 48 bits, the length above it. Shared: the address of a
    // block (count, length, bytes) with the top bit set.
    static constexpr std::uint64_t kShared = std::uint64_t{1} << 63;
    static constexpr unsigned kLengthShift = 48;
    static constexpr std::uint64_t kMaxLiteralLength = (std::uint64_t{1} << 15) - 1;
    static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kLengthShift) - 1;
    static constexpr std::uint64_t kEmpty = 0;  // the literal "" at address 0

    explicit MetadataKey(std::uint64_t bits) noexcept : bits_(bits) {}
    void retain() const noexcept;
    void release() noexcept;

    std::uint64_t bits_;
};
static_assert(sizeof(MetadataKey) == 8);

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
    static constexpr std::size_t kInline = 5;

    Entry* entries() noexcept { return heap_ != nullptr ? heap_ : reinterpret_cast<Entry*>(inline_); }
    const Entry* entries() const noexcept {
        return heap_ != nullptr ? heap_ : reinterpret_cast<const Entry*>(inline_);
    }
    std::size_t capacity() const noexcept { return heap_ != nullptr ? capacity_ : kInline; }
    void clear() noexcept;
    void grow(std::size_t n);

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;  // of heap_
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

// Room left in front of every document a `Documents` list makes, for the header of the object a
// binding layer turns it into: handing a result over then moves no document and allocates nothing.
inline constexpr std::size_t kDocumentHeaderRoom = 16;

namespace document_detail {

// One document in an allocation of its own, `kDocumentHeaderRoom` bytes after the start.
Document* new_boxed(Document&& doc);
// Destroys a document made by `new_boxed` and frees its allocation.
void delete_boxed(Document* doc) noexcept;

template <typename Value>
class BoxedIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Document;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    BoxedIterator() noexcept = default;
    explicit BoxedIterator(Document* const* at) noexcept : at_(at) {}
    reference operator*() const noexcept { return **at_; }
    pointer operator->() const noexcept { return *at_; }
    reference operator[](difference_type n) const noexcept { return *at_[n]; }
    BoxedIterator& operator++() noexcept { ++at_; return *this; }
    BoxedIterator operator++(int) noexcept { return BoxedIterator(at_++); }
    BoxedIterator& operator--() noexcept { --at_; return *this; }
    BoxedIterator operator--(int) noexcept { return BoxedIterator(at_--); }
    BoxedIterator& operator+=(difference_type n) noexcept { at_ += n; return *this; }
    BoxedIterator& operator-=(difference_type n) noexcept { at_ -= n; return *this; }
    friend BoxedIterator operator+(BoxedIterator it, difference_type n) noexcept { return it += n; }
    friend BoxedIterator operator+(difference_type n, BoxedIterator it) noexcept { return it += n; }
    friend BoxedIterator operator-(BoxedIterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(BoxedIterator a, BoxedIterator b) noexcept { return a.at_ - b.at_; }
    friend auto operator<=>(BoxedIterator a, BoxedIterator b) noexcept = default;

private:
    Document* const* at_ = nullptr;
};

}  // namespace document_detail

// An ordered list of documents, each in an allocation of its own (see kDocumentHeaderRoom): a
// result of a million chunks is never held twice, once natively and once as Python objects,
// while it is handed over. Used like a vector of documents.
class Documents {
public:
    using value_type = Document;
    using iterator = document_detail::BoxedIterator<Document>;
    using const_iterator = document_detail::BoxedIterator<const Document>;

    Documents() noexcept = default;
    Documents(std::initializer_list<Document> docs);
    Documents(const Documents& other);
    Documents(Documents&& other) noexcept : items_(std::move(other.items_)) {}
    Documents& operator=(const Documents& other);
    Documents& operator=(Documents&& other) noexcept;
    ~Documents() { clear(); }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    void reserve(std::size_t n) { items_.reserve(n); }
    void clear() noexcept;

    Document& operator[](std::size_t i) noexcept { return *items_[i]; }
    const Document& operator[](std::size_t i) const noexcept { return *items_[i]; }
    Document& front() noexcept { return *items_.front(); }
    const Document& front() const noexcept { return *items_.front(); }
    Document& back() noexcept { return *items_.back(); }
    const Document& back() const noexcept { return *items_.back(); }
    iterator begin() noexcept { return iterator(items_.data()); }
    iterator end() noexcept { return iterator(items_.data() + items_.size()); }
    const_iterator begin() const noexcept { return const_iterator(items_.data()); }
    const_iterator end() const noexcept { return const_iterator(items_.data() + items_.size()); }

    void push_back(Document&& doc);
    void push_back(const Document& doc) { push_back(Document(doc)); }
    template <typename... Args>
    Document& emplace_back(Args&&... args) {
        push_back(Document(std::forward<Args>(args)...));
        return back();
    }
    // Moves every document of `other` to the end of this list (no document is copied).
    void append(Documents&& other);

    // Gives up the document at `i`, made by `new_boxed`, to the caller, who frees it with
    // `delete_boxed`; the list keeps a null in its place and must only be destroyed afterwards.
    Document* release(std::size_t i) noexcept { return std::exchange(items_[i], nullptr); }


private:
    std::vector<Document*> items_;
};

}  // namespace slivr
