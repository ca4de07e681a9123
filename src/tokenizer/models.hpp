// Which published encoding a model counts its tokens with, by model name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tokenizer/bpe.hpp"

namespace slivr::tokenizer {

// The encoding of `name`: an encoding's own name ("cl100k_base"), a model name
// ("text-embedding-3-small", "gpt-4o-mini"), a dated or suffixed version of one
// ("gpt-4o-2024-08-06"), or a fine-tune of one ("ft:gpt-4o-mini:org::id").
std::optional<TokenEncoding> encoding_for_model(std::string_view name);

// Every name the table knows, comma-separated, for error messages.
std::string known_model_names();

}  // namespace slivr::tokenizer
