/*
 * Tests the origin checks. setUnlockURL installs a semicolon-separated list of host patterns and
 * resets the unlock state to 0. unlock sets that state to 1 when a given origin matches a piece,
 * and unlockState reads it back. The state is shared by all tests, so each test installs its own
 * list first. isOriginSyntax and isSecureOrigin are checked on their own with tables of accepted
 * and refused origins.
 */
#include <string>

#include <gtest/gtest.h>

#include "VeltraUtil/checkURL.h"

namespace {

// One row of the table: the list to install, the origin passed to unlock, and the state expected
// afterwards, 1 for unlocked and 0 for not.
struct UnlockCase {
    const char* name;
    const char* domainList;
    const char* origin;
    int expectedState;
};

// Only an origin made of scheme, host and optional port is considered. The host must match a whole
// piece, without regard to case, once a lowercase http or https scheme and any port or trailing
// slash are removed. A leading dot demands a subdomain, a trailing dot leaves any suffix open, a
// star matches any run of characters, and every other character is literal. A piece with a stray
// bracket only leaves the state at 0.
const UnlockCase kUnlockCases[] = {
    {"leadingDotAllowsSubdomainWithPort", ".example.com", "https://shop.example.com:8443", 1},
    {"leadingDotNeedsADotBeforeTheDomain", ".example.com", "https://example.com", 0},
    {"trailingDotAllowsAnySuffix", "example.", "http://example.net", 1},
    {"trailingSlashOfOriginIsAccepted", ".example.com", "https://shop.example.com/", 1},
    {"exactHost", "localhost;127.0.0.1", "https://127.0.0.1:56469", 1},
    {"secondPieceMatches", "a.example.com;b.example.com", "https://b.example.com", 1},
    {"blanksAndEmptyPiecesAreDropped", "  a.example.com ;; b.example.com", "https://a.example.com", 1},
    {"patternSlashIsOptional", "example.org/", "https://example.org", 1},
    {"hostComparedWithoutCase", "example.org", "https://EXAMPLE.org", 1},
    {"foreignHost", "example.org", "https://evil.org", 0},
    {"suffixTrickRefused", "example.org", "https://example.org.evil.net", 0},
    {"prefixTrickRefused", "example.org", "https://evilexample.org", 0},
    {"dotIsLiteral", "example.org", "https://exampleXorg", 0},
    {"upperCaseSchemeIsNotRemoved", "shop.example.com", "HTTPS://SHOP.EXAMPLE.COM", 0},
    {"upperCaseSchemeMatchesAnyPrefixPiece", "*", "HTTPS://SHOP.EXAMPLE.COM", 1},
    {"nullOriginIsNotUrl", "*", "null", 0},
    {"fileOriginIsNotUrl", "*", "file://x", 0},
    {"pathIsNotAnOrigin", "*", "https://example.org/page", 0},
    {"emptyListUnlocksNothing", "", "https://example.org", 0},
    {"invalidPatternIsCaughtAndLeavesStateAlone", "exa(mple.org", "https://example.org", 0},
    {"wildcardsInsideAPiece", "*a*b*.example.org", "https://xaybz.example.org", 1},
    {"wildcardsStillNeedTheLiteralParts", "*a*b*.example.org", "https://xyz.example.org", 0},
    // Expression syntax in a piece refuses the whole list: "(a+)+" and its like would
    // otherwise backtrack without end over a long host.
    {"expressionSyntaxRefusesTheList", "example.org;(a+)+", "https://example.org", 0},
    {"backtrackingPatternEndsAtOnce", "(a+)+", "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0},
    {"manyWildcardsEndAtOnce", "*a*a*a*a*a*a*a*a*a*a*a*a*c", "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0},
};

class Unlock : public testing::TestWithParam<UnlockCase> {};

TEST_P(Unlock, setsStateOnlyForOriginsOfTheList) {
    const auto& c = GetParam();
    setUnlockURL(c.domainList);
    // Installing the list must clear any state left by an earlier test before unlock is tried.
    EXPECT_EQ(unlockState(), 0);
    unlock(c.origin);
    EXPECT_EQ(unlockState(), c.expectedState);
}

// Each row becomes its own test named after its name field, so every name must be a valid test
// name.
INSTANTIATE_TEST_SUITE_P(Cases, Unlock, testing::ValuesIn(kUnlockCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(UnlockState, staysSetUntilTheNextListIsInstalled) {
    setUnlockURL(".example.com");
    unlock("https://shop.example.com");
    ASSERT_EQ(unlockState(), 1);
    // A refused origin does not clear an earlier unlock; only installing a list does.
    unlock("https://evil.org");
    EXPECT_EQ(unlockState(), 1);
    setUnlockURL(".example.com");
    EXPECT_EQ(unlockState(), 0);
}

TEST(UnlockState, missingOriginChangesNothing) {
    setUnlockURL("*");
    // A null origin is ignored, even with a list that matches every host.
    unlock(nullptr);
    EXPECT_EQ(unlockState(), 0);
}

TEST(OriginSyntax, acceptsSchemeHostAndPortOnly) {
    EXPECT_TRUE(kora::isOriginSyntax("https://localhost:56469"));
    EXPECT_TRUE(kora::isOriginSyntax("http://192.168.0.1"));
    EXPECT_FALSE(kora::isOriginSyntax("https://exa mple.org"));
    EXPECT_FALSE(kora::isOriginSyntax("https://-bad.example"));
    EXPECT_FALSE(kora::isOriginSyntax("ftp://example.org"));
    EXPECT_FALSE(kora::isOriginSyntax(nullptr));
    // Far longer than any origin (the syntax matcher would recurse once per character).
    std::string longOrigin = "https://";
    // The host grows to 20000 labels, about 40000 characters; the syntax check refuses it, and
    // unlock refuses it too although "*" would match any host.
    for (int i = 0; i < 20000; ++i) longOrigin += "a.";
    EXPECT_FALSE(kora::isOriginSyntax((longOrigin + "b").c_str()));
    setUnlockURL("*");
    unlock((longOrigin + "b").c_str());
    EXPECT_EQ(unlockState(), 0);
}

TEST(SecureOrigin, httpsAnywhereButPlainHttpOnlyFromThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://operator.example", true},
        {"HTTPS://operator.example:8443", true},
        {"http://operator.example", false},
        {"http://localhost", true},
        {"http://LocalHost:8080", true},
        {"http://127.0.0.1:56469", true},
        {"http://[::1]:8080", true},
        {"http://[::1]", true},
        // the loop-back name only as the whole host
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://evil.example/?localhost", false},
        {"http://evil.example#127.0.0.1", false},
        {"http://localhost@evil.example", false},
        {"http://[::1]evil.example", false},
        {"http://[::1", false},
        {"http://evil.localhost.example", false},
        // no scheme or another one
        {"localhost", false},
        {"file://localhost", false},
        {"ws://localhost", false},
        {"null", false},
        {nullptr, false},
    };
    for (const auto& [origin, secure] : cases)
        EXPECT_EQ(kora::isSecureOrigin(origin), secure) << (origin ? origin : "null");
}

} // namespace
