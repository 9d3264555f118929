#pragma once
// Which card session of this process holds the token's login. The login of a token
// belongs to the whole process, so a second session's C_Login answers "already logged
// in" even with a wrong PIN; only the session that logged in may take that as success.
#include "LxXGPKICrypt/GPKISession.h"

namespace kora::gpki {

bool holdsLogin(const GPKISession* session);
// True when `holder` holds the login of the token `session` is open on: the one login a
// call that does not log in itself (flag 0x1000) may use.
bool holdsLoginFor(const GPKISession* holder, const GPKISession* session);
void recordLogin(const GPKISession* session);
void forgetLogin(const GPKISession* session);

} // namespace kora::gpki
