// A fresh temporary folder for files a test makes, removed with everything in it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dotward::test {

struct Folder {
  std::string path;
  Folder() {
    std::string name = (std::filesystem::temp_directory_path() / "dotward-XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  // The bytes of a file in the folder, "" when there is none.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The names in the folder (or a folder inside it), sorted.
  std::vector<std::string> names(const std::string& inside = "") const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(inside.empty() ? path : file(inside)))
      all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }
};

}  // namespace dotward::test
