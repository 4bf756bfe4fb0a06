#include "tests/support/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>


namespace support {

std::string MakeTempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

void RemoveTree(const std::string& dir) {
    if (dir.empty()) return;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) && std::string(cwd).rfind(dir, 0) == 0 && chdir("/tmp") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(pos, end - pos));
        pos = end + sep.size();
    }
    return pieces;
}

std::string UseSimFixture(const std::string& dir, const std::string& json) {
    const std::string path = dir + "/disks.json";
    std::ofstream(path) << json;
    setenv("OS2_IBMS506", ("sim:" + path).c_str(), 1);
    return path;
}

}  // namespace support
