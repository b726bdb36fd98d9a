/*
 * Turns one exec report datagram into a Report, and renders a Report or a decode failure as one
 * line of JSON. Decode walks the datagram with a Reader, a big-endian cursor whose failure is
 * sticky, so a long run of field reads can go unchecked and be judged by one ok() test at the end.
 * Only the header length and the terminal kind are checked along the way. ToJson and ErrorJson
 * build text through JsonObject, which writes keys and commas; arrays and AppendEscaped output go
 * straight into the same string between keys.
 */
#include "exec_report_decoder.h"

#include <cstdio>

namespace exec_report {

// Only ToJson compares a report's fixed_block with this, to set fixed_block_ok; Decode accepts any
// 27 bytes there.
const std::array<uint8_t, 27> kFixedBlock = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};

namespace {

// A cursor over the datagram that fails once any read would pass its end.
class Reader {
public:
    Reader(const uint8_t* data, size_t len) : p_(data), end_(data + len) {}

    bool ok() const { return ok_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    // Each fixed-width read is big-endian through Take. Once ok_ is false, every read returns 0
    // and moves nothing. I32 of ff ff ff ff gives -1 through the unsigned-to-signed cast.
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }

    // Copies n bytes as they are, embedded NULs included. A length past the end fails the reader
    // and returns empty without consuming the rest.
    std::string Text(size_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    // Length-prefixed text: a 16-bit or 8-bit count, then that many bytes. If the count could not
    // be read, the reader has already failed and Text returns empty.
    std::string Text16() { return Text(U16()); }
    std::string Text8() { return Text(U8()); }

private:
    // Shifts bytes in from the most significant end: bytes 12 34 with n=2 give 0x1234.
    uint64_t Take(size_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; i++) v = v << 8 | p_[i];
        p_ += n;
        return v;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

void AppendEscaped(std::string* out, const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    auto escape_byte = [out](unsigned char c) {
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    };
    out->push_back('"');
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = b[i];
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            i++;
        } else if (c < 0x20 || c == 0x7f) {
            escape_byte(c);
            i++;
        } else if (c < 0x80) {
            out->push_back(static_cast<char>(c));
            i++;
        } else {
            // A well-formed UTF-8 sequence (no overlongs, no surrogates, at
            // most U+10FFFF) is copied; any other byte is escaped alone.
            size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
            // Lead bytes c0, c1 and f5 to ff give len 0 and are escaped. A sequence cut short by
            // the end of s is escaped one byte at a time.
            bool valid = len != 0 && i + len <= n;
            for (size_t k = 1; valid && k < len; k++) valid = (b[i + k] & 0xc0) == 0x80;
            // e0 below a0 would be an overlong form, and ed at a0 or above would be a surrogate.
            // Likewise, f0 below 90 is overlong, and f4 at 90 or above passes U+10FFFF.
            if (valid && len == 3) {
                valid = !(c == 0xe0 && b[i + 1] < 0xa0) && !(c == 0xed && b[i + 1] >= 0xa0);
            }
            if (valid && len == 4) {
                valid = !(c == 0xf0 && b[i + 1] < 0x90) && !(c == 0xf4 && b[i + 1] >= 0x90);
            }
            if (valid) {
                out->append(s, i, len);
                i += len;
            } else {
                escape_byte(c);
                i++;
            }
        }
    }
    out->push_back('"');
}

// The constructor writes the opening brace, each Key writes the separating comma, and Close must
// be called once after the last member. Names go out unescaped, so they must be plain literals.
// Text appended straight to the string after Key counts as that key's value.
class JsonObject {
public:
    explicit JsonObject(std::string* out) : out_(out) { out_->push_back('{'); }
    void Key(const char* name) {
        if (!first_)
            out_->push_back(',');
        first_ = false;
        out_->push_back('"');
        out_->append(name);
        out_->append("\":");
    }
    void Str(const char* name, const std::string& v) {
        Key(name);
        AppendEscaped(out_, v);
    }
    void Num(const char* name, long long v) {
        Key(name);
        out_->append(std::to_string(v));
    }
    void Bool(const char* name, bool v) {
        Key(name);
        out_->append(v ? "true" : "false");
    }
    void Close() { out_->push_back('}'); }

private:
    std::string* out_;
    bool first_ = true;
};

}  // namespace

