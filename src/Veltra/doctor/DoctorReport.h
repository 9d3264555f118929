#pragma once
// The findings of `--doctor`: one line each, printed as they come, and the exit code.
#include <cstdio>
#include <string>

namespace kora::veltra::doctor {

enum class Status { ok, warn, fail };

class DoctorReport {
  public:
    explicit DoctorReport(std::FILE* out) noexcept : out_(out) {}

    // `advice` is one short imperative sentence; it is left out of ok lines.
    void add(Status status, const std::string& name, const std::string& found,
             const std::string& advice = {});
    void ok(const std::string& name, const std::string& found) { add(Status::ok, name, found); }
    void warn(const std::string& name, const std::string& found, const std::string& advice) {
        add(Status::warn, name, found, advice);
    }
    void fail(const std::string& name, const std::string& found, const std::string& advice) {
        add(Status::fail, name, found, advice);
    }

    bool failed() const noexcept { return failed_; }
    int exitCode() const noexcept { return failed_ ? 1 : 0; }

  private:
    std::FILE* out_;
    bool failed_ = false;
};

const char* statusWord(Status status) noexcept;

} // namespace kora::veltra::doctor
