#pragma once
// The files one XML signature reads: its template file and the files its references name.
// Only regular files on ordinary file systems are read (platform/RegularFile.h), all of
// them together are held to the size limit of one file, and each file read is logged by
// its path (never its content).
#include <cstddef>
#include <string>
#include <vector>

namespace kora::xml {

class XmlFileReader {
public:
    XmlFileReader();
    explicit XmlFileReader(std::size_t budget) : left_(budget) {}

    // The file's bytes: 0, or 5902 when it is missing, not a regular file on an ordinary
    // file system, or larger than what is left of the budget.
    [[nodiscard]] int read(const std::string& path, std::string& bytes);
    // A file reference: each folder in order (empty entries skipped), then the URI alone;
    // the first file that can be read counts. 5902 when none can.
    [[nodiscard]] int readReference(const std::string& uri, const std::vector<std::string>& folders,
                                    std::string& bytes);

    std::size_t left() const noexcept { return left_; }

private:
    // One attempt; a missing file is logged only when `logMissing`.
    bool tryRead(const std::string& path, std::string& bytes, bool logMissing);

    std::size_t left_;
};

} // namespace kora::xml
