#pragma once
// Crypto-library handles of the fixture PKI's certificates and software private keys.
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/TextEncoding.h"
#include "TestPki.h"

namespace kora::test {

// The DER certificate file ("sign.der") as a type-1 handle; empty when it does not decode.
inline component::CryptoHandlePtr certificateHandle(const TestPki& pki, const std::string& file) {
    const std::string der = pki.read(file);
    component::CryptoHandle* handle = nullptr;
    (void)LxXCrypt_DecodeObject(component::HandleType::certificate, component::asBytes(der).data(), der.size(), 0,
                                &handle);
    return component::CryptoHandlePtr(handle);
}

// The PEM private key file ("sign.key") as a type-6 handle; empty when it cannot be read.
inline component::CryptoHandlePtr privateKeyHandle(const TestPki& pki, const std::string& file) {
    const std::string pem = pki.read(file);
    const kora::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    component::CryptoHandle* handle = makeCryptoHandle(component::HandleType::privateKey, key);
    if (handle == nullptr) EVP_PKEY_free(key);
    return component::CryptoHandlePtr(handle);
}

} // namespace kora::test
