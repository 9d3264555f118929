// One handler for every component function: read the parameters the member table names,
// check unlock and missing keys, call the member through the dual interface, turn its
// result into text, and wipe every text parameter afterwards.
#include <cstdio>
#include <string>

#include "AdapterState.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/SecretBuffer.h"
#include "com/ComError.h"
#include "platform/CodePage.h"

namespace kora::adapter {
namespace {

using component::CallArgs;
using component::CallResult;
using component::InterfaceMember;
using component::ParamKind;
using component::ResultKind;

// The text parameters read for one call; wiped and freed on every path.
class ReadParameters {
public:
    ReadParameters() = default;
    ReadParameters(const ReadParameters&) = delete;
    ReadParameters& operator=(const ReadParameters&) = delete;
    ~ReadParameters() {
        for (com::BSTR& text : args.text) {
            com::wipeAndFreeString(text);
            text = nullptr;
        }
    }
    CallArgs args;
};

// The missing-parameter tracking is on while the parameters are read, and the flags are
// back as they were afterwards on every path, also when reading throws.
class KeyCheckScope {
public:
    KeyCheckScope() noexcept : wasActive_(jsonKeyCheckActive), previousError_(jsonKeyCheckError) {
        jsonKeyCheckActive = true;
        jsonKeyCheckError = 0;
    }
    ~KeyCheckScope() {
        jsonKeyCheckActive = wasActive_;
        jsonKeyCheckError = previousError_;
    }
    KeyCheckScope(const KeyCheckScope&) = delete;
    KeyCheckScope& operator=(const KeyCheckScope&) = delete;

    int error() const noexcept { return jsonKeyCheckError; }

private:
    bool wasActive_;
    int previousError_;
};

// A text result (a decrypted text among them) as NUL-terminated UTF-8 in a buffer that
// wipes itself; nothing for text that does not convert.
bool utf8Result(com::BSTR text, SecretBytes& out) {
    const std::u16string_view units = com::bstrView(text);
    out.assign(platform::utf8LengthOfUtf16(units) + 1, 0);
    const auto length = platform::utf16ToUtf8(units, std::span(reinterpret_cast<char*>(out.data()), out.size() - 1));
    if (!length) return false;
    out.resize(*length + 1);
    return true;
}

// Parameters read for one call; the missing-key code, 0 when none was missing.
int readParameters(const JsonMap* request, const InterfaceMember& member, CallArgs& args) {
    const KeyCheckScope keyCheck;
    for (int i = 0; i < member.paramCount(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        const auto& param = member.params[index];
        if (param.kind == ParamKind::text) args.text[index] = getJsonMapBSTR(request, param.name);
        else args.integer[index] = getJsonMapInt(request, param.name);
    }
    return keyCheck.error();
}

void storeResult(const InterfaceMember& member, const CallResult& result) {
    switch (member.result) {
    case ResultKind::text: {
        if (result.text == nullptr || com::SysStringLen(result.text) == 0) {
            freeAdapterResult();
            return;
        }
        SecretBytes text;
        if (utf8Result(result.text, text)) setAdapterResult(reinterpret_cast<const char*>(text.data()));
        else freeAdapterResult();
        return;
    }
    case ResultKind::integer: setAdapterResultCode(result.integer); return;
    case ResultKind::list: {
        const std::string text = flattenVariantResult(result.list);
        if (text.empty()) freeAdapterResult();
        else setAdapterResult(text.c_str());
        return;
    }
    case ResultKind::none: setAdapterResult("0"); return;
    }
}

void componentFailed(const std::string& handlerName, const char* what, int line) {
    logWarning("Catch component exception", what);
    setAdapterResultCode(kComponentError);
    char text[256];
    std::snprintf(text, sizeof text, "Safe in %s at %d lines in %s", handlerName.c_str(), line,
                  log::baseName(__FILE__));
    logError("[Safe Line] ", text);
}

} // namespace

void callComponentMember(const JsonMap* request, const InterfaceMember* member) {
    if (member == nullptr) return;
    auto& state = adapterState();
    const std::string handlerName = std::string("ComponentAPI_") + member->name;
    logNormal("Into adapter function: ", handlerName.c_str());

    ReadParameters parameters;
    const bool hasParameters = member->paramCount() > 0;
    const int missingKey = hasParameters ? readParameters(request, *member, parameters.args) : 0;
    if (!state.componentUnlocked) {
        setAdapterResultCode(kNotUnlocked);
        return;
    }
    if (missingKey != 0 && getJsonMapBool(request, "AdapterJsonKeyCheck")) {
        setAdapterResultCode(missingKey);
        return;
    }

    try {
        logNormal("Ready into component func: ", member->name);
        if (state.component == nullptr) throw com::ComError(com::E_POINTER, component::IID_IKoraLxGPKICrypt);
        CallResult result;
        com::throwIfFailed(member->call(*state.component, parameters.args, result), component::IID_IKoraLxGPKICrypt);
        logNormal("Finish component func: ", member->name);
        storeResult(*member, result);
    } catch (const std::exception& error) {
        componentFailed(handlerName, error.what(), __LINE__);
    } catch (...) {
        componentFailed(handlerName, "", __LINE__);
    }
}

} // namespace kora::adapter
