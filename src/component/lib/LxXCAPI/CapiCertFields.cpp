// Serial number and version of a certificate.
#include <openssl/asn1.h>

#include "CapiSupport.h"
#include "LxXCAPI/LxXCAPI.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"

using namespace kora;
using namespace kora::component;

// The serial number is the upper-case hex of the DER INTEGER's content octets, so a serial of 128,
// encoded 02 02 00 80, is read from the two octets 00 80, with the leading zero kept because it
// belongs to the encoding.
int LxXCAPI_CertGetSerialNumber(const CryptoHandle* hCert, std::string& serialNumber) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        // The content octets of the DER INTEGER are the bytes as the certificate holds
        // them, sign byte included.
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
        // der is taken by owner before length is checked, so each return below leaves it with
        // owner.
        const OpenSslBytes owner(der);
        if (length <= 0) return KV_OPENSSL_FAILURE(__func__, "i2d_ASN1_INTEGER", kGeneralFailure);
        const unsigned char* p = der;
        long contentLength = 0;
        int tag = 0;
        int tagClass = 0;
        // ASN1_get_object moves p past the tag and length onto the content, and sets 0x80 in its
        // result when the header is malformed.
        if ((ASN1_get_object(&p, &contentLength, &tag, &tagClass, length) & 0x80) != 0)
            return KV_OPENSSL_FAILURE(__func__, "ASN1_get_object", kBadEncoding);
        // A serial that is too long fails with kBufferTooSmall and leaves serialNumber as it was.
        if (contentLength > capi::kMaxSerialNumberBytes) {
            LX_LOG_ERROR("%s serial number of %ld bytes exceeds %d", __func__, contentLength,
                         capi::kMaxSerialNumberBytes);
            return kBufferTooSmall;
        }
        serialNumber = hexUpper({p, static_cast<std::size_t>(contentLength)});
        return kOk;
    });
}

int LxXCAPI_CertGetVersion(const CryptoHandle* hCert, std::string& version) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        // X509_get_version is zero-based (X509_VERSION_1 is 0); any other value gives an empty
        // text and still returns kOk.
        switch (X509_get_version(cert)) {
        case X509_VERSION_1:
            version = "V1";
            break;
        case X509_VERSION_2:
            version = "V2";
            break;
        case X509_VERSION_3:
            version = "V3";
            break;
        default:
            version.clear();
            break;
        }
        return kOk;
    });
}
