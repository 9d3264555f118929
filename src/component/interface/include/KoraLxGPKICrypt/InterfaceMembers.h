#pragma once
// The interface's members as data: DISPID, name, parameters (name and kind) and result
// kind, with one small call thunk each. The adapter drives its request bridge with this
// table and the component answers IDispatch from it, so the 62 members are described
// once.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "com/Bstr.h"
#include "com/Variant.h"

namespace kora::component {

enum class ParamKind : std::uint8_t { text, integer };
enum class ResultKind : std::uint8_t { text, integer, list, none };

struct ParamSpec {
    const char* name = nullptr; // also the request key the adapter reads
    ParamKind kind = ParamKind::integer;
};

inline constexpr int kMaxMemberParams = 5;

// The arguments of one call: text parameters as BSTRs (borrowed), integers by value.
struct CallArgs {
    std::array<BSTR, kMaxMemberParams> text{};
    std::array<LONG, kMaxMemberParams> integer{};
};

// The outputs of one call; owns what the method handed out. A text result may be a
// decrypted text: it is wiped when it goes.
struct CallResult {
    CallResult() noexcept { com::VariantInit(&list); }
    ~CallResult() {
        com::wipeAndFreeString(text);
        com::VariantClear(&list);
    }
    CallResult(const CallResult&) = delete;
    CallResult& operator=(const CallResult&) = delete;

    BSTR text = nullptr;
    LONG integer = 0;
    VARIANT list;
};

using MemberCall = HRESULT (*)(IKoraLxGPKICrypt& object, const CallArgs& args, CallResult& result);

struct InterfaceMember {
    com::DISPID dispId;
    const char* name;
    std::array<ParamSpec, kMaxMemberParams> params;
    ResultKind result;
    MemberCall call;

    int paramCount() const noexcept {
        int count = 0;
        while (count < kMaxMemberParams && params[static_cast<std::size_t>(count)].name) ++count;
        return count;
    }
};

// All 62 members in the interface's slot order (position = function index).
std::span<const InterfaceMember> interfaceMembers() noexcept;

// Lookups: by name without regard to case, by DISPID; nullptr when unknown.
const InterfaceMember* findMemberByName(std::u16string_view name) noexcept;
const InterfaceMember* findMemberByName(std::string_view name) noexcept;
const InterfaceMember* findMemberByDispId(com::DISPID dispId) noexcept;

} // namespace kora::component
