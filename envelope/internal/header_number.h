#ifndef QUORVANE_ENVELOPE_INTERNAL_HEADER_NUMBER_H_
#define QUORVANE_ENVELOPE_INTERNAL_HEADER_NUMBER_H_

#include <string>

namespace Quorvane {
namespace internal {

// Reads a number like atoi (leading white space, optional sign, digits up
// to the first other character; none gives 0) into 32 bits, wrapping
// instead of overflowing, so "-1" gives 4294967295.
unsigned int atoiU32(const std::string& text);

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_HEADER_NUMBER_H_
