#pragma once

#include <QString>

namespace relay {

// The device behind port number n: COMn on Windows, /dev/ttyS<n-1> elsewhere.
// RELAY_COM<n> in the environment overrides it on any system, so USB adapters
// and virtual ports can be used. Port 0 and negative numbers have no device:
// the result is empty.
QString deviceForPort(int portNumber);

} // namespace relay
