// The texts the control-group manager reads: its settings file, mountinfo,
// a process's cgroup file, the kernel build options, process 1's files and
// keyed memory-group files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "agent/cgroup/cgroup_host.h"
#include "agent/cgroup/cgroup_layout.h"
#include "agent/cgroup/cgroup_settings.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

// Applies one line to a fresh default settings value, so each check sees the defaults plus that
// single line.
tCgroupSettings Apply(const std::string& sLine) {
    tCgroupSettings st;
    ApplyCgroupSettingLine(sLine, &st);
    return st;
}

TEST(CgroupSettings, ValuesAreReadAsTheFileFormatSays) {
    // A value out of range reads as 0 (40 gives 0), while 8 is kept as written.
    EXPECT_EQ(Apply("switch=40").ulSwitch, 0u);
    EXPECT_EQ(Apply("switch=8").ulSwitch, 8u);
    // An interval below the floor is raised to 10, and a trailing "s" unit is accepted, so "60s"
    // gives 60.
    EXPECT_EQ(Apply("interval=3").ulInterval, 10u);
    EXPECT_EQ(Apply("interval=60s").ulInterval, 60u);
    // A value that is not a number gives 0, not the default.
    EXPECT_EQ(Apply("cpu=abc").ulCpu, 0u);
    EXPECT_EQ(Apply("report_table=1562").ulReportTable, 1562u);
    // A key written with a space before '=' is no key.
    EXPECT_EQ(Apply("cpu =50").ulCpu, 20u);
    // A key with no '=' is ignored and leaves the default of 20, and so is a key that only
    // contains "cpu" inside a longer name.
    EXPECT_EQ(Apply("cpu").ulCpu, 20u);
    EXPECT_EQ(Apply("plugin_cpu_ratio=9").ulCpu, 20u);
    // The parent value is kept exactly as written, slash included.
    EXPECT_EQ(Apply("parent=self/x").sParent, "self/x");
}

TEST(CgroupSettings, SizesTakeOneUnitLetterAndHaveAFloor) {
    const struct {
        const char* pszIn;
        uint64_t ullOut;
    } astCases[] = {
        {"1", 10485760},
        {"2g", 2147483648ULL},
        {"2G", 2147483648ULL},
        {"12x", 0},
        {"", 0},
        {"1k2", 0},
        {"20M", 20971520},
        {"10M", 10485760},
        {"524288000", 524288000},
        {"-5", 0},
        {"3g", 3221225472ULL},
        {"99999999999999999999G", UINT64_MAX},
    };
    // The unit letter may be upper or lower case, so "2g" and "2G" both give 2 x 1024^3 =
    // 2147483648. A plain number counts as bytes but is raised to the 10M floor ("1" gives
    // 10485760). A bad unit, an empty text, a letter followed by more digits or a minus sign give
    // 0, and a value past the range gives UINT64_MAX.
    for (const auto& c : astCases) EXPECT_EQ(ParseCgroupSize(c.pszIn), c.ullOut) << c.pszIn;
}

TEST(CgroupSettings, TheNameSetIsReplacedAndEveryLoadStartsFromTheDefaults) {
    tCgroupSettings st;
    // A default-built settings value already holds 19 process names.
    EXPECT_EQ(st.setProcNames.size(), 19u);
    EXPECT_EQ(st.setProcNames.count("brisca-agent"), 1u);
    EXPECT_EQ(st.setProcNames.count("sap1018"), 1u);
    EXPECT_EQ(st.setProcNames.count("sap1019"), 0u);

    satest::TempDir oDir;
    const std::string sFile = oDir.File("cgroup_ctl_setting.cfg");
    // The CRLF ending on the memory line is handled, and the '#' line is a comment that sets
    // nothing.
    satest::WriteAll(sFile, "plugin=sap1001,sap1020\nmemory=1g\r\n#x=1\n");
    ASSERT_TRUE(LoadCgroupSettings(sFile.c_str(), "/", &st));
    // The plugin list replaces the whole default name set instead of adding to it.
    EXPECT_EQ(st.setProcNames, (std::set<std::string>{"sap1001", "sap1020"}));
    EXPECT_EQ(st.ullMemory, 1073741824ULL);

    satest::WriteAll(sFile, "cpu=30\n");
    // Each load starts again from the defaults: the names and memory set by the earlier file come
    // back to their defaults, and the second argument becomes sParent.
    ASSERT_TRUE(LoadCgroupSettings(sFile.c_str(), "self", &st));
    EXPECT_EQ(st.setProcNames.size(), 19u);
    EXPECT_EQ(st.ullMemory, 524288000u);
    EXPECT_EQ(st.ulCpu, 30u);
    EXPECT_EQ(st.sParent, "self");

    // A missing file returns false, yet st is still reset, so ulCpu goes from 30 back to the
    // default 20.
    EXPECT_FALSE(LoadCgroupSettings(oDir.File("none").c_str(), "/", &st));
    EXPECT_EQ(st.ulCpu, 20u);
}

