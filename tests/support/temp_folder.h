// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder of the test's own under the system's temporary folder, removed with all it holds (its
// permissions given back first, for tests that take them away).

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class TempFolder {
public:
    explicit TempFolder(const std::string& name = "halvaro") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
