#include "service_operations.h"

namespace zerlin {

// Defined here so that the interface's vtable has one home.
ServiceOperations::~ServiceOperations() = default;

} // namespace zerlin
