// Decoding of the exec report datagram that libtulip_security sends, written
// independently of the library's encoder so that each checks the other.
#ifndef EXEC_REPORT_DECODER_H
#define EXEC_REPORT_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exec_report {

// Terminal kinds of the eType field.
enum TtyKind : uint8_t { kTtyNone = 0, kTtyName = 1, kTtyPtsNumber = 2, kTtyNoTerminal = 3 };

// One exec report, field by field in datagram order. Process ids that the
// library sends as "all ones" when unknown decode to -1.
struct Report {
    uint16_t proto_type = 0;
    uint16_t proto_version = 0;
    uint32_t data_len = 0;
    std::string cmd;
    std::string args;  // the arguments, each followed by "~!@"
    uint8_t cmd_type = 0;
    std::string user;
    std::string oa_name;
    std::string parent_cmdline;
    bool login_shell = false;
    bool interactive = false;
    bool interactive_shell = false;
    uint8_t startup_stat = 0;
    uint8_t flags = 0;  // the raw byte the four fields above come from
    uint32_t uid = 0;
    uint32_t euid = 0;
    uint32_t gid = 0;
    uint32_t egid = 0;
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string cwd;
    uint32_t cmd_num = 0;
    uint32_t time_sec = 0;
    uint32_t shell_start_time = 0;
    uint8_t tty_kind = kTtyNone;
    std::string tty_name;  // kind 1
    uint32_t tty_id = 0;   // kind 2: the pseudo-terminal number
    std::array<uint8_t, 27> fixed_block{};
    uint32_t time_usec = 0;
    int32_t host_pid = 0;
    int32_t host_ppid = 0;
    int32_t grandparent_pid = 0;
    int32_t host_grandparent_pid = 0;
    std::string grandparent_exe;
    std::string grandparent_cmdline;
};

// The 27 bytes every report carries after the terminal.
extern const std::array<uint8_t, 27> kFixedBlock;

// Decodes one datagram. The datagram must be exactly uiDataLen bytes long,
// every length must stay inside it and the terminal kind must be 1, 2 or 3;
// otherwise returns false with a reason in *error.
bool Decode(const uint8_t* data, size_t len, Report* out, std::string* error);

// The argument text split at its "~!@" separators (the last one ends the text).
std::vector<std::string> SplitArgs(const std::string& args);

// One line of JSON with every field, named plainly. Text that is not valid
// UTF-8 keeps its valid sequences; each other byte is written as \u00XX.
std::string ToJson(const Report& r);

// A JSON line for a datagram that did not decode.
std::string ErrorJson(const std::string& error, size_t len);

}  // namespace exec_report

#endif
