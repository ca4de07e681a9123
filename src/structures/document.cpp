#include "structures/document.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace slivr {
namespace {

// Keys and values hold no pointers into themselves, so an entry moves by copying its bytes; the
// source is then forgotten, not destroyed. This keeps moving a document (which results do several
// times on their way to Python) a plain copy of a few words.
void relocate(Metadata::Entry* from, std::size_t n, Metadata::Entry* to) noexcept {
    if (n != 0) std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(Metadata::Entry));
}

}  // namespace

Metadata::Metadata(const Metadata& other) {
    reserve(other.size_);
    for (const Entry& e : other) new (entries() + size_++) Entry(e);
}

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

Metadata& Metadata::operator=(const Metadata& other) {
    if (this != &other) {
        Metadata copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Metadata& Metadata::operator=(Metadata&& other) noexcept {
    if (this != &other) {
        this->~Metadata();
        new (this) Metadata(std::move(other));
    }
    return *this;
}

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

void Metadata::grow(std::size_t n) {
    auto* fresh = static_cast<Entry*>(::operator new(n * sizeof(Entry)));
    relocate(entries(), size_, fresh);
    if (heap_ != nullptr) ::operator delete(static_cast<void*>(heap_));
    heap_ = fresh;
    capacity_ = n;
}

void Metadata::reserve(std::size_t n) {
    if (n > capacity()) grow(n);
}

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

const Json* Metadata::find(std::string_view key) const noexcept {
    for (const Entry& e : *this) {
        if (e.first.view() == key) return &e.second;
    }
    return nullptr;
}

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

bool operator==(const Metadata& a, const Metadata& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const Metadata::Entry& e) {
        const Json* other = b.find(e.first.view());
        return other != nullptr && *other == e.second;
    });
}

}  // namespace slivr
