#pragma once
// Owners of the OpenSSL objects the key bridge makes (the crypto library's owners, plus
// those only the bridge needs). The legacy RSA and EC_KEY owners live in
// TokenKeyMethods.cpp, the one file that may use those types.
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include "LxXCrypt/OpenSslOwners.h"

namespace kora::p11 {

using component::Free;
using BignumPtr = std::unique_ptr<BIGNUM, Free<BN_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, Free<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, Free<EC_POINT_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG_free>>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM_free>>;

} // namespace kora::p11
