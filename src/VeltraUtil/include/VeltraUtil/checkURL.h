#pragma once
// Origin and domain checks: a list of host patterns and a process-wide unlock state.

// Installs the semicolon-separated domain list and resets the unlock state to 0.
void setUnlockURL(const char* domainList);
// Sets the unlock state to 1 when the origin's host matches the list.
void unlock(const char* domain);
// The unlock state: 0 or 1.
int unlockState() noexcept;

namespace kora {
// True when the origin has the URL form the check accepts (scheme, host, optional port).
bool isOriginSyntax(const char* origin);

// True for an https origin, and for an http one only when its host is this machine's
// loop-back name or address (localhost, 127.0.0.1, ::1 written [::1]): a page served
// over plain http from elsewhere can be altered by anyone on its network path.
// Scheme and host are compared without regard to case.
bool isSecureOrigin(const char* origin);
} // namespace kora
