// Checked execution: what runs is the open file whose digest was taken, even
// when the path is replaced in between, and the program starts without the
// parent's descriptors (a script keeps only the one its interpreter reads).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/checked_exe.h"
#include "agent/digest.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

// Replaces a path the way an intruder would: a new file renamed over it.
void ReplaceFile(const std::string& sPath, const std::string& sContent) {
    satest::WriteAll(sPath + ".new", sContent);
    chmod((sPath + ".new").c_str(), 0755);
    ASSERT_EQ(rename((sPath + ".new").c_str(), sPath.c_str()), 0);
}

void InstallFile(const std::string& sPath, const std::string& sContent) {
    satest::WriteAll(sPath, sContent);
    chmod(sPath.c_str(), 0755);
}

// Forks a child that runs the checked file with stdout to sOut and three
// stray descriptors (5, 20, 50) open on sStray; returns its exit status, or
// -1 when it does not end within 5 s (it is then killed).
int RunChecked(const CCheckedExe& oExe, std::vector<std::string> vArgs, const std::string& sOut,
               const std::string& sStray) {
    std::vector<char*> vArgv;
    for (std::string& s : vArgs) vArgv.push_back(s.data());
    vArgv.push_back(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        const int iOut = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int iStray = open(sStray.c_str(), O_RDONLY);
        if (iOut < 0 || iStray < 0 || dup2(iOut, 1) < 0)
            _exit(126);
        for (int iFd : {5, 20, 50}) dup2(iStray, iFd);
        oExe.ExecInChild(vArgv.data());
        _exit(127);
    }
    const int iPidFd = static_cast<int>(syscall(SYS_pidfd_open, iPid, 0));
    pollfd stPoll = {iPidFd, POLLIN, 0};
    const bool bEnded = iPidFd >= 0 && poll(&stPoll, 1, 5000) == 1;
    if (!bEnded)
        kill(iPid, SIGKILL);
    if (iPidFd >= 0)
        close(iPidFd);
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    return bEnded && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

std::string Md5Of(const std::string& sContent) {
    char szMd5[33];
    EXPECT_TRUE(Md5Hex(sContent.data(), sContent.size(), szMd5));
    return szMd5;
}

TEST(CheckedExe, WhatRunsIsWhatWasCheckedThoughThePathIsReplaced) {
    satest::TempDir oDir("sa_checked_exe");
    const struct {
        const char* pszName;
        std::string sChecked, sReplacement;
        int iWantExit;
    } astCases[] = {
        {"binary", satest::ReadAll("/bin/true"), satest::ReadAll("/bin/false"), 0},
        {"script", "#!/bin/sh\nexit 7\n", "#!/bin/sh\nexit 9\n", 7},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_FALSE(c.sChecked.empty());
        const std::string sPath = oDir.File(c.pszName);
        InstallFile(sPath, c.sChecked);
        CCheckedExe oExe;
        ASSERT_TRUE(oExe.Open(sPath.c_str()));
        EXPECT_TRUE(oExe.DigestIs(Md5Of(c.sChecked).c_str()));
        EXPECT_FALSE(oExe.DigestIs(Md5Of(c.sReplacement).c_str()));
        ReplaceFile(sPath, c.sReplacement);
        EXPECT_EQ(RunChecked(oExe, {sPath}, oDir.File("out"), "/dev/null"), c.iWantExit);
    }
}

// The program lists where its open descriptors lead. None leads to the
// parent's stray file; only a script keeps its own file open (as 3).
TEST(CheckedExe, ProgramStartsWithoutTheParentsDescriptors) {
    satest::TempDir oDir("sa_checked_exe");
    const std::string sList = "for f in /proc/$$/fd/*; do readlink \"$f\"; done; true\n";
    const std::string sStray = oDir.File("stray-marker");
    satest::WriteAll(sStray, "x");
    const struct {
        const char* pszName;
        std::string sContent;
        std::vector<std::string> vArgs;
        bool bOwnFileOpen;
    } astCases[] = {
        {"shell-binary", satest::ReadAll("/bin/sh"), {"sh", "-c", sList}, false},
        {"shell-script", "#!/bin/sh\n" + sList, {"script"}, true},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.pszName);
        const std::string sPath = oDir.File(c.pszName);
        InstallFile(sPath, c.sContent);
        CCheckedExe oExe;
        ASSERT_TRUE(oExe.Open(sPath.c_str()));
        ASSERT_EQ(RunChecked(oExe, c.vArgs, oDir.File("fds"), sStray), 0);
        const std::string sFds = satest::ReadAll(oDir.File("fds"));
        EXPECT_EQ(sFds.find("stray-marker"), std::string::npos) << sFds;
        EXPECT_EQ(sFds.find(sPath) != std::string::npos, c.bOwnFileOpen) << sFds;
    }
}

TEST(CheckedExe, RefusesWhatIsNoReadableRegularFile) {
    satest::TempDir oDir("sa_checked_exe");
    CCheckedExe oExe;
    for (const std::string& sPath : {oDir.Path(), oDir.File("missing")}) {
        EXPECT_FALSE(oExe.Open(sPath.c_str())) << sPath;
        EXPECT_FALSE(oExe.DigestIs(Md5Of("").c_str())) << sPath;
    }
}

}  // namespace
