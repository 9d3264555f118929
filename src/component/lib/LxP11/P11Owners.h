#pragma once
// Owners of the OpenSSL objects the key bridge makes (the shared owners, plus those only
// the bridge needs). The legacy RSA and EC_KEY owners live in
// TokenKeyMethods.cpp, the one file that may use those types.
#include <memory>

#include <openssl/ec.h>

#include "VeltraUtil/OpenSslOwners.h"

namespace kora::p11 {

using EcGroupPtr = std::unique_ptr<EC_GROUP, Free<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, Free<EC_POINT_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG_free>>;

} // namespace kora::p11
