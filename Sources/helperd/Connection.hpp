// One accepted connection, from the peer check to the close.
//
// Unless in development mode, a peer whose credentials cannot be read or
// who is not allowed (PeerPolicy) is logged as "rejected peer" and cut off
// without a reply. Then requests are read one by one:
//   hello  -> {"ok": true, "version": 11}; at most four per connection
//   exit   -> {"ok": true}, then the process ends with status 0 so that
//             systemd starts the installed (newer) executable
//   scan   -> see ScanRequest.hpp; the connection ends with it
//   other  -> {"err": "unknown cmd"}, then the connection ends
// A request that is no JSON object, has no string "cmd", or is a scan
// without a string "root" ends the connection without a reply. The
// descriptor is always closed on return.
#pragma once

#include "helperd/DaemonSettings.hpp"

namespace tw::helperd {

void serveConnection(int fd, const DaemonSettings& settings);

}  // namespace tw::helperd
