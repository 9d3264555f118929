/*
 * Runs checkPageAddress over a table of page addresses and semicolon-separated allow lists, and
 * expects kOk only when the host of the address matches an entry. The cases cover exact hosts, '*'
 * at the start or middle of an entry, user parts before '@', extra slashes after the scheme,
 * addresses without "://", empty lists and a list longer than ten entries.
 */
#include <gtest/gtest.h>

#include "component/ComponentCodes.h"
#include "component/PageAddressCheck.h"

namespace {

using kora::component::checkPageAddress;
using kora::component::kOk;
using kora::component::kUrlNotAllowed;

struct AddressCase {
    const char* address;
    const char* allowed;
    int expected;
};

TEST(PageAddressCheck, allowsOnlyHostsOfTheList) {
    // The last two rows show that an entry in tenth place still matches, while one in eleventh
    // place does not.
    const AddressCase cases[] = {
        {"https://localhost:56469/page", "localhost;127.0.0.1", kOk},
        {"https://127.0.0.1/", "localhost;127.0.0.1", kOk},
        {"https://shop.example.com:8443/x", "*.example.com", kOk},
        {"https://shop.example.com", "*.example.com", kOk},
        {"https://example.com", "*.example.com", kUrlNotAllowed},      // host shorter than the suffix
        {"https://evilexample.com", "*.example.com", kUrlNotAllowed},
        {"https://www.example.org/a", "www*.org", kOk},
        {"https://web.example.org/a", "www*.org", kUrlNotAllowed},
        {"https://localhost.evil.net/", "localhost", kUrlNotAllowed},   // no prefix matches
        {"https://localhost@evil.net/", "localhost", kUrlNotAllowed},   // user part is not the host
        {"https://evil.net@localhost/", "localhost", kOk},
        {"https:///\\localhost/x", "localhost", kOk},                   // extra slashes after the scheme
        {"localhost:56469", "localhost", kUrlNotAllowed},               // no "://"
        {"https://", "localhost", kUrlNotAllowed},
        {"https://localhost", "", kUrlNotAllowed},
        {"https://localhost", ";;", kUrlNotAllowed},
        {"https://j", "a;b;c;d;e;f;g;h;i;j", kOk},                     // the tenth entry
        {"https://k", "a;b;c;d;e;f;g;h;i;j;k", kUrlNotAllowed},
    };
    // Each failure message names both the address and the list, so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(checkPageAddress(c.address, c.allowed), c.expected) << c.address << " / " << c.allowed;
}

} // namespace
