// Small blocking socket peers on loopback and Unix sockets, for tests that
// talk to the code under test from the other end. Every call returns -1 (or
// false) on failure; the caller closes the descriptors it gets.
#pragma once

#include <cstdint>
#include <string>

namespace satest {

int UnixConnect(const std::string& sPath);
// Connects to 127.0.0.1:usPort.
int TcpConnect(uint16_t usPort);
// A listening socket on 127.0.0.1 with a port the kernel chose (*pusPort).
int TcpListen(uint16_t* pusPort);
// A loopback port with nothing listening (bound once, then released).
uint16_t FreeLoopbackPort();
// Writes every byte of sData, retrying short writes.
bool WriteAll(int iFd, const std::string& sData);
// True when the peer has closed (or the socket failed); never blocks.
bool PeerClosed(int iFd);

}  // namespace satest