// What this kind of host shows: v1 controllers with a unified mount beside.
const char kHybrid[] =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "40 31 0:37 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// A host with only the v2 hierarchy mounted on /sys/fs/cgroup.
const char kUnified[] =
    "25 1 0:22 / / rw - ext4 /dev/sda1 rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

TEST(CgroupLayout, TheHierarchyModeAndMountsComeFromMountInfo) {
    // The controller key "cpu" maps to the combined "cpu,cpuacct" mount point, and its bV2 flag is
    // false because it sits on a v1 mount.
    tCgroupLayout st = ParseCgroupMountInfo(kHybrid, "");
    EXPECT_EQ(st.ucVer, CGROUP_VER_HYBRID);
    EXPECT_EQ(st.mapMounts.at("cpu").sPath, "/sys/fs/cgroup/cpu,cpuacct");
    EXPECT_FALSE(st.mapMounts.at("cpu").bV2);
    EXPECT_EQ(st.mapMounts.at("memory").sPath, "/sys/fs/cgroup/memory");
    EXPECT_EQ(FindUnifiedMount(kHybrid), "/sys/fs/cgroup/unified");

    // In unified mode the second argument lists the controllers the hierarchy offers, and every
    // controller maps to the one v2 mount.
    st = ParseCgroupMountInfo(kUnified, "cpuset cpu io memory pids\n");
    EXPECT_EQ(st.ucVer, CGROUP_VER_UNIFIED);
    EXPECT_EQ(st.mapMounts.at("cpu").sPath, "/sys/fs/cgroup");
    EXPECT_TRUE(st.mapMounts.at("memory").bV2);

    // A v2 hierarchy that does not offer the controllers confines nothing.
    EXPECT_EQ(ParseCgroupMountInfo(kUnified, "pids\n").ucVer, CGROUP_VER_NONE);
    // With no controller list at all, a v2-only host counts as having nothing to confine.
    EXPECT_EQ(ParseCgroupMountInfo(kUnified, nullptr).ucVer, CGROUP_VER_NONE);

    // Cuts the text before the cgroup2 line, leaving only v1 mounts, which gives LEGACY.
    const std::string sLegacy = std::string(kHybrid).substr(0, std::string(kHybrid).find("41 31"));
    EXPECT_EQ(ParseCgroupMountInfo(sLegacy, nullptr).ucVer, CGROUP_VER_LEGACY);
    EXPECT_EQ(ParseCgroupMountInfo("", nullptr).ucVer, CGROUP_VER_NONE);
}

TEST(CgroupLayout, EscapedMountPointsAndBindMountsOfSubGroups) {
    const char kText[] =
        "50 1 0:40 /inner /mnt/bound rw - cgroup cgroup rw,memory\n"
        "51 1 0:40 / /mnt/my\\040cg rw - cgroup cgroup rw,memory\n"
        "52 1 0:41 / /x rw - cgroup cgroup rw,cpuset\n"
        "bad line\n";
    // The malformed line is skipped. Of the two memory mounts on device 0:40, the one whose root
    // is "/" is kept, and its "\040" is decoded to a space.
    const tCgroupLayout st = ParseCgroupMountInfo(kText, nullptr);
    EXPECT_EQ(st.mapMounts.at("memory").sPath, "/mnt/my cg");
    EXPECT_EQ(st.mapMounts.count("cpu"), 0u);  // "cpuset" is not "cpu"
}

