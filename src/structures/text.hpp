// Immutable UTF-8 text whose bytes live in a reference-counted block that many texts may share.
//
// A chunker writes the texts of all chunks of one call into a `TextArena`: one growing run of
// blocks instead of one allocation per chunk, released with the last chunk that views it. A text
// made from a std::string takes the string over without copying it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace slivr {

namespace text_detail {

struct Block {
    std::atomic<std::size_t> refs{1};
    std::size_t capacity = 0;  // bytes after the header; 0 when the block owns a std::string
    std::size_t used = 0;
};

void release(Block* block) noexcept;
inline void retain(Block* block) noexcept {
    if (block != nullptr) block->refs.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace text_detail

class Text {
public:
    Text() noexcept = default;
    // Takes the string over (no copy).
    Text(std::string&& text);
    explicit Text(const std::string& text) : Text(std::string_view(text)) {}
    // Copies the bytes into a block of their own.
    explicit Text(std::string_view text);
    explicit Text(const char* text) : Text(std::string_view(text)) {}

    Text(const Text& other) noexcept : block_(other.block_), data_(other.data_), size_(other.size_) {
        text_detail::retain(block_);
    }
    Text(Text&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), data_(std::exchange(other.data_, "")),
          size_(std::exchange(other.size_, 0)) {}
    Text& operator=(Text other) noexcept {
        std::swap(block_, other.block_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~Text() {
        if (block_ != nullptr) text_detail::release(block_);
    }

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
        return view().substr(pos, n);
    }
    char operator[](std::size_t i) const noexcept { return data_[i]; }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }

private:
    friend class TextArena;
    Text(text_detail::Block* block, const char* data, std::size_t size) noexcept
        : block_(block), data_(data), size_(size) {}

    text_detail::Block* block_ = nullptr;
    const char* data_ = "";
    std::size_t size_ = 0;
};

// The size of `parts` joined by `separator`, and the joined bytes written at `out` (which has room).
std::size_t joined_size(std::span<const std::string_view> parts, std::string_view separator);
void write_joined(std::span<const std::string_view> parts, std::string_view separator, char* out);

// Writes texts one after another into shared blocks. Not thread-safe: one arena per call and thread.
class TextArena {
public:
    // `expected`: about how many bytes the call will write; sizes the first block.
    explicit TextArena(std::size_t expected = 0) noexcept;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;
    ~TextArena() {
        if (block_ != nullptr) text_detail::release(block_);
    }

    // A copy of `text`.
    Text copy(std::string_view text);
    // `parts` joined by `separator`.
    Text join(std::span<const std::string_view> parts, std::string_view separator);

    // Space for `size` bytes that the caller fills before calling `commit` with how many it wrote
    // (at most `size`); nothing else may be written in between.
    char* reserve(std::size_t size);
    Text commit(std::size_t size) noexcept;

private:
    text_detail::Block* block_ = nullptr;
    std::size_t next_size_;
};

}  // namespace slivr
