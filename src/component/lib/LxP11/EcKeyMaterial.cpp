// EC key material of token objects: the named curve of CKA_EC_PARAMS, the point of
// CKA_EC_POINT, and the two forms of ECDSA signatures tokens return.
#include <algorithm>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "LxXCrypt/OpenSslSupport.h"
#include "TokenKey.h"
#include "component/ComponentLog.h"

namespace kora::p11 {

// Compares the parameters byte for byte with the DER encoding of each of three curve OIDs in turn.
// Any other curve, or explicit curve parameters, gives NID_undef. length > 0 guards the comparison
// when encoding fails and der is left null.
int namedCurveOf(const Bytes& ecParams) {
    for (const int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &der);
        const kora::OpenSslBytes owned(der);
        if (length > 0 && static_cast<std::size_t>(length) == ecParams.size() &&
            std::equal(ecParams.begin(), ecParams.end(), der))
            return nid;
    }
    return NID_undef;
}

// Removes a DER OCTET STRING wrapper (tag 0x04 with a short, 0x81 or 0x82 length) and returns
// anything else unchanged. Example: a 65-byte P-256 point wrapped as 04 41 … is 67 bytes; header 2
// plus 0x41 = 65 gives 67, so the 65 inner bytes come back.
Bytes unwrapEcPoint(const Bytes& ecPoint) {
    if (ecPoint.size() < 2 || ecPoint[0] != 0x04) return ecPoint;
    std::size_t header = 2;
    std::size_t length = ecPoint[1];
    if (length == 0x81 && ecPoint.size() >= 3) {
        header = 3;
        length = ecPoint[2];
    } else if (length == 0x82 && ecPoint.size() >= 4) {
        header = 4;
        length = (std::size_t{ecPoint[2]} << 8) | ecPoint[3];
    }
    // Matching the total size is what tells a wrapper apart from a bare point that also begins
    // with 0x04.
    if (header + length != ecPoint.size()) return ecPoint;
    return Bytes(ecPoint.begin() + static_cast<std::ptrdiff_t>(header), ecPoint.end());
}

// On failure it logs the curve and the point's length, records the OpenSSL error and returns null.
EcPointPtr decodeEcPoint(const EC_GROUP* group, const Bytes& point) {
    EcPointPtr decoded(EC_POINT_new(group));
    if (decoded && EC_POINT_oct2point(group, decoded.get(), point.data(), point.size(), nullptr) == 1)
        return decoded;
    LX_LOG_ERROR("EC_POINT_oct2point %d '%zu bytes'", EC_GROUP_get_curve_name(group), point.size());
    (void)KV_OPENSSL_FAILURE("decodeEcPoint", "EC_POINT_oct2point", 0);
    return nullptr;
}

// Accepts either a DER SEQUENCE of two INTEGERs or the raw r||s form, which is split into equal
// halves.
EcdsaSigPtr parseEcdsaSignature(const std::uint8_t* bytes, std::size_t length) {
    if (length > 2 && bytes[0] == 0x30) {
        const unsigned char* p = bytes;
        EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
        // The DER reading is kept only if every byte was consumed and the first content byte is an
        // INTEGER tag. Raw r||s data that happens to begin with 0x30 therefore falls through to
        // the split. A long-form length such as 0x81 gives a 3-byte header.
        const std::size_t headerLength = bytes[1] & 0x80 ? 2u + (bytes[1] & 0x7fu) : 2u;
        if (sig && p == bytes + length && headerLength < length && bytes[headerLength] == 0x02) return sig;
        // Clears the failed or rejected parse from OpenSSL's error queue before the raw form is
        // tried.
        ERR_clear_error();
    }
    // The raw form needs an even, non-zero length: 64 bytes gives r and s of 32 bytes each.
    if (length == 0 || length % 2 != 0) return nullptr;
    const int half = static_cast<int>(length / 2);
    BignumPtr r(BN_bin2bn(bytes, half, nullptr));
    BignumPtr s(BN_bin2bn(bytes + half, half, nullptr));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return nullptr;
    (void)r.release();
    (void)s.release();
    return sig;
}

} // namespace kora::p11
