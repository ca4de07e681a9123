#include "tokenizer/models.hpp"

namespace slivr::tokenizer {
namespace {

struct ModelEncoding {
    std::string_view name;
    TokenEncoding encoding;
};

// Longer names first where one is the prefix of another ("gpt-4o" before "gpt-4"), since a
// name also matches its versions "<name>-<suffix>".
constexpr ModelEncoding kModels[] = {
    {"cl100k_base", TokenEncoding::cl100k_base},
    {"o200k_base", TokenEncoding::o200k_base},
    {"p50k_base", TokenEncoding::p50k_base},
    {"r50k_base", TokenEncoding::r50k_base},
    {"gpt-4o", TokenEncoding::o200k_base},
    {"chatgpt-4o-latest", TokenEncoding::o200k_base},
    {"gpt-4.1", TokenEncoding::o200k_base},
    {"gpt-4.5", TokenEncoding::o200k_base},
    {"gpt-5", TokenEncoding::o200k_base},
    {"o1", TokenEncoding::o200k_base},
    {"o3", TokenEncoding::o200k_base},
    {"o4-mini", TokenEncoding::o200k_base},
    {"gpt-4", TokenEncoding::cl100k_base},
    {"gpt-3.5-turbo", TokenEncoding::cl100k_base},
    {"gpt-35-turbo", TokenEncoding::cl100k_base},
    {"text-embedding-3-small", TokenEncoding::cl100k_base},
    {"text-embedding-3-large", TokenEncoding::cl100k_base},
    {"text-embedding-ada-002", TokenEncoding::cl100k_base},
    {"text-davinci-003", TokenEncoding::p50k_base},
    {"text-davinci-002", TokenEncoding::p50k_base},
    {"code-davinci-002", TokenEncoding::p50k_base},
    {"code-cushman-001", TokenEncoding::p50k_base},
    {"text-davinci-001", TokenEncoding::r50k_base},
    {"davinci", TokenEncoding::r50k_base},
    {"curie", TokenEncoding::r50k_base},
    {"babbage", TokenEncoding::r50k_base},
    {"ada", TokenEncoding::r50k_base},
    {"gpt2", TokenEncoding::r50k_base},
};

// `name` is `model` or a version of it: `model` followed by "-" and anything.
bool names_model(std::string_view name, std::string_view model) {
    return name.starts_with(model) && (name.size() == model.size() || name[model.size()] == '-');
}

}  // namespace

std::optional<TokenEncoding> encoding_for_model(std::string_view name) {
    // A fine-tune names its base model between "ft:" and the next ':'.
    if (name.starts_with("ft:")) {
        name.remove_prefix(3);
        name = name.substr(0, name.find(':'));
    }
    for (const ModelEncoding& entry : kModels) {
        if (names_model(name, entry.name)) return entry.encoding;
    }
    return std::nullopt;
}

std::string known_model_names() {
    std::string out;
    for (const ModelEncoding& entry : kModels) {
        if (!out.empty()) out += ", ";
        out += entry.name;
    }
    return out;
}

}  // namespace slivr::tokenizer