// Builds a local Report and moves it into *out only on success, so *out is untouched on failure;
// *error is set only on failure. The length check compares uiDataLen with the whole datagram,
// header included.
bool Decode(const uint8_t* data, size_t len, Report* out, std::string* error) {
    Report r;
    Reader in(data, len);
    r.proto_type = in.U16();
    r.proto_version = in.U16();
    r.data_len = in.U32();
    if (!in.ok()) {
        *error = "shorter than its 8-byte header";
        return false;
    }
    if (r.data_len != len) {
        *error = "uiDataLen " + std::to_string(r.data_len) + " but the datagram has " +
                 std::to_string(len) + " bytes";
        return false;
    }
    r.cmd = in.Text16();
    r.args = in.Text16();
    r.cmd_type = in.U8();
    r.user = in.Text16();
    r.oa_name = in.Text16();
    r.parent_cmdline = in.Text16();
    r.flags = in.U8();
    // Bit 0 is login shell, bit 1 interactive, bit 2 interactive shell, and bits 4-5 the startup
    // state. For example, 0x37 sets all three flags and gives startup_stat 3, and bit 3 is
    // ignored.
    r.login_shell = r.flags & 1;
    r.interactive = r.flags >> 1 & 1;
    r.interactive_shell = r.flags >> 2 & 1;
    r.startup_stat = r.flags >> 4 & 3;
    r.uid = in.U32();
    r.euid = in.U32();
    r.gid = in.U32();
    r.egid = in.U32();
    r.pid = in.I32();
    r.ppid = in.I32();
    r.cwd = in.Text16();
    r.cmd_num = in.U32();
    r.time_sec = in.U32();
    r.shell_start_time = in.U32();
    r.tty_kind = in.U8();
    // The kind is judged only if every read so far succeeded. Kind 0 or anything above 3 is
    // refused here, while a failed reader falls through to the single check after the last field.
    if (in.ok()) {
        if (r.tty_kind == kTtyName) {
            r.tty_name = in.Text8();
        } else if (r.tty_kind == kTtyPtsNumber) {
            r.tty_id = in.U32();
        } else if (r.tty_kind != kTtyNoTerminal) {
            *error = "terminal kind " + std::to_string(r.tty_kind);
            return false;
        }
    }
    // If the reader has already failed, block is empty and fixed_block keeps its initial value,
    // but the report is refused below anyway.
    std::string block = in.Text(r.fixed_block.size());
    for (size_t i = 0; i < block.size(); i++) r.fixed_block[i] = static_cast<uint8_t>(block[i]);
    r.time_usec = in.U32();
    r.host_pid = in.I32();
    r.host_ppid = in.I32();
    r.grandparent_pid = in.I32();
    r.host_grandparent_pid = in.I32();
    r.grandparent_exe = in.Text16();
    r.grandparent_cmdline = in.Text16();
    if (!in.ok()) {
        *error = "a field runs past the end of the datagram";
        return false;
    }
    // Trailing bytes are refused even though uiDataLen matched the datagram size.
    if (in.left() != 0) {
        *error = std::to_string(in.left()) + " bytes after the last field";
        return false;
    }
    *out = std::move(r);
    return true;
}

// For ls~!@-l~!@ the finds land at 2 and 7, giving ls and -l; start then reaches 10, the size, and
// the loop ends. So a trailing separator adds no empty part, two in a row do, and empty text gives
// no parts.
std::vector<std::string> SplitArgs(const std::string& args) {
    static const std::string kSplit = "~!@";
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < args.size()) {
        size_t at = args.find(kSplit, start);
        if (at == std::string::npos) {
            parts.push_back(args.substr(start));
            break;
        }
        parts.push_back(args.substr(start, at - start));
        start = at + kSplit.size();
    }
    return parts;
}

std::string ToJson(const Report& r) {
    std::string out;
    JsonObject o(&out);
    o.Num("proto_type", r.proto_type);
    o.Num("proto_version", r.proto_version);
    o.Num("data_len", r.data_len);
    o.Str("cmd", r.cmd);
    o.Str("args", r.args);
    o.Key("argv");
    out.push_back('[');
    bool first = true;
    for (const std::string& a : SplitArgs(r.args)) {
        if (!first)
            out.push_back(',');
        first = false;
        AppendEscaped(&out, a);
    }
    out.push_back(']');
    o.Num("cmd_type", r.cmd_type);
    o.Str("user", r.user);
    o.Str("oa_name", r.oa_name);
    o.Str("parent_cmdline", r.parent_cmdline);
    o.Bool("login_shell", r.login_shell);
    o.Bool("interactive", r.interactive);
    o.Bool("interactive_shell", r.interactive_shell);
    o.Num("startup_stat", r.startup_stat);
    o.Num("uid", r.uid);
    o.Num("euid", r.euid);
    o.Num("gid", r.gid);
    o.Num("egid", r.egid);
    o.Num("pid", r.pid);
    o.Num("ppid", r.ppid);
    o.Str("cwd", r.cwd);
    o.Num("cmd_num", r.cmd_num);
    o.Num("time_sec", r.time_sec);
    o.Num("time_usec", r.time_usec);
    o.Num("shell_start_time", r.shell_start_time);
    o.Num("tty_kind", r.tty_kind);
    // Only the member of the terminal kind is written; kind 3 has neither.
    if (r.tty_kind == kTtyName)
        o.Str("tty_name", r.tty_name);
    if (r.tty_kind == kTtyPtsNumber)
        o.Num("tty_id", r.tty_id);
    o.Key("fixed_block");
    out.push_back('[');
    for (size_t i = 0; i < r.fixed_block.size(); i++) {
        if (i != 0)
            out.push_back(',');
        out.append(std::to_string(r.fixed_block[i]));
    }
    out.push_back(']');
    o.Bool("fixed_block_ok", r.fixed_block == kFixedBlock);
    o.Num("host_pid", r.host_pid);
    o.Num("host_ppid", r.host_ppid);
    o.Num("grandparent_pid", r.grandparent_pid);
    o.Num("host_grandparent_pid", r.host_grandparent_pid);
    o.Str("grandparent_exe", r.grandparent_exe);
    o.Str("grandparent_cmdline", r.grandparent_cmdline);
    o.Close();
    return out;
}

// length is the size received, not uiDataLen, since the header may be absent or wrong.
std::string ErrorJson(const std::string& error, size_t len) {
    std::string out;
    JsonObject o(&out);
    o.Str("error", error);
    o.Num("length", static_cast<long long>(len));
    o.Close();
    return out;
}

}  // namespace exec_report
