// Tasks from the server: the agent answers a task at once, runs its actions,
// reports the outcome (750) and records the summary in the operation log
// (734); a second task of an id still running is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "e2e_env.h"

namespace e2e {
namespace {

constexpr uint64_t kTaskId = 4100000001ULL;  // beyond 32 bits on purpose

// The 734 record of a task in a 302 packet line, or null.
const Json* TaskRecord(const Json& j) {
    if (j["cmd"] != 302 || !j.contains("oplog") || j["oplog"]["type"] != 734)
        return nullptr;
    return &j["oplog"]["records"][0];
}

// The sleep is 3.5 s so that the record's whole-second times differ: the
// agent clock follows each heartbeat's server second and is never set back by
// a new base, so over a short span it can stand still for up to two seconds.
TEST(E2eTask, SleepTaskIsAnsweredReportedAndRecordedAndItsTwinRefused) {
    const std::string sTask = std::to_string(kTaskId) + ":sleep -t 3500";
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.81", {"--task", sTask, "--task", sTask}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.81"}));

    // Two answers to 101: the first task accepted, its twin refused with
    // 10003 while the first one sleeps.
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) { return j["cmd"] == 101 && j["rsp"]["ulRet"] == 10003; }, Ms(15000)));
    const std::vector<Json> v101 = srv.PktsOf(101, Ms(0));
    ASSERT_EQ(v101.size(), 2u);
    EXPECT_EQ(v101[0]["rsp"]["ulRet"], 0);
    EXPECT_EQ(v101[0]["body"]["ullTaskId"], kTaskId);
    EXPECT_TRUE(agent.LogHas(
        "task_id[" + std::to_string(static_cast<uint32_t>(kTaskId)) + "] is running", Ms(1000)));

    // The refused twin leaves its summary at once with 10003 ...
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) {
            const Json* p = TaskRecord(j);
            return p != nullptr && (*p)["ulRet"] == 10003;
        },
        Ms(5000)));
    // ... the first reports success once its sleep is over, then its summary.
    ASSERT_TRUE(srv.WaitPkt([](const Json& j) { return j["cmd"] == 750; }, Ms(10000)));
    const Json j750 = srv.PktsOf(750, Ms(0)).at(0);
    EXPECT_EQ(j750["body"]["ullTaskId"], kTaskId);
    EXPECT_EQ(j750["body"]["ucState"], 1);
    EXPECT_EQ(j750["body"]["ulRet"], 0);
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) {
            const Json* p = TaskRecord(j);
            return p != nullptr && (*p)["ulRet"] == 0;
        },
        Ms(5000)));
    Json jRec;
    for (const Json& j : srv.PktsOf(302, Ms(0)))
        if (const Json* p = TaskRecord(j); p != nullptr && (*p)["ulRet"] == 0)
            jRec = *p;
    EXPECT_EQ(jRec["ullTaskId"], kTaskId);
    EXPECT_EQ(jRec["ucStatus"], 1);
    EXPECT_EQ(jRec["szErrMsg"], "ok");
    EXPECT_EQ(jRec["szDesc"], "sleep -t 3500");
    EXPECT_GE(jRec["ulEndTime"].get<uint32_t>(), jRec["ulStartTime"].get<uint32_t>() + 1);
    EXPECT_TRUE(agent.LogHas("timer time out, ulMilliSecond[3500]", Ms(1000)));
    EXPECT_EQ(0, agent.Term());
}

