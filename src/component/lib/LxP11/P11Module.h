#pragma once
// One loaded driver and its whole life: the library, its entry points, whether it is
// initialised, how many contexts use it, whether it stays initialised between calls and
// which of its slots are hardware readers. All of that changes here only, under the
// module's one mutex, which also serialises every call into the driver. C_GetFunctionList,
// C_Initialize, C_Finalize and C_GetSlotList are called by this class and nowhere else;
// the rest of the layer reaches the driver through calls().
//
// The registry (ModuleRegistry.cpp) makes one module per library file and keeps it to the
// end of the process; contexts hold it through acquireModule's reference.
//
// A driver runs in a child process of its own (DriverChild), started at the module's
// first use: calls() then gives the forwarding function list (ForwardedCalls.h), and a
// driver that hangs or crashes ends only its child. A driver loaded into this process
// (load) is kept for programs that choose it (setDriversInChildProcesses).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "ForwardedCalls.h"
#include "LxP11/LxXP11.h"
#include "platform/DynamicLibrary.h"

namespace kora::p11 {

class DriverChild;

// The optional vendor exports; their arguments are the driver's business. A driver in its
// child process has none here (they cannot cross the channel): each answers
// CKR_FUNCTION_NOT_SUPPORTED.
using VendorFunction = CK_RV (*)(...);

struct VendorExports {
    VendorFunction loginBegin = nullptr;
    VendorFunction loginNext = nullptr;
    VendorFunction loginEnd = nullptr;
    VendorFunction setUserInfo = nullptr;
};

class P11Module {
  public:
    // The driver's entry points while the module's mutex is held: every Cryptoki call of
    // the layer is made through one, and a call sequence (find-init, find, find-final;
    // sign-init, sign) keeps one for its whole length.
    class Calls {
      public:
        explicit Calls(P11Module& module)
            : lock_(module.mutex_), current_(module.child_.get()), functions_(&module.functions_) {}
        const CK_FUNCTION_LIST* operator->() const noexcept { return functions_; }

      private:
        std::unique_lock<std::mutex> lock_;
        CurrentChild current_;
        const CK_FUNCTION_LIST* functions_;
    };

    // Takes the library's function list (C_GetFunctionList, which must give C_Initialize
    // and C_Finalize) and its vendor exports; the driver is not initialised yet.
    // 0 or the mapped code of CKR_FUNCTION_NOT_SUPPORTED / CKR_FUNCTION_FAILED.
    [[nodiscard]] static int load(platform::DynamicLibrary library, const std::string& path,
                                  std::unique_ptr<P11Module>* out);

    // The driver file in a child process of its own, started here (the driver loads in
    // it; it is not initialised yet); the module is in `out` whatever the result. 0; 9110 the file does not
    // load; the mapped code of CKR_FUNCTION_NOT_SUPPORTED / CKR_FUNCTION_FAILED for a library without a
    // usable function list; the driver-failure code when the child does not start.
    [[nodiscard]] static int start(const std::string& path, std::unique_ptr<P11Module>* out);

    ~P11Module();
    P11Module(const P11Module&) = delete;
    P11Module& operator=(const P11Module&) = delete;

    [[nodiscard]] Calls calls() { return Calls(*this); }

    // A context starts using the driver: C_Initialize unless it is initialised (already
    // initialised counts as success). 0 or the mapped code; a failure adds no user.
    [[nodiscard]] int join() noexcept;
    // A context lets go: the last one finalises the driver unless it stays initialised.
    void leave() noexcept;

    // The slots with a token, in one listing where they fit. A driver that another user of
    // the process finalised is initialised again first. Decides from the slots whether the
    // driver stays initialised: only when every one is a hardware reader (the card checks
    // the PIN and the driver follows card changes). 0, the mapped code of a failed listing,
    // or 9056 when no slot has a token.
    [[nodiscard]] int tokenSlots(std::vector<CK_SLOT_ID>* slots) noexcept;

    // A driver that stays initialised is finalised and starts afresh: initialised again at
    // once while contexts use it (their sessions end), else at its next use.
    void renewIfKept() noexcept;

    // Ends the call the driver is busy with from any thread (the person's Cancel while the
    // reader's keypad waits): its child is ended, and the waiting call returns
    // CKR_FUNCTION_CANCELED. Sessions on the driver end as with any ended child. Nothing
    // happens to a driver in this process.
    void abortCurrentCall() noexcept;

    // Whether the token in the slot takes its PIN on the reader's own keypad
    // (CKF_PROTECTED_AUTHENTICATION_PATH); asked once per slot while the driver stays
    // initialised. `calls` is this module's, held by the caller.
    [[nodiscard]] bool keypadSlot(const Calls& calls, CK_SLOT_ID slot) noexcept;

    [[nodiscard]] bool inChildProcess() const noexcept { return child_ != nullptr; }
    // What ended the driver's last child, as "<call>: <what>" (empty when none ended).
    [[nodiscard]] std::string lastDriverFailure() const;
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] const VendorExports& vendor() const noexcept { return vendor_; }

  private:
    P11Module() = default;

    // With the mutex held.
    int initializeLocked();
    void finalizeLocked();
    bool allHardwareReadersLocked(const std::vector<CK_SLOT_ID>& slots);

    std::mutex mutex_;
    platform::DynamicLibrary library_;
    std::unique_ptr<DriverChild> child_;
    std::string path_;
    CK_FUNCTION_LIST functions_{};
    VendorExports vendor_;
    // Guarded by mutex_.
    int users_ = 0;
    bool initialized_ = false;
    bool keepInitialized_ = false;
    // The slots this initialisation showed as hardware readers, not asked again while it
    // lasts.
    std::vector<CK_SLOT_ID> hardwareSlots_;
    // The slots this initialisation showed with a keypad token, and without.
    std::vector<CK_SLOT_ID> keypadSlots_;
    std::vector<CK_SLOT_ID> plainSlots_;
};

// The module of the library file, loaded (or the one already loaded from the same file,
// under any name) and joined. The reference lets go (P11Module::leave) when its last copy
// goes; the library stays loaded. 0 or a mapped code; 9110 the file does not load.
[[nodiscard]] int acquireModule(const std::string& path, std::shared_ptr<P11Module>* module) noexcept;

// LxXP11_RenewKeptDrivers: renewIfKept on every module.
void renewKeptDrivers() noexcept;

} // namespace kora::p11