TEST(CgroupLayout, AProcessGroupsByController) {
    const auto map = ParseProcCgroup(
        "12:cpu,cpuacct:/a\n4:memory:/process_api/x\n1:name=systemd:/system.slice/b.service\n"
        "0::/c:d\n");
    // A line naming several controllers gives each of them the same group.
    EXPECT_EQ(GroupOf(map, "cpu", false), "/a");
    EXPECT_EQ(GroupOf(map, "cpuacct", false), "/a");
    EXPECT_EQ(GroupOf(map, "memory", false), "/process_api/x");
    // With true, the unified "0::" line is used, and colons after the second one stay in the path,
    // as in "/c:d".
    EXPECT_EQ(GroupOf(map, "memory", true), "/c:d");
    // A controller that appears in no line gives an empty group.
    EXPECT_EQ(GroupOf(map, "pids", false), "");
    EXPECT_TRUE(IsServiceUnitGroup(GroupOf(map, "name=systemd", false)));
    EXPECT_FALSE(IsServiceUnitGroup("/"));
    // ".service" alone is not taken as a service unit group, and neither is the root "/".
    EXPECT_FALSE(IsServiceUnitGroup(".service"));
}

TEST(CgroupLayout, GroupPathsAndSubtrees) {
    // Containment is decided at whole path components, so "/ab" is not within "/a". A trailing
    // slash on the parent is allowed, and "/" holds any non-empty path but not the empty one.
    EXPECT_TRUE(IsGroupWithin("/a/b", "/a"));
    EXPECT_TRUE(IsGroupWithin("/a", "/a/"));
    EXPECT_TRUE(IsGroupWithin("/anything", "/"));
    EXPECT_FALSE(IsGroupWithin("/ab", "/a"));
    EXPECT_FALSE(IsGroupWithin("/a", "/a/b"));
    EXPECT_FALSE(IsGroupWithin("", "/"));
    // Relative paths, the empty path, a trailing slash and the word "self" are accepted; any "."
    // or ".." component or an empty middle component ("//") is rejected.
    for (const char* psz : {"/", "", "a/b", "/a/b/", "self"})
        EXPECT_TRUE(IsCleanGroupPath(psz)) << psz;
    for (const char* psz : {"../x", "/a/../b", "a//b", "/./a", ".."})
        EXPECT_FALSE(IsCleanGroupPath(psz)) << psz;
}

TEST(CgroupHost, KernelMemoryAccountingByReleaseOptionAndBootSwitch) {
    const struct {
        const char* pszRelease;
        const char* pszOption;
        bool bNokmem, bOn;
    } astCases[] = {
        {"5.10.0-21-amd64", "y", false, true},
        {"5.10.0-21-amd64", "y", true, false},
        {"5.10.0-21-amd64", "", false, false},
        {"5.10.0", "Y", false, true},
        {"4.14.105-1-tlinux3-0013", "y", true, true},
        {"4.14.105-1-tlinux3-0021", "y", false, false},
        {"4.14.105-1-tlinux3", "y", false, false},
        {"4.14.1-a-b-0000", "y", false, false},
        {"4.14.105-1-tlinux3-0013", "n", false, false},
    };
    // The 5.10 rows need the option set to "y" or "Y" and no nokmem boot switch. The 4.14 rows
    // follow a different rule: only the "-0013" release counts as on, and only when the switch is
    // set; "-0021", a release with no suffix, and option "n" count as off.
    for (const auto& c : astCases)
        EXPECT_EQ(IsKmemAccountingEnabled(c.pszRelease, c.pszOption, c.bNokmem), c.bOn)
            << c.pszRelease << " " << c.pszOption << " " << c.bNokmem;

    // Nothing extra without kernel memory accounting; with it, 16 GiB of memory gives 512 MiB
    // extra, 33 GiB gives 1 GiB and 256 GiB gives 2 GiB.
    EXPECT_EQ(ExtraMemForKmem(false, 16ULL << 30), 0u);
    EXPECT_EQ(ExtraMemForKmem(true, 16ULL << 30), 536870912u);
    EXPECT_EQ(ExtraMemForKmem(true, 33ULL << 30), 1073741824u);
    EXPECT_EQ(ExtraMemForKmem(true, 256ULL << 30), 2147483648ULL);
}

