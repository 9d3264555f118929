#pragma once
// The function list the layer calls for a driver that runs in its child process: each
// entry it uses sends its arguments over the driver's channel (DriverChild) and copies the
// answer back as the driver would have written it; every other entry answers
// CKR_FUNCTION_NOT_SUPPORTED. Entries find their driver through the thread's current
// child, which P11Module::Calls sets while it holds the module's mutex.
#include "LxP11/LxXP11.h"

namespace kora::p11 {

class DriverChild;

[[nodiscard]] const CK_FUNCTION_LIST& forwardedCalls() noexcept;

// Makes `child` the thread's current child while it lives (nullptr: none).
class CurrentChild {
  public:
    explicit CurrentChild(DriverChild* child) noexcept;
    ~CurrentChild();
    CurrentChild(const CurrentChild&) = delete;
    CurrentChild& operator=(const CurrentChild&) = delete;

  private:
    DriverChild* previous_;
};

} // namespace kora::p11
