#pragma once
// Ports for one service start, and ports held by the test so the service finds them taken.
#include <array>
#include <vector>

#include "UniqueDescriptor.h"

namespace kora::test {

// Whether a TCP socket can be bound to the port on both 127.0.0.1 and ::1.
bool portFreeOnLoopback(int port);

// Three different ports between 20000 and 60000, each free on both loop-back addresses.
std::array<int, 3> chooseFreePorts();

// Listens on the port on 127.0.0.1 and on ::1 while it lives.
class HeldPort {
public:
    explicit HeldPort(int port);
    bool held() const { return ipv4_ && ipv6_; }

private:
    UniqueDescriptor ipv4_, ipv6_;
};

} // namespace kora::test
