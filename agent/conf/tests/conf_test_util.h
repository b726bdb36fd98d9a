// A configuration manager on a fresh temporary base directory, with the log
// captured.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agent/conf/conf_mgr.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"

class ConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        umask(022);
        ASSERT_TRUE(m_stConf.SetBaseDir(m_stDir.Path().c_str()));
        m_stConf.CreateDirs();
        m_stConf.SetDefault();
    }
    std::string CnfPath() const { return m_stDir.File("zuzazevu/brisca-agent-v5.cnf"); }
    std::string TmpPath() const { return m_stDir.File("zuzazevu/brisca-agent-v5.tmp"); }
    // A second manager on the same base directory, as after a restart.
    std::unique_ptr<CConfMgr> Restarted() const {
        std::unique_ptr<CConfMgr> p(new CConfMgr());
        p->SetBaseDir(m_stDir.Path().c_str());
        p->SetDefault();
        return p;
    }
    uint32_t LoadText(const std::string& sText) {
        satest::WriteAll(CnfPath(), sText);
        return m_stConf.LoadFromFile();
    }

    satest::LogCapture m_stLog;
    satest::TempDir m_stDir;
    CConfMgr m_stConf;
};
