#pragma once
// A library context and a session on one SoftHSM test token, closed and let go after.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "MissingTool.h"
#include "LxP11/LxXP11.h"
#include "SoftHsmTokens.h"

namespace kora::test {

// Chooses the slot whose token has the label; false when no slot has it.
inline bool chooseTokenSlot(p11::LibraryContext& context, const char* label) {
    for (CK_ULONG i = 0; i < context.slotCount; ++i) {
        CK_TOKEN_INFO info{};
        if (LxXP11_SetCurrentSlot(&context, i) != 0 || LxXP11_GetTokenInfo(&context, &info) != 0)
            return false;
        if (std::strncmp(reinterpret_cast<const char*>(info.label), label, sizeof info.label) == 0)
            return true;
    }
    return false;
}

class OpenToken {
  public:
    OpenToken() = default;
    OpenToken(const OpenToken&) = delete;
    OpenToken& operator=(const OpenToken&) = delete;
    ~OpenToken() {
        if (session.module) (void)LxXP11_SessionClose(&session);
        LxXP11_Final(&context);
    }

    // Loads SoftHSM, chooses the token and opens a read-write session, logged in when asked.
    ::testing::AssertionResult open(const char* label = SoftHsmTokens::kToken, bool login = false) {
        if (const int code = LxXP11_MTInit(&context, SoftHsmTokens::kDriver); code != 0)
            return ::testing::AssertionFailure() << "LxXP11_MTInit " << code;
        if (!chooseTokenSlot(context, label)) return ::testing::AssertionFailure() << "no token " << label;
        if (const int code = LxXP11_SessionOpenEx(&context, &session, true); code != 0)
            return ::testing::AssertionFailure() << "LxXP11_SessionOpenEx " << code;
        if (login)
            if (const int code = LxXP11_Login(&session, SoftHsmTokens::kUserPin); code != 0)
                return ::testing::AssertionFailure() << "LxXP11_Login " << code;
        return ::testing::AssertionSuccess();
    }

    p11::LibraryContext context;
    p11::P11Session session;
};

// Tests against the SoftHSM tokens: skipped where SoftHSM is not installed.
class SoftHsmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(SoftHsmTokens::kDriver)) KV_SKIP_MISSING_TOOL("softhsm2 is not installed");
        tokens_ = SoftHsmTokens::get();
        ASSERT_NE(tokens_, nullptr) << "make-softhsm-tokens.sh failed";
    }
    const SoftHsmTokens* tokens_ = nullptr;
};

inline p11::P11Object objectRecord(p11::ObjectKind kind, const std::string& label, bool isPrivate = false) {
    p11::P11Object record;
    record.kind = kind;
    std::strncpy(record.label, label.c_str(), sizeof record.label - 1);
    record.isPrivate = isPrivate ? 1 : 0;
    return record;
}

} // namespace kora::test
