#pragma once
// A tag's attributes, read as an HTML tokenizer reads them: where the tag
// ends, whether it closes itself, and the attributes a meta element's card
// reads.
#include <cstddef>
#include <string_view>

#include "app/link_previews/markup_names.h"

namespace tv::app::markup {

// Reads the attributes of the tag in `page` from `i` (past its name) up to
// its '>': the index after the '>', or npos where the page ends first. Sets
// `selfClosing` where "/>" ends it. Where `meta` is given, keeps in it the
// first property, name and content attribute.
std::size_t readAttributes(std::string_view page, std::size_t i, MetaSpans* meta, bool& selfClosing);

}  // namespace tv::app::markup
