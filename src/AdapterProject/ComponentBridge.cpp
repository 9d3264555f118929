// One handler for every component function: read the parameters the member table names,
// check unlock and missing keys, call the member through the dual interface, turn its
// result into text, and wipe every text parameter afterwards.
#include <cstdio>
#include <string>

#include "AdapterState.h"
#include "VeltraUtil/Log.h"
#include "com/ComError.h"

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

void readParameters(const JsonMap* request, const InterfaceMember& member, CallArgs& args) {
    for (int i = 0; i < member.paramCount(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        const auto& param = member.params[index];
        if (param.kind == ParamKind::text) args.text[index] = getJsonMapBSTR(request, param.name);
        else args.integer[index] = getJsonMapInt(request, param.name);
    }
}

void storeResult(const InterfaceMember& member, const CallResult& result) {
    switch (member.result) {
    case ResultKind::text: {
        if (result.text == nullptr || com::SysStringLen(result.text) == 0) {
            freeAdapterResult();
            return;
        }
        const auto text = com::bstrToUtf8(result.text);
        if (text) setAdapterResult(text->c_str());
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

} // namespace

void callComponentMember(const JsonMap* request, const InterfaceMember* member) {
    if (member == nullptr) return;
    auto& state = adapterState();
    const std::string handlerName = std::string("ComponentAPI_") + member->name;
    logNormal("Into adapter function: ", handlerName.c_str());

    ReadParameters parameters;
    const bool hasParameters = member->paramCount() > 0;
    if (hasParameters) {
        jsonKeyCheckActive = true;
        jsonKeyCheckError = 0;
        readParameters(request, *member, parameters.args);
        jsonKeyCheckActive = false;
    }
    if (!state.componentUnlocked) {
        setAdapterResultCode(kNotUnlocked);
        return;
    }
    if (hasParameters && jsonKeyCheckError != 0 && getJsonMapBool(request, "AdapterJsonKeyCheck")) {
        setAdapterResultCode(jsonKeyCheckError);
        return;
    }

    try {
        logNormal("Ready into component func: ", member->name);
        if (state.component == nullptr) throw com::ComError(com::E_POINTER, component::IID_IKoraLxGPKICrypt);
        CallResult result;
        com::throwIfFailed(member->call(*state.component, parameters.args, result), component::IID_IKoraLxGPKICrypt);
        logNormal("Finish component func: ", member->name);
        storeResult(*member, result);
        if (result.text) com::wipeAndFreeString(std::exchange(result.text, nullptr));
    } catch (const std::exception& error) {
        logWarning("Catch component exception", error.what());
        setAdapterResultCode(kComponentError);
        char line[256];
        std::snprintf(line, sizeof line, "Safe in %s at %d lines in %s", handlerName.c_str(), __LINE__,
                      log::baseName(__FILE__));
        logError("[Safe Line] ", line);
    }
}

} // namespace kora::adapter
