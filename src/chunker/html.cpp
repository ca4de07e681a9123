/*
 * Block-level opening tags after a line feed, strongest first, then paragraph, line, blank and
 * character separators feed a chunker labelling chunks "format": "html".
 */
#include "chunker/html.hpp"

namespace slivr {

std::vector<std::string> html_separators() {
    return {"\n<article", "\n<section", "\n<main", "\n<div", "\n<h1", "\n<h2", "\n<h3", "\n<h4",
            "\n<table",   "\n<ul",      "\n<ol",   "\n<p",   "\n\n",  "\n",    " ",     ""};
}

HtmlChunker::HtmlChunker(std::uint64_t chunk_size_, std::uint64_t overlap_)
    : LabelledRecursiveChunker(html_separators(), chunk_size_, overlap_, "format", "html") {}

}  // namespace slivr
