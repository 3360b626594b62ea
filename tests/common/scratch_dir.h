// A scratch folder per test, shared by the test suites that write files.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace qtest {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ScratchDir {
public:
    // Named after the running test, or `name` outside one.
    explicit ScratchDir(std::string name = "")
    {
        if (name.empty()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            name = std::string(info->test_suite_name()) + "." + info->name();
        }
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
        }
#if defined(_WIN32)
        const long pid = 0;
#else
        const long pid = static_cast<long>(getpid());
#endif
        path_ = fs::temp_directory_path() / ("quorvel-test-" + std::to_string(pid) + "-" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

}  // namespace qtest
