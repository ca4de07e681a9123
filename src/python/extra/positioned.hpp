// Positioned(chunker): the chunks of any slivr chunker with "start_index" and "end_index", the span
// of the source each chunk comes from in str indexes (code points), as the chunker's own cutting
// code records it.
#pragma once

#include <memory>

#include "chunker/base.hpp"
#include "python/ref.hpp"

namespace slivr::py {

// A chunker object of `slivr` or `slivr.extra` and its native chunker, which the object owns: the
// reference keeps both alive. Made and dropped with the interpreter lock held.
struct HeldChunker {
    Ref object;
    const Chunker* native;
};

// The held chunker of `arg`, or nullopt with TypeError set when `arg` is no slivr chunker.
std::optional<std::shared_ptr<const HeldChunker>> hold_chunker(const char* name, PyObject* arg);

class PositionedChunker final : public Chunker {
public:
    explicit PositionedChunker(std::shared_ptr<const HeldChunker> inner) : inner_(std::move(inner)) {}
    ~PositionedChunker() override;

    Result<Documents> chunk(std::string_view text) const override;
    // The inner chunker's spans (byte offsets, like every chunker's).
    Result<Documents> chunk_with_spans(std::string_view text, std::vector<Span>& spans) const override;

    const std::shared_ptr<const HeldChunker>& inner() const { return inner_; }

private:
    std::shared_ptr<const HeldChunker> inner_;
};

}  // namespace slivr::py
