// isPortInUse: the loop-back port probe.
#include "VeltraUtil/Tool.h"
#include "platform/PortProbe.h"

bool isPortInUse(int port, bool ipv6) { return kora::platform::isLoopbackPortInUse(port, ipv6); }
