#pragma once
// Shared steps of the object operations: the search template of a record, single-object
// lookups and reading an object's attribute values. They call the driver through the
// caller's Calls, which holds the driver's mutex for the whole sequence.
#include <vector>

#include "LxP11/LxXP11.h"
#include "P11Module.h"

namespace kora::p11 {

// The search template of a record; its attributes point into the object itself, so it
// is neither copied nor moved.
class SearchTemplate {
  public:
    SearchTemplate() = default;
    SearchTemplate(const SearchTemplate&) = delete;
    SearchTemplate& operator=(const SearchTemplate&) = delete;

    // Builds from the record; CKR_FUNCTION_NOT_SUPPORTED for a kind without a class.
    CK_RV build(const P11Object& record);
    bool isPrivate() const { return isPrivate_ == CK_TRUE; }
    CK_ATTRIBUTE* attributes() { return attributes_.data(); }
    CK_ULONG count() const { return attributes_.size(); }

  private:
    CK_BBOOL token_ = CK_TRUE;
    CK_OBJECT_CLASS class_ = 0;
    CK_KEY_TYPE keyType_ = 0;
    CK_BBOOL isPrivate_ = CK_FALSE;
    std::vector<CK_ATTRIBUTE> attributes_;
};

enum class LoginNeeded { readWrite, any };

// 9063 when the session's last known state is not a user state the search allows.
[[nodiscard]] int checkLoggedIn(const P11Session& session, LoginNeeded needed);

using Calls = P11Module::Calls;

// Up to max handles of one search.
[[nodiscard]] int findHandles(const Calls& f, const P11Session& session, CK_ATTRIBUTE* attributes,
                              CK_ULONG count, std::vector<CK_OBJECT_HANDLE>* handles, CK_ULONG max);

// The one object matching the record: 9063, 9100 none, 9102 several.
[[nodiscard]] int findSingleObject(const Calls& f, const P11Session& session, const P11Object& record,
                                   CK_OBJECT_HANDLE* handle);

// Reads class, label, private flag and the kind's values of the object into the record.
// A class or key type this layer does not keep gives kObjectNotFound (logged).
[[nodiscard]] int readObjectValues(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle,
                                   P11Object* record);

} // namespace kora::p11