TEST(CgroupHost, KernelOptionsAndHostFiguresFromFixtureFiles) {
    satest::TempDir oDir;
    tCgroupHostPaths stPaths;
    stPaths.sProcDir = oDir.Path();
    stPaths.sBootDir = oDir.Path();
    satest::WriteAll(oDir.File("config-9.9"),
                     "# CONFIG_MEMCG_KMEM is not set here\n CONFIG_MEMCG=y\n"
                     "\tCONFIG_MEMCG_KMEM = y # yes\r\n");
    // The options file is named config-<release> in the boot folder. Leading blanks, spaces around
    // '=', a trailing '#' comment and CRLF are all tolerated, and the "is not set" comment line is
    // not taken as the option.
    EXPECT_EQ(GetKernelMacro(stPaths, "9.9", "CONFIG_MEMCG_KMEM"), "y");
    EXPECT_EQ(GetKernelMacro(stPaths, "9.9", "CONFIG_NONE"), "");
    EXPECT_EQ(GetKernelMacro(stPaths, "9.8", "CONFIG_MEMCG_KMEM"), "");
    // A 200-character release gives an empty answer, the same as a release with no options file.
    EXPECT_EQ(GetKernelMacro(stPaths, std::string(200, 'x'), "CONFIG_MEMCG_KMEM"), "");

    satest::WriteAll(oDir.File("meminfo"), "MemFree: 1 kB\nMemTotal:       16777216 kB\n");
    // MemTotal in kB times 1024: 16777216 kB is 16 GiB. The MemFree line before it is passed over.
    EXPECT_EQ(PhysMemBytes(stPaths), 16ULL << 30);
    satest::WriteAll(oDir.File("cpuinfo"), "processor\t: 0\nx\nprocessor\t: 1\nprocessor : 2\n");
    // Only lines starting "processor" then a tab and ':' count, so "processor : 2" and "x" are
    // left out and the result is 2.
    EXPECT_EQ(ProcessorCount(stPaths), 2u);
    satest::WriteAll(oDir.File("cmdline"), "ro quiet cgroup.memory=nokmem\n");
    EXPECT_TRUE(IsNokmemSwitchSetup(stPaths));
}

TEST(CgroupHost, ContainerDecisionFromProcessOne) {
    const struct {
        const char* pszSched;  // null: absent
        const char* pszCgroup;
        bool bIn;
    } astCases[] = {
        {"systemd (1, #threads: 1)\n", "1:cpu:/docker/x\n", false},
        {"bash (4242, #threads: 1)\n", "0::/\n", true},
        {"bash (x)\n", "4:memory:/\n", false},
        {"bash\n", "4:memory:/docker/a\n0::/docker/a\n", true},
        {nullptr, "", false},
        {nullptr, nullptr, false},
        {nullptr, "no fields\n", true},
    };
    for (const auto& c : astCases) {
        satest::TempDir oDir;
        mkdir(oDir.File("1").c_str(), 0755);
        if (c.pszSched != nullptr)
            satest::WriteAll(oDir.File("1/sched"), c.pszSched);
        if (c.pszCgroup != nullptr)
            satest::WriteAll(oDir.File("1/cgroup"), c.pszCgroup);
        tCgroupHostPaths stPaths;
        stPaths.sProcDir = oDir.Path();
        // These cases show the process ID in sched deciding when it can be read (1 means not in a
        // container, any other number means in one), and process 1's cgroup file deciding
        // otherwise. A missing or empty cgroup file gives false.
        EXPECT_EQ(DetectInContainer(stPaths), c.bIn)
            << (c.pszSched ? c.pszSched : "-") << (c.pszCgroup ? c.pszCgroup : "-");
    }
}

TEST(CgroupHost, KeyedValuesOfMemoryGroupFiles) {
    uint32_t ul = 0;
    // The key must match the whole first word, so "oom_kill_disable" is passed over and "oom_kill"
    // gives 3.
    EXPECT_TRUE(CgroupKeyedValue("oom_kill_disable 0\nunder_oom 0\noom_kill 3\n", "oom_kill", &ul));
    EXPECT_EQ(ul, 3u);
    EXPECT_TRUE(CgroupKeyedValue("low 0\nhigh 0\nmax 4294967297\n", "max", &ul));
    EXPECT_EQ(ul, 1u);  // the low 32 bits
    // A key whose value is not a number fails just like a missing key or an empty text.
    EXPECT_FALSE(CgroupKeyedValue("anon 1\nslab x\n", "slab", &ul));
    EXPECT_FALSE(CgroupKeyedValue("anon 1\n", "slab", &ul));
    EXPECT_FALSE(CgroupKeyedValue("", "slab", &ul));
}

}  // namespace
