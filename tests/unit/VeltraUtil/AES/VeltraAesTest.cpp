/*
 * Tests the marker-framed AES-256-CBC text functions. encryptVeltraAESCBC and
 * decryptVeltraValueAESCBC are round-tripped under the value key drawn by initVeltraValueKey,
 * while decryptVeltraAESCBC is checked with a fixed key and IV against ciphertext built by hand or
 * by the openssl command line. The helpers pkcs7 and encryptBlocks let a test choose every
 * plaintext byte, padding included, before encryption. Failed decryptions are read back through
 * lastVeltraAesError.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "MissingTool.h"
#include "HexText.h"
#include "TempFolder.h"
#include "VeltraUtil/AES.h"
#include "VeltraUtil/HeapText.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kMarker = kVeltraAesMarker;
// Fixed key and IV for the tests that call decryptVeltraAESCBC directly; the value-key tests do
// not use them.
const Bytes kKey(32, 0x5a);
const Bytes kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::span<const unsigned char, kAesKeyLength> keyOf(const Bytes& key) {
    return std::span<const unsigned char, kAesKeyLength>(key.data(), kAesKeyLength);
}
std::span<const unsigned char, kAesIvLength> ivOf(const Bytes& iv) {
    return std::span<const unsigned char, kAesIvLength>(iv.data(), kAesIvLength);
}

// Whole blocks encrypted under kKey/kIv exactly as given (no padding added).
Bytes encryptBlocks(const std::string& blocks) {
    Bytes out(blocks.size());
    const Bytes in(blocks.begin(), blocks.end());
    EXPECT_TRUE(kora::aes::cbcTransform(kora::aes::CbcDirection::Encrypt, keyOf(kKey), ivOf(kIv), in, out));
    return out;
}

// Always adds 1 to 16 bytes, each equal to the count: 13 bytes get three bytes of 3, and 16 bytes
// get a whole block of sixteen 16s.
std::string pkcs7(std::string text) {
    const std::size_t padding = 16 - text.size() % 16;
    return text.append(padding, static_cast<char>(padding));
}

// The length is passed on its own so that a test can give one that differs from the buffer; a null
// result becomes nullopt, otherwise the text up to its first zero byte.
std::optional<std::string> decrypt(const Bytes& cipher, int length) {
    const kora::HeapText text(decryptVeltraAESCBC(cipher.data(), length, kKey.data(), kIv.data()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}
std::optional<std::string> decrypt(const Bytes& cipher) {
    return decrypt(cipher, static_cast<int>(cipher.size()));
}

class VeltraAes : public ::testing::Test {
  protected:
    // The value key is drawn once for the suite, and encryptVeltraAESCBC and
    // decryptVeltraValueAESCBC both use it.
    static void SetUpTestSuite() { ASSERT_TRUE(initVeltraValueKey()); }
};

TEST_F(VeltraAes, roundTripsTextsThroughMarkerZeroByteAndFullPadding) {
    // marker + text + 1 of 13, 16 (a whole extra block of padding), 17 and 48 bytes. The
    // round trip shows the framing: a missing marker would come back in front of the text,
    // a missing zero byte would bring the padding along, bad padding would fail.
    for (const std::string& text :
         {std::string(), std::string("abc"), std::string("abcd"), std::string(35, 'x')}) {
        SCOPED_TRACE(text.size());
        int length = 0;
        const std::unique_ptr<unsigned char, kora::FreeWithFree> cipher(
            encryptVeltraAESCBC(text.c_str(), &length));
        ASSERT_NE(cipher, nullptr);
        const std::size_t n = kMarker.size() + text.size();
        // With n = marker + text, the plaintext is n + 1 bytes with the zero byte, padded to the
        // next whole block: n + 1 = 16 gives 16 * (1 + 1) = 32 bytes.
        EXPECT_EQ(length, static_cast<int>(16 * ((n + 1) / 16 + 1)));
        const kora::HeapText plain(decryptVeltraValueAESCBC(cipher.get(), length));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain.get(), text);
    }
    // A null text gives no buffer.
    EXPECT_EQ(encryptVeltraAESCBC(nullptr, nullptr), nullptr);
}

TEST_F(VeltraAes, drawsANewValueKeyEachTime) {
    int first = 0, second = 0;
    const std::unique_ptr<unsigned char, kora::FreeWithFree> before(encryptVeltraAESCBC("same", &first));
    // A new key makes the same text encrypt to bytes of the same length but different content, and
    // the earlier ciphertext no longer decrypts to its text.
    ASSERT_TRUE(initVeltraValueKey());
    const std::unique_ptr<unsigned char, kora::FreeWithFree> after(encryptVeltraAESCBC("same", &second));
    ASSERT_TRUE(before && after);
    ASSERT_EQ(first, second);
    EXPECT_NE(std::memcmp(before.get(), after.get(), static_cast<std::size_t>(first)), 0);
    const kora::HeapText old(decryptVeltraValueAESCBC(before.get(), first)); // its key is gone
    EXPECT_TRUE(old == nullptr || std::strcmp(old.get(), "same") != 0);
}

TEST(DecryptVeltraAes, removesTheMarkerAndStopsAtTheZeroByte) {
    // In the third case everything after the first zero byte is dropped.
    EXPECT_EQ(decrypt(encryptBlocks(pkcs7(kMarker + "hello" + '\0'))), "hello");
    EXPECT_EQ(decrypt(encryptBlocks(pkcs7(kMarker + '\0'))), "");
    EXPECT_EQ(decrypt(encryptBlocks(pkcs7(kMarker + "in" + '\0' + "visible"))), "in");
    // Successful decryptions leave the error code at 0.
    EXPECT_EQ(lastVeltraAesError(), 0);
}

TEST(DecryptVeltraAes, returnsTextWithoutMarkerAsItIs) {
    EXPECT_EQ(decrypt(encryptBlocks(pkcs7(std::string("plain text") + '\0'))), "plain text");
    // Without a zero byte the padding is returned too: the nine characters come back with their
    // seven bytes of 7.
    EXPECT_EQ(decrypt(encryptBlocks(pkcs7("VeltraAES"))), "VeltraAES\x07\x07\x07\x07\x07\x07\x07");
}

TEST(DecryptVeltraAes, reportsBadInputWithItsCode) {
    const Bytes good = encryptBlocks(pkcs7(kMarker + "text" + '\0'));
    Bytes flipped = good;
    // Flipping a bit of the last block garbles that block's decryption, so its padding no longer
    // checks.
    flipped.back() ^= 0x01;
    const std::string block(15, 'a');
    struct Case {
        const char* name;
        Bytes cipher;
        int length;
        int code;
    };
    // Zero and negative lengths share one code and a cut block has its own; padding is refused
    // when its last byte is 0, above 16, or when the bytes it covers differ.
    const Case cases[] = {
        {"empty", good, 0, kAesErrorEmptyInput},
        {"negative length", good, -16, kAesErrorEmptyInput},
        {"one byte cut", good, static_cast<int>(good.size()) - 1, kAesErrorBadLength},
        {"bit flipped in the last block", flipped, static_cast<int>(flipped.size()), kAesErrorBadPadding},
        {"padding byte 0", encryptBlocks(block + '\0'), 16, kAesErrorBadPadding},
        {"padding byte 17", encryptBlocks(block + '\x11'), 16, kAesErrorBadPadding},
        {"padding bytes differ", encryptBlocks(std::string(13, 'a') + "\x02\x03\x03"), 16,
         kAesErrorBadPadding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decrypt(c.cipher, c.length), std::nullopt);
        EXPECT_EQ(lastVeltraAesError(), c.code);
    }
    // Valid padding is not removed: without a zero byte the text runs to the end.
    EXPECT_EQ(decrypt(encryptBlocks(std::string(15, 'a') + '\x01')), std::string(15, 'a') + '\x01');
    EXPECT_EQ(decrypt(encryptBlocks(std::string(16, '\x10'))), std::string(16, '\x10'));
}

TEST(DecryptVeltraAes, printsTheLeftOverBytesOfAPartialBlock) {
    const Bytes good = encryptBlocks(pkcs7(kMarker + "text" + '\0'));
    testing::internal::CaptureStdout();
    // 21 bytes are one whole block and 5 left over; both numbers are printed before the input is
    // refused.
    EXPECT_EQ(decrypt(good, 21), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "p->Buse: 5\nbufsize: 16\n");
}

TEST(DecryptVeltraAes, refusesMissingArguments) {
    const Bytes good = encryptBlocks(pkcs7(kMarker + "text" + '\0'));
    // A null cipher, key or IV each gives no result.
    EXPECT_EQ(decryptVeltraAESCBC(nullptr, 16, kKey.data(), kIv.data()), nullptr);
    EXPECT_EQ(decryptVeltraAESCBC(good.data(), 16, nullptr, kIv.data()), nullptr);
    EXPECT_EQ(decryptVeltraAESCBC(good.data(), 16, kKey.data(), nullptr), nullptr);
}


TEST(DecryptVeltraAes, readsWhatTheOpenSslCommandLineEncrypts) {
    const kora::test::TempFolder folder;
    const std::string in = (folder / "plain").string(), out = (folder / "cipher").string();
    // openssl enc adds PKCS#7 padding itself, so this checks that decryption accepts padding it
    // did not produce.
    std::ofstream(in, std::ios::binary) << kMarker << "from openssl" << '\0';
    const std::string command = "openssl enc -aes-256-cbc -K " + kora::test::hexText(kKey) + " -iv " + kora::test::hexText(kIv) + " -in " +
                                in + " -out " + out + " 2>/dev/null";
    // A nonzero exit is taken to mean openssl is absent, and the test is skipped rather than
    // failed.
    if (std::system(command.c_str()) != 0) KV_SKIP_MISSING_TOOL("openssl command line not available");
    std::ifstream file(out, std::ios::binary);
    const Bytes cipher{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(cipher.size(), 32u);
    EXPECT_EQ(decrypt(cipher), "from openssl");
}

} // namespace
