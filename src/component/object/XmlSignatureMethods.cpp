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
#include "VeltraUtil/HeapText.h"
#include "com/Bstr.h"
#include "component/CardMutex.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "platform/FileReplace.h"

namespace kora::component {

// text is UTF-8 template text, file is a path read through XmlFileReader, and digestedBase64 is
// the base64 of a template whose digests are already in place, so calcDigests is skipped for it.
enum class XmlInput { text, file, digestedBase64 };
// none only computes digests; newSession opens and closes a session within the call; keptSession
// signs on signSession_ as left by GPKI_SignInit.
enum class XmlCard { none, newSession, keptSession };
enum class XmlOutput { text, base64, file };

// One record per public XML method. BSTRs a method does not use are null, and the digest-only
// methods pass flags 0.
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

// A template's folder longer than this is not added to xmlRefDirs_.
constexpr std::size_t kMaxAddedFolderBytes = 259;

// The chosen certificate's key of a card session signs SignedInfo.
class CardXmlSigner final : public xml::XmlSigner {
public:
    // loginHolder is null for the kept session; for a new session it points at signSession_ and is
    // passed unchanged to LxGPKI_RawSignOnSession.
    CardXmlSigner(gpki::GPKISession& session, int flags, const gpki::GPKISession* loginHolder)
        : session_(session), flags_(flags), loginHolder_(loginHolder) {}

    // An empty span when the session has no chosen certificate or that certificate has no values.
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
    // For example, "C:\data\t.xml" gives "C:\data", "a/b/t.xml" gives "a/b", and a bare "t.xml"
    // gives an empty folder, which is not added.
    auto cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

int writeOutputFile(const std::string& path, std::string_view bytes) {
    // Only the replaced outcome counts as success; every other outcome is logged and becomes
    // kOutputFileNotWritable.
    if (platform::replaceFileWith(path, std::as_bytes(std::span(bytes.data(), bytes.size()))) ==
        platform::ReplaceOutcome::replaced)
        return kOk;
    LX_LOG_ERROR("output '%s' cannot be written", path.c_str());
    return kOutputFileNotWritable;
}

} // namespace

int CKoraLxGPKICrypt::xmlSignature(const XmlCall& call, std::string& result) {
    const auto signId = textArgument(call.signId, kCodePageUtf8);
    // A missing or empty signId, or an empty xml argument, is refused before any other step.
    if (!signId || signId->empty() || com::SysStringLen(call.xml) == 0) return kBadArgument;
    std::string outPath;
    // The output target is checked before the input is read, so no login or signing happens for a
    // path that cannot be written.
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
    int code = xmlInput(call, source, files);
    xml::XmlTemplate document;
    // The steps run in order, each only while code is kOk, so the first failure's code is the
    // result.
    if (code == kOk) code = document.load(source, *signId);
    if (code == kOk && call.input != XmlInput::digestedBase64) code = document.calcDigests(xmlRefDirs_, files);
    if (code == kOk) code = xmlCardStep(call, document);
    if (code == kOk) code = xmlOutput(call, document, source.codePage, outPath, result);
    return code;
}

int CKoraLxGPKICrypt::xmlInput(const XmlCall& call, xml::XmlSource& source, xml::XmlFileReader& files) {
    switch (call.input) {
    case XmlInput::text: {
        auto text = textArgument(call.xml, kCodePageUtf8);
        // A failed text conversion is reported as kOutOfMemory.
        if (!text) return kOutOfMemory;
        source = xml::xmlSourceFromText(std::move(*text));
        return kOk;
    }
    case XmlInput::file: {
        const auto path = textArgument(call.xml).value_or("");
        std::string bytes;
        // Any read failure is reported as kReferenceNotFound.
        if (files.read(path, bytes) != kOk) {
            LX_LOG_ERROR("template file '%s' not found", path.c_str());
            return xml::kReferenceNotFound;
        }
        // Files the template names are looked for beside it too.
        const std::string folder = folderOf(path);
        // xmlRefDirs_ is an object member, so an added folder stays for later calls; a folder
        // already listed is not added again.
        if (!folder.empty() && folder.size() <= kMaxAddedFolderBytes &&
            std::find(xmlRefDirs_.begin(), xmlRefDirs_.end(), folder) == xmlRefDirs_.end())
            xmlRefDirs_.push_back(folder);
        return xml::xmlSourceFromBytes(bytes, source);
    }
    case XmlInput::digestedBase64: {
        Bytes bytes;
        // A failed text conversion decodes empty text instead.
        const int code = base64DecodeArmoured(textArgument(call.xml, kCodePageUtf8).value_or(""), "", bytes);
        if (code != kOk) return code;
        return xml::xmlSourceFromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       source);
    }
    }
    return kBadArgument;
}

int CKoraLxGPKICrypt::xmlCardStep(const XmlCall& call, xml::XmlTemplate& document) {
    switch (call.card) {
    case XmlCard::none: return kOk;
    case XmlCard::keptSession: {
        // The kept session must have a driver and a chosen certificate; it signs with flags 0 and
        // no login holder.
        if (!signSession_.hasDriver()) return p11::kNoDriverLoaded;
        if (signSession_.chosenCertificate() == nullptr) return kNoCertificate;
        CardXmlSigner signer(signSession_, 0, nullptr);
        return document.sign(signer);
    }
    case XmlCard::newSession: {
        // The PIN as given; an empty one is asked by the card session's login, in the
        // login window once the session is open and with the caller's flags (0x40: the
        // PIN rules). The keypad window belongs to the plain signing methods.
        SecretBytes pin;
        if (auto text = textArgument(call.pin)) {
            pin.assign(text->begin(), text->end());
            secureWipe(text->data(), text->size());
        }
        // The PIN ends with a zero, so an empty or missing one is passed as an empty C string.
        pin.push_back(0);
        gpki::GPKISession session; // closed on every path
        int code = LxGPKI_SignInit(&session, reinterpret_cast<const char*>(pin.data()), call.flags);
        if (code == kOk) {
            CardXmlSigner signer(session, call.flags, &signSession_);
            code = document.sign(signer);
        }
        // The new session is finalised whether or not SignInit or the signing succeeded.
        LxXGPKI_Final(&session, call.flags);
        return code;
    }
    }
    return kBadArgument;
}

int CKoraLxGPKICrypt::xmlOutput(const XmlCall& call, const xml::XmlTemplate& document, int codePage,
                                const std::string& outPath, std::string& result) {
    std::string text;
    if (const int code = document.serialise(text); code != kOk) return code;
    // Text output is the serialised document as is; base64 and file output are first converted
    // back into the template's code page.
    if (call.output == XmlOutput::text) {
        result = std::move(text);
        return kOk;
    }
    std::string bytes;
    // codePage is the one xmlInput recorded in the source, so the file or base64 keeps the
    // template's encoding.
    if (const int code = xml::xmlBytesInCodePage(text, codePage, bytes); code != kOk) return code;
    if (call.output == XmlOutput::file) return writeOutputFile(outPath, bytes);
    result = base64EncodeLines(asBytes(bytes));
    return kOk;
}

HRESULT CKoraLxGPKICrypt::xmlMethod(const XmlCall& call, BSTR* text, INT* status) {
    CardMutex mutex(kCardMutexName);
    std::string result;
    lastError_ = xmlSignature(call, result);
    // status gets the code on every path, while text is written only on success.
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
    // Digest-only: no PIN and flags 0, and the result is the base64 of the template with its
    // digests filled in, in its code page.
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
    // The template's digests are taken as given; only the card signature is added here.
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
