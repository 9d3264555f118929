#pragma once
// What an LxSCUtil holds of PC/SC: its context, the card handle and the protocol
// control information of the active protocol (none for another protocol).
#include "LxSCUtil/LxSCUtil.h"
#include "ScardCall.h"

namespace kora::scard {

struct LxSCUtil::Connection {
    // Declared in this order so that the card is disconnected before the context goes.
    Context context;
    CardHandle card;
    const SCARD_IO_REQUEST* sendPci = nullptr;
};

} // namespace kora::scard
