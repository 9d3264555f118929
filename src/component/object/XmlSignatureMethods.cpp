// The XML signature methods: one path for all ten, set by where the template comes from
// (text, a file, the base64 of a digested template), which card session signs (none, a
// new one, the kept signSession) and where the result goes (text, base64, a file). Every
// one holds the card mutex, the digest-only ones too.
#include <algorithm>
#include <span>
#include <string>

#include "KoraLxGPKICrypt.h"
#include "LxXGPKICrypt/RawSigning.h"
#include "LxXML/XmlCodes.h"
#include "LxXML/XmlFiles.h"
#include "LxXML/XmlTemplate.h"
#include "com/Bstr.h"
#include "component/CardMutex.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "platform/FileReplace.h"

namespace kora::component {

enum class XmlInput { text, file, digestedBase64 };
enum class XmlCard { none, newSession, keptSession };
enum class XmlOutput { text, base64, file };

struct CKoraLxGPKICrypt::XmlCall {
    XmlInput input;
    XmlCard card;
    XmlOutput output;
    BSTR pin;
    BSTR xml; // the text, the file path or the base64 text
    BSTR outPath;
    BSTR signId;
    LONG flags;
};

namespace {

constexpr std::size_t kMaxAddedFolderBytes = 259;

// The chosen certificate's key of a card session signs SignedInfo.
class CardXmlSigner final : public xml::XmlSigner {
public:
    CardXmlSigner(gpki::GPKISession& session, int flags, const gpki::GPKISession* loginHolder)
        : session_(session), flags_(flags), loginHolder_(loginHolder) {}

    std::span<const std::uint8_t> certificate() const override {
        const p11::P11Object* chosen = session_.chosenCertificate();
        if (chosen == nullptr || !chosen->values) return {};
        return chosen->values->value;
    }
    int sign(int hashSelector, std::span<const std::uint8_t> data, xml::Bytes& signature) override {
        return LxGPKI_RawSignOnSession(&session_, flags_, loginHolder_, data.data(), data.size(), hashSelector,
                                       signature);
    }

private:
    gpki::GPKISession& session_;
    int flags_;
    const gpki::GPKISession* loginHolder_;
};

// The folder of an input file: the path up to its last backslash, else its last slash.
std::string folderOf(const std::string& path) {
    auto cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

int writeOutputFile(const std::string& path, std::string_view bytes) {
    if (platform::replaceFileWith(path, std::as_bytes(std::span(bytes.data(), bytes.size()))) ==
        platform::ReplaceOutcome::replaced)
        return kOk;
    LX_LOG_ERROR("output '%s' cannot be written", path.c_str());
    return kOutputFileNotWritable;
}

} // namespace

int CKoraLxGPKICrypt::xmlSignature(const XmlCall& call, std::string& result) {
    const auto signId = textArgument(call.signId, kCodePageUtf8);
    if (!signId || signId->empty() || com::SysStringLen(call.xml) == 0) return kBadArgument;
    std::string outPath;
    if (call.output == XmlOutput::file) {
        outPath = textArgument(call.outPath).value_or("");
        if (outPath.empty()) return kBadArgument;
        // A link, folder, FIFO or device at the path is refused before anything is signed.
        if (!platform::isReplaceableTarget(outPath)) {
            LX_LOG_ERROR("output '%s' is not a regular file", outPath.c_str());
            return kOutputFileNotWritable;
        }
    }

    xml::XmlSource source;
    xml::XmlFileReader files; // the template file and every referenced file share its budget
    int code = kOk;
    if (call.input == XmlInput::text) {
        auto text = textArgument(call.xml, kCodePageUtf8);
        if (!text) return kOutOfMemory;
        source = xml::xmlSourceFromText(std::move(*text));
    } else if (call.input == XmlInput::file) {
        const auto path = textArgument(call.xml).value_or("");
        std::string bytes;
        if (files.read(path, bytes) != kOk) {
            LX_LOG_ERROR("template file '%s' not found", path.c_str());
            return xml::kReferenceNotFound;
        }
        // Files the template names are looked for beside it too.
        const std::string folder = folderOf(path);
        if (!folder.empty() && folder.size() <= kMaxAddedFolderBytes &&
            std::find(xmlRefDirs_.begin(), xmlRefDirs_.end(), folder) == xmlRefDirs_.end())
            xmlRefDirs_.push_back(folder);
        code = xml::xmlSourceFromBytes(bytes, source);
    } else {
        Bytes bytes;
        code = base64DecodeArmoured(textArgument(call.xml, kCodePageUtf8).value_or(""), "", bytes);
        if (code == kOk)
            code = xml::xmlSourceFromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                           source);
    }
    if (code != kOk) return code;

