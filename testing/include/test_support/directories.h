// Directories for tests that need a file system of their own. Paths are UTF-8 text.
#pragma once

#include <string>

namespace test_support {

// A private temporary directory, removed with everything in it. Throws std::runtime_error when
// it cannot be created.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Makes `directory` the current directory until destroyed, then returns to the previous one.
// Throws std::filesystem::filesystem_error when `directory` cannot be entered.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& directory);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string previous_;
};

}  // namespace test_support
