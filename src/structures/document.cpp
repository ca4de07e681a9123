/*
 * Metadata keys are single 64-bit words that either pack a literal's address and length or point
 * to a reference-counted heap block with the shared bit set. Metadata is a flat key-value array
 * held inline or on the heap, whose entries move by copying bytes. Documents holds each Document
 * in its own box, with header room reserved just before it.
 */
#include "structures/document.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

namespace slivr {
namespace {

// Keys and values hold no pointers into themselves, so an entry moves by copying its bytes; the
// source is then forgotten, not destroyed. This keeps moving a document (which results do several
// times on their way to Python) a plain copy of a few words.
void relocate(Metadata::Entry* from, std::size_t n, Metadata::Entry* to) noexcept {
    // Skipping n == 0 means an empty map never passes its pointers to memcpy.
    if (n != 0) std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(Metadata::Entry));
}

}  // namespace

namespace {

// The shared form of a key that is not a literal.
struct KeyBlock {
    // A new block starts with one reference, owned by the key that allocated it; the key's bytes
    // follow the struct in the same allocation.
    std::atomic<std::uint32_t> refs{1};
    std::uint32_t size = 0;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
};

// Clearing the shared bit yields the block's address.
KeyBlock* key_block(std::uint64_t bits, std::uint64_t shared) noexcept {
    return reinterpret_cast<KeyBlock*>(static_cast<std::uintptr_t>(bits & ~shared));
}

}  // namespace

// Even an empty key gets a block of size 0. The 32-bit size field is why longer keys are refused.
MetadataKey::MetadataKey(std::string_view key) : bits_(kEmpty) {
    if (key.size() > UINT32_MAX) throw std::length_error("metadata key too long");
    void* memory = ::operator new(sizeof(KeyBlock) + key.size());
    auto* block = new (memory) KeyBlock;
    block->size = static_cast<std::uint32_t>(key.size());
    if (!key.empty()) std::memcpy(block->bytes(), key.data(), key.size());
    bits_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) | kShared;
}

// A literal key is packed in place only when it is short enough and its address fits the mask; it
// points at the caller's storage, so that storage must outlive the key. Any other string is copied
// into a shared block.
MetadataKey MetadataKey::from_literal(std::string_view key) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.data()));
    if (key.size() > kMaxLiteralLength || (address & ~kAddressMask) != 0) return MetadataKey(key);
    return MetadataKey(address | (static_cast<std::uint64_t>(key.size()) << kLengthShift));
}

// A packed length of 0 returns an empty view without using the address bits.
std::string_view MetadataKey::view() const noexcept {
    if ((bits_ & kShared) != 0) {
        KeyBlock* block = key_block(bits_, kShared);
        return {block->bytes(), block->size};
    }
    const auto size = static_cast<std::size_t>(bits_ >> kLengthShift);
    if (size == 0) return {};
    return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits_ & kAddressMask)), size};
}

// Only the increment is relaxed; release uses acq_rel so that the last owner sees every earlier
// write before it frees the block.
void MetadataKey::retain() const noexcept {
    if ((bits_ & kShared) != 0) key_block(bits_, kShared)->refs.fetch_add(1, std::memory_order_relaxed);
}

void MetadataKey::release() noexcept {
    if ((bits_ & kShared) == 0) return;
    KeyBlock* block = key_block(bits_, kShared);
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~KeyBlock();
        ::operator delete(static_cast<void*>(block));
    }
}

// size_ grows one entry at a time, so it counts only entries already constructed.
Metadata::Metadata(const Metadata& other) {
    reserve(other.size_);
    for (const Entry& e : other) new (entries() + size_++) Entry(e);
}

