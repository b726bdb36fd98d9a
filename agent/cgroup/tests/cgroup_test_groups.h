// The groups a test made, removed deepest first when it ends (also when it
// fails), once the processes in them are gone. Each entry is the top of the
// test's own subtree in one hierarchy.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cgtest {

class TestGroups {
public:
    TestGroups() = default;
    TestGroups(const TestGroups&) = delete;
    TestGroups& operator=(const TestGroups&) = delete;
    ~TestGroups() {
        for (const std::string& sTop : m_vTops) {
            std::vector<std::string> vAll;
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(sTop, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_directory(ec))
                    vAll.push_back(it->path().string());
            for (auto it = vAll.rbegin(); it != vAll.rend(); ++it) rmdir(it->c_str());
            rmdir(sTop.c_str());
        }
    }
    void Add(const std::string& sTop) { m_vTops.push_back(sTop); }

private:
    std::vector<std::string> m_vTops;
};

}  // namespace cgtest
