#ifndef QUORVANE_ENVELOPE_INTERNAL_OPERATION_ELEMENT_H_
#define QUORVANE_ENVELOPE_INTERNAL_OPERATION_ELEMENT_H_

#include <libxml/tree.h>

namespace Quorvane {
namespace internal {

// The operation: the first element child of the first Body of the root
// Envelope, or null when there is none (text, blanks and comments are no
// operation). Thread-safe for a document no other thread changes.
xmlNode* operationElement(xmlDoc* doc);

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_OPERATION_ELEMENT_H_
