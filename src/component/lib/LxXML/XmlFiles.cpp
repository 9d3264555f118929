/*
 * Reads template and reference files against one byte allowance shared by every read through the
 * same reader. tryRead does each read, read reports a missing file, and readReference probes
 * folders quietly.
 */
#include "LxXML/XmlFiles.h"

#include "LxXML/XmlCodes.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "platform/RegularFile.h"

namespace kora::xml {

// left_ is passed to each read as what remains, and it falls by the size of every file read.
XmlFileReader::XmlFileReader() : left_(platform::kMaxRegularFileBytes) {}

bool XmlFileReader::tryRead(const std::string& path, std::string& bytes, bool logMissing) {
    platform::FileRefusal refusal = platform::FileRefusal::none;
    auto content = platform::readRegularFile(path, left_, refusal);
    if (!content) {
        // A missing file is logged only when the caller asks for it, and any other refusal is
        // always logged.
        if (refusal != platform::FileRefusal::missing || logMissing)
            LX_LOG_WARNING("file '%s' not read: %s", path.c_str(), platform::describeRefusal(refusal));
        return false;
    }
    left_ -= content->size();
    LX_LOG_NORMAL("file '%s' read, %zu bytes", path.c_str(), content->size());
    bytes = std::move(*content);
    return true;
}

int XmlFileReader::read(const std::string& path, std::string& bytes) {
    return tryRead(path, bytes, true) ? component::kOk : kReferenceNotFound;
}

int XmlFileReader::readReference(const std::string& uri, const std::vector<std::string>& folders,
                                 std::string& bytes) {
    // The folders are tried in order, skipping empty ones, and then the URI as given: folders
    // {"in", ""} with "a.xml" try "in/a.xml" and then "a.xml".
    for (const auto& folder : folders) {
        if (!folder.empty() && tryRead(folder + "/" + uri, bytes, false)) return component::kOk;
    }
    if (tryRead(uri, bytes, false)) return component::kOk;
    LX_LOG_ERROR("reference '%s' not found", uri.c_str());
    return kReferenceNotFound;
}

} // namespace kora::xml
