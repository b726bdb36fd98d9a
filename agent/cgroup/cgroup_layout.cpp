/*
 * Turns /proc text into control-group facts. Mountinfo text yields the mount point and root of the
 * cpu and memory controllers plus the hierarchy version, and /proc/<pid>/cgroup text yields a
 * controller-to-group map. Small path checks are used before groups are created or compared.
 * ParseMountLine is the line parser shared by ParseCgroupMountInfo and FindUnifiedMount. Nothing
 * here touches the file system; callers pass in the text they read.
 */
#include "cgroup_layout.h"

#include <sstream>
#include <vector>

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& s) {
    std::string sOut;
    for (size_t i = 0; i < s.size(); ++i) {
        // Exactly three octal digits, the first 0 to 3, so the value fits in a byte. For example,
        // "\040" becomes a space. An incomplete escape is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            sOut +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            sOut += s[i];
        }
    }
    return sOut;
}

struct tMountLine {
    std::string sRoot, sPoint, sType, sSuper;
};

// Fields: id parent dev root point options [optional...] - type source super.
bool ParseMountLine(const std::string& sLine, tMountLine* pst) {
    std::istringstream oIn(sLine);
    std::vector<std::string> v;
    std::string sTok;
    while (oIn >> sTok) v.push_back(sTok);
    // Optional fields start after the six fixed ones, so the search for "-" begins at index 6.
    // Type and source must follow it, while super options may be missing. For example, "36 35 98:0
    // / /sys/fs/cgroup/cpu rw shared:1 - cgroup cgroup rw,cpu,cpuacct" has super "rw,cpu,cpuacct".
    size_t ulSep = 6;
    while (ulSep < v.size() && v[ulSep] != "-") ++ulSep;
    if (ulSep + 2 >= v.size())
        return false;
    pst->sRoot = Unescape(v[3]);
    pst->sPoint = Unescape(v[4]);
    pst->sType = v[ulSep + 1];
    pst->sSuper = ulSep + 3 < v.size() ? v[ulSep + 3] : std::string();
    return true;
}

bool HasToken(const std::string& sList, const std::string& sTok, char cSep) {
    // Whole tokens are compared, so "cpu" matches neither "cpuacct" nor "cpuset".
    for (const std::string& s : SplitText(sList, cSep))
        if (s == sTok)
            return true;
    return false;
}

std::string TrimmedLine(const char* psz) {
    std::string s(psz);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

tCgroupLayout ParseCgroupMountInfo(const std::string& sMountInfo,
                                   const char* pszUnifiedControllers) {
    tCgroupLayout st;
    bool bV1 = false;
    std::string sUnified, sUnifiedRoot;
    std::istringstream oIn(sMountInfo);
    std::string sLine;
    while (std::getline(oIn, sLine)) {
        tMountLine stLine;
        if (!ParseMountLine(sLine, &stLine))
            continue;
        if (stLine.sType == "cgroup2") {
            // Only the first cgroup2 mount is kept.
            if (sUnified.empty()) {
                sUnified = stLine.sPoint;
                sUnifiedRoot = stLine.sRoot;
            }
            continue;
        }
        if (stLine.sType != "cgroup")
            continue;
        for (const char* pszCtl : {"cpu", "memory"}) {
            if (!HasToken(stLine.sSuper, pszCtl, ','))
                continue;
            bV1 = true;
            // A bind mount of a sub-group may come first; the whole
            // hierarchy's mount wins.
            auto it = st.mapMounts.find(pszCtl);
            // A mount whose root is "/" replaces an earlier sub-group mount. Between two root
            // mounts, or two sub-group mounts, the first stays.
            if (it == st.mapMounts.end() || (it->second.sRoot != "/" && stLine.sRoot == "/"))
                st.mapMounts[pszCtl] = tCgroupMount{stLine.sPoint, stLine.sRoot, false};
        }
    }
    // cgroup2 serves only the controllers that no v1 mount provides and that pszUnifiedControllers
    // lists. With a null list it serves none.
    if (!sUnified.empty() && pszUnifiedControllers != nullptr) {
        const std::string sCtls = TrimmedLine(pszUnifiedControllers);
        for (const char* pszCtl : {"cpu", "memory"})
            if (st.mapMounts.count(pszCtl) == 0 && HasToken(sCtls, pszCtl, ' '))
                st.mapMounts[pszCtl] = tCgroupMount{sUnified, sUnifiedRoot, true};
    }
    // NONE when neither controller was found. UNIFIED when both came only from cgroup2. HYBRID
    // when v1 was used and any cgroup2 mount exists, even one that served nothing. Otherwise
    // LEGACY.
    if (st.mapMounts.empty())
        st.ucVer = CGROUP_VER_NONE;
    else if (!bV1)
        st.ucVer = CGROUP_VER_UNIFIED;
    else
        st.ucVer = sUnified.empty() ? CGROUP_VER_LEGACY : CGROUP_VER_HYBRID;
    return st;
}

std::string FindUnifiedMount(const std::string& sMountInfo) {
    std::istringstream oIn(sMountInfo);
    std::string sLine;
    while (std::getline(oIn, sLine)) {
        tMountLine stLine;
        if (ParseMountLine(sLine, &stLine) && stLine.sType == "cgroup2")
            return stLine.sPoint;
    }
    return std::string();
}

std::vector<std::string> SplitText(const std::string& s, char cSep) {
    std::vector<std::string> v;
    size_t ulStart = 0;
    // Empty fields are kept: "a,,b" gives "a", "", "b", and an empty string gives one empty
    // element.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == cSep) {
            v.emplace_back(s, ulStart, i - ulStart);
            ulStart = i + 1;
        }
    }
    return v;
}