// Tasks that fail: before they run (answered 10003 at once, no report) or in
// an action (answered 0, reported with the action's result and the status
// of the action that failed; the actions after it do not run); and one that
// succeeds without waiting.
TEST(E2eTask, TasksAreAnsweredReportedAndRecordedWithTheirResult) {
    struct Case {
        uint64_t ullId;
        const char* pszDesc;
        uint32_t ulAnswer;  // the 101 answer's result
        int iState;         // the 750 report's status, -1: no report
        uint32_t ulRet;     // the result reported and recorded
        uint32_t ulMsgLen;
    } const kCases[] = {
        {21, "frobnicate now", 10003, -1, 10003, 0},
        {22, "sleep -t 15000", 0, 32, 10003, 12},                     // "unvalid task"
        {23, "sleep -t 5\nexec -e x\nsleep -t 5", 0, 33, 10003, 12},  // no -m: "unvalid task"
        {24, "show_status -a", 0, 1, 0, 2},                           // succeeds: "ok"
        {25, "show_conf", 0, 32, 10003, 12},                          // never carried out
    };
    Args vecArgs;
    for (const Case& c : kCases) {
        vecArgs.push_back("--task");
        vecArgs.push_back(std::to_string(c.ullId) + ":" + c.pszDesc);
    }
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.82", vecArgs));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.82"}));
    size_t nRecords = 0;
    ASSERT_TRUE(srv.WaitPkt(
        [&](const Json& j) { return TaskRecord(j) != nullptr && ++nRecords == std::size(kCases); },
        Ms(15000)));
    const std::vector<Json> v101 = srv.PktsOf(101, Ms(0));
    const std::vector<Json> v750 = srv.PktsOf(750, Ms(0));
    const std::vector<Json> v302 = srv.PktsOf(302, Ms(0));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.pszDesc);
        const auto fnOfTask = [&](const Json& j) { return j["ullTaskId"] == c.ullId; };
        // The server numbers the tasks it sends from 1; an answer keeps the
        // request's head (a refusal has no record).
        const auto it101 = std::find_if(v101.begin(), v101.end(),
                                        [&](const Json& j) { return j["head"]["ulSeq"] == i + 1; });
        ASSERT_NE(it101, v101.end());
        EXPECT_EQ((*it101)["rsp"]["ulRet"], c.ulAnswer);
        const auto it750 = std::find_if(v750.begin(), v750.end(),
                                        [&](const Json& j) { return fnOfTask(j["body"]); });
        if (c.iState < 0) {
            EXPECT_EQ(it750, v750.end());
        } else {
            ASSERT_NE(it750, v750.end());
            EXPECT_EQ((*it750)["body"]["ucState"], c.iState);
            EXPECT_EQ((*it750)["body"]["ulRet"], c.ulRet);
            EXPECT_EQ((*it750)["body"]["ucMsgLen"], c.ulMsgLen);
        }
        const auto itRec = std::find_if(v302.begin(), v302.end(), [&](const Json& j) {
            return TaskRecord(j) != nullptr && fnOfTask(*TaskRecord(j));
        });
        ASSERT_NE(itRec, v302.end());
        EXPECT_EQ((*TaskRecord(*itRec))["ulRet"], c.ulRet);
    }
    // show_status reports what the other modules hold, not an empty context.
    const std::vector<Json> v304 = srv.PktsOf(304, Ms(0));
    const auto it304 = std::find_if(v304.begin(), v304.end(), [](const Json& j) {
        return j.contains("body") && j["body"]["ullTaskId"] == 24;
    });
    ASSERT_NE(it304, v304.end());
    const std::string sHex = (*it304)["body"]["stData"].value("acContent", "");
    std::string sReport;
    for (size_t ul = 0; ul + 1 < sHex.size(); ul += 2)
        sReport += static_cast<char>(std::stoul(sHex.substr(ul, 2), nullptr, 16));
    EXPECT_NE(std::string::npos, sReport.find("cur conn ip: 127.0.13.82\n")) << sReport;
    EXPECT_EQ(std::string::npos, sReport.find("agent_id: 0\n")) << sReport;
    EXPECT_EQ(std::string::npos, sReport.find("ulAgentVer: 0\n")) << sReport;
    EXPECT_TRUE(
        agent.LogHas("do task action fail. task_id[23], cur_action[1], ulRet[10003]", Ms(1000)));
    EXPECT_EQ(0, agent.Term());
}

// The link drops as the agent acknowledges a task: the task runs on while
// the agent reconnects, and its report and its summary reach the server, once
// each, over the new link.
TEST(E2eTask, TaskWhoseLinkDropsAtItsAcknowledgementIsReportedOverTheNextLink) {
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.83", {"--task", "7:sleep -t 8000", "--drop-on", "101",
                                          "--misbehave-limit", "1"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.83"}));
    ASSERT_TRUE(srv.WaitEvent("close", Ms(15000)));
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) {
            const Json* p = TaskRecord(j);
            return p != nullptr && (*p)["ullTaskId"] == 7;
        },
        Ms(30000)));
    const std::vector<Json> v750 = srv.PktsOf(750, Ms(2000));
    ASSERT_EQ(1u, v750.size());
    EXPECT_EQ(v750[0]["body"]["ullTaskId"], 7);
    EXPECT_EQ(v750[0]["body"]["ulRet"], 0);
    size_t nRecords = 0;
    for (const Json& j : srv.PktsOf(302, Ms(0)))
        if (const Json* p = TaskRecord(j); p != nullptr && (*p)["ullTaskId"] == 7) {
            EXPECT_EQ((*p)["ulRet"], 0);
            ++nRecords;
        }
    EXPECT_EQ(1u, nRecords);
    EXPECT_EQ(0, agent.Term());
}

}  // namespace
}  // namespace e2e