    xml::XmlTemplate document;
    code = document.load(source, *signId);
    if (code == kOk && call.input != XmlInput::digestedBase64) code = document.calcDigests(xmlRefDirs_, files);
    if (code != kOk) return code;

    if (call.card == XmlCard::keptSession) {
        if (!signSession_.hasDriver()) return p11::kNoDriverLoaded;
        if (signSession_.chosenCertificate() == nullptr) return kNoCertificate;
        CardXmlSigner signer(signSession_, 0, nullptr);
        code = document.sign(signer);
    } else if (call.card == XmlCard::newSession) {
        SecretBytes pin;
        if ((code = signingPin(call.pin, call.flags, pin)) != kOk) return code;
        gpki::GPKISession session; // closed on every path
        code = LxGPKI_SignInit(&session, reinterpret_cast<const char*>(pin.data()), call.flags);
        if (code == kOk) {
            CardXmlSigner signer(session, call.flags, &signSession_);
            code = document.sign(signer);
        }
        LxXGPKI_Final(&session, call.flags);
    }
    if (code != kOk) return code;

    std::string text;
    if ((code = document.serialise(text)) != kOk) return code;
    if (call.output == XmlOutput::text) {
        result = std::move(text);
        return kOk;
    }
    std::string bytes;
    if ((code = xml::xmlBytesInCodePage(text, source.codePage, bytes)) != kOk) return code;
    if (call.output == XmlOutput::file) return writeOutputFile(outPath, bytes);
    result = base64EncodeLines(asBytes(bytes));
    return kOk;
}

HRESULT CKoraLxGPKICrypt::xmlMethod(const XmlCall& call, BSTR* text, INT* status) {
    CardMutex mutex(kCardMutexName);
    std::string result;
    lastError_ = xmlSignature(call, result);
    if (status) *status = lastError_;
    // The result is UTF-8 text (or base64) whatever the document's code page.
    if (lastError_ == kOk && text) *text = textResult(result, kCodePageUtf8);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplate(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                               BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::text, XmlCard::newSession, XmlOutput::text, bstrPIN, bstrXML, nullptr, bstrSignId,
                      iFlags},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateFile(BSTR bstrPIN, BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                                   BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::file, XmlCard::newSession, XmlOutput::text, bstrPIN, bstrXMLFilePath, nullptr,
                      bstrSignId, iFlags},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateFile2File(BSTR bstrPIN, BSTR bstrInXMLFilePath,
                                                        BSTR bstrOutXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                                        INT* rtn) {
    return xmlMethod({XmlInput::file, XmlCard::newSession, XmlOutput::file, bstrPIN, bstrInXMLFilePath,
                      bstrOutXMLFilePath, bstrSignId, iFlags},
                     nullptr, rtn);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                                     BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::text, XmlCard::keptSession, XmlOutput::text, nullptr, bstrXML, nullptr, bstrSignId,
                      iFlags},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateFileUpdate(BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                                         BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::file, XmlCard::keptSession, XmlOutput::text, nullptr, bstrXMLFilePath, nullptr,
                      bstrSignId, iFlags},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLCalcTemplateDigest(BSTR bstrXML, BSTR bstrSignId, BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::text, XmlCard::none, XmlOutput::base64, nullptr, bstrXML, nullptr, bstrSignId, 0},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLCalcTemplateFileDigest(BSTR bstrXMLFilePath, BSTR bstrSignId,
                                                         BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::file, XmlCard::none, XmlOutput::base64, nullptr, bstrXMLFilePath, nullptr,
                      bstrSignId, 0},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateDigest(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                                     BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::digestedBase64, XmlCard::newSession, XmlOutput::text, bstrPIN, bstrXML, nullptr,
                      bstrSignId, iFlags},
                     pbstrXMLSignature, nullptr);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateDigest2File(BSTR bstrPIN, BSTR bstrXML, BSTR bstrOutXMLFilePath,
                                                          BSTR bstrSignId, LONG iFlags, INT* rtn) {
    return xmlMethod({XmlInput::digestedBase64, XmlCard::newSession, XmlOutput::file, bstrPIN, bstrXML,
                      bstrOutXMLFilePath, bstrSignId, iFlags},
                     nullptr, rtn);
}

HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateDigestUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                                           BSTR* pbstrXMLSignature) {
    return xmlMethod({XmlInput::digestedBase64, XmlCard::keptSession, XmlOutput::text, nullptr, bstrXML, nullptr,
                      bstrSignId, iFlags},
                     pbstrXMLSignature, nullptr);
}

} // namespace kora::component