std::string TrimText(const std::string& s) {
    const char* pszWs = " \t\r\n";
    const size_t b = s.find_first_not_of(pszWs);
    // Text made only of blanks gives an empty string.
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(pszWs) - b + 1);
}

std::map<std::string, std::string> ParseProcCgroup(const std::string& sText) {
    std::map<std::string, std::string> map;
    std::istringstream oIn(sText);
    std::string sLine;
    while (std::getline(oIn, sLine)) {
        const size_t ul1 = sLine.find(':');
        // Lines read "hierarchy:controllers:path". Everything after the second ':' is the path, so
        // colons inside it are kept.
        const size_t ul2 = ul1 == std::string::npos ? ul1 : sLine.find(':', ul1 + 1);
        if (ul2 == std::string::npos)
            continue;
        const std::string sCtls = sLine.substr(ul1 + 1, ul2 - ul1 - 1);
        const std::string sPath = sLine.substr(ul2 + 1);
        if (sCtls.empty()) {
            // A v2 line such as "0::/user.slice" is stored under the empty key. On duplicates,
            // emplace keeps the first entry.
            map.emplace("", sPath);
            continue;
        }
        // A v1 line such as "4:cpu,cpuacct:/x" stores the same path under each controller.
        for (const std::string& s : SplitText(sCtls, ','))
            if (!s.empty())
                map.emplace(s, sPath);
    }
    return map;
}

std::string GroupOf(const std::map<std::string, std::string>& mapGroups,
                    const std::string& sController, bool bV2) {
    // v2 has one group for every controller, stored under the empty key.
    auto it = mapGroups.find(bV2 ? std::string() : sController);
    return it == mapGroups.end() ? std::string() : it->second;
}

bool IsServiceUnitGroup(const std::string& sGroup) {
    auto EndsWith = [&](const char* psz) {
        const std::string s(psz);
        // The group must be strictly longer than the suffix, so ".service" alone is not a unit.
        return sGroup.size() > s.size() &&
               sGroup.compare(sGroup.size() - s.size(), s.size(), s) == 0;
    };
    return EndsWith(".service") || EndsWith(".scope");
}

bool IsGroupWithin(const std::string& sPath, const std::string& sTop) {
    std::string sT = sTop;
    while (!sT.empty() && sT.back() == '/') sT.pop_back();
    // A top of "/" or "" contains every absolute path.
    if (sT.empty())
        return !sPath.empty() && sPath[0] == '/';
    // The match stops at a component boundary: "/a/b" is within "/a", but "/ab" is not.
    return sPath == sT || (sPath.size() > sT.size() && sPath.compare(0, sT.size(), sT) == 0 &&
                           sPath[sT.size()] == '/');
}

bool IsCleanGroupPath(const std::string& sPath) {
    size_t ulB = 0, ulE = sPath.size();
    while (ulB < ulE && sPath[ulB] == '/') ++ulB;
    while (ulE > ulB && sPath[ulE - 1] == '/') --ulE;
    // After leading and trailing slashes are dropped, an empty path (the mount itself) is clean.
    if (ulB == ulE)
        return true;
    for (const std::string& s : SplitText(sPath.substr(ulB, ulE - ulB), '/'))
        if (s.empty() || s == "." || s == "..")
            return false;
    return true;
}