// A heap map hands over its buffer; an inline map has its entries relocated. Either way other ends
// with size 0, so its destructor releases nothing that moved.
Metadata::Metadata(Metadata&& other) noexcept {
    if (other.heap_ != nullptr) {
        heap_ = std::exchange(other.heap_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
        return;
    }
    relocate(other.entries(), other.size_, entries());
    size_ = std::exchange(other.size_, 0);
}

// Copying first means a failed copy leaves this map as it was.
Metadata& Metadata::operator=(const Metadata& other) {
    if (this != &other) {
        Metadata copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The move constructor is noexcept, so nothing can fail between the destruction and the rebuild.
Metadata& Metadata::operator=(Metadata&& other) noexcept {
    if (this != &other) {
        this->~Metadata();
        new (this) Metadata(std::move(other));
    }
    return *this;
}

// Freeing the heap buffer returns the map to its inline storage.
void Metadata::clear() noexcept {
    Entry* e = entries();
    for (std::size_t i = 0; i < size_; ++i) e[i].~Entry();
    size_ = 0;
    if (heap_ != nullptr) {
        ::operator delete(static_cast<void*>(heap_));
        heap_ = nullptr;
        capacity_ = 0;
    }
}

// Grows to exactly n; the old buffer is freed without destroying entries, since they were
// relocated. capacity_ is 32 bits, hence the limit.
void Metadata::grow(std::size_t n) {
    if (n > UINT32_MAX) throw std::length_error("metadata map too large");
    auto* fresh = static_cast<Entry*>(::operator new(n * sizeof(Entry)));
    relocate(entries(), size_, fresh);
    if (heap_ != nullptr) ::operator delete(static_cast<void*>(heap_));
    heap_ = fresh;
    capacity_ = static_cast<std::uint32_t>(n);
}

void Metadata::reserve(std::size_t n) {
    if (n > capacity()) grow(n);
}

// A linear scan: an existing key keeps its stored key object and only its value is replaced; a new
// key is appended.
void Metadata::set(MetadataKey key, Json value) {
    Entry* e = entries();
    for (std::size_t i = 0; i < size_; ++i) {
        if (e[i].first.view() == key.view()) {
            e[i].second = std::move(value);
            return;
        }
    }
    insert_new(std::move(key), std::move(value));
}

// The pointer is into the entries and is invalidated when the map grows or is cleared.
const Json* Metadata::find(std::string_view key) const noexcept {
    for (const Entry& e : *this) {
        if (e.first.view() == key) return &e.second;
    }
    return nullptr;
}

// For example, with own keys {a, b} and source keys {b, c}, only c is appended and the existing
// value of b is kept.
void Metadata::merge_missing(const Metadata& source) {
    // Source keys are distinct, so only this map's own entries need checking: the entries added
    // here can never collide with a later source key.
    const std::size_t own = size_;
    reserve(own + source.size());
    for (const Entry& s : source) {
        const Entry* first = entries();
        const bool present =
            std::any_of(first, first + own, [&](const Entry& e) { return e.first.view() == s.first.view(); });
        if (!present) {
            new (entries() + size_) Entry(s);
            ++size_;
        }
    }
}

// Compares regardless of order; equal sizes plus every key of a found in b with an equal value
// suffices only because keys are distinct.
bool operator==(const Metadata& a, const Metadata& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const Metadata::Entry& e) {
        const Json* other = b.find(e.first.view());
        return other != nullptr && *other == e.second;
    });
}

namespace document_detail {
namespace {

struct Box {
    alignas(std::max_align_t) unsigned char header[kDocumentHeaderRoom];
    Document doc;
};
// delete_boxed steps back exactly kDocumentHeaderRoom bytes from the document, so the document
// must start at that offset.
static_assert(offsetof(Box, doc) == kDocumentHeaderRoom);

}  // namespace

Document* new_boxed(Document&& doc) {
    void* memory = ::operator new(sizeof(Box));
    // The header bytes are left uninitialised.
    return new (static_cast<unsigned char*>(memory) + kDocumentHeaderRoom) Document(std::move(doc));
}

// Destroys the document, then frees the allocation from the start of its box.
void delete_boxed(Document* doc) noexcept {
    if (doc == nullptr) return;
    doc->~Document();
    ::operator delete(reinterpret_cast<unsigned char*>(doc) - kDocumentHeaderRoom);
}

}  // namespace document_detail

Documents::Documents(std::initializer_list<Document> docs) {
    reserve(docs.size());
    for (const Document& d : docs) push_back(d);
}

Documents::Documents(const Documents& other) {
    reserve(other.size());
    for (const Document& d : other) push_back(d);
}

Documents& Documents::operator=(const Documents& other) {
    if (this != &other) {
        Documents copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// This object's own boxes are freed first; other is emptied so that it no longer lists the moved
// pointers.
Documents& Documents::operator=(Documents&& other) noexcept {
    if (this != &other) {
        clear();
        items_ = std::move(other.items_);
        other.items_.clear();
    }
    return *this;
}

void Documents::clear() noexcept {
    for (Document* d : items_) document_detail::delete_boxed(d);
    items_.clear();
}

// Capacity doubles, with a minimum of 4: 0, 4, 8, 16.
void Documents::push_back(Document&& doc) {
    // Room first, so that nothing can fail once the document has its box.
    if (items_.size() == items_.capacity()) items_.reserve(std::max<std::size_t>(2 * items_.capacity(), 4));
    items_.push_back(document_detail::new_boxed(std::move(doc)));
}

// Ownership of other's boxes passes to this object, and other is emptied so that no box is deleted
// twice. If the insert throws, other still owns them.
void Documents::append(Documents&& other) {
    if (empty()) {
        *this = std::move(other);
        return;
    }
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    other.items_.clear();
}

}  // namespace slivr
