#pragma once
// Whether an X server listens where a DISPLAY value points, asked of its
// socket alone: for a system without libX11, where no client library can
// open the display to find out.

#include <string>

namespace platform::posix {

// ":N", ":N.S" and "unix:N" name the local socket of display N, abstract
// (Linux's servers listen there) or else /tmp/.X11-unix/XN; "HOST:N" names
// TCP port 6000 + N of HOST. True when one of them accepts a connection. The
// server's own answer (whether it lets this user in) is not asked for.
bool x11_socket_reachable(const std::string& display);

}  // namespace platform::posix
