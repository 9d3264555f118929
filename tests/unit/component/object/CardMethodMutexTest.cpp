// Every card method waits for the machine-wide card mutex before it touches the card: a
// method started while another holder keeps the lock does not answer until it is let go.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "KoraLxGPKICrypt/InterfaceMembers.h"
#include "TempFolder.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "component/CardMutex.h"
#include "platform/FileLock.h"

namespace {

using namespace std::chrono_literals;
using namespace kora::com;
using namespace kora::component;

TEST(CardMethodMutex, everyCardMethodWaitsForTheCardMutex) {
    kora::test::TempFolder folder;
    kora::test::ScopedEnv registry("KORAVELTRA_COM_REGISTRY", KV_TEST_PROGRAM_DIR "/com-classes.reg");
    kora::test::ScopedEnv drivers("KORAVELTRA_PKCS11_DIR", folder.path().string());
    kora::test::ScopedEnv locks("KORAVELTRA_LOCK_DIR", folder.path().string());
    CoInitialize(nullptr);
    ComPtr<IKoraLxGPKICrypt> crypt;
    ASSERT_EQ(
        CoCreateInstance(CLSID_KoraLxGPKICrypt, nullptr, CLSCTX_ALL, IID_IKoraLxGPKICrypt, crypt.putVoid()),
        S_OK);

    for (const char* name :
         {"GPKI_EnumCerts",       "GPKI_EnumCertsToString", "GPKI_SignInit",      "GPKI_SignDataInit",
          "GPKI_SignInitLogin",   "GPKI_SignFinal",         "GPKI_SignDataFinal", "GPKI_SignData",
          "GPKI_SignDataUpdate",  "GPKI_PureSign",          "GPKI_VerifyPIN",     "GPKI_ChangePIN",
          "GPKI_GetSerialNumber", "GPKI_GetSlotCount",      "GPKI_DetectCard",    "GPKI_Decrypt",
          "GPKI_DecryptEx",       "GPKI_Decrypt2File",      "GPKI_RSADecrypt",    "GPKI_GetAttributeCert"}) {
        const InterfaceMember* member = findMemberByName(std::string_view(name));
        ASSERT_NE(member, nullptr) << name;
        auto other = kora::platform::FileLock::acquire(cardMutexPath(kCardMutexName), 0ms);
        ASSERT_TRUE(other) << name;
        auto call = std::async(std::launch::async, [&] {
            CallArgs args; // null texts and zeros: each method fails fast once it has the mutex
            CallResult result;
            return member->call(*crypt, args, result);
        });
        EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout) << name << " did not wait";
        other->release();
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << name;
        EXPECT_EQ(call.get(), S_OK) << name;
    }
    crypt.reset();
    CoUninitialize();
}

} // namespace
