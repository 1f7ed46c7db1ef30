#ifndef QUORVANE_ENVELOPE_ELEMENT_BOUNDS_H_
#define QUORVANE_ENVELOPE_ELEMENT_BOUNDS_H_

#include <cstddef>
#include <string>

namespace Quorvane {

// The cheap pass every envelope from outside (a client's request, a
// service's or another server's answer) goes through before it is parsed.
// libxml2 checks each attribute and each namespace declaration of an
// element against the earlier ones, so a single element with many of them
// costs time quadratic in their number (100,000 attributes in under 1 MB
// took 27 s a parse). Bounding both per element keeps every parse of an
// envelope of the size limit linear.
//
// The pass looks only at the markup it must (start tags, and comments,
// CDATA sections, processing instructions and declarations so that their
// content is passed over); it checks no well-formedness, which the parse
// that follows does. Stateless and thread-safe.

// At most this many attributes on one element, namespace declarations not
// counted.
constexpr std::size_t kMaxElementAttributes = 256;
// At most this many namespace declarations ("xmlns", "xmlns:p") on one
// element.
constexpr std::size_t kMaxElementNamespaces = 64;

// Whether no element of text has more than kMaxElementAttributes attributes
// or kMaxElementNamespaces namespace declarations. One pass over the bytes;
// allocates nothing.
bool withinElementBounds(const std::string& text);

}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_ELEMENT_BOUNDS_H_
