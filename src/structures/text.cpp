/*
 * Stores immutable text in reference-counted blocks: either a header followed by raw bytes, or a
 * header wrapping a moved-in std::string. The Text constructors make one block per text. TextArena
 * appends many texts into one growing block and hands out views that each retain it, so a block is
 * freed by whichever of the arena or its texts releases it last.
 */
#include "structures/text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace slivr {
namespace text_detail {
namespace {

// A block that holds a std::string taken over from its producer instead of bytes of its own.
struct OwnedBlock : Block {
    std::string text;
};

// The bytes start right after the header, in the same allocation that new_block makes.
char* bytes_of(Block* block) { return reinterpret_cast<char*>(block + 1); }

// One allocation holds the header and `capacity` bytes, and refs starts at 1 for the caller.
Block* new_block(std::size_t capacity) {
    void* memory = ::operator new(sizeof(Block) + capacity);
    auto* block = new (memory) Block;
    block->capacity = capacity;
    return block;
}

// Arena blocks double from the first one up to this size, which bounds what the last, partly
// filled block of a call can waste.
constexpr std::size_t kMaxGrowth = std::size_t{8} << 20;
constexpr std::size_t kMinBlock = 64;

}  // namespace

// fetch_sub returns the count before the decrement, so only the holder of the last reference frees
// the block. Capacity 0 marks an OwnedBlock, which is deleted through its own type so its string
// is destroyed; an arena block has its header destroyed by hand and its raw memory freed.
void release(Block* block) noexcept {
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (block->capacity == 0) {
        delete static_cast<OwnedBlock*>(block);
    } else {
        block->~Block();
        ::operator delete(static_cast<void*>(block));
    }
}

}  // namespace text_detail

// The data pointer is taken after the move, so it points into the block's string and not into the
// emptied argument. An empty string leaves the text without a block.
Text::Text(std::string&& text) {
    if (text.empty()) return;
    auto* block = new text_detail::OwnedBlock;
    block->text = std::move(text);
    block_ = block;
    data_ = block->text.data();
    size_ = block->text.size();
}

Text::Text(std::string_view text) {
    if (text.empty()) return;
    text_detail::Block* block = text_detail::new_block(text.size());
    std::memcpy(text_detail::bytes_of(block), text.data(), text.size());
    block->used = text.size();
    block_ = block;
    data_ = text_detail::bytes_of(block);
    size_ = text.size();
}

// Clamped to the block limits: 0 gives a first block of 64 bytes, and anything above 8 MiB gives 8
// MiB.
TextArena::TextArena(std::size_t expected) noexcept
    : next_size_(std::clamp(expected, text_detail::kMinBlock, text_detail::kMaxGrowth)) {}

// A new block replaces the current one only when the request no longer fits, and texts already
// committed keep the old block alive. For example, with next_size_ 64, reserve(10) makes a 64-byte
// block and sets next to 128. A later 200-byte request that does not fit makes a 200-byte block
// and sets next to 400.
char* TextArena::reserve(std::size_t size) {
    if (block_ == nullptr || block_->capacity - block_->used < size) {
        const std::size_t capacity = std::max({size, next_size_, text_detail::kMinBlock});
        text_detail::Block* fresh = text_detail::new_block(capacity);
        if (block_ != nullptr) text_detail::release(block_);
        block_ = fresh;
        next_size_ = std::min(2 * capacity, text_detail::kMaxGrowth);
    }
    return text_detail::bytes_of(block_) + block_->used;
}

// Must follow reserve, which sets block_. The text takes its own reference, so the arena's
// reference and the text's are released independently.
Text TextArena::commit(std::size_t size) noexcept {
    if (size == 0) return Text();
    const char* data = text_detail::bytes_of(block_) + block_->used;
    block_->used += size;
    text_detail::retain(block_);
    return Text(block_, data, size);
}

Text TextArena::copy(std::string_view text) {
    if (text.empty()) return Text();
    char* out = reserve(text.size());
    std::memcpy(out, text.data(), text.size());
    return commit(text.size());
}

// For example, parts a and bc with separator ", " give 2 + 1 + 2 = 5, and no parts give 0.
std::size_t joined_size(std::span<const std::string_view> parts, std::string_view separator) {
    if (parts.empty()) return 0;
    std::size_t total = separator.size() * (parts.size() - 1);
    for (std::string_view p : parts) total += p.size();
    return total;
}

void write_joined(std::span<const std::string_view> parts, std::string_view separator, char* out) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            std::memcpy(out, separator.data(), separator.size());
            out += separator.size();
        }
        std::memcpy(out, parts[i].data(), parts[i].size());
        out += parts[i].size();
    }
}

// A zero total, such as only empty parts joined by an empty separator, returns an empty text
// without reserving.
Text TextArena::join(std::span<const std::string_view> parts, std::string_view separator) {
    const std::size_t total = joined_size(parts, separator);
    if (total == 0) return Text();
    write_joined(parts, separator, reserve(total));
    return commit(total);
}

}  // namespace slivr
